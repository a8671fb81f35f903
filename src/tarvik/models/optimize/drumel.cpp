// Local minimisers of scipy.optimize.minimize behind the optimizer interface. scipy is
// imported when a minimiser first runs, so registering the adapters stays cheap.
#include "native/module.hpp"
#include "optimizer.hpp"

namespace {
using namespace tarvik;

// This state is local to the module's initialisation. What a method needs later is handed to it
// separately, as ScipyResult is to optimize.
struct State : AdapterImports {
    py::object ABC;
};

// `scipy` as `from scipy import optimize` leaves it, and what the minimisers use of it.
struct ScipyOptimize : View {
    using View::View;
    TARVIK_CALL(minimize)
};
struct Scipy : View {
    using View::View;
    TARVIK_GET(ScipyOptimize, optimize)
};
// fun is the minimum as scipy names it, and y is the name the optimizer's result uses.
// drumel_optimize copies the one into the other.
struct MinimizeResult : View {
    using View::View;
    TARVIK_GET(py::object, fun)
    TARVIK_MEMBER(py::object, y)
};

const char* const scipy_result_doc = R"(Represents the optimization result for scipy optimize algorithms

Notes:
    Depending on the solver, the minimiser's result may carry further attributes than
    the fields listed here. The result is a mapping with attribute access, so its keys
    list the attributes that it holds.
)";

// Bring the evaluation limits into the option names that the chosen method reads.
py::object drumel_setup(Args& a) {
    Optimizer self(a[0]);
    // Nothing is assigned back to self, so the limits reach the minimiser only through the object
    // that options() hands out.
    py::object options = self.options();
    options["maxiter"] = self.maxiter();
    options["maxfun"] = self.maxfun();
    py::object method = self.method();
    // Nelder-Mead and Powell read their evaluation limit as maxfev, while L-BFGS-B and TNC read
    // maxfun. maxfun was set just above, so the first two methods take it over. For the other two
    // a maxfev already in the options wins: with maxfun 1000 and maxfev 500, maxfun ends as 500.
    if (options.contains("maxfun") && (equals(method, "Nelder-Mead") || equals(method, "Powell")))
        options["maxfev"] = options["maxfun"];
    else if (options.contains("maxfev") && (equals(method, "L-BFGS-B") || equals(method, "TNC")))
        options["maxfun"] = options["maxfev"];
    return py::none();
}

// `from scipy import optimize`, on every call.
ScipyOptimize scipy_optimize() {
    // The non-empty name list makes the import load scipy.optimize and return the scipy package
    // itself. After the first call Python finds both among its loaded modules, so repeating the
    // import costs little.
    py::tuple fromlist = py::make_tuple("optimize");
    Scipy scipy(steal(PyImport_ImportModuleLevel("scipy", nullptr, nullptr, fromlist.ptr(), 0)));
    return scipy.optimize();
}

py::object drumel_optimize(Args& a) {
    Optimizer self(a[0]);
    MinimizeResult result(scipy_optimize().minimize(
        self.objective_function(), py::arg("x0") = self.x0(), py::arg("args") = self.args(),
        py::arg("bounds") = self.bounds(), py::arg("method") = self.method(), py::arg("callback") = self.callback(),
        py::arg("options") = self.options()));
    // y has to be set before the copy to a dict below. scipy's result is a dict with attribute
    // access, so the new attribute becomes a key like the others, and fun stays beside it.
    result.set_y(result.fun());
    py::object fields = dict_type()(result.o);
    // closure(0) is the ScipyResult class, bound when the method was registered. It receives each
    // key of scipy's result as a keyword argument.
    return call(a.closure(0), py::tuple(), fields);
}

}  // namespace

PYBIND11_MODULE(drumel, m) {
    State s;
    imports(m, {
        from_import("abc", "ABC", &s.ABC),
        from_import("typing", "List"),
        from_import("typing", "Tuple"),
    });
    // This has to come before the classes below, which take their bases and the registration
    // decorator from s.
    import_adapter_ground(m, s);

    // The solvers do not all report the same things: Nelder-Mead returns a final simplex but no
    // gradient, for example. The defaults fill the gaps, and -1 marks a status or count that was
    // not reported.
    py::object ScipyResult = pyclass("ScipyResult", {s.OptimizerResult}, m)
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

    // The options of the four methods derive from this record, so the limits of 100 iterations and
    // 1000 evaluations are shared defaults.
    py::object ScipyOptions = pyclass("ScipyOptions", {s.HashableBaseModelIO}, m)
                                  .field("maxiter", "int", py::int_(100))
                                  .field("maxfun", "int", py::int_(1000))
                                  .field("maxfev", "int", py::int_(1000))
                                  .field("disp", "int | None", py::none())
                                  .build(m);

    // method is only annotated here, and each adapter below supplies its value. ScipyResult has to
    // exist by now, because the tuple passed with optimize becomes that function's closure.
    py::object Drumel = pyclass("Drumel", {s.OptimizerBase, s.ABC}, m)
                            .annotate("method", "str")
                            .method("setup", Signature{{arg("self")}}, drumel_setup)
                            .method("optimize", Signature{{arg("self")}, "ScipyResult"}, drumel_optimize, nullptr,
                                    py::make_tuple(ScipyResult))
                            .build(m);

    // Each method's option record comes just before its adapter.
    auto adapter = [&](const char* cls, const char* registry_name, const char* method) {
        // The class is created without being placed in the module, since the registration
        // decorator has to run on it first. The module then gets what the decorator returned.
        py::object created = pyclass(cls, {Drumel}, m).entry("method", py::str(method)).create();
        m.attr(cls) = s.register_(registry_name)(created);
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
    // The second name is the key in the registry and the third is the method passed to scipy. The
    // third has to match the spelling that drumel_setup compares with, or the evaluation limit
    // would not be carried over.
    adapter("LBFGSB", "Scipy-LBFGSB", "L-BFGS-B");

    // These options are annotated without a default value, unlike the limits in ScipyOptions.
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
    // Powell shares the maxfev branch of drumel_setup with Nelder-Mead.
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
    // TNC shares the maxfun branch of drumel_setup with L-BFGS-B.
    adapter("TNC", "Scipy-TNC", "TNC");
}
