// Johnson distribution model: the three families' transforms, their scipy distributions, the
// percentile fit and the Kolmogorov-Smirnov goodness of fit.
//
// Every computation has a generic rendering through the interpreter's operators and numpy
// (any input type, numpy's warnings and error settings), and a fast path for float64 arrays
// that runs the same IEEE operations in C++. After a fast kernel the hardware floating-point
// flags are compared with numpy's error settings; when numpy would react to one of them, an
// element-wise map runs again one numpy operation at a time to warn or raise as numpy does,
// and the other steps are done again through the generic rendering.
//
// module.cpp imports the module's names and creates the class; transforms.cpp holds Y2X, X2Y
// and dist; fit.cpp the percentile fit; goodness.cpp the Kolmogorov-Smirnov methods and the
// normal scores of a frame.
#pragma once

#include <cfenv>
#include <cmath>
#if defined(_MSC_VER)
#pragma fenv_access(on)
#endif
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "native/args.hpp"
#include "native/numeric/johnson.hpp"
#include "native/ops.hpp"
#include "native/pyclass.hpp"

namespace tarvik::johnson {
namespace nj = tarvik::numeric::johnson;
using nj::Family;

inline constexpr int kFlags = FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW | FE_INVALID;

// Clears the floating-point flags for a kernel and restores the caller's flags afterwards.
class FpFlags {
public:
    FpFlags() {
        fegetexceptflag(&saved_, FE_ALL_EXCEPT);
        feclearexcept(FE_ALL_EXCEPT);
    }
    ~FpFlags() { fesetexceptflag(&saved_, FE_ALL_EXCEPT); }
    int raised() const { return fetestexcept(kFlags); }

private:
    fexcept_t saved_;
};

struct State {
    py::object np, asarray, log, sqrt, sinh, exp, isnan, percentile, float64, geterr, clip, ndarray;
    py::object math_acosh, math_asinh, math_sqrt, math_log;
    py::object Number, norm, kstest, kstwo, johnsonsu, johnsonsb, johnsonsl, Series;
    py::object fit_fn, y2x_fn;  // the class's own functions, to recognise them through the instance
    py::str s_fit, s_Y2X, s_tolerance, s_fitness, s_kstest_statistic, s_statistic, s_pvalue, s_cdf, s_sf,
        s_columns, s_su, s_sb, s_sl, s_norm, s_array;
    nj::Cdf ndtr = nullptr;
    bool debug = true;

    // Whether numpy's current error settings react to any of the raised flags.
    bool numpy_cares(int flags) const {
        if (!(flags & kFlags)) return false;
        py::dict err = geterr();
        auto on = [&](int flag, const char* key) {
            return (flags & flag) && py::str(err[key]).cast<std::string>() != "ignore";
        };
        return on(FE_DIVBYZERO, "divide") || on(FE_OVERFLOW, "over") || on(FE_UNDERFLOW, "under") ||
               on(FE_INVALID, "invalid");
    }
};

[[noreturn]] inline void raise_current() { throw py::error_already_set(); }

inline py::object f(double v) { return steal(PyFloat_FromDouble(v)); }

// The interpreter's generic operators, raising as Python does.
inline py::object add(py::handle a, py::handle b) { return steal(PyNumber_Add(a.ptr(), b.ptr())); }
inline py::object sub(py::handle a, py::handle b) { return steal(PyNumber_Subtract(a.ptr(), b.ptr())); }
inline py::object mul(py::handle a, py::handle b) { return steal(PyNumber_Multiply(a.ptr(), b.ptr())); }
inline py::object div(py::handle a, py::handle b) { return steal(PyNumber_TrueDivide(a.ptr(), b.ptr())); }
inline py::object pw(py::handle a, py::handle b) { return steal(PyNumber_Power(a.ptr(), b.ptr(), Py_None)); }
inline py::object neg(py::handle a) { return steal(PyNumber_Negative(a.ptr())); }
inline py::object i(long v) { return steal(PyLong_FromLong(v)); }

inline py::object getattr(py::handle o, const py::str& name) { return steal(PyObject_GetAttr(o.ptr(), name.ptr())); }

// Whether arr is an array of native doubles.
inline bool is_float64(py::handle arr) {
    if (!py::isinstance<py::array>(arr)) return false;
    return py::reinterpret_borrow<py::array>(arr).dtype().equal(py::dtype::of<double>());
}

// numpy's asarray. A pandas series is asked for its array directly: asarray gets it the same
// way, after probing the series for the other array interfaces, which costs more than the
// conversion itself.
inline py::object as_array(const State& st, py::handle data) {
    if (Py_TYPE(data.ptr()) == reinterpret_cast<PyTypeObject*>(st.ndarray.ptr()))
        return py::reinterpret_borrow<py::object>(data);
    if (Py_TYPE(data.ptr()) == reinterpret_cast<PyTypeObject*>(st.Series.ptr())) {
        py::object arr = steal(PyObject_CallMethodNoArgs(data.ptr(), st.s_array.ptr()));
        if (Py_TYPE(arr.ptr()) == reinterpret_cast<PyTypeObject*>(st.ndarray.ptr())) return arr;
    }
    return st.asarray(data);
}

inline constexpr size_t kReleaseGil = 1 << 14;

struct Params {
    double aX, bX, aY, bY;
};

// numpy's error settings for the four kinds of floating-point error, in numpy's order of
// reporting: divide by zero, overflow, underflow, invalid value.
struct ErrModes {
    enum Mode { ignore, warn, raise, other };
    Mode mode[4];
    bool simple() const {
        for (Mode m : mode)
            if (m == other) return false;
        return true;
    }
};

// transforms.cpp
ErrModes err_modes(const State& st);
// Y2X of a float64 buffer one numpy operation at a time, warning or raising as numpy does.
void y2x_steps(const ErrModes& modes, int fam, const Params& p, const double* y, double* u, size_t n);
py::object transform(const State& st, Args& a, bool forward);
py::object dist(const State& st, Args& a);

// fit.cpp. arr: the sample already turned into an array, if it is.
py::object fit_impl(const State& st, py::handle self, py::handle data, py::handle z_obj, py::object arr = {});

// goodness.cpp
py::object ks_impl(const State& st, Args& a, bool pvalue);
py::object normalize(const State& st, Args& a);

}  // namespace tarvik::johnson
