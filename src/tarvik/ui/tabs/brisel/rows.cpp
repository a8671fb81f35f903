// Input rows of the known properties, the output choice that follows them, and the
// read-only result rows of the equation model.
#include <cmath>

#include "brisel.hpp"
#include "native/tooltip.hpp"

namespace tarvik::query {

namespace {
// A row admits every value of a soil property a user types, and any larger value it is given.
double row_limit(double value) {
    constexpr double base = 1e9;
    double bigger = std::fabs(value) * 10;
    return std::isfinite(bigger) && bigger > base ? bigger : base;
}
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
void Brisel::configure_row(py::handle self, py::handle row, py::handle key, const std::vector<py::object>& statistics,
                           py::handle value) const {
    py::object display = database(self).attr("inputs")[key];
    py::dict options;
    options["toolTip"] = statistics_tooltip(self, statistics);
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

py::object Brisel::set_velt_outputs(Args& a) const {
    py::handle self = a[0];
    py::handle outputs = a["outputs"];
    args::exact_dict(outputs, "Brisel.setVELTOutputs", "outputs");
    py::object list = self.attr("veltOutputListWidget");
    list.attr("clear")();
    py::object db = database(self);
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(outputs)) {
        py::object item = append_item(list);
        py::object row = Kavrel(key, value, py::none(), list);
        std::vector<py::object> statistics = args::unpack(db.attr("describe")(key), 5);
        configure_row(self, row, key, statistics, value);
        row.attr("valueSpinBox").attr("setReadOnly")(true);
        list.attr("setItemWidget")(item, row);
    }
    return py::none();
}

py::object Brisel::predict_velt(Args& a) {
    py::handle self = a[0];
    py::object outputs = call(self.attr("velt").attr("predict"), py::tuple(), self.attr("inputs")());
    self.attr("setVELTOutputs")(outputs);
    return py::none();
}

}  // namespace tarvik::query
