// Computed results that are not finite real numbers, for the tabs that show results in
// property rows: why such a result has no value, and a row that shows none.
//
// A double spin box cannot hold NaN or an infinity (it clamps them to a limit of its range),
// so a row without a value shows its special value text, a blank, at its minimum.
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>

#include "native/ops.hpp"

namespace tarvik::novalue {

constexpr const char* kNoValue = "No value";
constexpr const char* kNotReal = "the equation gives no real number";
constexpr const char* kTooLarge = "the equation gives an infinite value or one too large to show";
constexpr const char* kNotNumber = "the equation gives no number";
constexpr const char* kUnknownNames = "the equation needs %1, which has no value";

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
        names.attr("sort")();
        n.names = py::str(", ").attr("join")(names);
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
    py::object tr = widget.attr("tr");
    switch (n.reason) {
        case Reason::none:
            return py::str("");
        case Reason::not_real:
            return tr(kNotReal);
        case Reason::too_large:
            return tr(kTooLarge);
        case Reason::not_number:
            return tr(kNotNumber);
        case Reason::unknown_names:
            return py::str(tr(kUnknownNames)).attr("replace")("%1", n.names);
    }
    return py::str("");
}

// "No value: <reason>", the line a row's tool tip gains.
inline py::str tip(py::handle widget, const Number& n) {
    py::object tr = widget.attr("tr");
    return text(tr(kNoValue), ": ", reason_text(widget, n));
}

// The row shows no number; `show_value` gives it one again.
inline void show_no_value(py::handle row) {
    py::object spin = row.attr("valueSpinBox");
    spin.attr("setSpecialValueText")(" ");
    spin.attr("setValue")(spin.attr("minimum")());
}

inline void show_value(py::handle row, py::handle value) {
    row.attr("valueSpinBox").attr("setSpecialValueText")("");
    row.attr("setValue")(value);
}

}  // namespace tarvik::novalue
