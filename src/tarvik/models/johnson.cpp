// Johnson distribution model: the three families' transforms, their scipy distributions, the
// percentile fit and the Kolmogorov-Smirnov goodness of fit.
//
// Every computation has a generic rendering through the interpreter's operators and numpy
// (any input type, numpy's warnings and error settings), and a fast path for float64 arrays
// that runs the same IEEE operations in C++. After a fast kernel the hardware floating-point
// flags are compared with numpy's error settings; when numpy would react to one of them, an
// element-wise map runs again one numpy operation at a time to warn or raise as numpy does,
// and the other steps are done again through the generic rendering.
#include <cfenv>
#include <cmath>
#include <cstring>
#if defined(_MSC_VER)
#pragma fenv_access(on)
#endif
#include <memory>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "native/args.hpp"
#include "native/numeric/johnson.hpp"
#include "native/ops.hpp"
#include "native/pyclass.hpp"

namespace {
using namespace tarvik;
namespace nj = tarvik::numeric::johnson;
using nj::Family;

// The inexact flag is left out: nearly every rounded operation raises it, and numpy does not
// report it.
constexpr int kFlags = FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW | FE_INVALID;

// Clears the floating-point flags for a kernel and restores the caller's flags afterwards.
class FpFlags {
public:
    // Saves before clearing, so that the caller's flags come back exactly as they were. Flags
    // raised during the object's lifetime are dropped at its end, so `raised` has to be read
    // before the scope closes.
    FpFlags() {
        fegetexceptflag(&saved_, FE_ALL_EXCEPT);
        feclearexcept(FE_ALL_EXCEPT);
    }
    ~FpFlags() { fesetexceptflag(&saved_, FE_ALL_EXCEPT); }
    int raised() const { return fetestexcept(kFlags); }

private:
    fexcept_t saved_;
};

// Keep the compiler from moving floating-point work across a flag test: `touch` after a value
// is computed, `opaque` on the inputs once the flags are cleared.
template <class T>
inline void touch(T& value) {
#if defined(__GNUC__)
    // Emits no instruction. The memory operand forces the value to be computed and stored by this
    // point, so its flags are up before the test that follows.
    asm volatile("" : : "m"(value) : "memory");
#else
    // Without inline assembly, the store to a volatile does the same job: it cannot be dropped, so
    // the value has to exist here.
    volatile T sink = value;
    (void)sink;
#endif
}
template <class T>
inline void opaque_one(T& value) {
#if defined(__GNUC__)
    // Declares the value as both read and changed. A result worked out from it earlier, before the
    // flags were cleared, can then not be reused, and the computation really happens inside the
    // flag scope.
    asm volatile("" : "+m"(value) : : "memory");
#else
    touch(value);
#endif
}
template <class... T>
inline void opaque(T&... values) {
    (opaque_one(values), ...);
}

// One instance is filled at import and shared by the methods through a shared_ptr; they take it as
// const. Holding the numpy, math and scipy callables and the attribute names here spares an import
// or a new string on each call.
struct State {
    py::object np, asarray, log, sqrt, sinh, exp, isnan, percentile, float64, geterr, clip, ndarray;
    py::object math_acosh, math_asinh, math_sqrt, math_log;
    py::object Number, norm, kstest, kstwo, johnsonsu, johnsonsb, johnsonsl, Series;
    py::object fit_fn, y2x_fn;  // the class's own functions, to recognise them through the instance
    py::str s_fit, s_Y2X, s_tolerance, s_fitness, s_kstest_statistic, s_statistic, s_pvalue, s_cdf, s_sf,
        s_columns, s_su, s_sb, s_sl, s_norm, s_array;
    // Null when scipy's function could not be obtained; percentiles_fast and ks_fast then decline,
    // and the generic rendering takes over.
    nj::Cdf ndtr = nullptr;
    bool debug = true;

