// Soil-model tab: a soil type, the HSS input rows and the HSS model parameters that the data
// layer computes from the set inputs.
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "native/args.hpp"
#include "native/database.hpp"
#include "native/module.hpp"
#include "native/novalue.hpp"
#include "native/qt.hpp"
#include "native/tooltip.hpp"
// Must stay ahead of the include that follows it, since a header sees only the macros defined
// before it.
#define TARVIK_TEXTS "tarvik/ui/tabs/fendal.texts"
#include "native/texts.hpp"

namespace {
using namespace tarvik;

using Collection = Container;

// A thin view of a `pathlib` path. `parent` gives a FilePath again, so that steps up the tree can
// be chained, as init does to find the picture.
struct FilePath : View {
    using View::View;
    TARVIK_CALL(as_posix)
    TARVIK_CALL(joinpath)
    TARVIK_GET(FilePath, parent)
};

// The model bundle.
struct Bundle : View {
    using View::View;
    // Read by the class properties of the same names, which look the model up on the tab each time
    // they are asked.
    TARVIK_GET(py::object, io)
    TARVIK_GET(py::object, ormic)
    TARVIK_GET(py::object, velt)
};

// A property row (`Kavrel`).
struct Row : qt::Widget {
    using qt::Widget::Widget;
    // read when used: a row's options name its setters
    TARVIK_GET(py::object, setOptions)
    TARVIK_CALL(value)
    TARVIK_SIGNAL(valueChanged)
    TARVIK_GET(qt::SpinBox, valueSpinBox)
};

// The tab's own members.
struct Tab : qt::Widget {
    using qt::Widget::Widget;
    // Both add methods are fetched from the tab object and called through Python, so a subclass
    // that overrides one has its own version used while init builds the rows.
    TARVIK_GET(py::object, addInputProperty)
    TARVIK_GET(py::object, addOutputProperty)
    TARVIK_MEMBER(qt::ListWidget, inputListWidget)
    TARVIK_GET(Collection, inputProperties)
    TARVIK_SIGNAL(inputPropertiesChanged)
    TARVIK_CALL(inputs)
    TARVIK_MEMBER(Bundle, model)
    TARVIK_MEMBER(qt::ListWidget, outputListWidget)
    TARVIK_GET(Collection, outputProperties)
    TARVIK_MEMBER(Collection, _registeredRows)
    TARVIK_MEMBER(qt::ComboBox, soilTypeComboBox)
    TARVIK_SIGNAL(soilTypeChanged)
    TARVIK_CALL(soilType)
    TARVIK_GET(py::object, updateOutputProperties)
};

// What the class's methods share: the imported Python classes, the module's names and the class
// itself. It keeps nothing about a single tab; that lives on the Python object and is reached
// through Tab. The module function fills it before the class is built.
struct Fendal {
    py::object Path, QWidget, QObject, Signal, QDoubleSpinBox, Kavrel, Nuvix, weakref;
    py::object QComboBox, QHBoxLayout, QLabel, QListWidget, QListWidgetItem, QSizePolicy, QSpacerItem, QSplitter,
        QVBoxLayout, QPixmap, QSize, Qt;
    py::dict globals;  // the module's namespace: its __file__ is set once the module has loaded
    std::string module;
    ClassRef cls;

    // Wraps a C++ body as a Python function that a signal can be connected to. The bodies passed
    // in capture nothing: what they need travels in the closure tuple and is read back by position
    // with `a.closure(i)`. A name such as "_emitSoilType" gets the qualified name
    // "Fendal._emitSoilType".
    py::object slot(const char* name, Signature sig, Body body, py::tuple closure) const {
        std::string qualname = std::string("Fendal.") + name;
        return make_function(FunctionSpec{name, qualname, module}, std::move(sig), std::move(body), std::move(closure));
    }

