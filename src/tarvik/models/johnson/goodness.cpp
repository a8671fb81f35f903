// The goodness of fit (the Kolmogorov-Smirnov statistic and p-value of the fitted sample) and
// the normal scores of a frame.
#include <memory>

#include "johnson.hpp"

namespace tarvik::johnson {
namespace {

// Whether asarray of this object is free of side effects, so that one conversion can serve
// both steps of the goodness of fit.
bool pure_array_source(const State& st, py::handle data) {
    // The type test is exact, so a subclass of ndarray or Series gives false. ks_impl then passes
    // an empty array, and the fit and the transform each work from data itself.
    return Py_TYPE(data.ptr()) == reinterpret_cast<PyTypeObject*>(st.ndarray.ptr()) ||
           Py_TYPE(data.ptr()) == reinterpret_cast<PyTypeObject*>(st.Series.ptr());
}

// Identity of both the function and the receiver is required. An override in a subclass or on the
// instance fails the test, and ks_impl then calls it through Python instead of the native code.
bool is_bound(py::handle bound, const py::object& fn, py::handle owner) {
    return PyMethod_Check(bound.ptr()) && PyMethod_GET_FUNCTION(bound.ptr()) == fn.ptr() &&
           PyMethod_GET_SELF(bound.ptr()) == owner.ptr();
}

// An empty statistic tells ks_impl to take the generic steps. When it is set, n is the sample size
// that kstwo.sf needs for the p-value.
struct KsValue {
    py::object statistic;  // numpy double
    size_t n = 0;
};

// The statistic of Y2X(data) on the fast path, or an empty statistic when the generic
// rendering has to run (other types, numpy would warn or raise, nothing kept).
KsValue ks_fast(const State& st, py::handle data, const std::vector<py::object>& fit, py::object arr) {
    KsValue r;
    // The kernel needs scipy's distribution function. A subclass of str may define its own
    // equality, so only an exact str is compared here.
    if (!st.ndtr || !PyUnicode_CheckExact(fit[0].ptr())) return r;
    int fam = -1;
    // The order fixes the family number: 0 for su, 1 for sb, 2 for sl. The cast to Family and the
    // tests on fam rely on it, as does family_of in transforms.cpp.
    const py::str* codes[] = {&st.s_su, &st.s_sb, &st.s_sl};
    for (int k = 0; k < 3; ++k)
        if (PyUnicode_Compare(fit[0].ptr(), codes[k]->ptr()) == 0) fam = k;
    if (fam < 0) return r;
    for (int k = 1; k < 5; ++k)
        if (!PyFloat_Check(fit[k].ptr())) return r;  // the generic call converts (or refuses) them
    Params p{PyFloat_AS_DOUBLE(fit[1].ptr()), PyFloat_AS_DOUBLE(fit[2].ptr()), PyFloat_AS_DOUBLE(fit[3].ptr()),
             PyFloat_AS_DOUBLE(fit[4].ptr())};
    // NaN, infinities and magnitudes from 1e280 upwards go to the generic steps, and so does a
    // scale of 1e-280 or less. For example, aX = 1e-300 is finite but still returns empty. aY is
    // tested for su and sb only, because sl never divides by it.
    auto nice = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e280; };
    if (!(p.aX > 1e-280 && nice(p.aX) && nice(p.bX) && nice(p.bY))) return r;
    if (fam != 2 && !(p.aY > 1e-280 && nice(p.aY))) return r;
    if (PyFloat_CheckExact(data.ptr()) || PyLong_CheckExact(data.ptr())) return r;
    // An exact ndarray skips the isinstance call. Any other object that counts as a Number is a
    // scalar for Y2X and is left to it.
    if (Py_TYPE(data.ptr()) != reinterpret_cast<PyTypeObject*>(st.ndarray.ptr()) && py::isinstance(data, st.Number))
        return r;
    if (!arr) arr = as_array(st, data);
    if (!is_float64(arr)) return r;
    py::array a = py::reinterpret_borrow<py::array>(arr);
    if (a.ndim() == 0 || a.size() == 0) return r;
    using ArrC = py::array_t<double, py::array::c_style | py::array::forcecast>;
    // The kernels walk n consecutive doubles, so a strided array is copied into C order first. A 2
    // by 3 array is read as 6 values, row by row.
    ArrC c = ArrC::ensure(a);
    if (!c) raise_current();
    const double* y = c.data();
    size_t n = size_t(c.size());
    std::unique_ptr<double[]> args(new double[n]);
    Family family = Family(fam);
    nj::Buckets bk(p.aX, p.bX, n);
    int raised;
    {
        // The flags have to be read inside this scope, because the destructor puts the caller's
        // flags back. From 16384 elements on, the kernel runs without the GIL.
        FpFlags flags;
        if (n >= kReleaseGil) {
            py::gil_scoped_release release;
            nj::compute_args(family, p.aY, p.bY, y, n, args.get());
        } else {
            nj::compute_args(family, p.aY, p.bY, y, n, args.get());
        }
        raised = flags.raised();
    }
    nj::KsResult ks;
    {
        // Flags raised while bucketing and computing the statistic are dropped. Only those of the
        // Y2X arithmetic may lead to a numpy warning.
        FpFlags ignore;
        py::gil_scoped_release release;
        // fill has to run before zeros, negative and kept are read below.
        bk.fill(args.get(), n);
        // The logarithm of numpy's expression: log(0) divides by zero, below 0 is invalid.
        if (bk.zeros) raised |= FE_DIVBYZERO;
        if (bk.negative) raised |= FE_INVALID;
        // With a flag raised, the statistic waits until numpy's reaction is settled, since that
        // may throw or hand the work to the generic steps.
        if (bk.kept > 0 && (!(raised & kFlags))) ks = nj::ks_statistic(p.aX, p.bX, args.get(), n, bk, st.ndtr);
    }
    if (bk.kept == 0) return r;
    if (st.numpy_cares(raised)) {
        ErrModes modes = err_modes(st);
        if (!modes.simple()) return r;
        std::unique_ptr<double[]> x(new double[n]);
        // The values in x are thrown away. The steps run for their warnings, and in raise mode
        // their exception leaves before a statistic is returned.
        y2x_steps(modes, fam, p, y, x.get(), n);  // numpy's warnings (or its error) for Y2X
    }
    // This is the opposite of the condition above, so the statistic is computed in one of the two
    // places and not in both.
    if (raised & kFlags) {
        FpFlags ignore;
        ks = nj::ks_statistic(p.aX, p.bX, args.get(), n, bk, st.ndtr);
    }
    r.statistic = st.float64(f(ks.statistic));
    r.n = ks.n;
    return r;
}

}  // namespace