    // Whether numpy's current error settings react to any of the raised flags.
    bool numpy_cares(int flags) const {
        // The usual case ends here, without the Python call to geterr.
        if (!(flags & kFlags)) return false;
        py::dict err = geterr();
        // Any mode but "ignore" counts, also those that this module does not imitate. With numpy's
        // default settings an underflow alone gives false, while an overflow gives true.
        auto on = [&](int flag, const char* key) {
            return (flags & flag) && py::str(err[key]).cast<std::string>() != "ignore";
        };
        return on(FE_DIVBYZERO, "divide") || on(FE_OVERFLOW, "over") || on(FE_UNDERFLOW, "under") ||
               on(FE_INVALID, "invalid");
    }
};

[[noreturn]] void raise_current() { throw py::error_already_set(); }

inline py::object f(double v) { return steal(PyFloat_FromDouble(v)); }

// The interpreter's generic operators, raising as Python does.
inline py::object add(py::handle a, py::handle b) { return steal(PyNumber_Add(a.ptr(), b.ptr())); }
inline py::object sub(py::handle a, py::handle b) { return steal(PyNumber_Subtract(a.ptr(), b.ptr())); }
inline py::object mul(py::handle a, py::handle b) { return steal(PyNumber_Multiply(a.ptr(), b.ptr())); }
inline py::object div(py::handle a, py::handle b) { return steal(PyNumber_TrueDivide(a.ptr(), b.ptr())); }
// The None stands for the missing third argument of `pow`: a plain power, no modulus.
inline py::object pw(py::handle a, py::handle b) { return steal(PyNumber_Power(a.ptr(), b.ptr(), Py_None)); }
inline py::object neg(py::handle a) { return steal(PyNumber_Negative(a.ptr())); }
inline bool gt(py::handle a, py::handle b) { return compare(a, b, Py_GT); }
inline bool lt(py::handle a, py::handle b) { return compare(a, b, Py_LT); }
inline bool ge(py::handle a, py::handle b) { return compare(a, b, Py_GE); }
inline py::object i(long v) { return steal(PyLong_FromLong(v)); }

// Family by equality with the codes, in the order "su", "sb", "sl"; -1: no match.
int family_of(const State& st, py::handle type) {
    // The position in this list is the family number used throughout: 0 su, 1 sb, 2 sl. It is cast
    // to Family and indexes the same list in fit_tuple, so the orders have to change together.
    const py::str* codes[] = {&st.s_su, &st.s_sb, &st.s_sl};
    for (int k = 0; k < 3; ++k) {
        // An exact str is compared directly. Anything else, a str subclass included, goes through
        // its own `==`, which may run Python code and raise.
        if (PyUnicode_CheckExact(type.ptr())) {
            if (PyUnicode_Compare(type.ptr(), codes[k]->ptr()) == 0) return k;
            continue;
        }
        if (compare(type, *codes[k], Py_EQ)) return k;
    }
    return -1;
}

[[noreturn]] void unknown_type(py::handle type) {
    raise(PyExc_ValueError, text("Unknown type: ", formatted(type)));
}

// Whether arr is an array of native doubles.
bool is_float64(py::handle arr) {
    // Subclasses of ndarray pass. An array of doubles in foreign byte order does not, since its
    // dtype differs, and so its bytes are never read as native doubles.
    if (!py::isinstance<py::array>(arr)) return false;
    return py::reinterpret_borrow<py::array>(arr).dtype().equal(py::dtype::of<double>());
}

// numpy's asarray. A pandas series is asked for its array directly: asarray gets it the same
// way, after probing the series for the other array interfaces, which costs more than the
// conversion itself.
py::object as_array(const State& st, py::handle data) {
    // Only the exact type is returned as it is. A subclass goes on to asarray, which turns it into
    // a plain array, so that overridden operators play no part in the later arithmetic.
    if (Py_TYPE(data.ptr()) == reinterpret_cast<PyTypeObject*>(st.ndarray.ptr()))
        return py::reinterpret_borrow<py::object>(data);
    if (Py_TYPE(data.ptr()) == reinterpret_cast<PyTypeObject*>(st.Series.ptr())) {
        py::object arr = steal(PyObject_CallMethodNoArgs(data.ptr(), st.s_array.ptr()));
        // If the series hands back anything but a plain ndarray, asarray decides below.
        if (Py_TYPE(arr.ptr()) == reinterpret_cast<PyTypeObject*>(st.ndarray.ptr())) return arr;
    }
    return st.asarray(data);
}

// Whether asarray of this object is free of side effects, so that one conversion can serve
// both steps of the goodness of fit.
bool pure_array_source(const State& st, py::handle data) {
    return Py_TYPE(data.ptr()) == reinterpret_cast<PyTypeObject*>(st.ndarray.ptr()) ||
           Py_TYPE(data.ptr()) == reinterpret_cast<PyTypeObject*>(st.Series.ptr());
}

// From 16384 elements on, a kernel runs without the interpreter lock; for shorter arrays, giving
// up and retaking the lock is not worth it.
constexpr size_t kReleaseGil = 1 << 14;

// ---------------------------------------------------------------------------------------------
// Transforms

struct Params {
    // The transform to normal scores is X = aX * g(t) + bX with t = (Y - bY) / aY, where g is
    // log(t + sqrt(1 + t²)) for su and log(t / (1 - t)) for sb. For sl it is X = aX * log(Y - bY)
    // + bX, and aY is not used.
    double aX, bX, aY, bY;
};

// `first` is the index of aX; the other three follow it. Braced initialisers are evaluated from
// left to right, so with several bad arguments the error names the first.
Params convert_params(Args& a, const char* fn, size_t first) {
    return {args::to_double(a[first], fn, "aX"), args::to_double(a[first + 1], fn, "bX"),
            args::to_double(a[first + 2], fn, "aY"), args::to_double(a[first + 3], fn, "bY")};
}

// The parameters enter as Python floats, which leave the precision to the data: a float32 array
// gives a float32 result. In family sb only values strictly between bY and bY + aY have a finite
// score; the midpoint gives t = 0.5, log(1) = 0 and thus bX.
py::object y2x_generic(const State& st, py::handle Y, int fam, const Params& p) {
    if (fam == 2) return add(mul(f(p.aX), st.log(sub(Y, f(p.bY)))), f(p.bX));
    py::object yn = div(sub(Y, f(p.bY)), f(p.aY));
    py::object inner = fam == 0 ? add(yn, st.sqrt(add(i(1), pw(yn, i(2))))) : div(yn, sub(i(1), yn));
    return add(mul(f(p.aX), st.log(inner)), f(p.bX));
}

// The inverse of y2x_generic: with bX as input, su gives bY, sb gives bY + aY / 2 and sl gives bY
// + 1.
py::object x2y_generic(const State& st, py::handle X, int fam, const Params& p) {
    py::object t = div(sub(X, f(p.bX)), f(p.aX));
    if (fam == 0) return add(f(p.bY), mul(f(p.aY), st.sinh(t)));
    // The difference is negated before the division; x2y_steps keeps the same order, so both name
    // the same operations in a warning.
    if (fam == 1) return add(f(p.bY), div(f(p.aY), add(i(1), st.exp(div(neg(sub(X, f(p.bX))), f(p.aX))))));
    return add(f(p.bY), st.exp(t));
}

// numpy's error settings for the four kinds of floating-point error, in numpy's order of
// reporting: divide by zero, overflow, underflow, invalid value.
struct ErrModes {
    // `other` gathers numpy's remaining modes, such as calling a handler or printing. They are not
    // imitated here, so callers test `simple` first and otherwise leave the whole computation to
    // numpy.
    enum Mode { ignore, warn, raise, other };
    Mode mode[4];
    bool simple() const {
        for (Mode m : mode)
            if (m == other) return false;
        return true;
    }
};

ErrModes err_modes(const State& st) {
    py::dict err = st.geterr();
    ErrModes r;
    // The index k ties this list to the flags and words in `react`; all three have to keep the
    // same order.
    const char* keys[] = {"divide", "over", "under", "invalid"};
    for (int k = 0; k < 4; ++k) {
        std::string v = py::str(err[keys[k]]).cast<std::string>();
        r.mode[k] = v == "ignore" ? ErrModes::ignore : v == "warn" ? ErrModes::warn : v == "raise" ? ErrModes::raise
                                                                                                : ErrModes::other;
    }
    return r;
}

// What numpy does after a ufunc named `ufunc` raised `flags` (modes other than ignore, warn
// and raise are left to numpy itself).
void react(const ErrModes& modes, int flags, const char* ufunc) {
    static const int kinds[4] = {FE_DIVBYZERO, FE_OVERFLOW, FE_UNDERFLOW, FE_INVALID};
    static const char* words[4] = {"divide by zero", "overflow", "underflow", "invalid value"};
    for (int k = 0; k < 4; ++k) {
        if (!(flags & kinds[k])) continue;
        if (modes.mode[k] == ErrModes::warn) {
            // A negative result means that a warnings filter turned the warning into an exception,
            // which must travel on instead of being overwritten by the next kind.
            if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "%s encountered in %s", words[k], ufunc) < 0)
                raise_current();
        } else if (modes.mode[k] == ErrModes::raise) {
            // In raise mode the first kind reported ends the loop. In warn mode an operation that
            // both overflowed and was invalid gives two warnings, overflow first.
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
        // The flag scope closes before `react` is called, because a warning runs Python code,
        // which should see the caller's flags. Clearing them for each operation is what ties a
        // flag to one ufunc name.
        int raised;
        {
            FpFlags flags;
            op();
            raised = flags.raised();
        }
        if (raised) react(modes_, raised, ufunc);
    }

private:
    ErrModes modes_;
};