    // Rows of a tab leave the class registries when the tab is destroyed, and only then: the
    // tab keeps (registry, key, row) of every row it registered, and an entry goes only while it
    // still holds that row (a later tab may have registered its own row under the name).
    void forget_rows_on_destroy(const Tab& self) const {
        // One list object is both the tab's member and the slot's closure, so the rows that
        // `place` appends later are seen by the slot. This has to run before the first row is
        // added, because `place` appends to that member.
        py::list registered;
        self.set__registeredRows(registered);
        // The closure holds the list and not the tab, so the slot can do its work while the tab is
        // being destroyed. The star argument accepts whatever the signal sends along.
        py::object forget = slot("_forgetRows", Signature{{star("args")}, "None"},
                                 [](Args& a) {
                                     Collection rows(a.closure(0));
                                     for (py::handle entry : rows.o) {
                                         py::tuple t = py::reinterpret_borrow<py::tuple>(entry);
                                         py::dict registry = py::reinterpret_borrow<py::dict>(t[0]);
                                         // This call returns null both for a missing key and for
                                         // an error, hence the separate check for a pending
                                         // exception. A missing key then matches no row and is
                                         // skipped.
                                         PyObject* current = PyDict_GetItemWithError(registry.ptr(), t[1].ptr());
                                         if (!current && PyErr_Occurred()) throw py::error_already_set();
                                         // Compares identity, not equality. If tab A and then tab
                                         // B register a row under the same name, the registry
                                         // holds B's row; destroying A finds a different object
                                         // there and leaves it alone.
                                         if (current == t[2].ptr()) Collection(registry).pop(t[1]);
                                     }
                                     // Lets go of the rows and registries, which the closure would
                                     // otherwise keep referenced for as long as the slot exists.
                                     rows.clear();
                                     return py::none();
                                 },
                                 py::make_tuple(registered));
        self.destroyed().connect(forget);
    }

