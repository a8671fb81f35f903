// Common ground of the optimizers: option and result records, the optimizer base class, the
// registry of optimizer classes by name and the `register` decorator that fills it.
#include <string>
#include <vector>

#include "native/args.hpp"
#include "native/module.hpp"
#include "optimizer.hpp"

namespace {
using namespace tarvik;

// Builds the Python module with the optimizer base class, the registry and `register`.
// Constructing an optimizer stores the call's arguments on the instance, lays its options over a
// copy of the class defaults and then calls `setup`; `fmin` constructs and then calls `optimize`,
// which subclasses supply. Classes enter the registry through `register_impl`, and its decorator
// form comes back to `register` once the class exists. Both look up `registry` and `register` in
// the module's namespace, the state they share, so the two names must be bound there before either
// form is used.
struct State {
    py::object Dict, Type, HashableBaseModelIO;
};

// `numba.experimental`, for the compiled form of a registered class.
struct NumbaExperimental : View {
    using View::View;
    // Called as jitclass(cls, spec); what it returns is stored in place of the plain class.
    TARVIK_CALL(jitclass)
};

const char* const init_doc = R"(Initialize the optimizer

Args:
    objective_function (Callable): Objective function
    x0 (np.ndarray): Initial parameters
    args (tuple): Additional arguments for the objective function
    bounds (np.ndarray | None): Bounds of the parameter
    callback (Callable[[Iterable], Any] | None): Callback function that will be evaluated after each iteration
    maxiter (int): Maximal number of iterations
    maxfun (int): Maximal number of function evaluations
    **options (int | float | bool | dict | Any): Optimizer-specific options
)";

const char* const fmin_doc = R"(Static method to do the optimization

Args:
    *args, **kwargs: Positional and keyword arguments for the optimizer

Returns:
    OptimizerResult: Optimize result
)";

const char* const register_doc = R"(Register a new model

The three call forms below are equivalent:

    @register("Foo")
    class Foo(OptimizerBase): ...

    @register(name="Foo")
    class Foo(OptimizerBase): ...

    class Foo(OptimizerBase): ...
    register(Foo, "Foo")  # returns Foo

Args:
    cls_or_name: The class to register, or its name when used as a decorator
    name: Name of the model in the registry
    jitclass: Store the class compiled by numba.experimental.jitclass
    spec: Field types of the compiled class (numba jitclass spec)
    saveto: Registry to store the class in (None: the module's registry)
    **methods: Functions set as attributes of the class before it is stored

Returns:
    The registered class (or its compiled form), or a decorator that registers the class it is given
)";

// Checks types first and stores afterwards, so a refused argument leaves no attribute set. All
// attributes are in place before `setup` runs, because an override such as sko_setup reads
// `bounds`, `options` and `maxiter`.
py::object optimizer_init(Args& a) {
    Optimizer self(a[0]);
    const char* fn = "OptimizerBase.__init__";
    args::exact_tuple(a["args"], fn, "args");
    args::exact_int(a["maxiter"], fn, "maxiter");
    args::exact_int(a["maxfun"], fn, "maxfun");

    self.set_objective_function(a["objective_function"]);
    self.set_x0(a["x0"]);
    self.set_bounds(a["bounds"]);
    self.set_maxiter(a["maxiter"]);
    self.set_maxfun(a["maxfun"]);
    // Stored under `user_callback` because `callback` is a method of the class; an instance
    // attribute of that name would hide it.
    self.set_user_callback(a["callback"]);
    self.set_args(a["args"]);

    // Each optimizer works on its own copy: the class's defaults never change.
    py::object defaults = Optimizer(py::type::handle_of(self)).options();
    // Read from the instance's class, so a subclass's own defaults are found. The copy is shallow:
    // a mutable value inside it is still shared with the class.
    py::dict own = dict_type()(defaults);
    // The call's keywords win over the defaults, and unknown ones are added unchecked: defaults
    // {pop: 40, w: 0.8} with w=0.5 give {pop: 40, w: 0.5}, while the class keeps 0.8.
    for (auto [key, value] : a.varkw()) own[key] = value;
    self.set_options(own);

    // Looked up on the instance, so a subclass's override runs. It must stay last, as it may
    // rewrite the options just stored.
    self.setup();
    return py::none();
}

// Searches the entries in registry order and returns the first name whose class the model is an
// instance of. If a parent class was registered before its subclass, an instance of the subclass
// is reported under the parent's name.
py::object getname(Args& a) {
    py::handle model = a["model"];
    // A list of pairs taken once, so an isinstance hook that runs Python code and touches the
    // registry does not disturb the loop.
    py::object items = steal(PyMapping_Items(a[0].ptr()));
    for (py::handle item : items) {
        std::vector<py::object> pair = args::unpack(item, 2);
        if (py::isinstance(model, pair[1])) {
            py::object name = pair[0];
            // None can be a key, since register_impl demands a name only when `debug` is on, so it
            // is let through beside str.
            if (!name.is_none() && !PyUnicode_Check(name.ptr()))
                throw py::type_error("Registry.getName() name of the model must be str or None, not " +
                                     args::type_name(name));
            return name;
        }
    }
    // Reached for an empty registry as well as for a model that matches no entry.
    raise(PyExc_ValueError, text("Model ", formatted(model), " is not registered"));
}

