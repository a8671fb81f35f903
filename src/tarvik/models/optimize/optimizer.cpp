// Common ground of the optimizers: option and result records, the optimizer base class, the
// registry of optimizer classes by name and the `register` decorator that fills it.
#include <memory>
#include <string>
#include <vector>

#include "native/args.hpp"
#include "native/ops.hpp"
#include "native/pyclass.hpp"

namespace {
using namespace tarvik;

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

py::object optimizer_init(Args& a) {
    py::handle self = a[0];
    const char* fn = "OptimizerBase.__init__";
    args::exact_tuple(a["args"], fn, "args");
    args::exact_int(a["maxiter"], fn, "maxiter");
    args::exact_int(a["maxfun"], fn, "maxfun");

    self.attr("objective_function") = a["objective_function"];
    self.attr("x0") = a["x0"];
    self.attr("bounds") = a["bounds"];
    self.attr("maxiter") = a["maxiter"];
    self.attr("maxfun") = a["maxfun"];
    self.attr("user_callback") = a["callback"];
    self.attr("args") = a["args"];

    // Each optimizer works on its own copy: the class's defaults never change.
    py::object defaults = py::type::handle_of(self).attr("options");
    py::object own = py::module_::import("builtins").attr("dict")(defaults);
    own.attr("update")(a.varkw());
    self.attr("options") = own;

    self.attr("setup")();
    return py::none();
}

py::object getname(Args& a) {
    py::handle model = a["model"];
    py::object items = py::reinterpret_borrow<py::object>(a[0]).attr("items")();
    for (py::handle item : items) {
        std::vector<py::object> pair = args::unpack(item, 2);
        if (py::isinstance(model, pair[1])) {
            py::object name = pair[0];
            if (!name.is_none() && !PyUnicode_Check(name.ptr()))
                throw py::type_error("Registry.getName() name of the model must be str or None, not " +
                                     args::type_name(name));
            return name;
        }
    }
    raise(PyExc_ValueError, text("Model ", formatted(model), " is not registered"));
}

struct RegisterState {
    py::dict globals;  // the module's namespace: `registry` and `register` are read from it at call time
    bool debug;
    py::object make_decorator(py::object name, py::object jitclass, py::object spec, py::object target,
                              py::dict methods, const std::string& module) const;
};

py::object register_impl(const RegisterState& st, const std::string& module, Args& a) {
    py::object cls = py::reinterpret_borrow<py::object>(a["cls_or_name"]);
    py::object name = py::reinterpret_borrow<py::object>(a["name"]);
    py::object jitclass = py::reinterpret_borrow<py::object>(a["jitclass"]);
    py::object spec = py::reinterpret_borrow<py::object>(a["spec"]);
    py::object target = py::reinterpret_borrow<py::object>(a["saveto"]);
    py::dict methods = a.varkw();

    // The registry bound to the module global now, not when a decorator is applied later.
    if (target.is_none()) target = st.globals["registry"];

    if (!cls.is_none() && !PyType_Check(cls.ptr()) && name.is_none()) {
        if (st.debug && !PyUnicode_Check(cls.ptr())) raise_assertion("name of the model must be a string");
        name = cls;
        cls = py::none();
    }
    if (st.debug && name.is_none()) raise_assertion("name of the model is required");

    if (cls.is_none()) return st.make_decorator(name, jitclass, spec, target, methods, module);

    for (auto [key, value] : methods) py::setattr(cls, key, value);
    py::object entry = cls;
    if (truth(jitclass)) entry = py::module_::import("numba.experimental").attr("jitclass")(cls, spec);
    if (PyObject_SetItem(target.ptr(), name.ptr(), entry.ptr()) < 0) throw py::error_already_set();
    PyObject* stored = PyObject_GetItem(target.ptr(), name.ptr());
    if (!stored) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(stored);
}

py::object RegisterState::make_decorator(py::object name, py::object jitclass, py::object spec, py::object target,
                                         py::dict methods, const std::string& module) const {
    py::dict captured = py::module_::import("builtins").attr("dict")(methods);
    py::dict g = globals;
    FunctionSpec fs{"decorator", "register.<locals>.decorator", module, "", false};
    // The registry may hold the decorator itself: what it keeps goes in the closure.
    return make_function(
        fs, Signature{{arg("x")}},
        [g](Args& a) {
            py::object reg = g["register"];
            py::dict kw = py::module_::import("builtins").attr("dict")(a.closure(4));
            kw["jitclass"] = a.closure(1);
            kw["spec"] = a.closure(2);
            kw["saveto"] = a.closure(3);
            return reg(a["x"], a.closure(0), **kw);
        },
        py::make_tuple(name, jitclass, spec, target, captured));
}

}  // namespace

PYBIND11_MODULE(optimizer, m) {
    py::module_ typing = py::module_::import("typing");
    for (const char* n : {"Any", "Dict", "Iterable", "List", "Mapping", "Tuple", "Type"}) m.attr(n) = typing.attr(n);
    m.attr("np") = py::module_::import("numpy");
    m.attr("Callable") = py::module_::import("typing_extensions").attr("Callable");
    py::object Record = py::module_::import("tarvik.pydantic").attr("HashableBaseModelIO");
    m.attr("HashableBaseModelIO") = Record;
    const bool debug = debug_enabled();
    const std::string module = module_name(m);

    pyclass("OptimizerOptions", {Record}, m).doc("Options of the optimizer").build(m);

    py::object Result = pyclass("OptimizerResult", {Record}, m)
                            .doc("OptimizeResult for the optimizers")
                            .annotate("x", "List[float]")
                            .annotate("y", "float")
                            .build(m);

    py::object object = py::module_::import("builtins").attr("object");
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
                        py::object user = a[0].attr("user_callback");
                        if (truth(user)) user(a["x"]);
                        return py::none();
                    },
                    "Callback function that will be evaluated after each iteration")
            .method("optimize", Signature{{arg("self")}, "OptimizerResult"},
                    [](Args&) -> py::object { raise_not_implemented(); },
                    "Optimize the objective function")
            .classmethod("fmin", Signature{{arg("cls"), star("args"), starstar("kwargs")}, "OptimizerResult"},
                         [](Args& a) {
                             py::object opt = py::reinterpret_borrow<py::object>(a[0])(*a.varargs(), **a.varkw());
                             return opt.attr("optimize")();
                         },
                         fmin_doc)
            .build(m);

    py::object registry_base = m.attr("Dict")[py::make_tuple(py::type::of(py::str()), m.attr("Type")[Base])];
    py::object Registry = pyclass("Registry", {registry_base}, m)
                              .doc("Registry of all available models")
                              .method("getName", Signature{{arg("self"), arg("model")}, "str"}, getname,
                                      "Get the name of the model object")
                              .build(m);

    m.attr("registry") = Registry();

    auto state = std::make_shared<RegisterState>();
    state->globals = m.attr("__dict__");
    state->debug = debug;
    m.attr("register") = function(
        m, "register",
        Signature{{arg("cls_or_name", "Type[OptimizerBase] | str | None").def(py::none()),
                   arg("name", "str | None").def(py::none()), kwonly("jitclass", "bool").def(py::bool_(false)),
                   kwonly("spec", "List[Tuple[str, type]] | Mapping[str, Type] | None").def(py::none()),
                   kwonly("saveto", "Registry | None").def(py::none()), starstar("methods")},
                  "Type | Callable"},
        [state, module](Args& a) { return register_impl(*state, module, a); }, register_doc);
    (void)Result;
}