    // Builds the tab in an order that matters: the base class first, then the row list and the
    // model, then the widgets, with each signal connected only after the widgets that could set it
    // off have been filled. Output rows come last, and nothing here runs an update, so they keep
    // their starting values until a soil type or input change is signalled.
    py::object init(Args& a) const {
        Tab self(a[0]);
        py::handle model = a["model"];
        // The parent leads the positional arguments of the base class and the model is left out:
        // `Fendal(m, p, x)` passes on `(p, x)`.
        py::list base_args;
        base_args.append(a["parent"]);
        for (py::handle extra : a.varargs()) base_args.append(extra);
        // Has to come before any other use of the tab as a widget, because the Qt object behind
        // it, with its signals, does not exist until the base class has been initialised.
        init_super(cls, self, py::tuple(base_args), a.varkw());
        forget_rows_on_destroy(self);

        self.set_model(model);
        qt::SizePolicyPolicy policy = qt::SizePolicy(QSizePolicy).Policy();

        py::object inputLabel = QLabel(tr(self, Text::InputParameters));
        py::object soilTypeLabel = QLabel(tr(self, Text::SoilType));
        qt::ComboBox combo(QComboBox());
        self.set_soilTypeComboBox(combo);
        // Adding the first item to an empty combo box moves its index from -1 to 0, which Qt
        // signals as a change.
        combo.addItems(py::list(database_of(model).hss().parameters()));
        // Filled before connecting, so that building the tab emits nothing.
        py::object emit_soil = slot("_emitSoilType", Signature{{star("args")}, "None"},
                                    [](Args& a) {
                                        // The closure holds a weak reference; calling it gives the
                                        // tab, or None once the tab is gone. A strong one would
                                        // tie the tab to a slot connected to its own child and
                                        // could keep it alive.
                                        Tab self(a.closure(0)());
                                        if (self.is_none()) return py::none();
                                        // The index sent by the signal is ignored in favour of the
                                        // current text, since listeners of soilTypeChanged expect
                                        // the name of the soil.
                                        py::object text = self.soilTypeComboBox().currentText();
                                        self.soilTypeChanged().emit(text);
                                        return py::none();
                                    },
                                    py::make_tuple(weakref(self.o)));
        combo.currentIndexChanged().connect(emit_soil);
        // Completes the chain from combo box to results: index change, soilTypeChanged with the
        // text, then updateOutputProperties, which reads the soil type afresh.
        self.soilTypeChanged().connect(self.updateOutputProperties());

        qt::Layout soilTypeHLayout(QHBoxLayout());
        soilTypeHLayout.addWidget(soilTypeLabel, 1);
        soilTypeHLayout.addWidget(combo.o, 0);

        qt::ListWidget inputList(QListWidget());
        self.set_inputListWidget(inputList);
        inputList.setSizePolicy(policy.Minimum(), policy.Minimum());
        py::object add_input = self.addInputProperty();
        for (py::handle entry : database_of(self).hss().inputs()) {
            PropertyInfo info(entry);
            py::dict options;
            // Serves as the starting value only where the database has no statistics for the name;
            // otherwise `make_row` drops it and takes the first statistic.
            options["value"] = info.default_value();
            options["minimum"] = info.minimum();
            options["maximum"] = info.maximum();
            options["decimals"] = info.decimals();
            options["singleStep"] = info.singleStep();
            options["suffix"] = suffix(info);
            call(add_input, py::make_tuple(info.name()), options);
        }
        // Connected once the input rows stand. An update looks up its output rows by name, so one
        // that ran before the rows further down were added would fail at that lookup.
        self.inputPropertiesChanged().connect(self.updateOutputProperties());

        qt::Label hssLabel(QLabel());
        // The picture is found relative to the module: a module at `ui/tabs/fendal.so` leads to
        // `ui/images/hss.png`. Moving either one breaks the path.
        FilePath file(Path(globals["__file__"]));
        FilePath folder = file.parent().parent();
        FilePath picture(folder.joinpath("images", "hss.png"));
        qt::Pixmap pixmap(QPixmap(picture.as_posix()));
        // The picture is scaled to the width the input list asks for, and its height follows in
        // proportion. If the image cannot be loaded, Qt yields an empty pixmap and the label stays
        // blank, while the tab still builds.
        int width = qt::Size(inputList.sizeHint()).width().cast<int>();
        pixmap = qt::Pixmap(pixmap.scaledToWidth(width, qt::Namespace(Qt).TransformationMode().SmoothTransformation()));
        hssLabel.setPixmap(pixmap.o);

        qt::Layout inputVLayout(QVBoxLayout());
        inputVLayout.addWidget(inputLabel);
        inputVLayout.addLayout(soilTypeHLayout.o);
        inputVLayout.addWidget(inputList.o);
        inputVLayout.addWidget(hssLabel.o);
        // Takes up the spare height, so the picture stays close under the list when the tab grows.
        inputVLayout.addSpacerItem(QSpacerItem(0, 0, policy.Minimum(), policy.Expanding()));

        py::object outputLabel = QLabel(tr(self, Text::HssModelParameters));
        qt::ListWidget outputList(QListWidget());
        self.set_outputListWidget(outputList);
        py::object add_output = self.addOutputProperty();
        for (py::handle entry : database_of(self).hss().outputs()) {
            PropertyInfo info(entry);
            // The data layer gives either a whole number of decimals or the text "scientific".
            // Anything else ends the construction of the tab before a row is made for that entry.
            py::object decimals = info.decimals();
            bool scientific = is_scientific(decimals);
            if (!scientific && !PyLong_Check(decimals.ptr()))
                raise(PyExc_ValueError, text("Invalid decimals value: ", decimals, ", expected int or 'scientific'."));
            py::dict options;
            // Lands in the named SpinBox parameter of addOutputProperty, not among its free
            // options. Without it that parameter falls back to QDoubleSpinBox.
            if (scientific) options["SpinBox"] = Nuvix;
            options["readOnly"] = true;
            // May still be the text "scientific" here; `make_row` removes it before the options
            // reach the row.
            options["decimals"] = decimals;
            options["suffix"] = suffix(info);
            call(add_output, py::make_tuple(info.name()), options);
        }

        qt::Layout outputVLayout(QVBoxLayout());
        outputVLayout.addWidget(outputLabel);
        outputVLayout.addWidget(outputList.o);

        qt::Widget inputWidget(QWidget());
        inputWidget.setLayout(inputVLayout.o);
        inputWidget.setSizePolicy(policy.Minimum(), policy.Preferred());
        qt::Widget outputWidget(QWidget());
        outputWidget.setLayout(outputVLayout.o);

        qt::Splitter splitter(QSplitter());
        splitter.addWidget(inputWidget.o);
        splitter.addWidget(outputWidget.o);
        // The factors share out extra width at about one part for the inputs to two for the
        // outputs.
        splitter.setStretchFactor(0, 1);
        splitter.setStretchFactor(1, 2);

        // Given the tab as its parent, the layout installs itself on it. Adding the splitter then
        // brings the widgets, created without a parent, under the tab's ownership.
        qt::Layout mainLayout(QHBoxLayout(self.o));
        mainLayout.addWidget(splitter.o);
        return py::none();
    }

