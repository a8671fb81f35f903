// Population-based and annealing searches of scikit-opt behind the optimizer interface.
// scikit-opt is imported only when a search runs.
#include <string>

#include "native/args.hpp"
#include "native/module.hpp"
#include "optimizer.hpp"

namespace {
using namespace tarvik;

// Adapts each search through two steps that share the instance's `options` dictionary. `setup`,
// called at the end of construction, writes the bounds and the iteration limit into it under the
// search's keyword names; `optimize` adds the dimension or start point, passes everything to the
// search class, runs it and validates the finished search object into a result record. The
// adapters inherit both steps and differ in their class attributes and in the class their
// `optimizer` property returns. The module init makes the common bases first, then an options
// record, a result record and a registered adapter for each search.
struct State : AdapterImports {
    py::object ABC;
};

// A search of scikit-opt, made with the objective and its options.
struct Search : View {
    using View::View;
    // Must give exactly two values, the best point and its objective value, which sko_optimize
    // unpacks.
    TARVIK_CALL(run)
    TARVIK_MEMBER(py::object, x)
    TARVIK_MEMBER(py::object, y)
};
// What the adapters use of numpy arrays and of the record classes.
struct Array : View {
    using View::View;
    // The number of elements; for a one-dimensional start point that is the number of parameters.
    TARVIK_GET(py::object, size)
    TARVIK_CALL(tolist)
};
struct RecordClass : View {
    using View::View;
    TARVIK_CALL(model_validate)
};
struct Record : View {
    using View::View;
    TARVIK_CALL(model_dump)
};

// Runs after `__init__` has stored the instance's own copy of the options, so these writes leave
// the class defaults alone.
py::object sko_setup(Args& a) {
    Optimizer self(a[0]);
    py::object bounds = self.bounds();
    py::object options = self.options();
    // Without bounds the defaults stay, such as lb = -1 and ub = 1 for DE. AFSA is skipped because
    // its options have no `lb` or `ub`, and they would reach its constructor as unexpected
    // keywords.
    if (!bounds.is_none() && !equals(self.method(), "AFSA")) {
        // The full slice `:`, so the next lines read bounds[:, 0] and bounds[:, 1]. Bounds have
        // one row per parameter: [[0.01, 1.0]] gives lb = [0.01] and ub = [1.0].
        py::object all = steal(PySlice_New(nullptr, nullptr, nullptr));
        options["lb"] = Array(bounds[py::make_tuple(all, 0)]).tolist();
        options["ub"] = Array(bounds[py::make_tuple(all, 1)]).tolist();
    }
    // `maxiter` wins over both the default and a `max_iter` passed as an option: DE's 200 becomes
    // 1000 when the caller names no `maxiter`.
    options["max_iter"] = self.maxiter();
    return py::none();
}

// Builds the search from the stored options, runs it and turns the search object itself into the
// record. Every call makes a new search.
py::object sko_optimize(Args& a, const std::string& module) {
    Optimizer self(a[0]);
    // The optimizer's own dictionary: what is written here stays for the next run.
    py::object kwargs = self.options();
    // SA walks from a start point and gets `x0` itself. The others draw their own population, so
    // they use only the size of `x0`: one element gives n_dim = 1.
    if (!equals(self.method(), "SA"))
        kwargs["n_dim"] = Array(self.x0()).size();
    else
        kwargs["x0"] = self.x0();
    // Reading the property imports the search's module, so a missing scikit-opt raises here and
    // not when this module loads.
    py::object search_class = self.optimizer();

    FunctionSpec fs{"objective", "SKOOptimizer.optimize.<locals>.objective", module, "", false};
    // The search calls its function with the point alone; this wrapper appends the optimizer's
    // `args`, so with args = (column,) a trial point x becomes objective_function(x, column). The
    // closure keeps the optimizer alive as long as the search holds the function.
    py::object objective = make_function(
        fs, Signature{{arg("x")}},
        [](Args& b) {
            Optimizer self(b.closure(0));
            return self.objective_function()(b["x"], *self.args());
        },
        py::make_tuple(self.o));

    // A plain dict for the `**` below, separate from the one kept on the optimizer.
    py::dict copy = dict_type()(kwargs);
    Search search(search_class(objective, **copy));
    std::vector<py::object> xy = args::unpack(search.run(), 2);
    py::object x = xy[0], y = xy[1];
    // The result record requires `x` and `y`, and validation reads fields by attribute name, so
    // both must be on the search object before it is validated.
    search.set_x(x);
    search.set_y(y);
    // `from_attributes` lets pydantic read from an object that is not a mapping. A required field
    // that the search has no attribute for fails the validation.
    return RecordClass(self.ResultType()).model_validate(search.o, py::arg("from_attributes") = true);
}

}  // namespace

