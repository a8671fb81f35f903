// Soil-model tab: a soil type, the HSS input rows and the HSS model parameters that the data
// layer computes from the set inputs.
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "native/args.hpp"
#include "native/novalue.hpp"
#include "native/ops.hpp"
#include "native/pyclass.hpp"
#include "native/tooltip.hpp"

namespace {
using namespace tarvik;

struct Fendal {
    py::object QtCore, QtGui, QtWidgets, Kavrel, Nuvix, weakref;
    py::object Path;
    py::dict globals;  // the module's namespace: its __file__ is set once the module has loaded
    std::string module;
    ClassRef cls;

    py::object widget(const char* name) const { return QtWidgets.attr(name)(); }

    py::object slot(const char* name, Signature sig, Body body, py::tuple closure) const {
        std::string qualname = std::string("Fendal.") + name;
        return make_function(FunctionSpec{name, qualname, module}, std::move(sig), std::move(body), std::move(closure));
    }

    // Rows of a tab leave the class registries when the tab is destroyed, and only then: the
    // tab keeps (registry, key, row) of every row it registered, and an entry goes only while it
    // still holds that row (a later tab may have registered its own row under the name).
    void forget_rows_on_destroy(py::handle self) const {
        py::list registered;
        self.attr("_registeredRows") = registered;
        py::object forget = slot("_forgetRows", Signature{{star("args")}, "None"},
                                 [](Args& a) {
                                     py::list rows = py::reinterpret_borrow<py::list>(a.closure(0));
                                     for (py::handle entry : rows) {
                                         py::tuple t = py::reinterpret_borrow<py::tuple>(entry);
                                         py::dict registry = py::reinterpret_borrow<py::dict>(t[0]);
                                         PyObject* current = PyDict_GetItemWithError(registry.ptr(), t[1].ptr());
                                         if (!current && PyErr_Occurred()) throw py::error_already_set();
                                         if (current == t[2].ptr()) registry.attr("pop")(t[1]);
                                     }
                                     rows.attr("clear")();
                                     return py::none();
                                 },
                                 py::make_tuple(registered));
        self.attr("destroyed").attr("connect")(forget);
    }

