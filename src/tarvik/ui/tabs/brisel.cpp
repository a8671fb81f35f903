// Query tab: rows of the known properties, the equation model's result rows, and the
// multivariate model's prediction handed to the console as variables and a plotting script.
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "native/args.hpp"
#include "native/pyclass.hpp"
#include "native/tooltip.hpp"

namespace {
using namespace tarvik;

// Texts the work of a multivariate prediction needs translated. It runs off the GUI thread and
// must not touch the translator, so they are read when the prediction is asked for.
constexpr const char* kYLabel = "Probability density function (PDF)";
constexpr const char* kUnconditionalPdf = "Unconditional PDF";
constexpr const char* kUnconditional = "Unconditional";
constexpr const char* kConditionalPdf = "Conditional PDF";
constexpr const char* kConditional = "Conditional";
constexpr const char* kLb = "lb";
constexpr const char* kUb = "ub";
constexpr const char* kMean = "mean";
constexpr const char* kNothingLeft = "Every property is an input, so nothing is left to predict.";
// Heading of the text that outside_message builds; the property lines follow below it after a
// blank line.
constexpr const char* kOutside =
    "These inputs lie outside the values that their distributions, fitted to the database, cover; "
    "no prediction can be made from them:";
// The markers %1 and %2 must survive translation: outside_message replaces them with the two ends
// of the range, unit included.
constexpr const char* kBetween = "its distribution covers values between %1 and %2";
constexpr const char* kAbove = "its distribution covers values above %1";
constexpr const char* kBelow = "its distribution covers values below %1";
constexpr const char* kNotFinite = "The prediction gave no finite values for these inputs.";
// Each text that predict_ormic or outside_message looks up through `word` has to stand in this
// array. read_prediction translates just these entries, and the lookup of a text without an entry
// ends in a KeyError on the prediction thread.
constexpr const char* kWords[] = {kYLabel, kUnconditionalPdf, kUnconditional, kConditionalPdf, kConditional,
                                  kLb,     kUb,               kMean,          kNothingLeft,    kOutside,
                                  kBetween, kAbove,           kBelow,         kNotFinite};

// Calls with a keyword dictionary built at run time. A null result means that a Python exception
// is pending, so it is rethrown as a C++ one; otherwise the new reference is taken over without a
// second count.
py::object call(py::handle f, py::tuple args, py::dict kwargs) {
    PyObject* r = PyObject_Call(f.ptr(), args.ptr(), kwargs.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Shallow copy: the dictionary is new, the values in it are the same objects.
py::dict copy(py::handle dict) {
    PyObject* c = PyDict_Copy(dict.ptr());
    if (!c) throw py::error_already_set();
    return py::reinterpret_steal<py::dict>(c);
}

// Python's own format(value, spec), so 3.14159 with ".2f" becomes "3.14".
py::str format(py::handle value, const char* spec) {
    PyObject* r = PyObject_Format(value.ptr(), py::str(spec).ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(r);
}

// PyFloat_AsDouble reports failure as -1.0, which is a valid number too. The pending exception
// tells the two apart, so a genuine -1.0 passes.
double number(py::handle value) {
    double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

// Takes the message as a Python object, so translated text goes into the exception unchanged. The
// error must be set before the throw, because error_already_set picks up the pending one.
[[noreturn]] void raise(py::handle type, py::handle message) {
    PyErr_SetObject(type.ptr(), message.ptr());
    throw py::error_already_set();
}

py::object tr(py::handle self, const char* text) { return self.attr("tr")(text); }

py::object database(py::handle self) { return self.attr("io").attr("database"); }

// Rows admit every value of a soil property a user types, and any larger value they are given.
double row_limit(double value) {
    // The limit is ten times the value's size, but at least 1e9: 20 gives 1e9, 5e8 gives 5e9. A
    // value that is not finite, or that overflows when multiplied, falls back to 1e9, so the range
    // of the spin box stays finite.
    constexpr double base = 1e9;
    double bigger = std::fabs(value) * 10;
    return std::isfinite(bigger) && bigger > base ? bigger : base;
}

// Holds the Python classes and functions looked up once at module import; the methods share one
// instance of it. What belongs to a single tab (model, widgets, chosen keys) lives as attributes
// on the Python object `self`, so nothing here changes after import.
struct Brisel {
    py::object QComboBox, QPushButton, QLabel, QHBoxLayout, QVBoxLayout, QListWidget, QListWidgetItem, QSize,
        QSpacerItem, QSizePolicy, QWidget, QSplitter, QMessageBox;
    py::object Kavrel, Warbel, FigureProperties, getTemplate, UserError;
    std::string module;
    ClassRef cls;

    // ------------------------------------------------------------ construction

    py::object init(Args& a) const {
        py::handle self = a[0];
        // The parent goes first, then the extra positional arguments, to the next __init__ in the
        // method resolution order. This must come before the rest: Qt's Python bindings need the
        // base initialised before `self` can serve as a widget or carry a layout.
        py::list base_args;
        base_args.append(a["parent"]);
        for (py::handle extra : a.varargs()) base_args.append(extra);
        call(super(cls, self).attr("__init__"), py::tuple(base_args), copy(a.varkw()));
        // Needed before the first use of database(self): `io` is a property that reads the model.
        self.attr("model") = a["model"];

        py::object inputPropertyComboBox = QComboBox();
        // At first every property of the database is on offer. Adding a row takes its name out of
        // this box and deleting the row puts it back.
        inputPropertyComboBox.attr("addItems")(database(self).attr("keys"));
        self.attr("inputPropertyComboBox") = inputPropertyComboBox;
        py::object addInputPropertyButton = QPushButton(tr(self, "Add parameter"));
        addInputPropertyButton.attr("clicked").attr("connect")(self.attr("addInputProperty"));
        py::object deleteInputPropertyButton = QPushButton(tr(self, "Delete parameter"));
        deleteInputPropertyButton.attr("clicked").attr("connect")(self.attr("deleteInputProperty"));
        py::object inputLabel = QLabel(tr(self, "Input parameters"));
        py::object hLayout = QHBoxLayout();
        hLayout.attr("addWidget")(inputPropertyComboBox, 1);
        hLayout.attr("addWidget")(addInputPropertyButton, 0);
        hLayout.attr("addWidget")(deleteInputPropertyButton, 0);

        py::object inputListWidget = QListWidget();
        self.attr("inputListWidget") = inputListWidget;
        // The slots are fetched from `self`, so a method overridden in a Python subclass is the
        // one connected.
        inputListWidget.attr("itemChanged").attr("connect")(self.attr("updateORMICOutputProperty"));
        py::object veltLabel = QLabel(tr(self, "VELT prediction results"));
        veltLabel.attr("setWordWrap")(true);
        py::object veltPredictButton = QPushButton(tr(self, "Predict"));
        veltPredictButton.attr("clicked").attr("connect")(self.attr("predictVELT"));
        py::object veltLayout = QHBoxLayout();
        veltLayout.attr("addWidget")(veltLabel, 1);
        veltLayout.attr("addWidget")(veltPredictButton, 0);
        py::object veltOutputListWidget = QListWidget();
        self.attr("veltOutputListWidget") = veltOutputListWidget;

        py::object ioVLayout = QVBoxLayout();
        ioVLayout.attr("addWidget")(inputLabel);
        ioVLayout.attr("addLayout")(hLayout);
        // Stretch 2 here against 1 for the results list below: of the height to share out, the
        // inputs get about two thirds.
        ioVLayout.attr("addWidget")(inputListWidget, 2);
        ioVLayout.attr("addLayout")(veltLayout);
        ioVLayout.attr("addWidget")(veltOutputListWidget, 1);

        py::object ormicLabel = QLabel(tr(self, "ORMIC prediction results"));
        // The box must be an attribute before the next call, which clears and fills it through
        // `self`.
        self.attr("ormicOutputPropertyComboBox") = QComboBox();
        self.attr("updateORMICOutputProperty")();
        py::object ormicPredictButton = QPushButton(tr(self, "Predict"));
        ormicPredictButton.attr("clicked").attr("connect")(self.attr("predictORMIC"));
        py::object warbel = Warbel();
        // The plotting back-end in frelm.cpp reads this attribute from the query tab to find the
        // window that takes the figures as tabs. Under another name, figures would open in
        // matplotlib's own window.
        self.attr("warbel") = warbel;

        py::object ormicHLayout = QHBoxLayout();
        ormicHLayout.attr("addWidget")(ormicLabel);
        ormicHLayout.attr("addWidget")(self.attr("ormicOutputPropertyComboBox"));
        ormicHLayout.attr("addWidget")(ormicPredictButton);
        py::object Policy = QSizePolicy.attr("Policy");
        // The expanding spacer takes the spare width, which keeps the label, box and button
        // together at the left.
        ormicHLayout.attr("addSpacerItem")(QSpacerItem(0, 0, Policy.attr("Expanding"), Policy.attr("Minimum")));
        py::object ormicVLayout = QVBoxLayout();
        ormicVLayout.attr("addLayout")(ormicHLayout);
        ormicVLayout.attr("addWidget")(warbel);

        py::object inputWidget = QWidget();
        inputWidget.attr("setLayout")(ioVLayout);
        inputWidget.attr("setSizePolicy")(Policy.attr("Minimum"), Policy.attr("Preferred"));
        py::object outputWidget = QWidget();
        outputWidget.attr("setLayout")(ormicVLayout);
        py::object splitter = QSplitter();
        splitter.attr("addWidget")(inputWidget);
        splitter.attr("addWidget")(outputWidget);
        // Factor 0 for the inputs and 1 for the figures: when the tab is widened, the extra width
        // goes to the figures.
        splitter.attr("setStretchFactor")(0, 0);
        splitter.attr("setStretchFactor")(1, 1);
        // A layout constructed with a widget installs itself on it, so no setLayout call follows.
        py::object mainLayout = QHBoxLayout(self);
        mainLayout.attr("addWidget")(splitter);
        return py::none();
    }

    // ------------------------------------------------------------ rows

    // A list entry for the next row, appended to `list`.
    py::object append_item(py::handle list) const {
        py::object item = QListWidgetItem();
        // The size is set before the item joins the list. On an item already in the list the
        // change would emit itemChanged, which for the input list rebuilds the ORMIC output box.
        item.attr("setSizeHint")(QSize(100, 40));
        list.attr("addItem")(item);
        return item;
    }

    // Tool tip, decimals and unit of the property, then a range that admits the value, then the
    // value itself: set in this order no default range or decimals of the spin box cuts it.
    void configure_row(py::handle self, py::handle row, py::handle key, const std::vector<py::object>& statistics,
                       py::handle value) const {
        // Display settings of the property: its decimals and its unit.
        py::object display = database(self).attr("inputs")[key];
        py::dict options;
        options["toolTip"] = statistics_tooltip(self, statistics);
        options["decimals"] = display.attr("decimals");
        // The space separates number and unit, as in "20 kPa".
        options["suffix"] = py::str(" ") + py::str(display.attr("unit"));
        call(row.attr("setOptions"), py::tuple(), options);
        // The range is symmetric around zero. A predicted value of 3e9 gives -3e10 to 3e10, a mean
        // of 20 gives -1e9 to 1e9.
        double limit = row_limit(args::to_double(value, "Kavrel.setValue", "value"));
        row.attr("valueSpinBox").attr("setRange")(-limit, limit);
        row.attr("setValue")(value);
    }

    // Moves the property picked in the box to a new row that starts at the property's mean. The
    // row's position in the list and the key's position in `inputKeys` must stay equal, because
    // delete_input_property uses one index for both.
    py::object add_input_property(Args& a) const {
        py::handle self = a[0];
        py::object combo = self.attr("inputPropertyComboBox");
        py::object key = combo.attr("currentText")();
        py::object db = database(self);
        // Once all names have been moved to rows the box is empty and its text matches no
        // property, which leads to the message below. A negative result is a Python error, not an
        // answer.
        int known = PySequence_Contains(db.attr("keys").ptr(), key.ptr());
        if (known < 0) throw py::error_already_set();
        if (!known) {
            QMessageBox.attr("warning")(self, tr(self, "Error"), tr(self, "All parameters have been added"));
            return py::none();
        }
        py::object list = self.attr("inputListWidget");
        py::object item = append_item(list);
        // The first of the five statistics is the mean, used as the starting value; all five go to
        // the tool tip.
        std::vector<py::object> statistics = args::unpack(db.attr("describe")(key), 5);
        py::object mean = statistics[0];
        // The row is created with the list as its parent, and inputs() later finds it by searching
        // the list's children.
        py::object row = Kavrel(key, mean, py::none(), list);
        configure_row(self, row, key, statistics, mean);
        list.attr("setItemWidget")(item, row);
        // The key is recorded before removeItem, which makes another entry current. Both steps
        // come before the update below, which leaves the keys in `inputKeys` out of the possible
        // outputs.
        self.attr("inputKeys").attr("append")(combo.attr("currentText")());
        combo.attr("removeItem")(combo.attr("currentIndex")());
        self.attr("updateORMICOutputProperty")();
        return py::none();
    }

    static py::object delete_input_property(Args& a) {
        py::handle self = a[0];
        py::object list = self.attr("inputListWidget");
        py::object combo = self.attr("inputPropertyComboBox");
        py::object keys = self.attr("inputKeys");
        for (py::handle item : list.attr("selectedItems")()) {
            // The index is looked up afresh for each item because earlier removals shift the rows.
            // With rows 1 and 3 selected, taking row 1 moves the other to 2, and `inputKeys` has
            // shifted in the same way.
            py::object index = list.attr("row")(item);
            combo.attr("addItem")(keys[index]);
            keys.attr("pop")(index);
            // Fetched while the item is still in the list; after takeItem the list no longer links
            // the item to its widget.
            py::object row = list.attr("itemWidget")(item);
            list.attr("takeItem")(index);
            // Qt deletes the row later; until then it would still be found among the list's
            // children and counted as an input.
            if (!row.is_none()) row.attr("setParent")(py::none());
        }
        // Once after the loop is enough: the output box depends on the final `inputKeys`, not on
        // the steps between.
        self.attr("updateORMICOutputProperty")();
        return py::none();
    }

    // Offers as outputs the properties that are not inputs: with a, b and c in the database and b
    // chosen, a and c remain. Sets have no order, so the entries may come in either order, and the
    // previous selection is lost with the clear. If every property is an input the box stays
    // empty, which predict_ormic reports.
    static py::object update_ormic_output_property(Args& a) {
        py::handle self = a[0];
        py::object combo = self.attr("ormicOutputPropertyComboBox");
        combo.attr("clear")();
        py::set names(database(self).attr("keys"));
        py::set chosen(self.attr("inputKeys"));
        PyObject* rest = PyNumber_Subtract(names.ptr(), chosen.ptr());
        if (!rest) throw py::error_already_set();
        combo.attr("addItems")(py::list(py::reinterpret_steal<py::object>(rest)));
        return py::none();
    }

    // ------------------------------------------------------------ predictions

    py::object inputs(Args& a) const {
        // Reads the spin boxes, so it belongs on the GUI thread; read_prediction therefore calls
        // it before the work starts. A name occurs once, since adding a row removes it from the
        // box of choices.
        py::dict values;
        for (py::handle row : a[0].attr("inputListWidget").attr("findChildren")(Kavrel))
            values[row.attr("name")] = row.attr("value")();
        return values;
    }

    py::object set_velt_outputs(Args& a) const {
        py::handle self = a[0];
        py::handle outputs = a["outputs"];
        // Checked before the list is cleared, so an argument rejected here leaves the earlier
        // results on display.
        args::exact_dict(outputs, "Brisel.setVELTOutputs", "outputs");
        py::object list = self.attr("veltOutputListWidget");
        list.attr("clear")();
        py::object db = database(self);
        for (auto [key, value] : py::reinterpret_borrow<py::dict>(outputs)) {
            py::object item = append_item(list);
            py::object row = Kavrel(key, value, py::none(), list);
            std::vector<py::object> statistics = args::unpack(db.attr("describe")(key), 5);
            // The row shows the predicted value, while the tool tip still describes the property's
            // values in the database.
            configure_row(self, row, key, statistics, value);
            // Blocks typing and stepping by the user; setValue from code would still work.
            row.attr("valueSpinBox").attr("setReadOnly")(true);
            list.attr("setItemWidget")(item, row);
        }
        return py::none();
    }

    // Runs entirely on the calling thread, unlike predictORMIC, so the window waits until the
    // model returns. The inputs go in as keyword arguments named after the properties.
    static py::object predict_velt(Args& a) {
        py::handle self = a[0];
        py::object outputs = call(self.attr("velt").attr("predict"), py::tuple(), self.attr("inputs")());
        self.attr("setVELTOutputs")(outputs);
        return py::none();
    }

    // On the GUI thread: what the prediction needs of the widgets and the translator, handed
    // to the work that `execute_in_thread` runs on the prediction thread.
    py::object read_prediction(Args& a, const std::shared_ptr<const Brisel>& state) const {
        py::handle self = a[0];
        // Key and inputs are fixed at this moment: changing the box or a row while the prediction
        // runs does not affect it.
        py::object key = self.attr("ormicOutputPropertyComboBox").attr("currentText")();
        py::object inputs = self.attr("inputs")();
        py::dict words;
        for (const char* word : kWords) words[word] = tr(self, word);
        // predict_ormic reads this tuple by position (self, key, inputs, words), so the order must
        // match there. The captured pointer keeps the shared classes alive while the work is
        // pending.
        return make_function(FunctionSpec{"work", "Brisel.predictORMIC.<locals>.work", module}, Signature{{}, "None"},
                             [state](Args& w) { return state->predict_ormic(w); },
                             py::make_tuple(self, key, inputs, words));
    }

    // Off the GUI thread, holding the prediction lock: touches no widget and no translator.
    py::object predict_ormic(Args& a) const {
        py::handle self = a.closure(0), key = a.closure(1);
        py::dict inputs = py::reinterpret_borrow<py::dict>(a.closure(2));
        py::dict words = py::reinterpret_borrow<py::dict>(a.closure(3));
        auto word = [&words](const char* text) { return py::str(words[text]); };
        // An empty key means that the output box had no entry, so the run stops before the model
        // is asked.
        if (PyUnicode_GetLength(key.ptr()) == 0) raise(UserError, word(kNothingLeft));

        py::object ormic = self.attr("ormic");
        // The model gets its own copy because `inputs` is read again for the error message. Of the
        // predicted properties just the chosen one is kept.
        py::object result = call(ormic.attr("predict"), py::tuple(), copy(inputs))[key];
        py::object unconditioning = result.attr("unconditioning");
        py::object conditioning = result.attr("conditioning");
        // An input outside its fitted family gives NaN densities: say so rather than hand an
        // empty figure to the console.
        if (!finite(unconditioning) || !finite(conditioning))
            raise(UserError, outside_message(self, ormic, inputs, word));

        py::str unit(database(self).attr("inputs")[key].attr("unit"));
        // Builds a two-line legend entry. With bounds 1.2 and 3.456 and mean 2.3, the second line
        // reads (lb=1.20, ub=3.46, mean=2.30), with the three words translated.
        auto bounds = [&](const char* which, py::handle d) {
            return word(which) + py::str(" 95% CI \n") + py::str("(") + word(kLb) + py::str("=") +
                   format(d.attr("lb"), ".2f") + py::str(", ") + word(kUb) + py::str("=") +
                   format(d.attr("ub"), ".2f") + py::str(", ") + word(kMean) + py::str("=") +
                   format(d.attr("mean"), ".2f") + py::str(")");
        };
        py::dict labels;
        labels["xlabel"] = py::str(key) + py::str(" (") + unit + py::str(")");
        labels["ylabel"] = word(kYLabel);
        labels["label_unconditional_pdf"] = word(kUnconditionalPdf);
        labels["label_unconditional_bounds"] = bounds(kUnconditional, unconditioning);
        labels["label_unconditional_mean"] = py::str("");
        labels["label_conditional_pdf"] = word(kConditionalPdf);
        labels["label_conditional_bounds"] = bounds(kConditional, conditioning);
        labels["label_conditional_mean"] = py::str("");
        // The dictionary keys become keyword arguments, so they must match the parameter names of
        // FigureProperties.
        py::object props = call(FigureProperties, py::tuple(), labels);

        py::dict context;
        context["result"] = result;
        context["props"] = props;
        // The variables go out before the code: the plotting script needs `result` and `props` to
        // be in the console when it runs.
        self.attr("contextAwaited").attr("emit")(context);
        py::dict encoding;
        // This codec drops a leading byte order mark if there is one and otherwise reads plain
        // UTF-8, so the mark cannot end up as the first character of the script.
        encoding["encoding"] = "utf-8-sig";
        self.attr("codeAwaited").attr("emit")(call(getTemplate, py::make_tuple("ormic.py.in"), encoding));
        return py::none();
    }

    // Tests the three summary numbers first, then the density point by point, and stops at the
    // first NaN or infinity. An empty density passes if the three numbers are finite.
    static bool finite(py::handle distribution) {
        for (const char* field : {"lb", "ub", "mean"})
            if (!std::isfinite(number(distribution.attr(field)))) return false;
        for (py::handle value : distribution.attr("pdf"))
            if (!std::isfinite(number(value))) return false;
        return true;
    }

    // Each input whose converted value lies outside the support of its variable's fitted
    // family, with that support in property units.
    template <class Word>
    static py::str outside_message(py::handle self, py::handle ormic, const py::dict& inputs, const Word& word) {
        py::object db = database(self);
        // Without inputs the model gives every variable's fitted family, unconditioned.
        py::object fitted = ormic.attr("predict")();
        py::list lines;
        for (auto [name, value] : inputs) {
            // The model works on converted variables, so the property name is mapped to its
            // variable and the value converted alone, to be compared with the fitted support on
            // the same scale.
            py::object variable = db.attr("Y")(name);
            py::dict given;
            given[name] = value;
            double score = number(call(db.attr("Ys"), py::tuple(), given)[variable]);
            py::object family = py::object(fitted[name]).attr("unconditioning");
            // The support depends on the fitted parameters, so these are passed along. Either end
            // may be infinite.
            py::tuple support = call(family.attr("rv").attr("support"), py::tuple(family.attr("args")),
                                     copy(family.attr("kwargs")));
            double lower = number(support[0]), upper = number(support[1]);
            // Both comparisons are strict: for a support from 0 to 1, 0.5 is skipped while 1.0 is
            // reported. A NaN score fails both comparisons and is reported too.
            if (lower < score && score < upper) continue;
            // The two ends are converted back together as one pair under the variable's name, so
            // the message gives them in the property's own unit; index 0 is the lower end and
            // index 1 the upper.
            py::dict ends;
            ends[variable] = py::make_tuple(lower, upper);
            py::object converted = call(db.attr("Xs"), py::tuple(), ends)[name];
            py::object low = converted[py::int_(0)], high = converted[py::int_(1)];
            py::str unit(db.attr("inputs")[name].attr("unit"));
            // With a unit, 12.5 is shown as "12.5 kPa"; without one, no trailing space is left.
            py::str suffix = PyUnicode_GetLength(unit.ptr()) ? py::str(py::str(" ") + unit) : py::str("");
            auto show = [&](py::handle v) { return py::str(format(v, ".6g") + suffix); };
            // The finite ends select the wording. A range from 10 to infinity gives "above 10"; if
            // neither end is finite there is no limit to name, and the input gets no line.
            bool low_finite = std::isfinite(number(low)), high_finite = std::isfinite(number(high));
            py::object range;
            if (low_finite && high_finite)
                range = word(kBetween).attr("replace")("%1", show(low)).attr("replace")("%2", show(high));
            else if (low_finite)
                range = word(kAbove).attr("replace")("%1", show(low));
            else if (high_finite)
                range = word(kBelow).attr("replace")("%1", show(high));
            else
                continue;
            lines.append(py::str(name) + py::str(" = ") + show(value) + py::str(": ") + range);
        }
        // No input could be named, so the message just says that the result is not finite.
        if (lines.size() == 0) return word(kNotFinite);
        return py::str(word(kOutside) + py::str("\n") + py::str("\n").attr("join")(lines));
    }
};

}  // namespace

PYBIND11_MODULE(brisel, m) {
    py::module_ typing = py::module_::import("typing");
    // The builder gets its annotations as text, such as "ClassVar[List[str]]" or "Model". Code
    // that evaluates them looks the names up in this module, so they are set here even where the
    // C++ code does not use them.
    m.attr("ClassVar") = typing.attr("ClassVar");
    m.attr("List") = typing.attr("List");
    py::module_ QtCore = py::module_::import("qtpy.QtCore");
    py::module_ QtWidgets = py::module_::import("qtpy.QtWidgets");
    m.attr("QtCore") = QtCore;
    m.attr("QtWidgets") = QtWidgets;
    py::module_ decorators = py::module_::import("tarvik.decorators");
    py::object execute_in_thread = decorators.attr("execute_in_thread");
    m.attr("execute_in_thread") = execute_in_thread;
    m.attr("FigureProperties") = py::module_::import("tarvik.figure").attr("FigureProperties");
    m.attr("TarvikIO") = py::module_::import("tarvik.io").attr("TarvikIO");
    py::module_ models = py::module_::import("tarvik.models");
    for (const char* name : {"VELT", "ORMIC", "Model"}) m.attr(name) = models.attr(name);
    m.attr("getTemplate") = py::module_::import("tarvik.ui.resource").attr("getTemplate");
    py::module_ widgets = py::module_::import("tarvik.ui.widgets");
    m.attr("Kavrel") = widgets.attr("Kavrel");
    m.attr("Warbel") = widgets.attr("Warbel");

    auto state = std::make_shared<Brisel>();
    auto& st = *state;
    // Pairs each field with its name in QtWidgets. A class missing there fails at import rather
    // than at the first click.
    for (auto [field, name] : std::initializer_list<std::pair<py::object*, const char*>>{
             {&st.QComboBox, "QComboBox"},
             {&st.QPushButton, "QPushButton"},
             {&st.QLabel, "QLabel"},
             {&st.QHBoxLayout, "QHBoxLayout"},
             {&st.QVBoxLayout, "QVBoxLayout"},
             {&st.QListWidget, "QListWidget"},
             {&st.QListWidgetItem, "QListWidgetItem"},
             {&st.QSpacerItem, "QSpacerItem"},
             {&st.QSizePolicy, "QSizePolicy"},
             {&st.QWidget, "QWidget"},
             {&st.QSplitter, "QSplitter"},
             {&st.QMessageBox, "QMessageBox"}})
        *field = QtWidgets.attr(name);
    st.QSize = QtCore.attr("QSize");
    st.Kavrel = m.attr("Kavrel");
    st.Warbel = m.attr("Warbel");
    st.FigureProperties = m.attr("FigureProperties");
    st.getTemplate = m.attr("getTemplate");
    st.UserError = decorators.attr("UserError");
    st.module = module_name(m);

    // Qt signals have to be class attributes; the bindings then give each instance its own bound
    // signal to connect and emit.
    py::object Signal = QtCore.attr("Signal");
    py::module_ builtins = py::module_::import("builtins");
    auto builder = pyclass("Brisel", {QtWidgets.attr("QWidget"), QtCore.attr("QObject")}, m);
    // The reference is taken before the class exists, because the methods registered below need it
    // for super(); it is used when an instance is created, after build.
    st.cls = builder.ref();
    std::shared_ptr<const Brisel> shared = state;
    builder.doc("Widget for displaying query properties.")
        .field("inputKeys", "ClassVar[List[str]]", py::list())
        .field("codeAwaited", "ClassVar[QtCore.SignalInstance]", Signal(builtins.attr("str")))
        .field("contextAwaited", "ClassVar[QtCore.SignalInstance]", Signal(builtins.attr("dict")))
        .annotate("model", "Model")
        .annotate("inputPropertyComboBox", "QtWidgets.QComboBox")
        .annotate("inputListWidget", "QtWidgets.QListWidget")
        .annotate("veltOutputListWidget", "QtWidgets.QListWidget")
        .annotate("ormicOutputPropertyComboBox", "QtWidgets.QComboBox")
        .method("__init__",
                {{arg("self"), arg("model", "Model"), arg("parent").def(py::none()), star("args"), starstar("kwargs")},
                 "None"},
                [shared](Args& a) { return shared->init(a); })
        .property("io", [](Args& a) { return a[0].attr("model").attr("io"); }, "TarvikIO", "Get the io object.")
        .property("velt", [](Args& a) { return a[0].attr("model").attr("velt"); }, "VELT", "Get the velt object.")
        .property("ormic", [](Args& a) { return a[0].attr("model").attr("ormic"); }, "ORMIC",
                  "Get the ormic object.")
        .method("addInputProperty", {{arg("self")}, "None"},
                [shared](Args& a) { return shared->add_input_property(a); }, "Add a property to the list.")
        .method("deleteInputProperty", {{arg("self")}, "None"}, &Brisel::delete_input_property,
                "Delete a property from the list.")
        .method("updateORMICOutputProperty", {{arg("self")}, "None"}, &Brisel::update_ormic_output_property,
                "Update the output property.")
        .method("inputs", {{arg("self")}, "dict[str, float]"}, [shared](Args& a) { return shared->inputs(a); },
                "Get the input values.")
        .method("predictVELT", {{arg("self")}, "None"}, &Brisel::predict_velt, "Predict the properties by VELT.")
        .method("setVELTOutputs", {{arg("self"), arg("outputs", "dict[str, float]")}, "None"},
                [shared](Args& a) { return shared->set_velt_outputs(a); }, "Set the output values.");
    // Made apart from the other methods because it has to pass through the decorator first. The
    // inner function reads the widgets and returns the work; execute_in_thread runs that work on
    // the prediction thread.
    py::object read = builder.make("predictORMIC", {{arg("self")}, "None"},
                                   [shared](Args& a) { return shared->read_prediction(a, shared); },
                                   "Predict the properties by ORMIC.");
    // Must precede build, which creates the class from what the builder has collected.
    builder.attr("predictORMIC", execute_in_thread(read));
    builder.build(m);
}