// Declared ahead because register_impl calls it before its definition.
py::object make_decorator(py::object name, py::object jitclass, py::object spec, py::object target, py::dict methods,
                          py::handle globals, const std::string& module);

// `register`: its closure holds the module's namespace, where `registry` and `register` are
// read at call time.
py::object register_impl(bool debug, const std::string& module, Args& a) {
    // Slot 0 of the closure tuple, put there where the module init makes `register`.
    py::dict globals = py::reinterpret_borrow<py::dict>(a.closure(0));
    py::object cls = py::reinterpret_borrow<py::object>(a["cls_or_name"]);
    py::object name = py::reinterpret_borrow<py::object>(a["name"]);
    py::object jitclass = py::reinterpret_borrow<py::object>(a["jitclass"]);
    py::object spec = py::reinterpret_borrow<py::object>(a["spec"]);
    py::object target = py::reinterpret_borrow<py::object>(a["saveto"]);
    // Whatever keyword is not a parameter of `register`; a function called `name` or `spec`
    // therefore cannot be attached this way.
    py::dict methods = a.varkw();

    // The registry bound to the module global now, not when a decorator is applied later.
    if (target.is_none()) target = globals["registry"];

    // In `register("Foo")` the text arrives in the first parameter, so it is moved to `name` and
    // the class becomes None. `register(name="Foo")` already has that shape, and `register(Foo,
    // "Foo")` skips this step because its first argument is a type.
    if (!cls.is_none() && !PyType_Check(cls.ptr()) && name.is_none()) {
        if (debug && !PyUnicode_Check(cls.ptr())) raise_assertion("name of the model must be a string");
        name = cls;
        cls = py::none();
    }
    if (debug && name.is_none()) raise_assertion("name of the model is required");

    // Nothing is stored yet: the registry changes only when the decorator is applied.
    if (cls.is_none()) return make_decorator(name, jitclass, spec, target, methods, globals, module);

    // Set on the class itself, and before compiling, so that the compiled form is made from a
    // class that already has them.
    for (auto [key, value] : methods) py::setattr(cls, key, value);
    py::object entry = cls;
    // numba is imported only here, so plain registrations work without it.
    if (truth(jitclass)) entry = NumbaExperimental(py::module_::import("numba.experimental")).jitclass(cls, spec);
    // In a dict-based registry an entry of the same name is replaced.
    target[name] = entry;
    // Read back from the registry, so the caller's name is bound to what is stored, the compiled
    // form included.
    return target[name];
}

// Freezes the arguments in a closure tuple whose order the lambda relies on: name, jitclass, spec,
// target, methods, globals at 0 to 5. Applied to a class, it calls `register` with both class and
// name, which takes the direct path.
py::object make_decorator(py::object name, py::object jitclass, py::object spec, py::object target, py::dict methods,
                          py::handle globals, const std::string& module) {
    py::dict captured = dict_type()(methods);
    FunctionSpec fs{"decorator", "register.<locals>.decorator", module, "", false};
    // The registry may hold the decorator itself: what it keeps goes in the closure.
    return make_function(
        fs, Signature{{arg("x")}},
        [](Args& a) {
            // Looked up on each application, so a `register` rebound in the module is the one
            // called.
            py::object reg = py::reinterpret_borrow<py::dict>(a.closure(5))["register"];
            // A new dictionary per application: the three keys added below never reach the
            // captured one, and one decorator can serve several classes.
            py::dict kw = dict_type()(a.closure(4));
            kw["jitclass"] = a.closure(1);
            kw["spec"] = a.closure(2);
            // The registry already resolved by the outer call, so it is not None here unless the
            // module global was None.
            kw["saveto"] = a.closure(3);
            return reg(a["x"], a.closure(0), **kw);
        },
        py::make_tuple(name, jitclass, spec, target, captured, py::reinterpret_borrow<py::object>(globals)));
}

}  // namespace