    py::object init(Args& a) const {
        py::handle self = a[0];
        py::handle model = a["model"];
        py::list base_args;
        base_args.append(a["parent"]);
        for (py::handle extra : a.varargs()) base_args.append(extra);
        PyObject* r = PyObject_Call(super(cls, self).attr("__init__").ptr(), py::tuple(base_args).ptr(),
                                    a.varkw().ptr());
        if (!r) throw py::error_already_set();
        Py_DECREF(r);
        forget_rows_on_destroy(self);

        self.attr("model") = model;
        py::object tr = self.attr("tr");
        py::object QSizePolicy = QtWidgets.attr("QSizePolicy").attr("Policy");

        py::object inputLabel = QtWidgets.attr("QLabel")(tr("Input parameters"));
        py::object soilTypeLabel = QtWidgets.attr("QLabel")(tr("Soil type"));
        py::object combo = widget("QComboBox");
        self.attr("soilTypeComboBox") = combo;
        py::object database = model.attr("io").attr("database");
        combo.attr("addItems")(py::list(database.attr("hss").attr("parameters")));
        // Filled before connecting, so that building the tab emits nothing.
        py::object emit_soil = slot("_emitSoilType", Signature{{star("args")}, "None"},
                                    [](Args& a) {
                                        py::object self = py::reinterpret_borrow<py::object>(a.closure(0))();
                                        if (self.is_none()) return py::none();
                                        py::object text = self.attr("soilTypeComboBox").attr("currentText")();
                                        self.attr("soilTypeChanged").attr("emit")(text);
                                        return py::none();
                                    },
                                    py::make_tuple(weakref(self)));
        combo.attr("currentIndexChanged").attr("connect")(emit_soil);
        self.attr("soilTypeChanged").attr("connect")(self.attr("updateOutputProperties"));

        py::object soilTypeHLayout = widget("QHBoxLayout");
        soilTypeHLayout.attr("addWidget")(soilTypeLabel, 1);
        soilTypeHLayout.attr("addWidget")(combo, 0);

        py::object inputList = widget("QListWidget");
        self.attr("inputListWidget") = inputList;
        inputList.attr("setSizePolicy")(QSizePolicy.attr("Minimum"), QSizePolicy.attr("Minimum"));
        py::object add_input = self.attr("addInputProperty");
        for (py::handle entry : self.attr("io").attr("database").attr("hss").attr("inputs")) {
            py::dict options;
            options["value"] = entry.attr("default");
            options["minimum"] = entry.attr("minimum");
            options["maximum"] = entry.attr("maximum");
            options["decimals"] = entry.attr("decimals");
            options["singleStep"] = entry.attr("singleStep");
            options["suffix"] = suffix(entry);
            call_with_options(add_input, py::make_tuple(entry.attr("name")), options);
        }
        self.attr("inputPropertiesChanged").attr("connect")(self.attr("updateOutputProperties"));

        py::object hssLabel = widget("QLabel");
        py::object file = Path(globals["__file__"]);
        py::object folder = file.attr("parent").attr("parent");
        py::object picture = folder.attr("joinpath")("images", "hss.png");
        py::object pixmap = QtGui.attr("QPixmap")(picture.attr("as_posix")());
        int width = inputList.attr("sizeHint")().attr("width")().cast<int>();
        pixmap = pixmap.attr("scaledToWidth")(width, QtCore.attr("Qt").attr("TransformationMode").attr("SmoothTransformation"));
        hssLabel.attr("setPixmap")(pixmap);

        py::object inputVLayout = widget("QVBoxLayout");
        inputVLayout.attr("addWidget")(inputLabel);
        inputVLayout.attr("addLayout")(soilTypeHLayout);
        inputVLayout.attr("addWidget")(inputList);
        inputVLayout.attr("addWidget")(hssLabel);
        inputVLayout.attr("addSpacerItem")(
            QtWidgets.attr("QSpacerItem")(0, 0, QSizePolicy.attr("Minimum"), QSizePolicy.attr("Expanding")));

        py::object outputLabel = QtWidgets.attr("QLabel")(tr("HSS model parameters"));
        py::object outputList = widget("QListWidget");
        self.attr("outputListWidget") = outputList;
        py::object add_output = self.attr("addOutputProperty");
        for (py::handle entry : self.attr("io").attr("database").attr("hss").attr("outputs")) {
            py::object decimals = entry.attr("decimals");
            bool scientific = is_scientific(decimals);
            if (!scientific && !PyLong_Check(decimals.ptr()))
                raise(PyExc_ValueError, text("Invalid decimals value: ", decimals, ", expected int or 'scientific'."));
            py::dict options;
            if (scientific) options["SpinBox"] = Nuvix;
            options["readOnly"] = true;
            options["decimals"] = decimals;
            options["suffix"] = suffix(entry);
            call_with_options(add_output, py::make_tuple(entry.attr("name")), options);
        }

        py::object outputVLayout = widget("QVBoxLayout");
        outputVLayout.attr("addWidget")(outputLabel);
        outputVLayout.attr("addWidget")(outputList);

        py::object inputWidget = widget("QWidget");
        inputWidget.attr("setLayout")(inputVLayout);
        inputWidget.attr("setSizePolicy")(QSizePolicy.attr("Minimum"), QSizePolicy.attr("Preferred"));
        py::object outputWidget = widget("QWidget");
        outputWidget.attr("setLayout")(outputVLayout);

        py::object splitter = widget("QSplitter");
        splitter.attr("addWidget")(inputWidget);
        splitter.attr("addWidget")(outputWidget);
        splitter.attr("setStretchFactor")(0, 1);
        splitter.attr("setStretchFactor")(1, 2);

        py::object mainLayout = QtWidgets.attr("QHBoxLayout")(self);
        mainLayout.attr("addWidget")(splitter);
        return py::none();
    }