// The names are those of the ufuncs that numpy runs for the expression, hence "square" for the
// power of two. For sl with y equal to bY, u becomes 0 and the report is "divide by zero
// encountered in log". The results replace what the fused kernel left in u.
void y2x_steps(const ErrModes& modes, int fam, const Params& p, const double* y, double* u, size_t n) {
    Steps step(modes);
    if (fam == 2) {
        step("subtract", [&] { for (size_t i = 0; i < n; ++i) u[i] = y[i] - p.bY; });
    } else {
        // su and sb need t twice, so it gets a buffer of its own while u takes the intermediate
        // results.
        std::unique_ptr<double[]> t(new double[n]);
        step("subtract", [&] { for (size_t i = 0; i < n; ++i) t[i] = y[i] - p.bY; });
        step("divide", [&] { for (size_t i = 0; i < n; ++i) t[i] = t[i] / p.aY; });
        if (fam == 0) {
            step("square", [&] { for (size_t i = 0; i < n; ++i) u[i] = t[i] * t[i]; });
            step("add", [&] { for (size_t i = 0; i < n; ++i) u[i] = 1.0 + u[i]; });
            step("sqrt", [&] { for (size_t i = 0; i < n; ++i) u[i] = std::sqrt(u[i]); });
            step("add", [&] { for (size_t i = 0; i < n; ++i) u[i] = t[i] + u[i]; });
        } else {
            // A value at the upper end, y = bY + aY, has t = 1: u becomes 0, the division reports
            // a division by zero, and the logarithm of infinity then passes without a flag.
            step("subtract", [&] { for (size_t i = 0; i < n; ++i) u[i] = 1.0 - t[i]; });
            step("divide", [&] { for (size_t i = 0; i < n; ++i) u[i] = t[i] / u[i]; });
        }
    }
    step("log", [&] { for (size_t i = 0; i < n; ++i) u[i] = std::log(u[i]); });
    step("multiply", [&] { for (size_t i = 0; i < n; ++i) u[i] = p.aX * u[i]; });
    step("add", [&] { for (size_t i = 0; i < n; ++i) u[i] = u[i] + p.bX; });
}

// Each intermediate value is used just once, so a single buffer is enough. For su a t of 1000 is
// beyond the reach of a double's sinh, and the report is "overflow encountered in sinh".
void x2y_steps(const ErrModes& modes, int fam, const Params& p, const double* x, double* t, size_t n) {
    Steps step(modes);
    step("subtract", [&] { for (size_t i = 0; i < n; ++i) t[i] = x[i] - p.bX; });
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
    // Zero-dimensional input is refused because numpy's operators return a scalar for it, not an
    // array. Other memory layouts are refused because the kernels walk one contiguous run.
    if (a.ndim() == 0 || !(a.flags() & py::array::c_style)) return {};
    std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
    py::array_t<double> out(shape);
    // Both pointers are taken before the lock is released; the kernels make no Python call.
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
    // If numpy ignores the flags, the infinities and NaNs of the kernel stand as the result.
    if (st.numpy_cares(raised)) {
        ErrModes modes = err_modes(st);
        // Nothing has been reported yet at this point, so the generic run that follows warns once,
        // not twice.
        if (!modes.simple()) return {};
        stepwise(modes, src, dst, n);
    }
    return out;
}

// Arguments by position: 0 the class, 1 the data, 2 the family, 3 to 6 the parameters. They are
// checked in the order parameters, data, family, which decides the error shown when several are
// bad.
py::object transform(const State& st, Args& a, bool forward) {
    const char* fn = forward ? "Johnson.Y2X" : "Johnson.X2Y";
    Params p = convert_params(a, fn, 3);
    py::object data = py::reinterpret_borrow<py::object>(a[1]);
    // Numbers skip the array conversion, so that a scalar gives a scalar. The exact type tests
    // come first because isinstance against the abstract Number class is slow; it still catches
    // numpy scalars and fractions.
    bool number = PyFloat_CheckExact(data.ptr()) || PyLong_CheckExact(data.ptr()) ||
                  (Py_TYPE(data.ptr()) != reinterpret_cast<PyTypeObject*>(st.ndarray.ptr()) && py::isinstance(data, st.Number));
    if (!number) data = as_array(st, data);
    int fam = family_of(st, a[2]);
    if (fam < 0) unknown_type(a[2]);
    if (!number) {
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
            // A null result means that the fast path declined, and the generic expression below
            // does the work.
            if (r) return r;
        }
    }
    return forward ? y2x_generic(st, data, fam, p) : x2y_generic(st, data, fam, p);
}

// Describes Y when its score X is normal with mean mu. The square root of sigma is taken, so sigma
// acts as a variance. For su and sb the shapes are (bX - mu) / sqrt(sigma) and aX / sqrt(sigma):
// aX = 2 with sigma = 4 gives 2 / 2 = 1.
py::object dist(const State& st, Args& a) {
    const char* fn = "Johnson.dist";
    Params p = convert_params(a, fn, 2);
    double mu = args::to_double(a[6], fn, "mu");
    double sigma = args::to_double(a[7], fn, "sigma");
    int fam = family_of(st, a[1]);
    if (fam < 0) unknown_type(a[1]);
    py::dict kwargs;
    if (fam == 2) {
        // C++ would quietly return infinity for 1.0 / 0.0, whereas a division of Python floats
        // raises; the error is therefore raised by hand, before the numpy calls.
        if (p.aX == 0.0) {
            raise(PyExc_ZeroDivisionError, "float division");
        }
        // Solving X = aX * log(Y - bY) + bX for the logarithm gives a normal with mean (mu - bX) /
        // aX and deviation sqrt(sigma) / aX, which are the log of the scale and the shape of
        // scipy's lognormal.
        py::object s = mul(f(1.0 / p.aX), st.sqrt(f(sigma)));
        py::object scale = st.exp(f(-(p.bX - mu) / p.aX));
        kwargs["loc"] = f(p.bY);
        kwargs["scale"] = scale;
        return py::make_tuple(st.johnsonsl, py::make_tuple(s), kwargs);
    }
    // The root is a numpy double, so a sigma of 0 follows numpy's error settings instead of
    // raising ZeroDivisionError.
    py::object sa = div(f(p.bX - mu), st.sqrt(f(sigma)));
    py::object sb = div(f(p.aX), st.sqrt(f(sigma)));
    kwargs["loc"] = f(p.bY);
    kwargs["scale"] = f(p.aY);
    return py::make_tuple(fam == 0 ? st.johnsonsu : st.johnsonsb, py::make_tuple(sa, sb), kwargs);
}

// ---------------------------------------------------------------------------------------------
// The percentile fit

inline py::object getattr(py::handle o, const py::str& name) { return steal(PyObject_GetAttr(o.ptr(), name.ptr())); }

// Either `fast` is set and `v` holds the values, or the four objects do. When the scalar steps
// turn out to need the generic way after a fast start, fit_impl fills the objects from `v`.
struct Percentiles {
    py::object ya, yb, yc, yd;  // as numpy gives them (generic), or null
    double v[4];                // fast path values
    bool fast = false;
};