PYBIND11_MODULE(optimizer, m) {
    State s;
    imports(m, {
        from_import("typing", "Any"),
        from_import("typing", "Dict", &s.Dict),
        from_import("typing", "Iterable"),
        from_import("typing", "List"),
        from_import("typing", "Mapping"),
        from_import("typing", "Tuple"),
        from_import("typing", "Type", &s.Type),
        import_module("numpy", nullptr, "np"),
        from_import("typing_extensions", "Callable"),
        from_import("tarvik.pydantic", "HashableBaseModelIO", &s.HashableBaseModelIO),
    });
    py::object Record = s.HashableBaseModelIO;
    // The module's namespace: `registry` and `register` are bound in it and read from it when called.
    py::dict globals = py::reinterpret_borrow<py::dict>(PyModule_GetDict(m.ptr()));
    // Read once at load and copied into `register`; a later change of the setting has no effect on
    // it.
    const bool debug = debug_enabled();
    const std::string module = module_name(m);

    pyclass("OptimizerOptions", {Record}, m).doc("Options of the optimizer").build(m);

    py::object Result = pyclass("OptimizerResult", {Record}, m)
                            .doc("OptimizeResult for the optimizers")
                            .annotate("x", "List[float]")
                            .annotate("y", "float")
                            .build(m);

    py::handle object = reinterpret_cast<PyObject*>(&PyBaseObject_Type);
    // Only `n_obj` and `options` have class-level values; the annotated attributes appear on the
    // instance in `__init__`. Adapters replace the empty `options` with their own defaults.
    py::object Base =
        pyclass("OptimizerBase", {object}, m)
            .doc("Base class for optimizers")
            .field("n_obj", "int", py::int_(1))
            .annotate("objective_function", "Callable")
            .annotate("x0", "np.ndarray")
            .annotate("bounds", "np.ndarray | None")
            .annotate("maxiter", "int")
            .annotate("maxfun", "int")
            .annotate("args", "tuple")
            .field("options", "dict", py::dict())
            .annotate("user_callback", "Callable[[Iterable], Any] | None")
            .method("__init__",
                    Signature{{arg("self"), arg("objective_function", "Callable"), arg("x0", "np.ndarray"),
                               kwonly("args", "tuple").def(py::tuple()),
                               kwonly("bounds", "np.ndarray | None").def(py::none()),
                               kwonly("callback", "Callable[[Iterable], Any] | None").def(py::none()),
                               kwonly("maxiter", "int").def(py::int_(1000)),
                               kwonly("maxfun", "int").def(py::int_(10000)),
                               starstar("options", "int | float | bool | dict | Any")}},
                    optimizer_init, init_doc)
            .method("setup", Signature{{arg("self")}}, [](Args&) { return py::none(); }, "Post set up the optimizer")
            .method("callback", Signature{{arg("self"), arg("x", "np.ndarray | Any")}},
                    [](Args& a) {
                        py::object user = Optimizer(a[0]).user_callback();
                        // None or another false value means no callback. The user's return value
                        // is dropped, so it cannot stop a run from here.
                        if (truth(user)) user(a["x"]);
                        return py::none();
                    },
                    "Callback function that will be evaluated after each iteration")
            .method("optimize", Signature{{arg("self")}, "OptimizerResult"},
                    [](Args&) -> py::object { raise_not_implemented(); },
                    "Optimize the objective function")
            .classmethod("fmin", Signature{{arg("cls"), star("args"), starstar("kwargs")}, "OptimizerResult"},
                         [](Args& a) {
                             // The first argument is the class `fmin` was called on, so a
                             // subclass's `fmin` builds and runs that subclass.
                             Optimizer opt(py::reinterpret_borrow<py::object>(a[0])(*a.varargs(), **a.varkw()));
                             return opt.optimize();
                         },
                         fmin_doc)
            .build(m);

    // The Python type `Dict[str, Type[OptimizerBase]]`; it needs the finished base class, hence
    // its place after it.
    py::object registry_base = s.Dict[py::make_tuple(py::type::of(py::str()), s.Type[Base])];
    py::object Registry = pyclass("Registry", {registry_base}, m)
                              .doc("Registry of all available models")
                              .method("getName", Signature{{arg("self"), arg("model")}, "str"}, getname,
                                      "Get the name of the model object")
                              .build(m);

    globals["registry"] = Registry();

    // The closure holds the module's dictionary, which in turn holds this function, as with a
    // Python function and its globals. `debug` and `module` are captured by value because the
    // function outlives this initializer.
    globals["register"] = make_function(
        FunctionSpec{"register", "register", module, register_doc, true},
        Signature{{arg("cls_or_name", "Type[OptimizerBase] | str | None").def(py::none()),
                   arg("name", "str | None").def(py::none()), kwonly("jitclass", "bool").def(py::bool_(false)),
                   kwonly("spec", "List[Tuple[str, type]] | Mapping[str, Type] | None").def(py::none()),
                   kwonly("saveto", "Registry | None").def(py::none()), starstar("methods")},
                  "Type | Callable"},
        [debug, module](Args& a) { return register_impl(debug, module, a); }, py::make_tuple(globals));
    (void)Result;
}
