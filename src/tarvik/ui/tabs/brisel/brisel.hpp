// Query tab: rows of the known properties, the equation model's result rows, and the
// multivariate model's prediction handed to the console as variables and a plotting script.
//
// module.cpp creates the class; construction.cpp builds the widget tree; rows.cpp holds the
// input and result rows; prediction.cpp the multivariate prediction, read on the GUI thread
// and worked out on the prediction thread.
#pragma once

#include <memory>
#include <string>

#include "native/args.hpp"
#include "native/database.hpp"
#include "native/module.hpp"
#include "native/qt.hpp"

namespace tarvik::query {

struct State {
    py::object QComboBox, QPushButton, QLabel, QHBoxLayout, QVBoxLayout, QListWidget, QListWidgetItem, QSpacerItem,
        QSizePolicy, QWidget, QSplitter, QMessageBox, QApplication, QObject, QSize, Signal;
    py::object execute_in_thread, FigureProperties, getTemplate, Kavrel, Warbel;
    py::object UserError, report_exception, weakref;
    std::string module;
    ClassRef cls;
};

// The model bundle (`Model`).
struct Bundle : View {
    using View::View;
    TARVIK_GET(IO, io)
    TARVIK_GET(py::object, ormic)
    TARVIK_GET(py::object, velt)
};

// A prediction model (`VELT`, `ORMIC`); `predict` is called with the inputs as keywords.
struct Predictor : View {
    using View::View;
    TARVIK_GET(py::object, predict)
};

// A property row (`Kavrel`).
struct Row : qt::Widget {
    using qt::Widget::Widget;
    TARVIK_GET(py::object, name)
    TARVIK_CALL(setOptions)
    TARVIK_CALL(setValue)
    TARVIK_CALL(value)
    TARVIK_GET(qt::SpinBox, valueSpinBox)
};

// The list `inputKeys`.
using Names = Container;

// The tab's methods as bound methods, for connecting signals to them.
struct Slots : View {
    using View::View;
    TARVIK_GET(py::object, addInputProperty)
    TARVIK_GET(py::object, deleteInputProperty)
    TARVIK_GET(py::object, predictORMIC)
    TARVIK_GET(py::object, predictVELT)
    TARVIK_GET(py::object, updateORMICOutputProperty)
};

// The tab (`Brisel`): every member read when used, the accessors of the bundle included.
struct Tab : qt::Widget {
    using qt::Widget::Widget;
    TARVIK_SIGNAL(codeAwaited)
    TARVIK_SIGNAL(contextAwaited)
    TARVIK_GET(Names, inputKeys)
    TARVIK_MEMBER(qt::ListWidget, inputListWidget)
    TARVIK_MEMBER(qt::ComboBox, inputPropertyComboBox)
    TARVIK_CALL(inputs)
    TARVIK_MEMBER(Bundle, model)
    TARVIK_GET(Predictor, ormic)
    TARVIK_MEMBER(qt::ComboBox, ormicOutputPropertyComboBox)
    TARVIK_CALL(setVELTOutputs)
    TARVIK_CALL(updateORMICOutputProperty)
    TARVIK_GET(Predictor, velt)
    TARVIK_MEMBER(qt::ListWidget, veltOutputListWidget)
    TARVIK_MEMBER(py::object, warbel)
};

// float(value) of a number
inline double number(py::handle value) {
    double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

// separator.join(pieces)
inline py::str joined(const char* separator, const py::list& pieces) {
    return py::reinterpret_steal<py::str>(steal(PyUnicode_Join(py::str(separator).ptr(), pieces.ptr())).release());
}

// pattern.replace(marker, value)
inline py::str replaced(const py::str& pattern, const char* marker, py::handle value) {
    return py::reinterpret_steal<py::str>(
        steal(PyUnicode_Replace(pattern.ptr(), py::str(marker).ptr(), value.ptr(), -1)).release());
}

// `database.inputs[key]`: the property's display data.
inline PropertyInfo display(const Database& database, py::handle key) {
    return PropertyInfo(py::object(database.inputs()[key]));
}

// `value` as the tab writes it in messages: six significant digits and the property's unit.
inline py::str with_unit(const Database& database, py::handle name, py::handle value) {
    py::str unit = text(display(database, name).unit());
    if (PyUnicode_GetLength(unit.ptr()) == 0) return formatted(value, ".6g");
    return text(formatted(value, ".6g"), " ", unit);
}

// "name = value unit" of each input, joined by ", ".
inline py::str given_values(const Database& database, py::handle names, const py::dict& inputs) {
    py::list pieces;
    for (py::handle name : names)
        if (inputs.contains(name)) pieces.append(text(name, " = ", with_unit(database, name, inputs[name])));
    return joined(", ", pieces);
}

// construction.cpp
py::object init(const State& s, Args& a);
void select_rows_on_focus(const State& s, const Tab& self);

// rows.cpp
py::object add_input_property(const State& s, Args& a);
py::object delete_input_property(Args& a);
py::object update_ormic_output_property(Args& a);
py::object inputs(const State& s, Args& a);
py::object set_velt_outputs(const State& s, Args& a);
py::object predict_velt(const State& s, Args& a);

// prediction.cpp: the reading step on the GUI thread, which returns the work.
py::object read_prediction(const std::shared_ptr<const State>& s, Args& a);

}  // namespace tarvik::query