Percentiles percentiles_generic(const State& st, py::handle arr, double z) {
    py::object cdf;
    py::object P[4];
    // Four equally spaced normal scores: z = 0.5 gives -1.5, -0.5, 0.5 and 1.5, which norm.cdf
    // turns into roughly the 6.7th, 30.9th, 69.1st and 93.3rd percentiles of the data.
    const double at[4] = {-3 * z, -z, z, 3 * z};
    for (int k = 0; k < 4; ++k) {
        cdf = getattr(st.norm, st.s_cdf);
        P[k] = cdf(f(at[k]));
    }
    py::object y[4];
    for (int k = 0; k < 4; ++k) y[k] = st.percentile(arr, mul(P[k], i(100)));
    Percentiles r;
    r.ya = y[0], r.yb = y[1], r.yc = y[2], r.yd = y[3];
    return r;
}

// numpy's four percentiles of a float64 array, or fast == false when numpy would warn, raise
// or refuse.
Percentiles percentiles_fast(const State& st, const py::array& arr, double z) {
    // Starts with fast == false, so each early return below means "use the generic way".
    Percentiles r;
    if (arr.size() == 0 || !st.ndtr) return r;
    size_t n = size_t(arr.size());
    double P[4];
    {
        FpFlags ignore;  // scipy's special functions keep their flags to themselves
        const double at[4] = {-3 * z, -z, z, 3 * z};
        for (int k = 0; k < 4; ++k) P[k] = st.ndtr(at[k], 0);
    }
    nj::PercentilePlan plan[4];
    int raised = 0;
    {
        FpFlags flags;
        opaque(P);
        for (int k = 0; k < 4; ++k) {
            // Multiplying and dividing by 100 is not a no-op: each step rounds and may shift the
            // last bit. numpy is given the percentage and divides it again, so both steps are
            // repeated here.
            double q100 = P[k] * 100.0;
            double q = q100 / 100.0;
            touch(q);
            // Written as a negated condition so that a NaN, for which both comparisons are false,
            // is turned away as well.
            if (!(q >= 0.0 && q <= 1.0)) return r;  // numpy refuses it
            // By numpy's default linear rule, n = 11 and q = 0.25 fall at position 2.5, halfway
            // between the sorted values 2 and 3 counted from zero. The plan holds such a pair of
            // ranks with its weight.
            plan[k] = nj::percentile_plan(n, q);
            touch(plan[k].gamma);
        }
        raised |= flags.raised();
    }
    size_t ranks[8];
    size_t nr = 0;
    for (auto& p : plan) ranks[nr++] = p.lower, ranks[nr++] = p.upper;
    std::sort(std::begin(ranks), std::end(ranks));  // all eight: nr is 8 here
    // Neighbouring plans share ranks when there are few values: with n = 2 and each q strictly
    // between 0 and 1 the eight entries shrink to ranks 0 and 1.
    nr = size_t(std::unique(ranks, ranks + nr) - ranks);
    double vals[8];
    size_t nans;
    {
        using ArrC = py::array_t<double, py::array::c_style | py::array::forcecast>;
        // Contiguous doubles, copied only if the array is laid out otherwise. Arrays of more
        // dimensions are read as one flat run, as numpy does without an axis.
        ArrC c = ArrC::ensure(arr);
        if (!c) raise_current();
        const double* data = c.data();
        FpFlags ignore;
        if (n >= kReleaseGil) {
            py::gil_scoped_release release;
            nans = nj::order_statistics(data, n, ranks, nr, vals);
        } else {
            nans = nj::order_statistics(data, n, ranks, nr, vals);
        }
    }
    // Finds a value by the place of its rank in the sorted, distinct list. The search cannot miss,
    // because the list was built from these same plans.
    auto value = [&](size_t rank) { return vals[std::lower_bound(ranks, ranks + nr, rank) - ranks]; };
    {
        FpFlags flags;
        opaque(vals, plan);
        for (int k = 0; k < 4; ++k) {
            r.v[k] = nj::numpy_lerp(value(plan[k].lower), value(plan[k].upper), plan[k].gamma);
            touch(r.v[k]);
        }
        raised |= flags.raised();
    }
    // One NaN in the data makes all four percentiles NaN, as in numpy.
    if (nans > 0)
        for (double& v : r.v) v = NAN;
    if (st.numpy_cares(raised)) return r;
    r.fast = true;
    return r;
}

// The order, family first and then aX, bX, aY, bY, is the one in which Y2X takes its arguments
// after the data; ks_impl and `normalize` pass a fit on by position.
py::object fit_tuple(const State& st, int fam, py::object aX, py::object bX, py::object aY, py::object bY) {
    const py::str* codes[] = {&st.s_su, &st.s_sb, &st.s_sl};
    return py::make_tuple(*codes[fam], aX, bX, aY, bY);
}

