// The transforms Y2X and X2Y and the distributions of dist: a fast path for float64 arrays,
// numpy's own operators for everything else.
#include <memory>

#include "johnson.hpp"

namespace tarvik::johnson {
namespace {

// Family by equality with the codes, in the order "su", "sb", "sl"; -1: no match.
int family_of(const State& st, py::handle type) {
    // The position in this list is the family number. The cast to Family and each test such as fam
    // == 2 depend on it.
    const py::str* codes[] = {&st.s_su, &st.s_sb, &st.s_sl};
    for (int k = 0; k < 3; ++k) {
        if (PyUnicode_CheckExact(type.ptr())) {
            if (PyUnicode_Compare(type.ptr(), codes[k]->ptr()) == 0) return k;
            continue;
        }
        // Objects other than an exact str are compared with Python's own equality, so a str
        // subclass with a matching value is accepted. Such a comparison runs foreign code and may
        // raise.
        if (compare(type, *codes[k], Py_EQ)) return k;
    }
    return -1;
}

// In a call that comes from ks_impl through Y2X, this ValueError is caught there and becomes the
// worst score.
[[noreturn]] void unknown_type(py::handle type) {
    raise(PyExc_ValueError, text("Unknown type: ", formatted(type)));
}

// first is the index of aX, and the other three follow it: Y2X and X2Y pass 3, dist passes 2. A
// braced list is evaluated from left to right, so the first bad argument is the one reported.
Params convert_params(Args& a, const char* fn, size_t first) {
    return {args::to_double(a[first], fn, "aX"), args::to_double(a[first + 1], fn, "bX"),
            args::to_double(a[first + 2], fn, "aY"), args::to_double(a[first + 3], fn, "bY")};
}

// The sl family takes the logarithm of Y - bY directly, while su and sb first scale to yn = (Y -
// bY) / aY. For sb with aX = 2, bX = 1, aY = 4, bY = 0 and Y = 2, yn is 0.5, the inner value 0.5 /
// 0.5 = 1, its logarithm 0 and the result 1.
py::object y2x_generic(const State& st, py::handle Y, int fam, const Params& p) {
    if (fam == 2) return add(mul(f(p.aX), st.log(sub(Y, f(p.bY)))), f(p.bX));
    py::object yn = div(sub(Y, f(p.bY)), f(p.aY));
    // For su, the logarithm of yn + sqrt(1 + yn^2) is the inverse hyperbolic sine. With yn = 0.75
    // the root is 1.25 and the inner value 2.
    py::object inner = fam == 0 ? add(yn, st.sqrt(add(i(1), pw(yn, i(2))))) : div(yn, sub(i(1), yn));
    return add(mul(f(p.aX), st.log(inner)), f(p.bX));
}

// This undoes y2x_generic. With the sb numbers used there, X = 1 gives exp(0) = 1 and 0 + 4 / (1 +
// 1) = 2, the value that Y2X started from.
py::object x2y_generic(const State& st, py::handle X, int fam, const Params& p) {
    py::object t = div(sub(X, f(p.bX)), f(p.aX));
    if (fam == 0) return add(f(p.bY), mul(f(p.aY), st.sinh(t)));
    if (fam == 1) return add(f(p.bY), div(f(p.aY), add(i(1), st.exp(div(neg(sub(X, f(p.bX))), f(p.aX))))));
    return add(f(p.bY), st.exp(t));
}

// What numpy does after a ufunc named `ufunc` raised `flags` (modes other than ignore, warn
// and raise are left to numpy itself).
void react(const ErrModes& modes, int flags, const char* ufunc) {
    // Both tables follow the order of ErrModes::mode, so index k means the same kind of error in
    // all three. If one operation raised several flags, they are reported in this order, and a
    // kind in raise mode ends the loop before the later ones.
    static const int kinds[4] = {FE_DIVBYZERO, FE_OVERFLOW, FE_UNDERFLOW, FE_INVALID};
    static const char* words[4] = {"divide by zero", "overflow", "underflow", "invalid value"};
    for (int k = 0; k < 4; ++k) {
        if (!(flags & kinds[k])) continue;
        if (modes.mode[k] == ErrModes::warn) {
            // A negative result means that a warning filter turned the warning into an exception,
            // which has to be passed on.
            if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "%s encountered in %s", words[k], ufunc) < 0)
                raise_current();
        } else if (modes.mode[k] == ErrModes::raise) {
            PyErr_Format(PyExc_FloatingPointError, "%s encountered in %s", words[k], ufunc);
            raise_current();
        }
    }
}

// The element-wise maps one numpy operation at a time, each followed by numpy's reaction to
// the flags it raised: the warnings and errors of the numpy expression, in its order.
class Steps {
public:
    explicit Steps(const ErrModes& modes) : modes_(modes) {}
    template <class Op>
    void operator()(const char* ufunc, Op op) {
        int raised;
        {
            // The scope ends before react is called, so the caller's flags are back in place when
            // a warning runs Python code.
            FpFlags flags;
            op();
            raised = flags.raised();
        }
        if (raised) react(modes_, raised, ufunc);
    }

private:
    ErrModes modes_;
};