    // exactly the text "scientific", case and type included
    static bool is_scientific(py::handle decimals) {
        return PyUnicode_Check(decimals.ptr()) && py::reinterpret_borrow<py::object>(decimals).equal(py::str("scientific"));
    }

    static py::object suffix(py::handle entry) { return py::str(" ") + py::str(entry.attr("unit")); }

    static void call_with_options(const py::object& f, const py::tuple& positional, const py::dict& options) {
        PyObject* r = PyObject_Call(f.ptr(), positional.ptr(), options.ptr());
        if (!r) throw py::error_already_set();
        Py_DECREF(r);
    }

    // Steps shared by both add methods: the list item, the row, its options, statistics and
    // value. Returns the item and the row; the caller connects, places and registers it.
    std::pair<py::object, py::object> make_row(py::handle self, py::handle list, py::handle key, py::handle enabled,
                                               py::dict options, py::handle SpinBox, bool output) const {
        py::object item = widget("QListWidgetItem");
        item.attr("setSizeHint")(QtCore.attr("QSize")(100, 40));
        list.attr("addItem")(item);

        py::dict row_kwargs;
        if (SpinBox) row_kwargs["SpinBox"] = SpinBox;
        py::object row = py::reinterpret_steal<py::object>(PyObject_Call(
            Kavrel.ptr(), py::make_tuple(key, 0.0, enabled, list).ptr(), row_kwargs.ptr()));
        if (!row) throw py::error_already_set();

        // The database's statistics, when it knows the property, replace the caller's value and
        // tool tip. Any other failure still applies the options before it propagates.
        std::vector<py::object> stats;
        std::optional<py::error_already_set> failure;
        try {
            stats = args::unpack(self.attr("io").attr("database").attr("describe")(key), 5);
            if (options.contains("value")) options.attr("pop")("value");
            if (options.contains("toolTip")) options.attr("pop")("toolTip");
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_KeyError)) failure.emplace(std::move(e));
        }

        if (output) {
            // Predictions are shown as they are, negative and large ones too.
            if (!options.contains("minimum")) options["minimum"] = py::float_(-std::numeric_limits<double>::max());
            if (!options.contains("maximum")) options["maximum"] = py::float_(std::numeric_limits<double>::max());
            // the scientific spin box keeps its own decimals
            if (options.contains("decimals") && is_scientific(options["decimals"])) options.attr("pop")("decimals");
        } else if (!options.contains("maximum")) {
            options["maximum"] = py::float_(1e6);
        }

