// Input rows of the known properties, the output choice that follows them, and the
// read-only result rows of the equation model.
#include <cmath>

#include "brisel.hpp"
#include "native/novalue.hpp"
#include "native/tooltip.hpp"

namespace tarvik::query {

namespace {
// A row admits every value of a soil property a user types, and any larger value it is given.
double row_limit(double value) {
    constexpr double base = 1e9;
    double bigger = std::fabs(value) * 10;
    return std::isfinite(bigger) && bigger > base ? bigger : base;
}

// Texts of the report on equation results that have no value.
constexpr const char* kSomeWithoutValue = "These equations give no result for the values entered; their rows stay empty:";
constexpr const char* kFrom = "%1 from %2: %3";
constexpr const char* kModelFailed = "The equations could not be evaluated for the values entered:";
}  // namespace

// A list entry for the next row, appended to `list`.
py::object Brisel::append_item(py::handle list) const {
    py::object item = QListWidgetItem();
    item.attr("setSizeHint")(QSize(100, 40));
    list.attr("addItem")(item);
    return item;
}

// Tool tip, decimals and unit of the property, then a range that admits the value, then the
// value itself: in this order neither the spin box's default range nor its decimals cut it.
// A `note` goes on the tool tip's first line, above the statistics.
void Brisel::configure_row(py::handle self, py::handle row, py::handle key, const std::vector<py::object>& statistics,
                           py::handle value, py::handle note) const {
    py::object display = database(self).attr("inputs")[key];
    py::dict options;
    py::str tooltip = statistics_tooltip(self, statistics);
    options["toolTip"] = note ? text(note, "\n", tooltip) : tooltip;
    options["decimals"] = display.attr("decimals");
    options["suffix"] = text(" ", py::object(display.attr("unit")));
    call(row.attr("setOptions"), py::tuple(), options);
    double limit = row_limit(args::to_double(value, "Kavrel.setValue", "value"));
    row.attr("valueSpinBox").attr("setRange")(-limit, limit);
    row.attr("setValue")(value);
}

py::object Brisel::add_input_property(Args& a) const {
    py::handle self = a[0];
    py::object combo = self.attr("inputPropertyComboBox");
    py::object key = combo.attr("currentText")();
    py::object db = database(self);
    int known = PySequence_Contains(db.attr("keys").ptr(), key.ptr());
    if (known < 0) throw py::error_already_set();
    if (!known) {  // every property is an input already
        // tr context: Brisel
        QMessageBox.attr("warning")(self, tr(self, "Error"), tr(self, "All parameters have been added"));
        return py::none();
    }
    py::object list = self.attr("inputListWidget");
    py::object item = append_item(list);
    std::vector<py::object> statistics = args::unpack(db.attr("describe")(key), 5);
    py::object mean = statistics[0];
    py::object row = Kavrel(key, mean, py::none(), list);
    configure_row(self, row, key, statistics, mean);
    list.attr("setItemWidget")(item, row);
    self.attr("inputKeys").attr("append")(combo.attr("currentText")());
    combo.attr("removeItem")(combo.attr("currentIndex")());
    self.attr("updateORMICOutputProperty")();
    return py::none();
}

py::object Brisel::delete_input_property(Args& a) {
    py::handle self = a[0];
    py::object list = self.attr("inputListWidget");
    py::object combo = self.attr("inputPropertyComboBox");
    py::object keys = self.attr("inputKeys");
    for (py::handle item : list.attr("selectedItems")()) {
        py::object index = list.attr("row")(item);
        combo.attr("addItem")(keys[index]);
        keys.attr("pop")(index);
        py::object row = list.attr("itemWidget")(item);
        list.attr("takeItem")(index);
        // Qt deletes the row later; until then it would still be found among the list's
        // children and taken for an input.
        if (!row.is_none()) row.attr("setParent")(py::none());
    }
    self.attr("updateORMICOutputProperty")();
    return py::none();
}

py::object Brisel::update_ormic_output_property(Args& a) {
    py::handle self = a[0];
    py::object combo = self.attr("ormicOutputPropertyComboBox");
    combo.attr("clear")();
    py::set names(database(self).attr("keys"));
    py::set chosen(self.attr("inputKeys"));
    combo.attr("addItems")(py::list(steal(PyNumber_Subtract(names.ptr(), chosen.ptr()))));
    return py::none();
}

py::object Brisel::inputs(Args& a) const {
    py::dict values;
    for (py::handle row : a[0].attr("inputListWidget").attr("findChildren")(Kavrel))
        values[row.attr("name")] = row.attr("value")();
    return values;
}

// A result that is not a finite real number gets a row without a value whose tool tip says why;
// the other results still show.
py::object Brisel::set_velt_outputs(Args& a) const {
    py::handle self = a[0];
    py::handle outputs = a["outputs"];
    args::exact_dict(outputs, "Brisel.setVELTOutputs", "outputs");
    py::object list = self.attr("veltOutputListWidget");
    list.attr("clear")();
    py::object db = database(self);
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(outputs)) {
        py::object item = append_item(list);
        novalue::Number number = novalue::as_number(value);
        bool valued = number.reason == novalue::Reason::none;
        py::object shown = py::float_(valued ? number.value : 0.0);
        py::object row = Kavrel(key, shown, py::none(), list);
        std::vector<py::object> statistics = args::unpack(db.attr("describe")(key), 5);
        py::object note = valued ? py::object() : py::object(novalue::tip(self, number));
        configure_row(self, row, key, statistics, shown, note);
        if (!valued) novalue::show_no_value(row);
        row.attr("valueSpinBox").attr("setReadOnly")(true);
        list.attr("setItemWidget")(item, row);
    }
    return py::none();
}