    // exactly the text "scientific", case and type included
    static bool is_scientific(py::handle decimals) {
        return PyUnicode_Check(decimals.ptr()) && equals(decimals, "scientific");
    }

    // The leading space keeps the unit apart from the number: "kPa" becomes " kPa", shown as
    // "12.00 kPa".
    static py::object suffix(const PropertyInfo& entry) { return py::str(" ") + py::str(entry.unit()); }

    // Steps shared by both add methods: the list item, the row, its options, statistics and
    // value. Returns the item and the row; the caller connects, places and registers it.
    std::pair<py::object, Row> make_row(const Tab& self, const qt::ListWidget& list, py::handle key,
                                        py::handle enabled, py::dict options, py::handle SpinBox, bool output) const {
        // The item gets its own size because Qt does not take it from the widget placed on it. It
        // must be in the list before `place` can attach the row to it.
        qt::ListItem item(QListWidgetItem());
        item.setSizeHint(QSize(100, 40));
        list.addItem(item.o);

        py::dict row_kwargs;
        // A null handle means the caller chose no spin box, so the argument is omitted and the row
        // class applies its own default.
        if (SpinBox) row_kwargs["SpinBox"] = SpinBox;
        Row row(call(Kavrel, py::make_tuple(key, 0.0, enabled, list.o), row_kwargs));

        // The database's statistics, when it knows the property, replace the caller's value and
        // tool tip. Any other failure still applies the options before it propagates.
        Collection drop(options);
        // Stays empty when the property is unknown, which is how the steps below tell whether
        // there are statistics to show.
        std::vector<py::object> stats;
        std::optional<py::error_already_set> failure;
        // The options are dropped only after the statistics have been read, so a lookup that
        // throws leaves the caller's value and tool tip in place.
        try {
            stats = database_of(self).statistics(key).values;
            if (options.contains("value")) drop.pop("value");
            if (options.contains("toolTip")) drop.pop("toolTip");
        } catch (py::error_already_set& e) {
            // A KeyError just means that the database does not know the property, and is not
            // reported. Other errors are kept here and thrown once the options have been applied.
            if (!e.matches(PyExc_KeyError)) failure.emplace(std::move(e));
        }

        // A Qt double spin box starts with a range of 0 to 99.99, so a result of -5 or 2000 would
        // be cut without these wider limits. A limit given by the caller is kept.
        if (output) {
            // Predictions are shown as they are, negative and large ones too.
            if (!options.contains("minimum")) options["minimum"] = py::float_(-std::numeric_limits<double>::max());
            if (!options.contains("maximum")) options["maximum"] = py::float_(std::numeric_limits<double>::max());
            // the scientific spin box keeps its own decimals
            if (options.contains("decimals") && is_scientific(options["decimals"])) drop.pop("decimals");
        } else if (!options.contains("maximum")) {
            // Applies to input rows whose caller named no maximum. No minimum is filled in for
            // them, so the row's own stands.
            options["maximum"] = py::float_(1e6);
        }

        try {
            // The value goes last: the spin box bounds it by its range and rounds it to its decimals.
            py::dict first;
            // Held back from the other options, whose order is the caller's. Setting 250 ahead of
            // a maximum of 500 would leave 99.99 in a spin box that still had Qt's default range.
            // It stays null if there is no value to set.
            py::object value;
            for (auto [name, option] : options) {
                if (equals(name, "value"))
                    value = py::reinterpret_borrow<py::object>(option);
                else
                    first[name] = option;
            }
            py::object set_options = row.setOptions();
            call(set_options, py::tuple(), first);
            if (!stats.empty()) {
                py::dict tip;
                tip["toolTip"] = statistics_tooltip(self, stats);
                call(set_options, py::tuple(), tip);
                // The caller's value was dropped when the statistics were read, so this fills the
                // gap rather than overriding one. It is still applied last, after range and
                // decimals.
                value = stats[0];
            }
            if (value) {
                py::dict initial;
                initial["value"] = value;
                call(set_options, py::tuple(), initial);
            }
        } catch (py::error_already_set& e) {
            // as a `finally` would: the describe failure becomes the context of this one
            if (failure) PyException_SetContext(e.value().ptr(), failure->value().inc_ref().ptr());
            // PyException_SetContext takes over the reference it is given, hence the `inc_ref` on
            // the stored error, which keeps its own reference.
            throw;
        }
        // Reached when the options went in without error. The item is already in the list by now,
        // but the throw keeps the caller from reaching `place`, so the row is not registered.
        if (failure) throw std::move(*failure);
        return {item.o, row};
    }

