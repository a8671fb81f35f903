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

// A floating-point parameter: anything the interpreter takes as a real number.
inline double to_double(py::handle o, const char* function, const char* name) {
    if (PyFloat_CheckExact(o.ptr())) return PyFloat_AS_DOUBLE(o.ptr());
    if (!PyFloat_Check(o.ptr()) && !PyLong_Check(o.ptr()) && !PyIndex_Check(o.ptr()) &&
        !(Py_TYPE(o.ptr())->tp_as_number && Py_TYPE(o.ptr())->tp_as_number->nb_float))
        wrong_type(function, name, "float", o);
    double v = PyFloat_AsDouble(o.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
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
