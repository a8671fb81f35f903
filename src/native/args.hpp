// Argument checks shared by every module: arguments declared as text, integer, tuple,
// dictionary or list must be exactly of that type (None only where it is the default);
// arguments declared as floating-point numbers are converted to double.
//
// Message: "<function>() argument '<name>' must be <expected>, not <given type>".
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tarvik::args {
namespace py = pybind11;

inline std::string type_name(py::handle o) { return Py_TYPE(o.ptr())->tp_name; }

[[noreturn]] inline void wrong_type(const char* function, const char* name, const char* expected, py::handle given) {
    throw py::type_error(std::string(function) + "() argument '" + name + "' must be " + expected + ", not " +
                         type_name(given));
}

namespace detail {
inline void exact(py::handle o, PyTypeObject* type, const char* expected, const char* function, const char* name,
                  bool none_ok) {
    if (Py_IS_TYPE(o.ptr(), type)) return;
    if (none_ok && o.is_none()) return;
    wrong_type(function, name, none_ok ? (std::string(expected) + " or None").c_str() : expected, o);
}
}  // namespace detail

inline void exact_str(py::handle o, const char* function, const char* name, bool none_ok = false) {
    detail::exact(o, &PyUnicode_Type, "str", function, name, none_ok);
}
inline void exact_int(py::handle o, const char* function, const char* name, bool none_ok = false) {
    detail::exact(o, &PyLong_Type, "int", function, name, none_ok);
}
inline void exact_tuple(py::handle o, const char* function, const char* name, bool none_ok = false) {
    detail::exact(o, &PyTuple_Type, "tuple", function, name, none_ok);
}
inline void exact_dict(py::handle o, const char* function, const char* name, bool none_ok = false) {
    detail::exact(o, &PyDict_Type, "dict", function, name, none_ok);
}
inline void exact_list(py::handle o, const char* function, const char* name, bool none_ok = false) {
    detail::exact(o, &PyList_Type, "list", function, name, none_ok);
}

namespace detail {
// The type error of a floating-point parameter; `name` is the argument's name as Python text
// (a keyword may be any text), `note` follows the given type.
[[noreturn]] inline void not_a_double(const char* function, py::handle name, py::handle given, const char* note) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%U' must be float, not %s%s", function, name.ptr(),
                 Py_TYPE(given.ptr())->tp_name, note);
    throw py::error_already_set();
}

inline bool is_complex(py::handle o) {
    if (PyComplex_Check(o.ptr())) return true;
    // numpy's complex scalars convert to float with a warning, dropping the imaginary part
    py::module_ numbers = py::module_::import("numbers");
    return py::isinstance(o, numbers.attr("Complex")) && !py::isinstance(o, numbers.attr("Real"));
}
}  // namespace detail

// A floating-point parameter: anything the interpreter takes as a real number. Text is refused
// even where it reads as a number, and so are complex numbers and integers beyond the range of
// a double.
inline double to_double(py::handle o, const char* function, py::handle name) {
    if (PyFloat_CheckExact(o.ptr())) return PyFloat_AS_DOUBLE(o.ptr());
    bool numeric = PyFloat_Check(o.ptr()) || PyLong_Check(o.ptr()) || PyIndex_Check(o.ptr()) ||
                   (Py_TYPE(o.ptr())->tp_as_number && Py_TYPE(o.ptr())->tp_as_number->nb_float);
    if (!numeric || detail::is_complex(o)) detail::not_a_double(function, name, o, "");
    double v = PyFloat_AsDouble(o.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            detail::not_a_double(function, name, o, " (too large to convert to float)");
        }
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {  // e.g. a symbolic expression
            PyErr_Clear();
            detail::not_a_double(function, name, o, "");
        }
        throw py::error_already_set();
    }
    return v;
}
inline double to_double(py::handle o, const char* function, const char* name) {
    if (PyFloat_CheckExact(o.ptr())) return PyFloat_AS_DOUBLE(o.ptr());
    return to_double(o, function, py::str(name));
}

// `a, b, ... = value` with the interpreter's messages: exactly n items.
inline std::vector<py::object> unpack(py::handle value, size_t n) {
    PyObject* it = PyObject_GetIter(value.ptr());
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            throw py::type_error(std::string("cannot unpack non-iterable ") + type_name(value) + " object");
        }
        throw py::error_already_set();
    }
    py::object iterator = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> items;
    items.reserve(n);
    while (items.size() < n) {
        PyObject* item = PyIter_Next(it);
        if (!item) {
            if (PyErr_Occurred()) throw py::error_already_set();
            throw py::value_error("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                                  std::to_string(items.size()) + ")");
        }
        items.push_back(py::reinterpret_steal<py::object>(item));
    }
    if (PyObject* extra = PyIter_Next(it)) {
        Py_DECREF(extra);
        throw py::value_error("too many values to unpack (expected " + std::to_string(n) + ")");
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return items;
}

}  // namespace tarvik::args
