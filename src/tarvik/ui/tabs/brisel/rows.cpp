// Input rows of the known properties, the output choice that follows them, and the
// read-only result rows of the equation model.
#include <cmath>
#include <vector>

#include "brisel.hpp"
#include "native/novalue.hpp"
#include "native/tooltip.hpp"

#define TARVIK_TEXTS "tarvik/ui/tabs/brisel/brisel.texts"
#include "native/texts.hpp"

namespace tarvik::query {

namespace {
// A row admits every value of a soil property a user types, and any larger value it is given.
double row_limit(double value) {
    constexpr double base = 1e9;
    double bigger = std::fabs(value) * 10;
    return std::isfinite(bigger) && bigger > base ? bigger : base;
}

// The equations' answer and the database's equations, read as mappings.
using Mapping = Container;

// A list entry for the next row, appended to `list`.
py::object append_item(const State& s, const qt::ListWidget& list) {
    py::object item = s.QListWidgetItem();
    qt::ListItem(item).setSizeHint(s.QSize(100, 40));
    list.addItem(item);
    return item;
}

// Tool tip, decimals and unit of the property, then a range that admits the value, then the
// value itself: in this order neither the spin box's default range nor its decimals cut it.
// A `note` goes on the tool tip's first line, above the statistics.
void configure_row(const Tab& self, const Row& row, py::handle key, const std::vector<py::object>& statistics,
                   py::handle value, py::handle note = py::handle()) {
    PropertyInfo info = display(database_of(self), key);
    py::str tooltip = statistics_tooltip(self, statistics);
    py::object toolTip = note ? text(note, "\n", tooltip) : tooltip;
    py::object decimals = info.decimals();
    py::object suffix = text(" ", info.unit());
    row.setOptions(py::arg("toolTip") = toolTip, py::arg("decimals") = decimals, py::arg("suffix") = suffix);
    double limit = row_limit(args::to_double(value, "Kavrel.setValue", "value"));
    row.valueSpinBox().setRange(-limit, limit);
    row.setValue(value);
}
}  // namespace

py::object add_input_property(const State& s, Args& a) {
    Tab self(a[0]);
    qt::ComboBox combo = self.inputPropertyComboBox();
    py::object key = combo.currentText();
    Database db = database_of(self);
    int known = checked(PySequence_Contains(db.keys().ptr(), key.ptr()));
    if (!known) {  // every property is an input already
        qt::MessageBox(s.QMessageBox).warning(self.o, tr(self, Text::Error), tr(self, Text::AllAdded));
        return py::none();
    }
    qt::ListWidget list = self.inputListWidget();
    py::object item = append_item(s, list);
    Statistics statistics = db.statistics(key);
    py::object mean = statistics.mean();
    Row row = s.Kavrel(key, mean, py::none(), list.o);
    configure_row(self, row, key, statistics.values, mean);
    list.setItemWidget(item, row.o);
    self.inputKeys().append(combo.currentText());
    combo.removeItem(combo.currentIndex());
    self.updateORMICOutputProperty();
    return py::none();
}

py::object delete_input_property(Args& a) {
    Tab self(a[0]);
    qt::ListWidget list = self.inputListWidget();
    qt::ComboBox combo = self.inputPropertyComboBox();
    Names keys = self.inputKeys();
    for (py::handle item : list.selectedItems()) {
        py::object index = list.row(item);
        combo.addItem(keys.o[index]);
        keys.pop(index);
        qt::Widget row = list.itemWidget(item);
        list.takeItem(index);
        // Qt deletes the row later; until then it would still be found among the list's
        // children and taken for an input.
        if (!row.is_none()) row.setParent(py::none());
    }
    self.updateORMICOutputProperty();
    return py::none();
}

py::object update_ormic_output_property(Args& a) {
    Tab self(a[0]);
    qt::ComboBox combo = self.ormicOutputPropertyComboBox();
    combo.clear();
    py::set names(database_of(self).keys());
    py::set chosen(self.inputKeys().o);
    combo.addItems(py::list(steal(PyNumber_Subtract(names.ptr(), chosen.ptr()))));
    return py::none();
}

py::object inputs(const State& s, Args& a) {
    py::dict values;
    for (py::handle row : Tab(a[0]).inputListWidget().findChildren(s.Kavrel))
        values[Row(row).name()] = Row(row).value();
    return values;
}

// A result that is not a finite real number gets a row without a value whose tool tip says why;
// the other results still show.
py::object set_velt_outputs(const State& s, Args& a) {
    Tab self(a[0]);
    py::handle outputs = a["outputs"];
    args::exact_dict(outputs, "Brisel.setVELTOutputs", "outputs");
    qt::ListWidget list = self.veltOutputListWidget();
    list.clear();
    Database db = database_of(self);
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(outputs)) {
        py::object item = append_item(s, list);
        novalue::Number number = novalue::as_number(value);
        bool valued = number.reason == novalue::Reason::none;
        py::object shown = py::float_(valued ? number.value : 0.0);
        Row row = s.Kavrel(key, shown, py::none(), list.o);
        Statistics statistics = db.statistics(key);
        py::object note = valued ? py::object() : py::object(novalue::tip(self, number));
        configure_row(self, row, key, statistics.values, shown, note);
        if (!valued) novalue::show_no_value(row);
        row.valueSpinBox().setReadOnly(true);
        list.setItemWidget(item, row.o);
    }
    return py::none();
}