// The scalar steps of the fit through the interpreter's operators and the math module,
// statement by statement. tol1 and tol2 are tolerance values already read (null: not yet).
py::object fit_scalar_generic(const State& st, py::handle self, double z, const Percentiles& q, py::object tol1,
                              py::object tol2) {
    const py::object &ya = q.ya, &yb = q.yb, &yc = q.yc, &yd = q.yd;
    // m and n are the widths of the upper and lower tail steps, p that of the middle step.
    // Percentiles -6, -1, 1, 6 give m = n = 5 and p = 2.
    py::object m = sub(yd, yc);
    py::object n = sub(yb, ya);
    py::object p = sub(yc, yb);
    if (st.debug) {
        py::object zero = i(0);
        if (!(gt(m, zero) && gt(n, zero) && gt(p, zero))) raise_assertion("m, n, and p must be positive");
    }
    // Compares the tails with the middle: above 1 the tails are heavy (su), below 1 they are
    // bounded (sb), near 1 lies the lognormal family (sl). The example above gives 25 / 4 = 6.25,
    // so su.
    py::object D = div(mul(m, n), pw(p, i(2)));
    py::object one = i(1), two = i(2);
    // The tolerance is read once for each comparison that is made, since the attribute may be
    // computed by a subclass. A value that the fast path has already read is not read again.
    if (!tol1) tol1 = getattr(self, st.s_tolerance);
    if (gt(sub(D, one), tol1)) {
        py::object t1 = div(m, p), t2 = div(n, p);
        // With m = n = 5, p = 2 and z = 0.5, aX is 1 / acosh(2.5), about 0.638. bX and bY are 0 by
        // symmetry and aY is about 1.155; the score of the percentile 1 then comes back as 0.5,
        // that is z.
        py::object aX = div(f(2 * z), st.math_acosh(mul(f(0.5), add(t1, t2))));
        t1 = div(n, p), t2 = div(m, p);
        py::object num = sub(t1, t2);
        py::object den = mul(two, st.math_sqrt(sub(D, one)));
        py::object bX = mul(aX, st.math_asinh(div(num, den)));
        py::object a1 = mul(mul(two, p), st.math_sqrt(sub(D, one)));
        t1 = div(m, p), t2 = div(n, p);
        py::object a2 = sub(add(t1, t2), two);
        t1 = div(m, p), t2 = div(n, p);
        py::object a3 = st.math_sqrt(add(add(t1, t2), two));
        py::object aY = div(a1, mul(a2, a3));
        py::object b1 = div(add(yc, yb), two);
        t1 = div(n, p), t2 = div(m, p);
        py::object b2 = mul(p, sub(t1, t2));
        t1 = div(m, p), t2 = div(n, p);
        py::object b3 = mul(two, sub(add(t1, t2), two));
        py::object bY = add(b1, div(b2, b3));
        return fit_tuple(st, 0, aX, bX, aY, bY);
    }
    if (!tol2) tol2 = getattr(self, st.s_tolerance);
    // The bounded family. Percentiles -2, -1, 1, 2 give D = 1 / 4 and a product of 9, so for z =
    // 0.5 aX is 0.5 / acosh(1.5), about 0.52, aY about 4.47 and bY about -2.24: a range centred on
    // 0 that encloses the data's percentiles.
    if (lt(sub(D, one), neg(tol2))) {
        auto prod = [&]() {
            py::object u = add(one, div(p, m));
            py::object v = add(one, div(p, n));
            return mul(u, v);
        };
        py::object aX = div(f(z), st.math_acosh(mul(f(0.5), st.math_sqrt(prod()))));
        py::object c1 = sub(div(p, n), div(p, m));
        py::object c2 = st.math_sqrt(sub(prod(), i(4)));
        py::object c3 = mul(two, sub(div(one, D), one));
        py::object bX = mul(aX, st.math_asinh(div(mul(c1, c2), c3)));
        py::object d1 = pw(sub(prod(), two), two);
        py::object d2 = mul(p, st.math_sqrt(sub(d1, i(4))));
        py::object aY = div(d2, sub(div(one, D), one));
        py::object e1 = sub(div(add(yc, yb), two), div(aY, two));
        py::object e2 = mul(p, sub(div(p, n), div(p, m)));
        py::object e3 = mul(two, sub(div(one, D), one));
        py::object bY = add(e1, div(e2, e3));
        return fit_tuple(st, 1, aX, bX, aY, bY);
    }
    if (st.debug) {
        if (!(gt(div(m, p), one) && ge(m, i(0)))) raise_assertion("m / p > 1 and m >= 0 must be true");
    }
    // For percentiles -1, 0, 2, 6 the ratio m / p is 2 and D is 1. With z = 0.5 this gives aX = 1
    // / log(2), about 1.443, bX = -1.5 and bY = -2, and the percentile 2 gets the score 0.5. aY is
    // returned as 0.0, as the family does not use it.
    py::object aX = div(f(2 * z), st.math_log(div(m, p)));
    py::object g1 = sub(div(m, p), one);
    py::object g2 = mul(p, st.math_sqrt(div(m, p)));
    py::object bX = mul(aX, st.math_log(div(g1, g2)));
    py::object h1 = div(add(yc, yb), two);
    py::object h2 = mul(mul(f(0.5), p), add(div(m, p), one));
    py::object bY = sub(h1, div(h2, sub(div(m, p), one)));
    return fit_tuple(st, 2, aX, bX, f(0.0), bY);
}

// The same steps on doubles; null when anything unusual happens (a flag that numpy reports,
// an argument outside a math function's domain, a division by zero of interpreter floats), so
// that the generic steps give the exact outcome. tol1/tol2 receive the tolerance reads.
py::object fit_scalar_fast(const State& st, py::handle self, double z, const double y[4], py::object& tol1,
                           py::object& tol2) {
    double ya = y[0], yb = y[1], yc = y[2], yd = y[3];
    double m, n, p, D;
    {
        FpFlags flags;
        // Hides the inputs from the optimiser after the flags are cleared, so that the three
        // differences are computed within this scope.
        opaque(ya, yb, yc, yd);
        m = yd - yc, n = yb - ya, p = yc - yb;
        touch(m), touch(n), touch(p);
        // Returning null makes fit_impl repeat the steps on numpy doubles, which then warn or
        // raise by themselves.
        if (st.numpy_cares(flags.raised())) return {};
    }
    // NaN percentiles fail here too, since comparisons with NaN are false.
    if (st.debug && !(m > 0 && n > 0 && p > 0)) raise_assertion("m, n, and p must be positive");
    {
        FpFlags flags;
        opaque(m, n, p);
        D = (m * n) / nj::scalar_square(p);
        double d1 = D - 1.0;
        touch(D), touch(d1);
        if (st.numpy_cares(flags.raised())) return {};
    }
    // Stored in the caller's variable, so that the generic steps go on with this value if the fast
    // ones give up later. The same holds for tol2.
    tol1 = getattr(self, st.s_tolerance);
    // An int or a numpy scalar would compare by rules of its own, so only a plain float is handled
    // here.
    if (!PyFloat_CheckExact(tol1.ptr())) return {};
    const double t1 = PyFloat_AS_DOUBLE(tol1.ptr());
    int fam;
    if (D - 1.0 > t1) {
        fam = 0;
    } else {
        tol2 = getattr(self, st.s_tolerance);
        if (!PyFloat_CheckExact(tol2.ptr())) return {};
        fam = D - 1.0 < -PyFloat_AS_DOUBLE(tol2.ptr()) ? 1 : 2;
    }
    double aX, bX, aY, bY;
    bool domain = true;
    // Python's math functions raise where the C ones return NaN, so such arguments are recorded in
    // `domain`. The tests are negated so that a NaN argument does not count: Python passes it
    // through as well.
    auto acosh_ = [&](double x) { domain &= !(x < 1.0); return std::acosh(x); };
    auto sqrt_ = [&](double x) { domain &= !(x < 0.0); return std::sqrt(x); };
    auto log_ = [&](double x) { domain &= !(x <= 0.0); return std::log(x); };
    // Used where both operands are Python floats in the generic rendering and a zero divisor
    // raises ZeroDivisionError. The plain divisions involve numpy doubles, whose errors show up as
    // flags.
    auto fdiv = [&](double a, double b) { domain &= b != 0.0; return a / b; };
    int raised;
    {
        FpFlags flags;
        opaque(m, n, p, D, z, ya, yb, yc, yd);
        if (fam == 0) {
            aX = fdiv(2 * z, acosh_(0.5 * (m / p + n / p)));
            bX = aX * std::asinh((n / p - m / p) / (2 * sqrt_(D - 1)));
            aY = (2 * p * sqrt_(D - 1)) / ((m / p + n / p - 2) * sqrt_(m / p + n / p + 2));
            bY = (yc + yb) / 2 + (p * (n / p - m / p)) / (2 * (m / p + n / p - 2));
        } else if (fam == 1) {
            double prod = (1 + p / m) * (1 + p / n);
            aX = fdiv(z, acosh_(0.5 * sqrt_(prod)));
            bX = aX * std::asinh(((p / n - p / m) * sqrt_(prod - 4)) / (2 * (1 / D - 1)));
            aY = (p * sqrt_(nj::scalar_square(prod - 2) - 4)) / (1 / D - 1);
            bY = ((yc + yb) / 2 - aY / 2) + (p * (p / n - p / m)) / (2 * (1 / D - 1));
        } else {
            double r = m / p;
            touch(r);
            if (st.debug && !(r > 1 && m >= 0)) {
                // The division above may already have raised a flag that numpy reports before the
                // assertion; the generic steps then produce both in the right order.
                if (st.numpy_cares(flags.raised())) return {};
                raise_assertion("m / p > 1 and m >= 0 must be true");
            }
            aX = fdiv(2 * z, log_(r));
            bX = aX * log_((r - 1) / (p * sqrt_(r)));
            aY = 0.0;
            bY = (yc + yb) / 2 - ((0.5 * p) * (r + 1)) / (r - 1);
        }
        // Forces all four results to be computed before the flags are read on the next line.
        touch(aX), touch(bX), touch(aY), touch(bY);
        raised = flags.raised();
    }
    if (!domain || st.numpy_cares(raised)) return {};
    return fit_tuple(st, fam, f(aX), f(bX), f(aY), f(bY));
}