py::object ks_impl(const State& st, Args& a, bool pvalue) {
    py::handle self = a[0], z = a[1], data = a[2];
    try {
        py::object fit_bound = getattr(self, st.s_fit);
        // Only the first element of z is used. An empty list raises IndexError, which the handlers
        // below pass on.
        py::object z0 = steal(PyObject_GetItem(z.ptr(), i(0).ptr()));
        py::object arr = pure_array_source(st, data) ? as_array(st, data) : py::object();
        py::object res =
            is_bound(fit_bound, st.fit_fn, self) ? fit_impl(st, self, data, z0, arr) : fit_bound(data, z0);
        std::vector<py::object> fit = args::unpack(res, 5);
        py::object y2x_bound = getattr(self, st.s_Y2X);
        // Y2X is a class method, so its receiver is the type of self and not self. For a subclass
        // instance that is the subclass.
        if (is_bound(y2x_bound, st.y2x_fn, reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())))) {
            KsValue v = ks_fast(st, data, fit, arr);
            if (v.statistic) {
                if (!pvalue) return v.statistic;
                // kstwo.sf gives the probability of a distance at least this large for n values.
                // The clip holds the result between 0 and 1.
                py::object prob = getattr(st.kstwo, st.s_sf)(v.statistic, py::int_(v.n));
                py::dict kw;
                kw["dtype"] = st.float64;
                return st.clip(st.asarray(prob, **kw), f(0.0), f(1.0));
            }
        }
        py::object X = y2x_bound(data, fit[0], fit[1], fit[2], fit[3], fit[4]);
        // Values that Y2X cannot map come out as NaN and are dropped before the test. In the sb
        // family, a scaled value of 2 gives 2 / (1 - 2) = -2, whose logarithm is NaN.
        py::object keep = steal(PyNumber_Invert(st.isnan(X).ptr()));
        py::object kept = steal(PyObject_GetItem(X.ptr(), keep.ptr()));
        py::object result = st.kstest(kept, st.s_norm);
        return getattr(result, pvalue ? st.s_pvalue : st.s_statistic);
    } catch (py::error_already_set& e) {
        // A failed fit counts as the worst score, statistic 1.0 or p-value 0.0. Other errors go on
        // to the caller, among them the FloatingPointError of numpy's raise mode.
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_AssertionError)) return f(pvalue ? 0.0 : 1.0);
        throw;
    } catch (py::value_error&) {
        return f(pvalue ? 0.0 : 1.0);
    }
}

// ---------------------------------------------------------------------------------------------
// Normal scores of a frame

py::object normalize(const State& st, Args& a) {
    py::handle self = a[0], Y = a[1], zs = a[2];
    args::exact_dict(zs, "Johnson.normalize", "zs");
    py::object columns = getattr(Y, st.s_columns);
    py::object iter = steal(PyObject_GetIter(columns.ptr()));
    while (PyObject* c = PyIter_Next(iter.ptr())) {
        py::object col = steal(c);
        py::object y2x = getattr(self, st.s_Y2X);
        // The column is read twice, once for Y2X and once for fit, and the lookups keep the order
        // of a Python call that nests fit inside Y2X.
        py::object first = steal(PyObject_GetItem(Y.ptr(), col.ptr()));
        py::object fit = getattr(self, st.s_fit);
        py::object second = steal(PyObject_GetItem(Y.ptr(), col.ptr()));
        py::object z = steal(PyObject_GetItem(zs.ptr(), col.ptr()));
        py::object params = steal(PySequence_Tuple(fit(second, z).ptr()));
        // The column comes first and the fit's values follow, so five fitted values make a call
        // with six arguments.
        py::tuple call(1 + PyTuple_GET_SIZE(params.ptr()));
        call[0] = first;
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(params.ptr()); ++k) call[k + 1] = params[py::int_(k)];
        py::object value = steal(PyObject_Call(y2x.ptr(), call.ptr(), nullptr));
        // The scores replace the column in the caller's frame. If a later column fails, for
        // instance because zs has no entry for it, the earlier ones stay replaced.
        if (PyObject_SetItem(Y.ptr(), col.ptr(), value.ptr()) < 0) raise_current();
    }
    // PyIter_Next returns null both at the end and on an error, so the two are told apart here.
    if (PyErr_Occurred()) raise_current();
    return py::reinterpret_borrow<py::object>(Y);
}

}  // namespace tarvik::johnson
