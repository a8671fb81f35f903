// Property row: a name label, a value spin box and, when asked for, a Set/Unset button.
// `create_widget` builds a Qt object and applies named options through its setters.
#include "native/args.hpp"
#include "native/ops.hpp"
#include "native/pyclass.hpp"

namespace {
using namespace tarvik;

// "set" followed by the key with its first character upper-cased, as str.upper does it
// (so a key whose first letter expands, like "ß", still gives the name Python would).
py::str setter_name(py::handle key) {
    PyObject* k = key.ptr();
    Py_ssize_t n = PyUnicode_GetLength(k);
    if (n < 0) throw py::error_already_set();
    auto first = py::reinterpret_steal<py::object>(PyUnicode_Substring(k, 0, 1));
    auto rest = py::reinterpret_steal<py::object>(PyUnicode_Substring(k, 1, n));
    if (!first || !rest) throw py::error_already_set();
    py::object upper = first.attr("upper")();
    auto name = py::reinterpret_steal<py::object>(PyUnicode_Concat(py::str("set").ptr(), upper.ptr()));
    if (!name) throw py::error_already_set();
    name = py::reinterpret_steal<py::object>(PyUnicode_Concat(name.ptr(), rest.ptr()));
    if (!name) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(name.release());
}

// getattr(obj, name), or a null object when obj has no such attribute (hasattr's test).
py::object lookup(py::handle obj, py::handle name) {
    PyObject* r = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (r) return py::reinterpret_steal<py::object>(r);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
}

py::dict copy(py::handle dict) {
    PyObject* c = PyDict_Copy(dict.ptr());
    if (!c) throw py::error_already_set();
    return py::reinterpret_steal<py::dict>(c);
}

py::object create_widget(py::handle cls, py::handle init_args, py::handle init_kwargs, const py::dict& options) {
    args::exact_tuple(init_args, "create_widget", "init_args", true);
    args::exact_dict(init_kwargs, "create_widget", "init_kwargs", true);
    py::tuple positional = init_args.is_none() ? py::tuple() : py::reinterpret_borrow<py::tuple>(init_args);
    // A copy: the callee may keep or change the dictionary it is handed.
    py::dict keywords = init_kwargs.is_none() ? py::dict() : copy(init_kwargs);
    PyObject* made = PyObject_Call(cls.ptr(), positional.ptr(), keywords.ptr());
    if (!made) throw py::error_already_set();
    auto instance = py::reinterpret_steal<py::object>(made);
    for (auto [key, value] : options) instance.attr(setter_name(key))(value);
    return instance;
}

struct Kavrel {
    py::object QLabel, QPushButton, QHBoxLayout, weakref;
    std::string module;
    ClassRef cls;

    py::object init(Args& a) const {
        py::handle self = a[0];
        py::handle name = a["name"];
        args::exact_str(name, "Kavrel.__init__", "name");
        double value = args::to_double(a["value"], "Kavrel.__init__", "value");
        py::handle enabled = a["enabled"];
        py::handle SpinBox = a["SpinBox"];

        py::list base_args;
        base_args.append(a["parent"]);
        for (py::handle extra : a.varargs()) base_args.append(extra);
        PyObject* r = PyObject_Call(super(cls, self).attr("__init__").ptr(), py::tuple(base_args).ptr(),
                                    copy(a.varkw()).ptr());
        if (!r) throw py::error_already_set();
        Py_DECREF(r);

        self.attr("name") = name;
        py::dict label_options;
        label_options["text"] = name;
        py::object label = create_widget(QLabel, py::none(), py::none(), label_options);
        self.attr("label") = label;
        label.attr("setMinimumWidth")(40);
        py::dict spin_options;
        spin_options["value"] = py::float_(value);
        py::object spin = create_widget(SpinBox, py::none(), py::none(), spin_options);
        self.attr("valueSpinBox") = spin;
        // Connected after the value is set, so that building a row emits nothing.
        spin.attr("valueChanged").attr("connect")(self.attr("valueChanged").attr("emit"));

        py::object layout = QHBoxLayout(self);
        layout.attr("addWidget")(label, 0);
        layout.attr("addWidget")(spin, 1);
        if (enabled.is_none()) return py::none();

        spin.attr("setEnabled")(enabled);
        py::dict button_options;
        button_options["text"] = self.attr("tr")(truth(enabled) ? "Unset" : "Set");
        py::object button = create_widget(QPushButton, py::none(), py::none(), button_options);
        connect_button(self, button);
        layout.attr("addWidget")(button, 0);
        return py::none();
    }

    // The three click slots, in this order: Qt calls them in connection order, so a listener
    // of valueChanged already sees the new button text and enabled state. They hold the row
    // weakly: the connection lives as long as the button, which the row owns.
    py::object slot(const char* name, Body body) const {
        return make_function(FunctionSpec{name, name, module}, Signature{{star("args")}, "None"}, std::move(body));
    }