        try {
            // The value goes last: the spin box bounds it by its range and rounds it to its decimals.
            py::dict first;
            py::object value;
            for (auto [name, option] : options) {
                if (py::str(name).equal(py::str("value")))
                    value = py::reinterpret_borrow<py::object>(option);
                else
                    first[name] = option;
            }
            py::object set_options = row.attr("setOptions");
            call_with_options(set_options, py::tuple(), first);
            if (!stats.empty()) {
                py::dict tip;
                tip["toolTip"] = statistics_tooltip(self, stats);
                call_with_options(set_options, py::tuple(), tip);
                value = stats[0];
            }
            if (value) {
                py::dict initial;
                initial["value"] = value;
                call_with_options(set_options, py::tuple(), initial);
            }
        } catch (py::error_already_set& e) {
            // as a `finally` would: the describe failure becomes the context of this one
            if (failure) PyException_SetContext(e.value().ptr(), failure->value().inc_ref().ptr());
            throw;
        }
        if (failure) throw std::move(*failure);
        return {item, row};
    }

    py::object add_input(Args& a) const {
        py::handle self = a[0];
        py::handle key = a["key"];
        args::exact_str(key, "Fendal.addInputProperty", "key");
        py::object list = self.attr("inputListWidget");
        auto [item, row] = make_row(self, list, key, py::bool_(false), a.varkw(), py::handle(), false);
        // Connected only now, so that nothing the options set reaches the tab.
        py::object emit = slot("_emitInputProperty", Signature{{arg("value", "float")}, "None"},
                               [](Args& a) {
                                   py::object self = py::reinterpret_borrow<py::object>(a.closure(0))();
                                   if (self.is_none()) return py::none();
                                   self.attr("inputPropertiesChanged").attr("emit")(a.closure(1), a["value"]);
                                   return py::none();
                               },
                               py::make_tuple(weakref(self), key));
        row.attr("valueChanged").attr("connect")(emit);
        return place(self, list, item, row, "inputProperties", key);
    }

    py::object add_output(Args& a) const {
        py::handle self = a[0];
        py::handle key = a["key"];
        args::exact_str(key, "Fendal.addOutputProperty", "key");
        py::object list = self.attr("outputListWidget");
        auto [item, row] = make_row(self, list, key, py::none(), a.varkw(), a["SpinBox"], true);
        return place(self, list, item, row, "outputProperties", key);
    }

    static py::object place(py::handle self, const py::object& list, const py::object& item, const py::object& row,
                            const char* registry_name, py::handle key) {
        list.attr("setItemWidget")(item, row);
        py::object registry = self.attr(registry_name);
        registry[key] = row;
        self.attr("_registeredRows").attr("append")(py::make_tuple(registry, key, row));
        return row;
    }

    static py::object inputs(Args& a) {
        py::dict result;
        py::object registry = a[0].attr("inputProperties");
        for (py::handle pair : registry.attr("items")()) {
            py::tuple t = py::reinterpret_borrow<py::tuple>(pair);
            if (truth(t[1].attr("isEnabled")())) result[t[0]] = t[1].attr("value")();
        }
        return result;
    }

    // Catches nothing: a failure ends the update at the output where it happens.
    static py::object update(Args& a) {
        py::handle self = a[0];
        py::object soil = self.attr("soilType")();
        py::object given = self.attr("inputs")();
        py::object result = self.attr("io").attr("database").attr("hss").attr("predict")(soil, given);
        std::vector<py::object> pair = args::unpack(result, 2);
        py::object equations = pair[0], outputs = pair[1];
        py::object rows = self.attr("outputProperties");
        py::object zero = py::int_(0);
        for (py::handle item : outputs.attr("items")()) {
            std::vector<py::object> name_value = args::unpack(item, 2);
            py::object name = name_value[0], value = name_value[1];
            py::object row = rows[name];
            int is_input = PySequence_Contains(given.ptr(), name.ptr());
            if (is_input < 0) throw py::error_already_set();
            if (is_input) {
                row.attr("setEnabled")(false);
                continue;
            }
            row.attr("setEnabled")(true);
            py::object equation = equations[name];
            novalue::Number number{args::to_double(value, "Kavrel.setValue", "value")};
            number.reason = novalue::reason_for(number.value);
            if (number.reason != novalue::Reason::none) {
                // No number to show: the row says so, its equation stays on the tool tip.
                row.attr("setToolTip")(text(equation, "\n", novalue::tip(self, number)));
                novalue::show_no_value(row);
                row.attr("valueSpinBox").attr("setStyleSheet")("color: black");
                continue;
            }
            row.attr("setToolTip")(equation);
            novalue::show_value(row, value);
            bool negative = compare(value, zero, Py_LT);
            row.attr("valueSpinBox").attr("setStyleSheet")(negative ? "color: red" : "color: black");
        }
        return py::none();
    }
};
}  // namespace

