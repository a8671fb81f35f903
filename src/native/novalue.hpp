// Computed results that are not finite real numbers, for the tabs that show results in
// property rows: why such a result has no value, and a row that shows none.
//
// A double spin box cannot hold NaN or an infinity (it clamps them to a limit of its range),
// so a row without a value shows its special value text, a blank, at its minimum.
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>

#include "native/ops.hpp"
#include "native/qt.hpp"

#define TARVIK_TEXTS "native/novalue.texts"
#define TARVIK_TEXTS_SCOPE novalue_texts
#include "native/texts.hpp"

namespace tarvik::novalue {
using novalue_texts::Text;

enum class Reason { none, not_real, too_large, not_number, unknown_names };

// A result as a finite double, or the reason it is none.
struct Number {
    double value = 0.0;
    Reason reason = Reason::none;
    py::object names;  // the free names of a symbolic result, for Reason::unknown_names
};

inline Reason reason_for(double value) {
    if (std::isnan(value)) return Reason::not_real;
    if (std::isinf(value)) return Reason::too_large;
    return Reason::none;
}

// float(value) where that is a finite real number. Text is no number even where it reads as one.
inline Number as_number(py::handle value) {
    Number n;
    PyObject* o = value.ptr();
    if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o)) {
        n.reason = Reason::not_number;
        return n;
    }
    double d = PyFloat_AsDouble(o);
    if (!(d == -1.0 && PyErr_Occurred())) {
        n.value = d;
        n.reason = reason_for(d);
        return n;
    }
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {  // an integer beyond the doubles
        PyErr_Clear();
        n.reason = Reason::too_large;
        return n;
    }
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
    PyErr_Clear();
    // A symbolic result still holding names that were given no value.
    py::object free = py::getattr(value, "free_symbols", py::none());
    if (PyAnySet_Check(free.ptr()) && PySet_GET_SIZE(free.ptr()) > 0) {
        py::list names;
        for (py::handle name : free) names.append(py::str(name));
        if (PyList_Sort(names.ptr()) < 0) throw py::error_already_set();
        n.names = steal(PyUnicode_Join(py::str(", ").ptr(), names.ptr()));
        n.reason = Reason::unknown_names;
        return n;
    }
    Py_complex c = PyComplex_AsCComplex(o);
    if (c.real == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
            !PyErr_ExceptionMatches(PyExc_OverflowError))
            throw py::error_already_set();
        PyErr_Clear();
        n.reason = Reason::not_number;
        return n;
    }
    n.reason = Reason::not_real;
    return n;
}

// The reason in the words of `widget`'s translation; empty for a number.
inline py::str reason_text(py::handle widget, const Number& n) {
    using novalue_texts::tr;
    switch (n.reason) {
        case Reason::none:
            return py::str("");
        case Reason::not_real:
            return tr(widget, Text::NotReal);
        case Reason::too_large:
            return tr(widget, Text::TooLarge);
        case Reason::not_number:
            return tr(widget, Text::NotNumber);
        case Reason::unknown_names: {
            py::str reason(tr(widget, Text::UnknownNames));
            return py::reinterpret_steal<py::str>(
                steal(PyUnicode_Replace(reason.ptr(), py::str("%1").ptr(), n.names.ptr(), -1)).release());
        }
    }
    return py::str("");
}

// "No value: <reason>", the line a row's tool tip gains.
inline py::str tip(py::handle widget, const Number& n) {
    py::object label = novalue_texts::tr(widget, Text::NoValue);
    return text(label, ": ", reason_text(widget, n));
}

// A property row (`Kavrel`) as these helpers use it.
struct Row : View {
    using View::View;
    TARVIK_CALL(setValue)
    TARVIK_GET(qt::SpinBox, valueSpinBox)
};

// The row shows no number; `show_value` gives it one again.
inline void show_no_value(py::handle row) {
    qt::SpinBox spin = Row(row).valueSpinBox();
    spin.setSpecialValueText(" ");
    spin.setValue(spin.minimum());
}

inline void show_value(py::handle row, py::handle value) {
    Row(row).valueSpinBox().setSpecialValueText("");
    Row(row).setValue(value);
}

}  // namespace tarvik::novalue