// `arr` carries an array that ks_impl has already converted; when it is null, the data is
// converted here. Three stages follow, each with a generic way out: percentiles, scalar steps on
// doubles, scalar steps through the operators.
py::object fit_impl(const State& st, py::handle self, py::handle data, py::handle z_obj, py::object arr = {}) {
    double z = args::to_double(z_obj, "Johnson.fit", "z");
    if (!arr) arr = as_array(st, data);
    Percentiles q;
    if (is_float64(arr)) q = percentiles_fast(st, py::reinterpret_borrow<py::array>(arr), z);
    py::object tol1, tol2;
    if (q.fast) {
        if (py::object r = fit_scalar_fast(st, self, z, q.v, tol1, tol2)) return r;
        py::object fl = st.float64;
        // The percentiles themselves were fine, so they are kept and only the scalar steps are
        // repeated. They are wrapped as numpy doubles because plain floats would raise on a
        // division by zero where numpy warns.
        q.ya = fl(f(q.v[0])), q.yb = fl(f(q.v[1])), q.yc = fl(f(q.v[2])), q.yd = fl(f(q.v[3]));
    } else {
        q = percentiles_generic(st, arr, z);
    }
    return fit_scalar_generic(st, self, z, q, tol1, tol2);
}

// ---------------------------------------------------------------------------------------------
// Goodness of fit

bool is_bound(py::handle bound, const py::object& fn, py::handle owner) {
    // Compares by identity, so an override in a subclass or a replaced method is not taken for the
    // built-in one and is called through Python instead.
    return PyMethod_Check(bound.ptr()) && PyMethod_GET_FUNCTION(bound.ptr()) == fn.ptr() &&
           PyMethod_GET_SELF(bound.ptr()) == owner.ptr();
}

struct KsValue {
    py::object statistic;  // numpy double
    size_t n = 0;
};

// The statistic of Y2X(data) on the fast path, or an empty statistic when the generic
// rendering has to run (other types, numpy would warn or raise, nothing kept).
KsValue ks_fast(const State& st, py::handle data, const std::vector<py::object>& fit, py::object arr) {
    KsValue r;
    // The fit may come from an overridden `fit`, so its types and ranges are tested rather than
    // assumed.
    if (!st.ndtr || !PyUnicode_CheckExact(fit[0].ptr())) return r;
    int fam = -1;
    const py::str* codes[] = {&st.s_su, &st.s_sb, &st.s_sl};
    for (int k = 0; k < 3; ++k)
        if (PyUnicode_Compare(fit[0].ptr(), codes[k]->ptr()) == 0) fam = k;
    if (fam < 0) return r;
    for (int k = 1; k < 5; ++k)
        if (!PyFloat_Check(fit[k].ptr())) return r;  // the generic call converts (or refuses) them
    Params p{PyFloat_AS_DOUBLE(fit[1].ptr()), PyFloat_AS_DOUBLE(fit[2].ptr()), PyFloat_AS_DOUBLE(fit[3].ptr()),
             PyFloat_AS_DOUBLE(fit[4].ptr())};
    auto nice = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e280; };
    // aX must be positive, so that the score rises with the argument of its logarithm and sorting
    // the one sorts the other. NaN and infinite parameters fail these tests and go to the generic
    // way.
    if (!(p.aX > 1e-280 && nice(p.aX) && nice(p.bX) && nice(p.bY))) return r;
    // The sl family is exempt, because its fit returns an aY of 0.0.
    if (fam != 2 && !(p.aY > 1e-280 && nice(p.aY))) return r;
    // Numbers are scalars to Y2X, so they are left to the generic call.
    if (PyFloat_CheckExact(data.ptr()) || PyLong_CheckExact(data.ptr())) return r;
    if (Py_TYPE(data.ptr()) != reinterpret_cast<PyTypeObject*>(st.ndarray.ptr()) && py::isinstance(data, st.Number))
        return r;
    if (!arr) arr = as_array(st, data);
    if (!is_float64(arr)) return r;
    py::array a = py::reinterpret_borrow<py::array>(arr);
    if (a.ndim() == 0 || a.size() == 0) return r;
    using ArrC = py::array_t<double, py::array::c_style | py::array::forcecast>;
    ArrC c = ArrC::ensure(a);
    if (!c) raise_current();
    const double* y = c.data();
    size_t n = size_t(c.size());
    // Holds, for each value, the quantity whose logarithm the transform takes.
    std::unique_ptr<double[]> args(new double[n]);
    Family family = Family(fam);
    nj::Buckets bk(p.aX, p.bX, n);
    int raised;
    {
        FpFlags flags;
        if (n >= kReleaseGil) {
            py::gil_scoped_release release;
            nj::compute_args(family, p.aY, p.bY, y, n, args.get());
        } else {
            nj::compute_args(family, p.aY, p.bY, y, n, args.get());
        }
        // Flags of the arguments alone; those of the logarithm are added by hand from the counts
        // below, because no logarithm of each value has been taken here.
        raised = flags.raised();
    }
    nj::KsResult ks;
    {
        FpFlags ignore;
        py::gil_scoped_release release;
        bk.fill(args.get(), n);
        // The logarithm of numpy's expression: log(0) divides by zero, below 0 is invalid.
        if (bk.zeros) raised |= FE_DIVBYZERO;
        if (bk.negative) raised |= FE_INVALID;
        // Skipped when a flag was raised: numpy's reaction comes first and may end in an
        // exception, which would make the work useless.
        if (bk.kept > 0 && (!(raised & kFlags))) ks = nj::ks_statistic(p.aX, p.bX, args.get(), n, bk, st.ndtr);
    }
    // Nothing is left to test; the generic call gives the outcome that scipy has for an empty
    // sample.
    if (bk.kept == 0) return r;
    if (st.numpy_cares(raised)) {
        ErrModes modes = err_modes(st);
        // Returns before anything is reported, so the generic way reports each problem once.
        if (!modes.simple()) return r;
        // Scratch space: the scores written here are thrown away, only the warnings matter.
        std::unique_ptr<double[]> x(new double[n]);
        y2x_steps(modes, fam, p, y, x.get(), n);  // numpy's warnings (or its error) for Y2X
    }
    // The counterpart of the condition above: the statistic is computed here when it was put off,
    // so it is computed exactly once.
    if (raised & kFlags) {
        FpFlags ignore;
        ks = nj::ks_statistic(p.aX, p.bX, args.get(), n, bk, st.ndtr);
    }
    r.statistic = st.float64(f(ks.statistic));
    r.n = ks.n;
    return r;
}

