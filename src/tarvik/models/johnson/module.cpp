// The module: its imports, in this order, then the class Johnson.
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "johnson.hpp"

using namespace tarvik;
using namespace tarvik::johnson;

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
        const char* cname = PyCapsule_GetName(capsule.ptr());
        if (cname && std::strcmp(cname, nj::kCdfSignature) == 0)
            st->ndtr = reinterpret_cast<nj::Cdf>(PyCapsule_GetPointer(capsule.ptr(), cname));
        if (!st->ndtr) PyErr_Clear();
    } catch (py::error_already_set&) {
        st->ndtr = nullptr;  // the generic rendering then does all the work
    }

    const char* fitness_doc = "Calculate the fitness of the Johnson distribution.";
    const std::string zs = "Sequence[float]", like = "npt.ArrayLike";
    auto cls = pyclass("Johnson", {base}, m);
    cls.doc("Johnson distribution model.");
    cls.field("tolerance", "float", py::float_(0.001));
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
    st->fit_fn = fit;
    cls.attr("fit", fit);
    const std::string family = "Literal['su', 'sb', 'sl']";
    auto transform_sig = [&](const char* data) {
        return Signature{{arg("cls"), arg(data, "npt.ArrayLike | Number"), arg("type", family), arg("aX", "float"),
                          arg("bX", "float"), arg("aY", "float"), arg("bY", "float")},
                         "np.ndarray | Number"};
    };
    py::object y2x = cls.make(
        "Y2X", transform_sig("Y"), [st](Args& a) { return transform(*st, a, true); },
        "Normalize the data to the Johnson distribution.");
    st->y2x_fn = y2x;
    cls.attr("Y2X", py::module_::import("builtins").attr("classmethod")(y2x));
    cls.classmethod(
        "X2Y", transform_sig("X"), [st](Args& a) { return transform(*st, a, false); },
        "Denormalize the data from the Johnson distribution.");
    cls.method(
        "normalize", Signature{{arg("self"), arg("Y", "pd.DataFrame"), arg("zs", "Dict[str, float]")}, "pd.DataFrame"},
        [st](Args& a) { return normalize(*st, a); });
    cls.classmethod(
        "dist",
        Signature{{arg("cls"), arg("type", family), arg("aX", "float"), arg("bX", "float"), arg("aY", "float"),
                   arg("bY", "float"), arg("mu", "float").def(py::float_(0.0)),
                   arg("sigma", "float").def(py::float_(1.0))},
                  "Tuple[rv_continuous, Tuple, Dict[str, ...]]"},
        [st](Args& a) { return dist(*st, a); }, "Get the distribution object and distribution parameters.");
    cls.build(m);
}
