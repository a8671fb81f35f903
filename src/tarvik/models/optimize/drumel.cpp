// Local minimisers of scipy.optimize.minimize behind the optimizer interface. scipy is
// imported when a minimiser first runs, so registering the adapters stays cheap.
#include <string>

#include "native/ops.hpp"
#include "native/pyclass.hpp"

namespace {
using namespace tarvik;

const char* const scipy_result_doc = R"(Represents the optimization result for scipy optimize algorithms

Notes:
    Depending on the solver, the minimiser's result may carry further attributes than
    the fields listed here. The result is a mapping with attribute access, so its keys
    list the attributes that it holds.
)";

// Bring the evaluation limits into the option names that the chosen method reads.
py::object drumel_setup(Args& a) {
    py::handle self = a[0];
    py::object options = self.attr("options");
    options["maxiter"] = self.attr("maxiter");
    options["maxfun"] = self.attr("maxfun");
    py::object method = self.attr("method");
    if (options.contains("maxfun") && (equals(method, "Nelder-Mead") || equals(method, "Powell")))
        options["maxfev"] = options["maxfun"];
    else if (options.contains("maxfev") && (equals(method, "L-BFGS-B") || equals(method, "TNC")))
        options["maxfun"] = options["maxfev"];
    return py::none();
}

py::object scipy_optimize() {
    // `from scipy import optimize`, on every call
    py::tuple fromlist = py::make_tuple("optimize");
    PyObject* scipy = PyImport_ImportModuleLevel("scipy", nullptr, nullptr, fromlist.ptr(), 0);
    if (!scipy) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(scipy).attr("optimize");
}

}  // namespace

PYBIND11_MODULE(drumel, m) {
    m.attr("ABC") = py::module_::import("abc").attr("ABC");
    py::module_ typing = py::module_::import("typing");
    m.attr("List") = typing.attr("List");
    m.attr("Tuple") = typing.attr("Tuple");
    py::object Record = py::module_::import("tarvik.pydantic").attr("HashableBaseModelIO");
    m.attr("HashableBaseModelIO") = Record;
    from_import(m, import_sibling(m, "optimizer"), {"OptimizerBase", "OptimizerResult", "register"});
    py::object OptimizerBase = m.attr("OptimizerBase");
    py::object OptimizerResult = m.attr("OptimizerResult");
    py::object register_ = m.attr("register");

    py::object ScipyResult = pyclass("ScipyResult", {OptimizerResult}, m)
                                 .doc(scipy_result_doc)
                                 .field("direc", "List[List[float]]", py::list())
                                 .field("final_simplex", "Tuple[List[List[float]], List[float]]",
                                        py::make_tuple(py::list(), py::list()))
                                 .field("jac", "List[float]", py::list())
                                 .field("message", "str", py::str(""))
                                 .field("success", "bool", py::bool_(false))
                                 .field("status", "int", py::int_(-1))
                                 .field("nit", "int", py::int_(-1))
                                 .field("njev", "int", py::int_(-1))
                                 .field("nfev", "int", py::int_(-1))
                                 .build(m);

    py::object ScipyOptions = pyclass("ScipyOptions", {Record}, m)
                                  .field("maxiter", "int", py::int_(100))
                                  .field("maxfun", "int", py::int_(1000))
                                  .field("maxfev", "int", py::int_(1000))
                                  .field("disp", "int | None", py::none())
                                  .build(m);

    py::object ABC = m.attr("ABC");
    py::object Drumel =
        pyclass("Drumel", {OptimizerBase, ABC}, m)
            .annotate("method", "str")
            .method("setup", Signature{{arg("self")}}, drumel_setup)
            .method("optimize", Signature{{arg("self")}, "ScipyResult"},
                    [ScipyResult](Args& a) {
                        py::handle self = a[0];
                        py::object result = scipy_optimize().attr("minimize")(
                            self.attr("objective_function"), py::arg("x0") = self.attr("x0"),
                            py::arg("args") = self.attr("args"), py::arg("bounds") = self.attr("bounds"),
                            py::arg("method") = self.attr("method"), py::arg("callback") = self.attr("callback"),
                            py::arg("options") = self.attr("options"));
                        result.attr("y") = result.attr("fun");
                        py::dict fields = py::module_::import("builtins").attr("dict")(result);
                        return ScipyResult(**fields);
                    })
            .build(m);

    // Each method's option record comes just before its adapter.
    auto adapter = [&](const char* cls, const char* registry_name, const char* method) {
        py::object created = pyclass(cls, {Drumel}, m).attr("method", py::str(method)).create();
        m.attr(cls) = register_(registry_name)(created);
    };

    pyclass("LBFGSBOptions", {ScipyOptions}, m)
        .annotate("maxcor", "int")
        .annotate("ftol", "float")
        .annotate("gtol", "float")
        .annotate("eps", "float")
        .annotate("iprint", "int")
        .annotate("maxls", "int")
        .annotate("finite_diff_rel_step", "List[float]")
        .build(m);
    adapter("LBFGSB", "Scipy-LBFGSB", "L-BFGS-B");

    pyclass("NelderMeadOptions", {ScipyOptions}, m)
        .annotate("maxfev", "int")
        .annotate("return_all", "bool")
        .annotate("initial_simplex", "List[float]")
        .annotate("xatol", "float")
        .annotate("fatol", "float")
        .annotate("adaptive", "bool")
        .build(m);
    adapter("NelderMead", "Scipy-NelderMead", "Nelder-Mead");

    pyclass("PowellOptions", {ScipyOptions}, m)
        .annotate("maxfev", "int")
        .annotate("direc", "List[float]")
        .annotate("tol", "float")
        .build(m);
    adapter("Powell", "Scipy-Powell", "Powell");

    pyclass("TNCOptions", {ScipyOptions}, m)
        .annotate("eps", "float")
        .annotate("scale", "List[float]")
        .annotate("offset", "float")
        .annotate("maxCGit", "int")
        .annotate("eta", "float")
        .annotate("stepmx", "float")
        .annotate("accuracy", "float")
        .annotate("minfev", "float")
        .annotate("ftol", "float")
        .annotate("xtol", "float")
        .annotate("gtol", "float")
        .annotate("rescale", "float")
        .annotate("finite_diff_rel_step", "List[float]")
        .build(m);
    adapter("TNC", "Scipy-TNC", "TNC");
}