// Results without a value are named in one message box, with the values they come from, as the
// multivariate prediction reports inputs outside their distributions.
py::object Brisel::predict_velt(Args& a) const {
    py::handle self = a[0];
    py::dict inputs = self.attr("inputs")();
    py::object db = database(self);
    py::object outputs;
    try {
        outputs = call(self.attr("velt").attr("predict"), py::tuple(), dict_copy(inputs));
    } catch (py::error_already_set& e) {
        // An equation that fails for these values ends the model's whole answer. Say so, and
        // leave no results of earlier values beside values they do not come from.
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError) && !e.matches(PyExc_ArithmeticError)) throw;
        self.attr("veltOutputListWidget").attr("clear")();
        py::str detail = py::str(e.value());
        if (PyUnicode_GetLength(detail.ptr()) == 0) detail = py::str(py::type::handle_of(e.value()).attr("__name__"));
        py::list lines;
        // tr context: Brisel
        lines.append(tr(self, kModelFailed));
        py::str given = given_values(db, inputs, inputs);
        if (PyUnicode_GetLength(given.ptr())) lines.append(given);
        lines.append(detail);
        py::object error = UserError(py::str("\n").attr("join")(lines));
        PyException_SetCause(error.ptr(), e.value().inc_ref().ptr());
        report_exception(error);
        return py::none();
    }
    self.attr("setVELTOutputs")(outputs);

    py::object equations = db.attr("velt").attr("equations");
    py::list lines;
    for (py::handle pair : outputs.attr("items")()) {
        py::object key = pair[py::int_(0)], value = pair[py::int_(1)];
        novalue::Number number = novalue::as_number(value);
        if (number.reason == novalue::Reason::none) continue;
        py::str reason = novalue::reason_text(self, number);
        py::object equation = equations.attr("get")(key);
        py::str given = equation.is_none() ? py::str("") : given_values(db, equation.attr("inputs"), inputs);
        if (PyUnicode_GetLength(given.ptr()) == 0) {
            lines.append(text(key, ": ", reason));
            continue;
        }
        // tr context: Brisel
        py::str line = tr(self, kFrom);
        line = line.attr("replace")("%1", key).attr("replace")("%2", given).attr("replace")("%3", reason);
        lines.append(line);
    }
    if (lines.size() == 0) return py::none();
    // tr context: Brisel
    py::str header = tr(self, kSomeWithoutValue);
    report_exception(UserError(text(header, "\n", py::str("\n").attr("join")(lines))));
    return py::none();
}

}  // namespace tarvik::query