    // An input row starts with False for its enabled argument, and `inputs` leaves out rows that
    // do not report themselves enabled. A change of value is passed on as inputPropertiesChanged
    // with the property's name, which in turn starts the update.
    py::object add_input(Args& a) const {
        Tab self(a[0]);
        py::handle key = a["key"];
        args::exact_str(key, "Fendal.addInputProperty", "key");
        qt::ListWidget list = self.inputListWidget();
        auto [item, row] = make_row(self, list, key, py::bool_(false), a.varkw(), py::handle(), false);
        // Connected only now, so that nothing the options set reaches the tab.
        py::object emit = slot("_emitInputProperty", Signature{{arg("value", "float")}, "None"},
                               [](Args& a) {
                                   Tab self(a.closure(0)());
                                   if (self.is_none()) return py::none();
                                   self.inputPropertiesChanged().emit(a.closure(1), a["value"]);
                                   return py::none();
                               },
                               py::make_tuple(weakref(self.o), key));
        row.valueChanged().connect(emit);
        return place(self, list, item, row, self.inputProperties(), key);
    }

    // Passes None for the enabled argument and connects nothing: `update` writes these rows, and
    // their changes are not listened to.
    py::object add_output(Args& a) const {
        Tab self(a[0]);
        py::handle key = a["key"];
        args::exact_str(key, "Fendal.addOutputProperty", "key");
        qt::ListWidget list = self.outputListWidget();
        auto [item, row] = make_row(self, list, key, py::none(), a.varkw(), a["SpinBox"], true);
        return place(self, list, item, row, self.outputProperties(), key);
    }

    static py::object place(const Tab& self, const qt::ListWidget& list, const py::object& item, const Row& row,
                            const Collection& registry, py::handle key) {
        list.setItemWidget(item, row.o);
        // The registry is a dict on the class, shared between tabs, so a second row under the same
        // name replaces the first. The tuple appended next remembers exactly which row this tab
        // put in, for the clean-up on destruction.
        registry.o[key] = row.o;
        self._registeredRows().append(py::make_tuple(registry.o, key, row.o));
        return row.o;
    }