// Fits and transforms through the instance's attributes, so overrides in a subclass take part; the
// C++ shortcut is used only where the attribute is still the class's own function. A failed fit
// does not raise but gets the worst score, statistic 1.0 or p-value 0.0.
py::object ks_impl(const State& st, Args& a, bool pvalue) {
    py::handle self = a[0], z = a[1], data = a[2];
    try {
        py::object fit_bound = getattr(self, st.s_fit);
        // Only the first element of the sequence is used.
        py::object z0 = steal(PyObject_GetItem(z.ptr(), i(0).ptr()));
        // One conversion can serve both the fit and the statistic for these sources. Others stay
        // null here and are converted by each step for itself, since converting them may have
        // visible effects.
        py::object arr = pure_array_source(st, data) ? as_array(st, data) : py::object();
        py::object res =
            is_bound(fit_bound, st.fit_fn, self) ? fit_impl(st, self, data, z0, arr) : fit_bound(data, z0);
        std::vector<py::object> fit = args::unpack(res, 5);
        py::object y2x_bound = getattr(self, st.s_Y2X);
        // Y2X is a class method, so its bound object carries the type of the instance, not the
        // instance.
        if (is_bound(y2x_bound, st.y2x_fn, reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())))) {
            KsValue v = ks_fast(st, data, fit, arr);
            if (v.statistic) {
                if (!pvalue) return v.statistic;
                py::object prob = getattr(st.kstwo, st.s_sf)(v.statistic, py::int_(v.n));
                py::dict kw;
                kw["dtype"] = st.float64;
                // Rounding may carry the probability slightly past 0 or 1; the clip brings it
                // back.
                return st.clip(st.asarray(prob, **kw), f(0.0), f(1.0));
            }
        }
        py::object X = y2x_bound(data, fit[0], fit[1], fit[2], fit[3], fit[4]);
        // Values outside the family's range have the score NaN and are dropped before the test:
        // scores [nan, 0.3] leave [0.3].
        py::object keep = steal(PyNumber_Invert(st.isnan(X).ptr()));
        py::object kept = steal(PyObject_GetItem(X.ptr(), keep.ptr()));
        py::object result = st.kstest(kept, st.s_norm);
        return getattr(result, pvalue ? st.s_pvalue : st.s_statistic);
    } catch (py::error_already_set& e) {
        // A failed assertion in the fit arrives here as well. Other exceptions, such as numpy's
        // FloatingPointError in raise mode, travel on to the caller.
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_AssertionError)) return f(pvalue ? 0.0 : 1.0);
        throw;
    } catch (py::value_error&) {
        // A value_error thrown in C++ is not yet a Python exception, so the handler above does not
        // see it.
        return f(pvalue ? 0.0 : 1.0);
    }
}

// ---------------------------------------------------------------------------------------------
// Normal scores of a frame

py::object normalize(const State& st, Args& a) {
    // Works in place: the frame passed in is changed column by column and returned. The check of
    // zs comes first, so a wrong type leaves the frame untouched.
    py::handle self = a[0], Y = a[1], zs = a[2];
    args::exact_dict(zs, "Johnson.normalize", "zs");
    py::object columns = getattr(Y, st.s_columns);
    py::object iter = steal(PyObject_GetIter(columns.ptr()));
    while (PyObject* c = PyIter_Next(iter.ptr())) {
        py::object col = steal(c);
        // The lookups follow the order in which Python evaluates `Y[c] = self.Y2X(Y[c],
        // *self.fit(Y[c], zs[c]))`; this is why the column is fetched twice.
        py::object y2x = getattr(self, st.s_Y2X);
        py::object first = steal(PyObject_GetItem(Y.ptr(), col.ptr()));
        py::object fit = getattr(self, st.s_fit);
        py::object second = steal(PyObject_GetItem(Y.ptr(), col.ptr()));
        py::object z = steal(PyObject_GetItem(zs.ptr(), col.ptr()));
        py::object params = steal(PySequence_Tuple(fit(second, z).ptr()));
        // The column followed by the fit's values: six entries for a fit of five.
        py::tuple call(1 + PyTuple_GET_SIZE(params.ptr()));
        call[0] = first;
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(params.ptr()); ++k) call[k + 1] = params[py::int_(k)];
        py::object value = steal(PyObject_Call(y2x.ptr(), call.ptr(), nullptr));
        if (PyObject_SetItem(Y.ptr(), col.ptr(), value.ptr()) < 0) raise_current();
    }
    // PyIter_Next returns null both at the end and on an error; only the error indicator tells
    // them apart.
    if (PyErr_Occurred()) raise_current();
    return py::reinterpret_borrow<py::object>(Y);
}

}  // namespace