PYBIND11_MODULE(ploven, m) {
    State s;
    imports(m, {
        from_import("abc", "ABC", &s.ABC),
        from_import("typing", "TYPE_CHECKING"),
        from_import("typing", "List"),
        from_import("typing", "Tuple"),
        from_import("typing", "Type"),
        from_import("typing", "Union"),
    });
    // Fills the bases that the class definitions below use, so it must come before them.
    import_adapter_ground(m, s);
    const std::string module = module_name(m);
    // The search classes are named in annotation texts only; TYPE_CHECKING is false at run time.

    py::object SKOOptimizerResult = pyclass("SKOOptimizerResult", {s.OptimizerResult}, m)
                                        .annotate("best_x", "List[float]")
                                        .annotate("best_y", "float")
                                        .build(m);
    py::object SKOOptimizerOptions = pyclass("SKOOptimizerOptions", {s.HashableBaseModelIO}, m).build(m);

    // Its own `optimizer` only raises, so a search runs only on a subclass that overrides the
    // property. `module` is captured by value because the method outlives this initializer.
    py::object SKOOptimizer =
        pyclass("SKOOptimizer", {s.OptimizerBase, s.ABC}, m)
            .annotate("method", "str")
            .annotate("ResultType", "Type[SKOOptimizerResult]")
            .property("optimizer",
                      [](Args&) -> py::object { raise_not_implemented(); },
                      "Type[Union['DE', 'GA', 'PSO', 'SA', 'AFSA']]",
                      "Return the optimizer class to be used for optimization")
            .method("setup", Signature{{arg("self")}}, sko_setup)
            .method("optimize", Signature{{arg("self")}, "SKOOptimizerResult"},
                    [module](Args& a) { return sko_optimize(a, module); })
            .build(m);

    // Annotated without values: the numbers come from attributes of the same names on the finished
    // search. Shared by the DE and GA results.
    py::object SKOGeneticAlgorithmResult = pyclass("SKOGeneticAlgorithmResult", {SKOOptimizerResult}, m)
                                               .annotate("generation_best_X", "List[List[float]]")
                                               .annotate("generation_best_Y", "List[float]")
                                               .annotate("all_history_Y", "List[List[float]]")
                                               .annotate("all_history_FitV", "List[List[float]]")
                                               .build(m);

    // One adapter: registered under its name as soon as its class exists; the search class is
    // imported on every read of `optimizer`.
    auto adapter = [&](const char* cls, const char* registry_name, const char* method, py::object options,
                       const char* result_name, py::object result) {
        // The submodule and the class in it have the same name: "DE" gives the module `sko.DE` and
        // its attribute `DE`. The strings are copied into the property, which is read long after
        // this call.
        std::string short_name = method;
        std::string sko_module = "sko." + short_name;
        py::object created =
            pyclass(cls, {SKOOptimizer}, m)
                .field("method", "str", py::str(method))
                .field("options", "dict", options)
                .field("ResultType", std::string("Type[") + result_name + "]", result)
                .property("optimizer",
                          [sko_module, short_name](Args&) -> py::object {
                              // Python caches the module after the first import, so later reads
                              // cost little more than a lookup.
                              return py::getattr(py::module_::import(sko_module.c_str()), short_name.c_str());
                          },
                          "Type[" + short_name + "]")
                .create();
        // Equivalent to applying `@register("SKO-DE")` to the class; the module attribute is bound
        // to what the registry returns.
        m.attr(cls) = s.register_(registry_name)(created);
    };

    // Adds the fields that DE and GA have in common and returns the same builder, so more fields
    // can be chained on.
    auto ga_fields = [](ClassBuilder& b) -> ClassBuilder& {
        return b.field("size_pop", "int", py::int_(50))
            .field("max_iter", "int", py::int_(200))
            .field("prob_mut", "float", py::float_(0.3))
            .field("lb", "float | List[float]", py::int_(-1))
            .field("ub", "float | List[float]", py::int_(1))
            .field("constraint_eq", "Tuple", py::tuple())
            .field("constraint_ueq", "Tuple", py::tuple());
    };

    {
        // The builder needs a name because ga_fields takes it by reference. `F` is added first and
        // so precedes the common fields.
        ClassBuilder b = pyclass("SKODEOptions", {SKOOptimizerOptions}, m);
        b.field("F", "float", py::float_(0.5));
        py::object options = ga_fields(b).build(m);
        py::object result = pyclass("SKODEResult", {SKOGeneticAlgorithmResult}, m).build(m);
        // An instance with all defaults, dumped to a plain dictionary, becomes the class's
        // `options`. The record only supplies defaults: options given by a caller are merged in
        // optimizer_init without passing through it.
        adapter("SKODE", "SKO-DE", "DE", Record(options()).model_dump(py::arg("warnings") = false), "SKODEResult", result);
    }
    {
        ClassBuilder b = pyclass("SKOGAOptions", {SKOOptimizerOptions}, m);
        ga_fields(b).field("precision", "float", py::float_(1e-07)).field("early_stop", "bool | None", py::none());
        py::object options = b.build(m);
        py::object result = pyclass("SKOGAResult", {SKOGeneticAlgorithmResult}, m).build(m);
        adapter("SKOGA", "SKO-GA", "GA", Record(options()).model_dump(py::arg("warnings") = false), "SKOGAResult", result);
    }
    {
        // Field names become keyword arguments of the search class and must match its constructor;
        // the population size is `pop` here but `size_pop` for DE, GA and AFSA.
        py::object options = pyclass("SKOPSOOptions", {SKOOptimizerOptions}, m)
                                 .field("pop", "int", py::int_(40))
                                 .field("max_iter", "int", py::int_(150))
                                 .field("lb", "float | List[float]", py::float_(-100000.0))
                                 .field("ub", "float | List[float]", py::float_(100000.0))
                                 .field("w", "float", py::float_(0.8))
                                 .field("c1", "float", py::float_(0.5))
                                 .field("c2", "float", py::float_(0.5))
                                 .field("constraint_eq", "Tuple", py::tuple())
                                 .field("constraint_ueq", "Tuple", py::tuple())
                                 .field("verbose", "float", py::bool_(false))
                                 .field("dim", "int | None", py::none())
                                 .build(m);
        py::object result = pyclass("SKOPSOResult", {SKOOptimizerResult}, m)
                                .annotate("pbest_x", "List[List[float]]")
                                .annotate("pbest_y", "List[List[float]]")
                                .annotate("gbest_x", "List[float]")
                                .annotate("gbest_y", "float")
                                .annotate("gbest_y_hist", "List[float]")
                                .build(m);
        adapter("SKOPSO", "SKO-PSO", "PSO", Record(options()).model_dump(py::arg("warnings") = false), "SKOPSOResult", result);
    }
    {
        // No field for the iteration limit, bounds or start point: sko_setup adds `max_iter`, and
        // `lb` and `ub` when bounds are given, and sko_optimize adds `x0`.
        py::object options = pyclass("SKOSAOptions", {SKOOptimizerOptions}, m)
                                 .field("T_max", "float", py::int_(100))
                                 .field("T_min", "float", py::float_(1e-07))
                                 .field("L", "int", py::int_(300))
                                 .field("max_stay_counter", "int", py::int_(150))
                                 .build(m);
        py::object result = pyclass("SKOSAResult", {SKOOptimizerResult}, m)
                                .annotate("generation_best_X", "List[List[float]]")
                                .annotate("generation_best_Y", "List[float]")
                                .annotate("best_x_history", "List[List[float]]")
                                .annotate("best_y_history", "List[float]")
                                .build(m);
        adapter("SKOSA", "SKO-SA", "SA", Record(options()).model_dump(py::arg("warnings") = false), "SKOSAResult", result);
    }
    {
        // Has no `lb` or `ub`, which is why sko_setup tests for this method by name. Adding them
        // here would call for a change there too.
        py::object options = pyclass("SKOAFSAOptions", {SKOOptimizerOptions}, m)
                                 .field("size_pop", "int", py::int_(50))
                                 .field("max_iter", "int", py::int_(300))
                                 .field("max_try_num", "int", py::int_(100))
                                 .field("step", "float", py::float_(0.5))
                                 .field("visual", "float", py::float_(0.3))
                                 .field("q", "float", py::float_(0.98))
                                 .field("delta", "float", py::float_(0.5))
                                 .build(m);
        py::object result = pyclass("SKOAFSAResult", {SKOOptimizerResult}, m).build(m);
        adapter("SKOAFSA", "SKO-AFSA", "AFSA", Record(options()).model_dump(py::arg("warnings") = false), "SKOAFSAResult", result);
    }
}