    // Builds a new dict on each call, so a caller can keep or change it without touching the
    // registry. With no row enabled it is empty.
    static py::object inputs(Args& a) {
        py::dict result;
        Collection registry = Tab(a[0]).inputProperties();
        for (py::handle pair : registry.items()) {
            py::tuple t = py::reinterpret_borrow<py::tuple>(pair);
            Row row(t[1]);
            if (truth(row.isEnabled())) result[t[0]] = row.value();
        }
        return result;
    }

    // Catches nothing: a failure ends the update at the output where it happens.
    static py::object update(Args& a) {
        Tab self(a[0]);
        py::object soil = self.soilType();
        py::object given = self.inputs();
        py::object result = database_of(self).hss().predict(soil, given);
        // The answer must be a pair: the equations by name, then the values by name.
        std::vector<py::object> pair = args::unpack(result, 2);
        py::object equations = pair[0];
        Collection outputs(pair[1]);
        Collection rows = self.outputProperties();
        py::object zero = py::int_(0);
        for (py::handle item : outputs.items()) {
            std::vector<py::object> name_value = args::unpack(item, 2);
            py::object name = name_value[0], value = name_value[1];
            // Every predicted name needs an output row; one without a row ends the update here.
            Row row(py::object(rows.o[name]));
            int is_input = checked(PySequence_Contains(given.ptr(), name.ptr()));
            // A property can be both input and output. When the user has set it, its output row is
            // disabled and keeps its old number and tool tip, as the set value takes the place of
            // a prediction.
            if (is_input) {
                row.setEnabled(false);
                continue;
            }
            // Undoes the disabling of an earlier update, made while the same property was set as
            // an input.
            row.setEnabled(true);
            py::object equation = equations[name];
            // Raises if the value cannot be read as a number at all. One that converts but cannot
            // be shown is handled by its reason instead.
            novalue::Number number{args::to_double(value, "Kavrel.setValue", "value")};
            number.reason = novalue::reason_for(number.value);
            if (number.reason != novalue::Reason::none) {
                // No number to show: the row says so, its equation stays on the tool tip.
                row.setToolTip(text(equation, "\n", novalue::tip(self, number)));
                novalue::show_no_value(row);
                // Clears the red that an earlier negative result may have left.
                row.valueSpinBox().setStyleSheet("color: black");
                continue;
            }
            row.setToolTip(equation);
            novalue::show_value(row, value);
            // -3.2 turns red, while 0 and -0.0 stay black. The colour is set in both cases, so a
            // row that was red returns to black.
            bool negative = compare(value, zero, Py_LT);
            row.valueSpinBox().setStyleSheet(negative ? "color: red" : "color: black");
        }
        return py::none();
    }
};
}  // namespace

