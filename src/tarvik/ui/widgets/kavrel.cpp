// Property row: a name label, a value spin box and, when asked for, a Set/Unset button.
// `create_widget` builds a Qt object and applies named options through its setters.
#include "native/args.hpp"
#include "native/module.hpp"
#include "native/qt.hpp"

#define TARVIK_TEXTS "tarvik/ui/widgets/kavrel.texts"
#include "native/texts.hpp"

namespace {
using namespace tarvik;

// The row's own members, read afresh at every use.
struct Row : qt::Widget {
    using qt::Widget::Widget;
    TARVIK_MEMBER(qt::Label, label)
    TARVIK_MEMBER(py::object, name)
    TARVIK_MEMBER(qt::SpinBox, valueSpinBox)
    TARVIK_SIGNAL(valueChanged)
};

struct Str : View {
    using View::View;
    TARVIK_CALL(upper)
};

struct State {
    py::object QLabel, QPushButton, QHBoxLayout, QWidget, QObject, QDoubleSpinBox, Signal, weakref;
    std::string module;
    ClassRef cls;
};

// "set" followed by the key with its first character upper-cased, as str.upper does it
// (so a key whose first letter expands, like "ß", still gives the name Python would).
py::str setter_name(py::handle key) {
    PyObject* k = key.ptr();
    Py_ssize_t n = checked(PyUnicode_GetLength(k));
    Str first(steal(PyUnicode_Substring(k, 0, 1)));
    py::object rest = steal(PyUnicode_Substring(k, 1, n));
    py::object name = steal(PyUnicode_Concat(py::str("set").ptr(), first.upper().ptr()));
    return steal(PyUnicode_Concat(name.ptr(), rest.ptr()));
}

// The setter `name` of obj, or a null object when obj has none (hasattr's test: only a
// missing attribute counts as none).
py::object setter_of(py::handle obj, py::handle name) {
    PyObject* r = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (r) return py::reinterpret_steal<py::object>(r);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
}

// A copy: the callee may keep or change the dictionary it is handed.
py::dict copied(py::handle dict) { return steal(PyDict_Copy(dict.ptr())); }

py::object create_widget(py::handle cls, py::handle init_args, py::handle init_kwargs, const py::dict& options) {
    args::exact_tuple(init_args, "create_widget", "init_args", true);
    args::exact_dict(init_kwargs, "create_widget", "init_kwargs", true);
    py::tuple positional = init_args.is_none() ? py::tuple() : py::reinterpret_borrow<py::tuple>(init_args);
    py::dict keywords = init_kwargs.is_none() ? py::dict() : copied(init_kwargs);
    py::object instance = call(cls, positional, keywords);
    for (auto [key, value] : options) py::getattr(instance, setter_name(key))(value);
    return instance;
}

// Builds an option dictionary of one entry, `key=value`.
py::dict option(const char* key, py::handle value) {
    py::dict options;
    options[key] = value;
    return options;
}

// The three click slots, in this order: Qt calls them in connection order, so a listener of
// valueChanged already sees the new button text and enabled state. They hold the row weakly:
// the connection lives as long as the button, which the row owns.
py::object slot(const State& s, const char* name, Body body) {
    return make_function(FunctionSpec{name, name, s.module}, Signature{{star("args")}, "None"}, std::move(body));
}

void connect_button(const State& s, py::handle self, const qt::Button& button) {
    py::object row = s.weakref(self);
    py::object flip = slot(s, "_flip_text", [row, button](Args&) {
        py::object self = row();
        if (self.is_none()) return py::none();
        py::object set = tr(self, Text::Set);
        bool is_set = button.text().equal(set);
        button.setText(is_set ? tr(self, Text::Unset) : set);
        return py::none();
    });
    py::object toggle = slot(s, "_toggle_enabled", [row](Args&) {
        py::object self = row();
        if (self.is_none()) return py::none();
        qt::SpinBox spin = Row(self).valueSpinBox();
        spin.setEnabled(py::bool_(!truth(spin.isEnabled())));
        return py::none();
    });
    py::object emit = slot(s, "_emit_value", [row](Args&) {
        py::object self = row();
        if (self.is_none()) return py::none();
        Row(self).valueChanged().emit(Row(self).valueSpinBox().value());
        return py::none();
    });
    Signal clicked = button.clicked();
    clicked.connect(flip);
    clicked.connect(toggle);
    clicked.connect(emit);
}

py::object init(const State& s, Args& a) {
    Row self(a[0]);
    py::handle name = a["name"];
    args::exact_str(name, "Kavrel.__init__", "name");
    double value = args::to_double(a["value"], "Kavrel.__init__", "value");
    py::handle enabled = a["enabled"];
    py::handle SpinBox = a["SpinBox"];

    py::list base_args;
    base_args.append(a["parent"]);
    for (py::handle extra : a.varargs()) base_args.append(extra);
    init_super(s.cls, self, py::tuple(base_args), copied(a.varkw()));

    self.set_name(name);
    qt::Label label(create_widget(s.QLabel, py::none(), py::none(), option("text", name)));
    self.set_label(label);
    label.setMinimumWidth(40);
    qt::SpinBox spin(create_widget(SpinBox, py::none(), py::none(), option("value", py::float_(value))));
    self.set_valueSpinBox(spin);
    // Connected after the value is set, so that building a row emits nothing.
    spin.valueChanged().connect(qt::emitter(self.valueChanged()));

    qt::Layout layout(s.QHBoxLayout(self.o));
    layout.addWidget(label.o, 0);
    layout.addWidget(spin.o, 1);
    if (enabled.is_none()) return py::none();

    spin.setEnabled(enabled);
    py::object caption = tr(self, truth(enabled) ? Text::Unset : Text::Set);
    qt::Button button(create_widget(s.QPushButton, py::none(), py::none(), option("text", caption)));
    connect_button(s, self, button);
    layout.addWidget(button.o, 0);
    return py::none();
}

py::object set_options(Args& a) {
    Row self(a[0]);
    for (auto [key, value] : a.varkw()) {
        py::str name = setter_name(key);
        py::object setter = setter_of(self, name);
        if (!setter) setter = setter_of(self.valueSpinBox(), name);
        if (!setter) setter = setter_of(self.label(), name);
        if (!setter) raise(PyExc_AttributeError, text(tr(self, Text::NoAttribute), " ", key));
        setter(value);
    }
    return py::none();
}
}  // namespace