PYBIND11_MODULE(fendal, m) {
    auto state = std::make_shared<Fendal>();
    state->Path = py::module_::import("pathlib").attr("Path");
    m.attr("Path") = state->Path;
    py::module_ typing = py::module_::import("typing");
    for (const char* name : {"ClassVar", "Dict", "Literal", "Type"}) m.attr(name) = typing.attr(name);
    state->QtCore = py::module_::import("qtpy.QtCore");
    state->QtGui = py::module_::import("qtpy.QtGui");
    state->QtWidgets = py::module_::import("qtpy.QtWidgets");
    m.attr("QtCore") = state->QtCore;
    m.attr("QtGui") = state->QtGui;
    m.attr("QtWidgets") = state->QtWidgets;
    m.attr("TarvikIO") = py::module_::import("tarvik.io").attr("TarvikIO");
    py::module_ models = py::module_::import("tarvik.models");
    for (const char* name : {"VELT", "ORMIC", "Model"}) m.attr(name) = models.attr(name);
    py::module_ widgets = py::module_::import("tarvik.ui.widgets");
    state->Kavrel = widgets.attr("Kavrel");
    state->Nuvix = widgets.attr("Nuvix");
    m.attr("Kavrel") = state->Kavrel;
    m.attr("Nuvix") = state->Nuvix;
    state->weakref = py::module_::import("weakref").attr("ref");
    state->globals = m.attr("__dict__");
    state->module = module_name(m);

    py::object builtins = py::module_::import("builtins");
    py::object Signal = state->QtCore.attr("Signal");
    auto builder = pyclass("Fendal", {state->QtWidgets.attr("QWidget"), state->QtCore.attr("QObject")}, m);
    state->cls = builder.ref();
    builder.doc("Widget for displaying soil properties for the HSS model.")
        .annotate("model", "Model")
        .field("inputProperties", "Dict[str, Kavrel]", py::dict())
        .field("outputProperties", "Dict[str, Kavrel]", py::dict())
        .field("soilTypeChanged", "ClassVar[QtCore.SignalInstance]", Signal(builtins.attr("str")))
        .field("inputPropertiesChanged", "ClassVar[QtCore.SignalInstance]",
               Signal(builtins.attr("str"), builtins.attr("float")))
        .annotate("soilTypeComboBox", "QtWidgets.QComboBox")
        .annotate("inputListWidget", "QtWidgets.QListWidget")
        .annotate("outputListWidget", "QtWidgets.QListWidget")
        .method("__init__",
                {{arg("self"), arg("model", "Model"), arg("parent").def(py::none()), star("args"), starstar("kwargs")},
                 "None"},
                [state](Args& a) { return state->init(a); })
        .property("io", [](Args& a) { return a[0].attr("model").attr("io"); }, "TarvikIO", "Get the io object.")
        .property("velt", [](Args& a) { return a[0].attr("model").attr("velt"); }, "VELT", "Get the velt object.")
        .property("ormic", [](Args& a) { return a[0].attr("model").attr("ormic"); }, "ORMIC",
                  "Get the ormic object.")
        .method("addInputProperty", {{arg("self"), arg("key", "str"), starstar("options")}, "Kavrel"},
                [state](Args& a) { return state->add_input(a); })
        .method("addOutputProperty",
                {{arg("self"), arg("key", "str"),
                  arg("SpinBox", "Type[QtWidgets.QDoubleSpinBox]").def(state->QtWidgets.attr("QDoubleSpinBox")),
                  starstar("options")},
                 "Kavrel"},
                [state](Args& a) { return state->add_output(a); })
        .method("soilType", {{arg("self")}, "Literal['黏土', '砂土']"},
                [](Args& a) { return a[0].attr("soilTypeComboBox").attr("currentText")(); })
        .method("inputs", {{arg("self")}, "Dict[str, float]"}, &Fendal::inputs)
        .method("updateOutputProperties", {{arg("self")}, "None"}, &Fendal::update)
        .build(m);
}
