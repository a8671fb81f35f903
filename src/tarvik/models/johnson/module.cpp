// The module: its imports, in this order, then the class Johnson.
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "johnson.hpp"
#include "native/module.hpp"

using namespace tarvik;
using namespace tarvik::johnson;

PYBIND11_MODULE(johnson, m) {
    // The method lambdas hold copies of this pointer, so the imported objects live as long as the
    // methods that use them.
    auto st = std::make_shared<State>();
    State& s = *st;
    py::object base;
    // The sl family has no distribution of its own in scipy, so lognorm is bound under the name
    // johnsonsl. That is why dist returns one shape parameter for sl and two for the other
    // families.
    imports(m, {
        import_module("math"),
        from_import("numbers", "Number", &s.Number),
        from_import("typing", "Dict"),
        from_import("typing", "Literal"),
        from_import("typing", "Sequence"),
        from_import("typing", "Tuple"),
        import_module("numpy", &s.np, "np"),
        import_module("numpy.typing", nullptr, "npt"),
        import_module("pandas", nullptr, "pd"),
        from_import("scipy.stats", "johnsonsb", &s.johnsonsb),
        from_import("scipy.stats", "johnsonsu", &s.johnsonsu),
        from_import("scipy.stats", "kstest", &s.kstest),
        from_import("scipy.stats", "lognorm", &s.johnsonsl, "johnsonsl"),
        from_import("scipy.stats", "norm", &s.norm),
        from_import("scipy.stats", "rv_continuous"),
        from_import("tarvik.pydantic", "HashableBaseModelIO", &base),
        use_import("numpy", "asarray", &s.asarray),
        use_import("numpy", "log", &s.log),
        use_import("numpy", "sqrt", &s.sqrt),
        use_import("numpy", "sinh", &s.sinh),
        use_import("numpy", "exp", &s.exp),
        use_import("numpy", "isnan", &s.isnan),
        use_import("numpy", "percentile", &s.percentile),
        use_import("numpy", "float64", &s.float64),
        use_import("numpy", "geterr", &s.geterr),
        use_import("numpy", "clip", &s.clip),
        use_import("numpy", "ndarray", &s.ndarray),
        use_import("math", "acosh", &s.math_acosh),
        use_import("math", "asinh", &s.math_asinh),
        use_import("math", "sqrt", &s.math_sqrt),
        use_import("math", "log", &s.math_log),
        use_import("scipy.stats", "kstwo", &s.kstwo),
        use_import("pandas", "Series", &s.Series),
    });
    // The attribute names and family codes are made once here, so the methods need not build a
    // Python string for each lookup or comparison.
    s.s_array = py::str("__array__");
    s.s_fit = py::str("fit"), s.s_Y2X = py::str("Y2X"), s.s_tolerance = py::str("tolerance");
    s.s_fitness = py::str("fitness"), s.s_kstest_statistic = py::str("kstest_statistic");
    s.s_statistic = py::str("statistic"), s.s_pvalue = py::str("pvalue"), s.s_cdf = py::str("cdf");
    s.s_sf = py::str("sf"), s.s_columns = py::str("columns"), s.s_norm = py::str("norm");
    s.s_su = py::str("su"), s.s_sb = py::str("sb"), s.s_sl = py::str("sl");
    s.debug = debug_enabled();
    // scipy's normal distribution function, the one behind norm.cdf, for the kernels: only when
    // the capsule's signature text is the one the kernels call it by, since calling a function
    // of another signature through this pointer would be undefined.
    try {
        py::object table;
        imports(m, {use_import("scipy.special.cython_special", "__pyx_capi__", &table)});
        py::dict capi = table;
        // The capsule's name is its C signature, which is what the comparison below tests. A
        // missing entry raises and ends in the handler, which leaves ndtr null.
        py::object capsule = capi["__pyx_fuse_1ndtr"];
        const char* cname = PyCapsule_GetName(capsule.ptr());
        if (cname && std::strcmp(cname, nj::kCdfSignature) == 0)
            s.ndtr = reinterpret_cast<nj::Cdf>(PyCapsule_GetPointer(capsule.ptr(), cname));
        // A null name or pointer can leave a Python error set. It has to be cleared, or the import
        // of this module would fail with it although the generic path can still do the work.
        if (!s.ndtr) PyErr_Clear();
    } catch (py::error_already_set&) {
        s.ndtr = nullptr;  // the generic rendering then does all the work
    }

    const char* fitness_doc = "Calculate the fitness of the Johnson distribution.";
    const std::string zs = "Sequence[float]", like = "npt.ArrayLike";
    auto cls = pyclass("Johnson", {base}, m);
    cls.doc("Johnson distribution model.");
    cls.field("tolerance", "float", py::float_(0.001));
    // The call goes through the instance's fitness attribute, and fitness in turn goes through
    // kstest_statistic. A subclass that overrides either one therefore changes what calling the
    // model returns.
    cls.method(
        "__call__", Signature{{arg("self"), arg("z", zs), arg("data", like)}, "float"},
        [st](Args& a) { return getattr(a[0], st->s_fitness)(a[1], a[2]); }, fitness_doc);
    cls.method(
        "fitness", Signature{{arg("self"), arg("z", zs), arg("data", like)}, "float"},
        [st](Args& a) { return getattr(a[0], st->s_kstest_statistic)(a[1], a[2]); }, fitness_doc);
    // Both Kolmogorov-Smirnov methods share ks_impl. The flag picks the statistic or the p-value,
    // and with it the value returned for a failed fit.
    cls.method(
        "kstest_statistic", Signature{{arg("self"), arg("z", zs), arg("data", like)}, "float"},
        [st](Args& a) { return ks_impl(*st, a, false); }, "Calculate the statistic of the Johnson distribution.");
    cls.method(
        "kstest_pvalue", Signature{{arg("self"), arg("z", zs), arg("data", like)}, "float"},
        [st](Args& a) { return ks_impl(*st, a, true); }, "Calculate the p-value of the Johnson distribution.");
    // The function is made apart from its entry in the class so that the same object can be kept
    // in fit_fn. is_bound compares by identity, so a second function with the same body would not
    // be recognised and the shortcut would be lost.
    py::object fit = cls.make(
        "fit",
        Signature{{arg("self"), arg("data", like), arg("z", "float")},
                  "Tuple[Literal['su', 'sb', 'sl'], float, float, float, float]"},
        [st](Args& a) { return fit_impl(*st, a[0], a[1], a[2]); }, "Fit the Johnson distribution to the data.");
    st->fit_fn = fit;
    cls.entry("fit", fit);
    const std::string family = "Literal['su', 'sb', 'sl']";
    // The two transforms differ only in the name of the data argument. The order matters to
    // transform, which reads the data at index 1, the family at 2 and the four parameters from 3
    // on.
    auto transform_sig = [&](const char* data) {
        return Signature{{arg("cls"), arg(data, "npt.ArrayLike | Number"), arg("type", family), arg("aX", "float"),
                          arg("bX", "float"), arg("aY", "float"), arg("bY", "float")},
                         "np.ndarray | Number"};
    };
    py::object y2x = cls.make(
        "Y2X", transform_sig("Y"), [st](Args& a) { return transform(*st, a, true); },
        "Normalize the data to the Johnson distribution.");
    // The plain function is stored, not the classmethod object around it. Looking up Y2X on an
    // instance gives a bound method whose function is this inner one, and that is what is_bound
    // sees.
    st->y2x_fn = y2x;
    cls.entry("Y2X", steal(PyClassMethod_New(y2x.ptr())));
    // No code compares X2Y by identity, so it needs no separate function object.
    cls.classmethod(
        "X2Y", transform_sig("X"), [st](Args& a) { return transform(*st, a, false); },
        "Denormalize the data from the Johnson distribution.");
    cls.method(
        "normalize", Signature{{arg("self"), arg("Y", "pd.DataFrame"), arg("zs", "Dict[str, float]")}, "pd.DataFrame"},
        [st](Args& a) { return normalize(*st, a); });
    // dist has no data argument, so the family sits at index 1, the parameters start at 2, and mu
    // and sigma are at 6 and 7. The defaults, 0 and 1, describe a standard normal score.
    cls.classmethod(
        "dist",
        Signature{{arg("cls"), arg("type", family), arg("aX", "float"), arg("bX", "float"), arg("aY", "float"),
                   arg("bY", "float"), arg("mu", "float").def(py::float_(0.0)),
                   arg("sigma", "float").def(py::float_(1.0))},
                  "Tuple[rv_continuous, Tuple, Dict[str, ...]]"},
        [st](Args& a) { return dist(*st, a); }, "Get the distribution object and distribution parameters.");
    // The class is built last, after its entries have been collected.
    cls.build(m);
}