PYBIND11_MODULE(johnson, m) {
    auto st = std::make_shared<State>();
    py::module_ math = py::module_::import("math");
    m.attr("math") = math;
    m.attr("Number") = py::module_::import("numbers").attr("Number");
    py::module_ typing = py::module_::import("typing");
    for (const char* name : {"Dict", "Literal", "Sequence", "Tuple"}) m.attr(name) = typing.attr(name);
    py::module_ np = py::module_::import("numpy");
    m.attr("np") = np;
    m.attr("npt") = py::module_::import("numpy.typing");
    m.attr("pd") = py::module_::import("pandas");
    py::module_ stats = py::module_::import("scipy.stats");
    for (const char* name : {"johnsonsb", "johnsonsu", "kstest"}) m.attr(name) = stats.attr(name);
    // scipy has this family under the name lognorm; its shape, loc and scale are the ones that
    // `dist` returns.
    m.attr("johnsonsl") = stats.attr("lognorm");
    for (const char* name : {"norm", "rv_continuous"}) m.attr(name) = stats.attr(name);
    py::object base = py::module_::import("tarvik.pydantic").attr("HashableBaseModelIO");
    m.attr("HashableBaseModelIO") = base;

    st->np = np;
    for (auto [slot, name] : std::initializer_list<std::pair<py::object*, const char*>>{
             {&st->asarray, "asarray"}, {&st->log, "log"}, {&st->sqrt, "sqrt"}, {&st->sinh, "sinh"},
             {&st->exp, "exp"}, {&st->isnan, "isnan"}, {&st->percentile, "percentile"},
             {&st->float64, "float64"}, {&st->geterr, "geterr"}, {&st->clip, "clip"}, {&st->ndarray, "ndarray"}})
        *slot = np.attr(name);
    st->math_acosh = math.attr("acosh");
    st->math_asinh = math.attr("asinh");
    st->math_sqrt = math.attr("sqrt");
    st->math_log = math.attr("log");
    st->Number = m.attr("Number");
    st->norm = m.attr("norm");
    st->kstest = m.attr("kstest");
    st->kstwo = stats.attr("kstwo");
    st->johnsonsu = m.attr("johnsonsu");
    st->johnsonsb = m.attr("johnsonsb");
    st->johnsonsl = m.attr("johnsonsl");
    st->Series = m.attr("pd").attr("Series");
    st->s_array = py::str("__array__");
    st->s_fit = py::str("fit"), st->s_Y2X = py::str("Y2X"), st->s_tolerance = py::str("tolerance");
    st->s_fitness = py::str("fitness"), st->s_kstest_statistic = py::str("kstest_statistic");
    st->s_statistic = py::str("statistic"), st->s_pvalue = py::str("pvalue"), st->s_cdf = py::str("cdf");
    st->s_sf = py::str("sf"), st->s_columns = py::str("columns"), st->s_norm = py::str("norm");
    st->s_su = py::str("su"), st->s_sb = py::str("sb"), st->s_sl = py::str("sl");
    st->debug = debug_enabled();
    // scipy's normal distribution function, the one behind norm.cdf, for the kernels: only when
    // the capsule's signature text is the one the kernels call it by, since calling a function
    // of another signature through this pointer would be undefined.
    try {
        py::dict capi = py::module_::import("scipy.special.cython_special").attr("__pyx_capi__");
        py::object capsule = capi["__pyx_fuse_1ndtr"];
        // The name of a capsule made by Cython is the text of the function's C signature, which is
        // what makes the comparison below possible.
        const char* cname = PyCapsule_GetName(capsule.ptr());
        if (cname && std::strcmp(cname, nj::kCdfSignature) == 0)
            st->ndtr = reinterpret_cast<nj::Cdf>(PyCapsule_GetPointer(capsule.ptr(), cname));
        // A failed capsule call leaves a Python error set, which would otherwise surface in an
        // unrelated later call.
        if (!st->ndtr) PyErr_Clear();
    } catch (py::error_already_set&) {
        st->ndtr = nullptr;  // the generic rendering then does all the work
    }

    const char* fitness_doc = "Calculate the fitness of the Johnson distribution.";
    const std::string zs = "Sequence[float]", like = "npt.ArrayLike";
    auto cls = pyclass("Johnson", {base}, m);
    cls.doc("Johnson distribution model.");
    cls.field("tolerance", "float", py::float_(0.001));
    // `__call__` goes to `fitness` and that to `kstest_statistic`, each by a lookup on the
    // instance, so overriding one of them also changes those that lead to it.
    cls.method(
        "__call__", Signature{{arg("self"), arg("z", zs), arg("data", like)}, "float"},
        [st](Args& a) { return getattr(a[0], st->s_fitness)(a[1], a[2]); }, fitness_doc);
    cls.method(
        "fitness", Signature{{arg("self"), arg("z", zs), arg("data", like)}, "float"},
        [st](Args& a) { return getattr(a[0], st->s_kstest_statistic)(a[1], a[2]); }, fitness_doc);
    cls.method(
        "kstest_statistic", Signature{{arg("self"), arg("z", zs), arg("data", like)}, "float"},
        [st](Args& a) { return ks_impl(*st, a, false); }, "Calculate the statistic of the Johnson distribution.");
    cls.method(
        "kstest_pvalue", Signature{{arg("self"), arg("z", zs), arg("data", like)}, "float"},
        [st](Args& a) { return ks_impl(*st, a, true); }, "Calculate the p-value of the Johnson distribution.");
    py::object fit = cls.make(
        "fit",
        Signature{{arg("self"), arg("data", like), arg("z", "float")},
                  "Tuple[Literal['su', 'sb', 'sl'], float, float, float, float]"},
        [st](Args& a) { return fit_impl(*st, a[0], a[1], a[2]); }, "Fit the Johnson distribution to the data.");
    // The very object that the class receives is remembered, because is_bound compares identities.
    st->fit_fn = fit;
    cls.attr("fit", fit);
    const std::string family = "Literal['su', 'sb', 'sl']";
    // `transform` reads its arguments by position, so the order here must stay; only the name of
    // the data argument differs between the two directions.
    auto transform_sig = [&](const char* data) {
        return Signature{{arg("cls"), arg(data, "npt.ArrayLike | Number"), arg("type", family), arg("aX", "float"),
                          arg("bX", "float"), arg("aY", "float"), arg("bY", "float")},
                         "np.ndarray | Number"};
    };
    py::object y2x = cls.make(
        "Y2X", transform_sig("Y"), [st](Args& a) { return transform(*st, a, true); },
        "Normalize the data to the Johnson distribution.");
    // The bare function is kept, not the classmethod around it: a bound class method reports the
    // bare function as its own.
    st->y2x_fn = y2x;
    cls.attr("Y2X", py::module_::import("builtins").attr("classmethod")(y2x));
    cls.classmethod(
        "X2Y", transform_sig("X"), [st](Args& a) { return transform(*st, a, false); },
        "Denormalize the data from the Johnson distribution.");
    cls.method(
        "normalize", Signature{{arg("self"), arg("Y", "pd.DataFrame"), arg("zs", "Dict[str, float]")}, "pd.DataFrame"},
        [st](Args& a) { return normalize(*st, a); });
    // With the defaults, mean 0 and variance 1, the distribution is that of data whose scores are
    // standard normal.
    cls.classmethod(
        "dist",
        Signature{{arg("cls"), arg("type", family), arg("aX", "float"), arg("bX", "float"), arg("aY", "float"),
                   arg("bY", "float"), arg("mu", "float").def(py::float_(0.0)),
                   arg("sigma", "float").def(py::float_(1.0))},
                  "Tuple[rv_continuous, Tuple, Dict[str, ...]]"},
        [st](Args& a) { return dist(*st, a); }, "Get the distribution object and distribution parameters.");
    cls.build(m);
}
