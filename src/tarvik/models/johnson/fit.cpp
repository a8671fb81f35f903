// The percentile fit: four percentiles of the sample, then the family and its four parameters
// from their spreads.
#include <algorithm>
#include <iterator>

#include "johnson.hpp"

namespace tarvik::johnson {
namespace {

// Keep the compiler from moving floating-point work across a flag test: `touch` after a value
// is computed, `opaque` on the inputs once the flags are cleared.
template <class T>
inline void touch(T& value) {
#if defined(__GNUC__)
    // The empty asm claims to read the value from memory, so the compiler must have computed and
    // stored it by this point. The flags it raised are then set before a later test reads them.
    asm volatile("" : : "m"(value) : "memory");
#else
    volatile T sink = value;
    (void)sink;
#endif
}
template <class T>
inline void opaque_one(T& value) {
#if defined(__GNUC__)
    // The "+m" operand says the value may have been rewritten here, so arithmetic on it can be
    // neither folded at compile time nor taken from a result computed before the flags were
    // cleared.
    asm volatile("" : "+m"(value) : : "memory");
#else
    touch(value);
#endif
}
template <class... T>
inline void opaque(T&... values) {
    (opaque_one(values), ...);
}

// The interpreter's comparisons, raising as Python does.
inline bool gt(py::handle a, py::handle b) { return compare(a, b, Py_GT); }
inline bool lt(py::handle a, py::handle b) { return compare(a, b, Py_LT); }
inline bool ge(py::handle a, py::handle b) { return compare(a, b, Py_GE); }

// Holds the percentiles in one of two forms. While fast is false, v may be unset or partly filled
// and must not be read; when it is true, the objects stay null until fit_impl boxes v for the
// generic steps.
struct Percentiles {
    py::object ya, yb, yc, yd;  // as numpy gives them (generic), or null
    double v[4];                // fast path values
    bool fast = false;
};

// Makes all four cdf calls before the first percentile call, so an error from the distribution
// surfaces before the sample is examined. With z = 0.5 the points are -1.5, -0.5, 0.5 and 1.5.
Percentiles percentiles_generic(const State& st, py::handle arr, double z) {
    py::object cdf;
    py::object P[4];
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
    Percentiles r;
    // Returning with fast still false hands the case to percentiles_generic, where numpy itself
    // decides the outcome.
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
            // numpy's percentile takes percents and divides by 100 again. Both roundings are
            // repeated here because the round trip can differ from P[k] in the last bit.
            double q100 = P[k] * 100.0;
            double q = q100 / 100.0;
            touch(q);
            // Written as a negated range test so that a NaN, which a NaN z leads to, is refused as
            // well.
            if (!(q >= 0.0 && q <= 1.0)) return r;  // numpy refuses it
            plan[k] = nj::percentile_plan(n, q);
            touch(plan[k].gamma);
        }
        raised |= flags.raised();
    }
    size_t ranks[8];
    size_t nr = 0;
    for (auto& p : plan) ranks[nr++] = p.lower, ranks[nr++] = p.upper;
    // Sorting has to come first: unique drops only adjacent duplicates, and the binary search
    // below needs ascending ranks. Pairs (0,1), (1,2), (2,3), (3,4) shrink to 0, 1, 2, 3, 4 and nr
    // becomes 5.
    std::sort(std::begin(ranks), std::end(ranks));  // all eight: nr is 8 here
    nr = size_t(std::unique(ranks, ranks + nr) - ranks);
    double vals[8];
    size_t nans;
    {
        using ArrC = py::array_t<double, py::array::c_style | py::array::forcecast>;
        // Gives a C-contiguous buffer, so data[0] to data[n - 1] covers every element even if arr
        // is strided or has several dimensions. c must outlive the selection because it keeps that
        // buffer alive.
        ArrC c = ArrC::ensure(arr);
        if (!c) raise_current();
        const double* data = c.data();
        FpFlags ignore;
        // The call works on raw doubles and local arrays and touches no Python object, so it can
        // run without the interpreter lock.
        if (n >= kReleaseGil) {
            py::gil_scoped_release release;
            nans = nj::order_statistics(data, n, ranks, nr, vals);
        } else {
            nans = nj::order_statistics(data, n, ranks, nr, vals);
        }
    }
    // vals runs parallel to ranks, so a rank's position in one is its index in the other. With
    // ranks 0, 2, 3, 7, rank 3 reads vals[2]. The search relies on each plan's lower and upper
    // having been entered in ranks.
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
    // One NaN in the sample makes all four percentiles NaN, as numpy does. This comes after the
    // flags are read, so it adds none.
    if (nans > 0)
        for (double& v : r.v) v = NAN;
    // v is filled by now, but fast stays false, so the caller repeats the work through numpy,
    // which then reports the condition itself.
    if (st.numpy_cares(raised)) return r;
    r.fast = true;
    return r;
}

// fam indexes codes directly: 0 is su, 1 is sb, 2 is sl. Both scalar routines rely on this order.
py::object fit_tuple(const State& st, int fam, py::object aX, py::object bX, py::object aY, py::object bY) {
    const py::str* codes[] = {&st.s_su, &st.s_sb, &st.s_sl};
    return py::make_tuple(*codes[fam], aX, bX, aY, bY);
}