// Results without a value are named in one message box, with the values they come from, as the
// multivariate prediction reports inputs outside their distributions.
py::object predict_velt(const State& s, Args& a) {
    Tab self(a[0]);
    py::dict inputs = self.inputs();
    Database db = database_of(self);
    py::object outputs;
    try {
        outputs = call(self.velt().predict(), py::tuple(), inputs);
    } catch (py::error_already_set& e) {
        // An equation that fails for these values ends the model's whole answer. Say so, and
        // leave no results of earlier values beside values they do not come from.
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError) && !e.matches(PyExc_ArithmeticError)) throw;
        self.veltOutputListWidget().clear();
        py::str detail = py::str(e.value());
        if (PyUnicode_GetLength(detail.ptr()) == 0)
            detail = py::reinterpret_steal<py::str>(steal(PyType_GetName(Py_TYPE(e.value().ptr()))).release());
        py::list lines;
        lines.append(tr(self, Text::ModelFailed));
        py::str given = given_values(db, inputs, inputs);
        if (PyUnicode_GetLength(given.ptr())) lines.append(given);
        lines.append(detail);
        py::object error = s.UserError(joined("\n", lines));
        PyException_SetCause(error.ptr(), e.value().inc_ref().ptr());
        s.report_exception(error);
        return py::none();
    }
    self.setVELTOutputs(outputs);

    Mapping equations = db.velt().equations();
    py::list lines;
    for (py::handle pair : Mapping(outputs).items()) {
        py::object key = pair[py::int_(0)], value = pair[py::int_(1)];
        novalue::Number number = novalue::as_number(value);
        if (number.reason == novalue::Reason::none) continue;
        py::str reason = novalue::reason_text(self, number);
        EquationInfo equation = equations.get(key);
        py::str given = equation.is_none() ? py::str("") : given_values(db, equation.inputs(), inputs);
        if (PyUnicode_GetLength(given.ptr()) == 0) {
            lines.append(text(key, ": ", reason));
            continue;
        }
        lines.append(replaced(replaced(replaced(tr(self, Text::From), "%1", key), "%2", given), "%3", reason));
    }
    if (lines.size() == 0) return py::none();
    py::str header = tr(self, Text::SomeWithoutValue);
    s.report_exception(s.UserError(text(header, "\n", joined("\n", lines))));
    return py::none();
}

}  // namespace tarvik::query