    void connect_button(py::handle self, const py::object& button) const {
        py::object row = weakref(self);
        py::object flip = slot("_flip_text", [row, button](Args&) {
            py::object self = row();
            if (self.is_none()) return py::none();
            py::object set = self.attr("tr")("Set");
            bool is_set = button.attr("text")().equal(set);
            button.attr("setText")(is_set ? self.attr("tr")("Unset") : set);
            return py::none();
        });
        py::object toggle = slot("_toggle_enabled", [row](Args&) {
            py::object self = row();
            if (self.is_none()) return py::none();
            py::object spin = self.attr("valueSpinBox");
            spin.attr("setEnabled")(py::bool_(!truth(spin.attr("isEnabled")())));
            return py::none();
        });
        py::object emit = slot("_emit_value", [row](Args&) {
            py::object self = row();
            if (self.is_none()) return py::none();
            self.attr("valueChanged").attr("emit")(self.attr("valueSpinBox").attr("value")());
            return py::none();
        });
        py::object clicked = button.attr("clicked");
        clicked.attr("connect")(flip);
        clicked.attr("connect")(toggle);
        clicked.attr("connect")(emit);
    }

    static py::object set_options(Args& a) {
        py::handle self = a[0];
        for (auto [key, value] : a.varkw()) {
            py::str name = setter_name(key);
            py::object setter = lookup(self, name);
            if (!setter) setter = lookup(self.attr("valueSpinBox"), name);
            if (!setter) setter = lookup(self.attr("label"), name);
            if (!setter) {
                raise(PyExc_AttributeError, text(self.attr("tr")("Kavrel has no attribute"), " ", key));
            }
            setter(value);
        }
        return py::none();
    }
};
}  // namespace

PYBIND11_MODULE(kavrel, m) {
    py::module_ typing = py::module_::import("typing");
    for (const char* name : {"ClassVar", "Optional", "Type", "TypeVar"}) m.attr(name) = typing.attr(name);
    m.attr("typing") = typing;
    py::module_ QtCore = py::module_::import("qtpy.QtCore");
    py::module_ QtWidgets = py::module_::import("qtpy.QtWidgets");
    m.attr("QtCore") = QtCore;
    m.attr("QtWidgets") = QtWidgets;
    m.attr("T") = typing.attr("TypeVar")("T");

    m.attr("create_widget") = function(m, "create_widget",
             {{arg("cls", "Type[T]"), arg("init_args", "Optional[tuple]").def(py::none()),
               arg("init_kwargs", "Optional[dict]").def(py::none()), starstar("kwargs")},
              "T"},
             [](Args& a) { return create_widget(a["cls"], a["init_args"], a["init_kwargs"], a.varkw()); },
             "Create a widget of the class `cls` from `init_args` and `init_kwargs`, then call the setter "
             "\"set\" + Key of every further keyword argument with its value.");

    auto state = std::make_shared<Kavrel>();
    state->QLabel = QtWidgets.attr("QLabel");
    state->QPushButton = QtWidgets.attr("QPushButton");
    state->QHBoxLayout = QtWidgets.attr("QHBoxLayout");
    state->weakref = py::module_::import("weakref").attr("ref");
    state->module = module_name(m);

    auto builder = pyclass("Kavrel", {QtWidgets.attr("QWidget"), QtCore.attr("QObject")}, m);
    state->cls = builder.ref();
    builder.doc("Widget for displaying property items.")
        .field("valueChanged", "ClassVar[QtCore.SignalInstance]",
               QtCore.attr("Signal")(py::module_::import("builtins").attr("float")))
        .method("__init__",
                {{arg("self"), arg("name", "str"), arg("value", "float"),
                  arg("enabled", "Optional[bool]").def(py::none()),
                  arg("parent", "Optional[QtWidgets.QWidget]").def(py::none()), star("args"),
                  kwonly("SpinBox", "Type[QtWidgets.QDoubleSpinBox]").def(QtWidgets.attr("QDoubleSpinBox")),
                  starstar("kwargs")},
                 "None"},
                [state](Args& a) { return state->init(a); }, "Initialize the Kavrel.")
        .method("setOptions", {{arg("self"), starstar("options")}, "None"}, &Kavrel::set_options,
                "Set the options of the Kavrel.")
        .method("setValue", {{arg("self"), arg("value", "float")}, "None"},
                [](Args& a) {
                    double value = args::to_double(a["value"], "Kavrel.setValue", "value");
                    a[0].attr("valueSpinBox").attr("setValue")(py::float_(value));
                    return py::none();
                },
                "Set the value of the Kavrel.")
        .method("value", {{arg("self")}, "float"},
                [](Args& a) { return a[0].attr("valueSpinBox").attr("value")(); }, "Get the value of the Kavrel.")
        .method("isEnabled", {{arg("self")}, "bool"},
                [](Args& a) { return a[0].attr("valueSpinBox").attr("isEnabled")(); },
                "Get whether the Kavrel is enabled.")
        .build(m);
}