// The first step reads x and the later ones work in place on t, so the input stays as it was and t
// needs no set contents beforehand.
void x2y_steps(const ErrModes& modes, int fam, const Params& p, const double* x, double* t, size_t n) {
    Steps step(modes);
    step("subtract", [&] { for (size_t i = 0; i < n; ++i) t[i] = x[i] - p.bX; });
    // For sb the sign is changed before the division, as in x2y_generic, so that the warnings name
    // the same operations in the same order.
    if (fam == 1) step("negative", [&] { for (size_t i = 0; i < n; ++i) t[i] = -t[i]; });
    step("divide", [&] { for (size_t i = 0; i < n; ++i) t[i] = t[i] / p.aX; });
    if (fam == 0) {
        step("sinh", [&] { for (size_t i = 0; i < n; ++i) t[i] = std::sinh(t[i]); });
        step("multiply", [&] { for (size_t i = 0; i < n; ++i) t[i] = p.aY * t[i]; });
    } else {
        step("exp", [&] { for (size_t i = 0; i < n; ++i) t[i] = std::exp(t[i]); });
        if (fam == 1) {
            step("add", [&] { for (size_t i = 0; i < n; ++i) t[i] = 1.0 + t[i]; });
            step("divide", [&] { for (size_t i = 0; i < n; ++i) t[i] = p.aY / t[i]; });
        }
    }
    step("add", [&] { for (size_t i = 0; i < n; ++i) t[i] = p.bY + t[i]; });
}

// The fast element-wise path for a C-contiguous float64 array. When the fused kernel raised a
// flag that numpy reports, the operations run again one at a time to report them as numpy
// does; an invalid handle leaves the work to numpy (its rarer error modes).
template <class Kernel, class Stepwise>
py::object elementwise_fast(const State& st, const py::array& a, Kernel kernel, Stepwise stepwise) {
    // An empty handle sends the caller on to the generic operators, which handle zero-dimensional
    // and strided arrays themselves.
    if (a.ndim() == 0 || !(a.flags() & py::array::c_style)) return {};
    std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
    py::array_t<double> out(shape);
    // Both pointers are taken while the GIL is held, because the kernel may run without it and
    // must not touch Python objects then.
    const double* src = static_cast<const double*>(a.data());
    double* dst = out.mutable_data();
    size_t n = size_t(a.size());
    int raised;
    {
        FpFlags flags;
        if (n >= kReleaseGil) {
            py::gil_scoped_release release;
            kernel(src, dst, n);
        } else {
            kernel(src, dst, n);
        }
        raised = flags.raised();
    }
    // When numpy ignores the flags that were raised, the fused kernel's result stands. Otherwise
    // the stepwise run writes over dst, and if it throws, no array is returned.
    if (st.numpy_cares(raised)) {
        ErrModes modes = err_modes(st);
        if (!modes.simple()) return {};
        stepwise(modes, src, dst, n);
    }
    return out;
}

}  // namespace

ErrModes err_modes(const State& st) {
    py::dict err = st.geterr();
    ErrModes r;
    const char* keys[] = {"divide", "over", "under", "invalid"};
    for (int k = 0; k < 4; ++k) {
        std::string v = py::str(err[keys[k]]).cast<std::string>();
        // numpy's remaining modes, call, print and log, become other. simple() is then false and
        // numpy does the work itself.
        r.mode[k] = v == "ignore" ? ErrModes::ignore : v == "warn" ? ErrModes::warn : v == "raise" ? ErrModes::raise
                                                                                                : ErrModes::other;
    }
    return r;
}

void y2x_steps(const ErrModes& modes, int fam, const Params& p, const double* y, double* u, size_t n) {
    Steps step(modes);
    if (fam == 2) {
        step("subtract", [&] { for (size_t i = 0; i < n; ++i) u[i] = y[i] - p.bY; });
    } else {
        // For su and sb the scaled value is needed twice, so it stays in t while u builds the
        // other operand. In sl each step needs only the previous result.
        std::unique_ptr<double[]> t(new double[n]);
        step("subtract", [&] { for (size_t i = 0; i < n; ++i) t[i] = y[i] - p.bY; });
        step("divide", [&] { for (size_t i = 0; i < n; ++i) t[i] = t[i] / p.aY; });
        if (fam == 0) {
            // numpy carries out a power of 2 on a float array with its square ufunc, so that is
            // the name its warning shows.
            step("square", [&] { for (size_t i = 0; i < n; ++i) u[i] = t[i] * t[i]; });
            step("add", [&] { for (size_t i = 0; i < n; ++i) u[i] = 1.0 + u[i]; });
            step("sqrt", [&] { for (size_t i = 0; i < n; ++i) u[i] = std::sqrt(u[i]); });
            step("add", [&] { for (size_t i = 0; i < n; ++i) u[i] = t[i] + u[i]; });
        } else {
            step("subtract", [&] { for (size_t i = 0; i < n; ++i) u[i] = 1.0 - t[i]; });
            step("divide", [&] { for (size_t i = 0; i < n; ++i) u[i] = t[i] / u[i]; });
        }
    }
    // All three families end the same way: u holds the logarithm's argument by now, and the result
    // is aX * log(u) + bX.
    step("log", [&] { for (size_t i = 0; i < n; ++i) u[i] = std::log(u[i]); });
    step("multiply", [&] { for (size_t i = 0; i < n; ++i) u[i] = p.aX * u[i]; });
    step("add", [&] { for (size_t i = 0; i < n; ++i) u[i] = u[i] + p.bX; });
}