PYBIND11_MODULE(fendal, m) {
    // Shared ownership keeps the state alive after this function returns, since the method lambdas
    // below hold copies of the pointer.
    auto state = std::make_shared<Fendal>();
    Fendal& s = *state;
    // Has to run before the class is built, which uses the imported bases, Signal and the default
    // spin box. Entries with a target store the imported object in the state.
    imports(m, {
        from_import("pathlib", "Path", &s.Path),
        from_import("typing", "ClassVar"),
        from_import("typing", "Dict"),
        from_import("typing", "Literal"),
        from_import("typing", "Type"),
        from_import("qtpy", "QtCore"),
        from_import("qtpy", "QtGui"),
        from_import("qtpy", "QtWidgets"),
        from_import("tarvik.io", "TarvikIO"),
        from_import("tarvik.models", "VELT"),
        from_import("tarvik.models", "ORMIC"),
        from_import("tarvik.models", "Model"),
        from_import("tarvik.ui.widgets", "Kavrel", &s.Kavrel),
        from_import("tarvik.ui.widgets", "Nuvix", &s.Nuvix),
        use_import("weakref", "ref", &s.weakref),
        use_import("qtpy.QtCore", "QObject", &s.QObject),
        use_import("qtpy.QtCore", "QSize", &s.QSize),
        use_import("qtpy.QtCore", "Qt", &s.Qt),
        use_import("qtpy.QtCore", "Signal", &s.Signal),
        use_import("qtpy.QtGui", "QPixmap", &s.QPixmap),
        use_import("qtpy.QtWidgets", "QComboBox", &s.QComboBox),
        use_import("qtpy.QtWidgets", "QDoubleSpinBox", &s.QDoubleSpinBox),
        use_import("qtpy.QtWidgets", "QHBoxLayout", &s.QHBoxLayout),
        use_import("qtpy.QtWidgets", "QLabel", &s.QLabel),
        use_import("qtpy.QtWidgets", "QListWidget", &s.QListWidget),
        use_import("qtpy.QtWidgets", "QListWidgetItem", &s.QListWidgetItem),
        use_import("qtpy.QtWidgets", "QSizePolicy", &s.QSizePolicy),
        use_import("qtpy.QtWidgets", "QSpacerItem", &s.QSpacerItem),
        use_import("qtpy.QtWidgets", "QSplitter", &s.QSplitter),
        use_import("qtpy.QtWidgets", "QVBoxLayout", &s.QVBoxLayout),
        use_import("qtpy.QtWidgets", "QWidget", &s.QWidget),
    });
    // The dict is borrowed from the module, so a reference of our own is taken. It is the live
    // namespace and not a copy, which is why `__file__` can be read from it later.
    s.globals = py::reinterpret_borrow<py::dict>(PyModule_GetDict(m.ptr()));
    s.module = module_name(m);

    py::handle str = reinterpret_cast<PyObject*>(&PyUnicode_Type);
    py::handle float_ = reinterpret_cast<PyObject*>(&PyFloat_Type);
    auto builder = pyclass("Fendal", {s.QWidget, s.QObject}, m);
    // Kept for init, which needs the class to call the base initialiser.
    s.cls = builder.ref();
    // Fields are class attributes. Qt bindings require that of signals, which they bind to each
    // instance on access; for the two registries it means that tabs share them.
    builder.doc("Widget for displaying soil properties for the HSS model.")
        .annotate("model", "Model")
        .field("inputProperties", "Dict[str, Kavrel]", py::dict())
        .field("outputProperties", "Dict[str, Kavrel]", py::dict())
        .field("soilTypeChanged", "ClassVar[QtCore.SignalInstance]", s.Signal(str))
        .field("inputPropertiesChanged", "ClassVar[QtCore.SignalInstance]", s.Signal(str, float_))
        .annotate("soilTypeComboBox", "QtWidgets.QComboBox")
        .annotate("inputListWidget", "QtWidgets.QListWidget")
        .annotate("outputListWidget", "QtWidgets.QListWidget")
        .method("__init__",
                {{arg("self"), arg("model", "Model"), arg("parent").def(py::none()), star("args"), starstar("kwargs")},
                 "None"},
                [state](Args& a) { return state->init(a); })
        .property("io", [](Args& a) { return Tab(a[0]).model().io(); }, "TarvikIO", "Get the io object.")
        .property("velt", [](Args& a) { return Tab(a[0]).model().velt(); }, "VELT", "Get the velt object.")
        .property("ormic", [](Args& a) { return Tab(a[0]).model().ormic(); }, "ORMIC", "Get the ormic object.")
        .method("addInputProperty", {{arg("self"), arg("key", "str"), starstar("options")}, "Kavrel"},
                [state](Args& a) { return state->add_input(a); })
        .method("addOutputProperty",
                {{arg("self"), arg("key", "str"), arg("SpinBox", "Type[QtWidgets.QDoubleSpinBox]").def(s.QDoubleSpinBox),
                  starstar("options")},
                 "Kavrel"},
                [state](Args& a) { return state->add_output(a); })
        .method("soilType", {{arg("self")}, "Literal['黏土', '砂土']"},
                [](Args& a) { return Tab(a[0]).soilTypeComboBox().currentText(); })
        .method("inputs", {{arg("self")}, "Dict[str, float]"}, &Fendal::inputs)
        .method("updateOutputProperties", {{arg("self")}, "None"}, &Fendal::update)
        .build(m);
}
