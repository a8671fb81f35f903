// Query tab: rows of the known properties, the equation model's result rows, and the
// multivariate model's prediction handed to the console as variables and a plotting script.
//
// module.cpp creates the class; construction.cpp builds the widget tree; rows.cpp holds the
// input and result rows; prediction.cpp the multivariate prediction, read on the GUI thread
// and worked out on the prediction thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "native/args.hpp"
#include "native/ops.hpp"
#include "native/pyclass.hpp"

namespace tarvik::query {

// f(*args, **kwargs)
inline py::object call(py::handle f, py::tuple args, py::dict kwargs) {
    return steal(PyObject_Call(f.ptr(), args.ptr(), kwargs.ptr()));
}

inline py::dict dict_copy(py::handle dict) { return py::reinterpret_steal<py::dict>(steal(PyDict_Copy(dict.ptr())).release()); }

// float(value) of a number
inline double number(py::handle value) {
    double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

inline py::object tr(py::handle self, const char* text) { return self.attr("tr")(text); }

// `value` as the tab writes it in messages: six significant digits and the property's unit.
inline py::str with_unit(py::handle database, py::handle name, py::handle value) {
    py::str unit = text(py::object(database.attr("inputs")[name].attr("unit")));
    if (PyUnicode_GetLength(unit.ptr()) == 0) return formatted(value, ".6g");
    return text(formatted(value, ".6g"), " ", unit);
}

// "name = value unit" of each input, joined by ", ".
inline py::str given_values(py::handle database, py::handle names, const py::dict& inputs) {
    py::list pieces;
    for (py::handle name : names)
        if (inputs.contains(name)) pieces.append(text(name, " = ", with_unit(database, name, inputs[name])));
    return py::str(", ").attr("join")(pieces);
}

// `self.io.database`, looked up afresh at each use.
inline py::object database(py::handle self) { return self.attr("io").attr("database"); }

struct Brisel {
    py::object QComboBox, QPushButton, QLabel, QHBoxLayout, QVBoxLayout, QListWidget, QListWidgetItem, QSize,
        QSpacerItem, QSizePolicy, QWidget, QSplitter, QMessageBox, QApplication;
    py::object Kavrel, Warbel, FigureProperties, getTemplate, UserError, report_exception, weakref;
    std::string module;
    ClassRef cls;

    // construction.cpp
    py::object init(Args& a) const;
    void select_rows_on_focus(py::handle self) const;

    // rows.cpp
    py::object add_input_property(Args& a) const;
    static py::object delete_input_property(Args& a);
    static py::object update_ormic_output_property(Args& a);
    py::object inputs(Args& a) const;
    py::object set_velt_outputs(Args& a) const;
    py::object predict_velt(Args& a) const;

    // prediction.cpp
    py::object read_prediction(Args& a, const std::shared_ptr<const Brisel>& state) const;
    py::object predict_ormic(Args& a) const;

private:
    py::object append_item(py::handle list) const;
    void configure_row(py::handle self, py::handle row, py::handle key, const std::vector<py::object>& statistics,
                       py::handle value, py::handle note = py::handle()) const;
};

}  // namespace tarvik::query