py::object transform(const State& st, Args& a, bool forward) {
    const char* fn = forward ? "Johnson.Y2X" : "Johnson.X2Y";
    // The parameters are converted first, then the data, then the family is looked up. With
    // several bad arguments, this order decides which error the caller sees.
    Params p = convert_params(a, fn, 3);
    py::object data = py::reinterpret_borrow<py::object>(a[1]);
    // numpy's scalar types are registered as Number, so a numpy float counts as a number here and
    // takes the generic path without becoming an array.
    bool number = PyFloat_CheckExact(data.ptr()) || PyLong_CheckExact(data.ptr()) ||
                  (Py_TYPE(data.ptr()) != reinterpret_cast<PyTypeObject*>(st.ndarray.ptr()) && py::isinstance(data, st.Number));
    if (!number) data = as_array(st, data);
    int fam = family_of(st, a[2]);
    if (fam < 0) unknown_type(a[2]);
    if (!number) {
        // Arrays of another type, such as integers, skip the kernels and use numpy's operators
        // below.
        if (is_float64(data)) {
            py::array arr = py::reinterpret_borrow<py::array>(data);
            Family family = Family(fam);
            py::object r =
                forward ? elementwise_fast(
                              st, arr,
                              [&](const double* x, double* y, size_t n) {
                                  nj::y2x(family, p.aX, p.bX, p.aY, p.bY, x, y, n);
                              },
                              [&](const ErrModes& m, const double* x, double* y, size_t n) {
                                  y2x_steps(m, fam, p, x, y, n);
                              })
                        : elementwise_fast(
                              st, arr,
                              [&](const double* x, double* y, size_t n) {
                                  nj::x2y(family, p.aX, p.bX, p.aY, p.bY, x, y, n);
                              },
                              [&](const ErrModes& m, const double* x, double* y, size_t n) {
                                  x2y_steps(m, fam, p, x, y, n);
                              });
            if (r) return r;
        }
    }
    return forward ? y2x_generic(st, data, fam, p) : x2y_generic(st, data, fam, p);
}

py::object dist(const State& st, Args& a) {
    const char* fn = "Johnson.dist";
    Params p = convert_params(a, fn, 2);
    double mu = args::to_double(a[6], fn, "mu");
    double sigma = args::to_double(a[7], fn, "sigma");
    int fam = family_of(st, a[1]);
    if (fam < 0) unknown_type(a[1]);
    py::dict kwargs;
    if (fam == 2) {
        // Division by zero in C++ would give an infinity and carry on, so Python's error is raised
        // by hand.
        if (p.aX == 0.0) {
            raise(PyExc_ZeroDivisionError, "float division");
        }
        // If aX * log(y - bY) + bX is normal with mean mu and variance sigma, then log(y - bY) has
        // deviation sqrt(sigma) / aX and mean (mu - bX) / aX. These give lognorm's shape and the
        // logarithm of its scale. With aX = 2, sigma = 4 and bX = mu, the shape is 0.5 * 2 = 1 and
        // the scale exp(0) = 1.
        py::object s = mul(f(1.0 / p.aX), st.sqrt(f(sigma)));
        py::object scale = st.exp(f(-(p.bX - mu) / p.aX));
        kwargs["loc"] = f(p.bY);
        kwargs["scale"] = scale;
        return py::make_tuple(st.johnsonsl, py::make_tuple(s), kwargs);
    }
    // sigma enters through its square root, so it acts as a variance. With bX = 1, mu = 0, aX = 2
    // and sigma = 4 the shapes are 1 / 2 = 0.5 and 2 / 2 = 1.
    py::object sa = div(f(p.bX - mu), st.sqrt(f(sigma)));
    py::object sb = div(f(p.aX), st.sqrt(f(sigma)));
    kwargs["loc"] = f(p.bY);
    kwargs["scale"] = f(p.aY);
    return py::make_tuple(fam == 0 ? st.johnsonsu : st.johnsonsb, py::make_tuple(sa, sb), kwargs);
}

}  // namespace tarvik::johnson