// The scalar steps of the fit through the interpreter's operators and the math module,
// statement by statement. tol1 and tol2 are tolerance values already read (null: not yet).
py::object fit_scalar_generic(const State& st, py::handle self, double z, const Percentiles& q, py::object tol1,
                              py::object tol2) {
    const py::object &ya = q.ya, &yb = q.yb, &yc = q.yc, &yd = q.yd;
    // m is the upper spread, n the lower and p the central one; the family depends only on how the
    // outer two compare with p.
    py::object m = sub(yd, yc);
    py::object n = sub(yb, ya);
    py::object p = sub(yc, yb);
    if (st.debug) {
        py::object zero = i(0);
        if (!(gt(m, zero) && gt(n, zero) && gt(p, zero))) raise_assertion("m, n, and p must be positive");
    }
    // D - 1 picks the branch. Spreads m = 4, n = 3, p = 2 give D = 3 and family 0; 1, 1, 2 give
    // 0.25 and family 1; 4, 1, 2 give exactly 1 and family 2, given a small positive tolerance.
    py::object D = div(mul(m, n), pw(p, i(2)));
    py::object one = i(1), two = i(2);
    // A tolerance the fast path already fetched is reused, so an attribute with side effects is
    // not read twice for the same test.
    if (!tol1) tol1 = getattr(self, st.s_tolerance);
    if (gt(sub(D, one), tol1)) {
        py::object t1 = div(m, p), t2 = div(n, p);
        // With positive spreads and D > 1, m/p + n/p exceeds 2, so the acosh argument is above 1.
        // Equal outer spreads make bX zero and bY the midpoint of yb and yc.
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
    // The second read happens only once the first test has failed, and is separate from it.
    if (!tol2) tol2 = getattr(self, st.s_tolerance);
    if (lt(sub(D, one), neg(tol2))) {
        // For positive spreads with D < 1 the product exceeds 4, which keeps the square roots and
        // acosh below in their domains. Percentiles 0, 1, 3, 4 give prod = 9, aY about 4.47 and bY
        // about -0.24, so the interval from bY to bY + aY encloses all four.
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
    // Percentiles 0, 1, 3, 7 have m/p = 2, so bY = 2 - 3 = -1 and the shifted values are 1, 2, 4,
    // 8, evenly spaced in logarithm. With z = 0.5, aX is 1/ln 2 and bX is -1.5, which sends the
    // lowest percentile to -3z.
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
        opaque(ya, yb, yc, yd);
        m = yd - yc, n = yb - ya, p = yc - yb;
        touch(m), touch(n), touch(p);
        // Tested before the assertion below, so that the generic steps can issue numpy's warning
        // ahead of any assertion error.
        if (st.numpy_cares(flags.raised())) return {};
    }
    if (st.debug && !(m > 0 && n > 0 && p > 0)) raise_assertion("m, n, and p must be positive");
    {
        FpFlags flags;
        opaque(m, n, p);
        D = (m * n) / nj::scalar_square(p);
        // The subtraction is done here for its flags; the branch tests below repeat it outside the
        // window.
        double d1 = D - 1.0;
        touch(D), touch(d1);
        if (st.numpy_cares(flags.raised())) return {};
    }
    // Stored in the caller's variable, so that if this routine gives up later the generic steps go
    // on with the same object.
    tol1 = getattr(self, st.s_tolerance);
    // Anything but an exact Python float, a subclass included, may compare in its own way and is
    // left to the interpreter's operators.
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
    // The lambdas record a bad argument instead of stopping, and the result is discarded at the
    // end. NaN passes their tests because its comparisons are false, matching the math module,
    // which returns NaN for NaN.
    bool domain = true;
    auto acosh_ = [&](double x) { domain &= !(x < 1.0); return std::acosh(x); };
    auto sqrt_ = [&](double x) { domain &= !(x < 0.0); return std::sqrt(x); };
    auto log_ = [&](double x) { domain &= !(x <= 0.0); return std::log(x); };
    // Used where both operands are Python floats in the generic steps, so a zero divisor raises
    // there. Other divisions involve a numpy scalar and show up through the flags. Equal spreads m
    // = n = p give r = 1 and log 0, which lands here when debug is off.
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
                // Pending flags go first here too: the generic steps then warn and raise the
                // assertion themselves.
                if (st.numpy_cares(flags.raised())) return {};
                raise_assertion("m / p > 1 and m >= 0 must be true");
            }
            aX = fdiv(2 * z, log_(r));
            bX = aX * log_((r - 1) / (p * sqrt_(r)));
            aY = 0.0;
            bY = (yc + yb) / 2 - ((0.5 * p) * (r + 1)) / (r - 1);
        }
        touch(aX), touch(bX), touch(aY), touch(bY);
        raised = flags.raised();
    }
    if (!domain || st.numpy_cares(raised)) return {};
    return fit_tuple(st, fam, f(aX), f(bX), f(aY), f(bY));
}

}  // namespace

py::object fit_impl(const State& st, py::handle self, py::handle data, py::handle z_obj, py::object arr) {
    // Converted before the data, so a bad z raises without the sample being touched.
    double z = args::to_double(z_obj, "Johnson.fit", "z");
    if (!arr) arr = as_array(st, data);
    Percentiles q;
    if (is_float64(arr)) q = percentiles_fast(st, py::reinterpret_borrow<py::array>(arr), z);
    py::object tol1, tol2;
    if (q.fast) {
        // A null result means the fast steps gave up, not that the fit failed; control falls
        // through with whatever tolerances were read.
        if (py::object r = fit_scalar_fast(st, self, z, q.v, tol1, tol2)) return r;
        // Boxed as numpy scalars rather than Python floats, so the operators in the generic steps
        // follow numpy's rules for warnings and division by zero.
        py::object fl = st.float64;
        q.ya = fl(f(q.v[0])), q.yb = fl(f(q.v[1])), q.yc = fl(f(q.v[2])), q.yd = fl(f(q.v[3]));
    } else {
        q = percentiles_generic(st, arr, z);
    }
    return fit_scalar_generic(st, self, z, q, tol1, tol2);
}

}  // namespace tarvik::johnson