PYBIND11_MODULE(kavrel, m) {
    auto s = std::make_shared<State>();
    py::object TypeVar;
    imports(m, {
        from_import("typing", "ClassVar"),
        from_import("typing", "Optional"),
        from_import("typing", "Type"),
        from_import("typing", "TypeVar", &TypeVar),
        import_module("typing"),
        from_import("qtpy", "QtCore"),
        from_import("qtpy", "QtWidgets"),
        use_import("qtpy.QtWidgets", "QLabel", &s->QLabel),
        use_import("qtpy.QtWidgets", "QPushButton", &s->QPushButton),
        use_import("qtpy.QtWidgets", "QHBoxLayout", &s->QHBoxLayout),
        use_import("qtpy.QtWidgets", "QWidget", &s->QWidget),
        use_import("qtpy.QtCore", "QObject", &s->QObject),
        use_import("qtpy.QtWidgets", "QDoubleSpinBox", &s->QDoubleSpinBox),
        use_import("qtpy.QtCore", "Signal", &s->Signal),
        use_import("weakref", "ref", &s->weakref),
    });
    m.attr("T") = TypeVar("T");
    s->module = module_name(m);

    m.attr("create_widget") = function(m, "create_widget",
             {{arg("cls", "Type[T]"), arg("init_args", "Optional[tuple]").def(py::none()),
               arg("init_kwargs", "Optional[dict]").def(py::none()), starstar("kwargs")},
              "T"},
             [](Args& a) { return create_widget(a["cls"], a["init_args"], a["init_kwargs"], a.varkw()); },
             "Create a widget of the class `cls` from `init_args` and `init_kwargs`, then call the setter "
             "\"set\" + Key of every further keyword argument with its value.");

    auto builder = pyclass("Kavrel", {s->QWidget, s->QObject}, m);
    s->cls = builder.ref();
    builder.doc("Widget for displaying property items.")
        .field("valueChanged", "ClassVar[QtCore.SignalInstance]", s->Signal(py::handle(reinterpret_cast<PyObject*>(&PyFloat_Type))))
        .method("__init__",
                {{arg("self"), arg("name", "str"), arg("value", "float"),
                  arg("enabled", "Optional[bool]").def(py::none()),
                  arg("parent", "Optional[QtWidgets.QWidget]").def(py::none()), star("args"),
                  kwonly("SpinBox", "Type[QtWidgets.QDoubleSpinBox]").def(s->QDoubleSpinBox), starstar("kwargs")},
                 "None"},
                [s](Args& a) { return init(*s, a); }, "Initialize the Kavrel.")
        .method("setOptions", {{arg("self"), starstar("options")}, "None"}, &set_options,
                "Set the options of the Kavrel.")
        .method("setValue", {{arg("self"), arg("value", "float")}, "None"},
                [](Args& a) {
                    double value = args::to_double(a["value"], "Kavrel.setValue", "value");
                    Row(a[0]).valueSpinBox().setValue(py::float_(value));
                    return py::none();
                },
                "Set the value of the Kavrel.")
        .method("value", {{arg("self")}, "float"}, [](Args& a) { return Row(a[0]).valueSpinBox().value(); },
                "Get the value of the Kavrel.")
        .method("isEnabled", {{arg("self")}, "bool"}, [](Args& a) { return Row(a[0]).valueSpinBox().isEnabled(); },
                "Get whether the Kavrel is enabled.")
        .build(m);
}
