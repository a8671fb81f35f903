// Small operations on Python objects that every module needs, each failing as the
// interpreter's own operation fails.
//
// Errors: throw pybind11's exception class where it has one for the type and the message is
// C++ text (`throw py::value_error("...")`); otherwise, and whenever the message holds user
// text, `raise(type, message)` with the message kept as Python text: converting user text to
// UTF-8 fails on a lone surrogate, where the interpreter would not.
// Also pybind11's own: `py::isinstance(obj, type)` for isinstance, `a.equal(b)` for equality
// as `in` and dictionaries test it (identity first).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace tarvik {
namespace py = pybind11;

// A new reference from the C API, or its pending error raised.
inline py::object steal(PyObject* o) {
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

// The result of a C API call that gives -1 with its error set when it fails (a count, a
// truth, a status), its pending error raised.
template <class Int>
Int checked(Int result) {
    if (result < 0) throw py::error_already_set();
    return result;
}

[[noreturn]] inline void raise(py::handle type, py::handle message) {
    py::set_error(type, message);
    throw py::error_already_set();
}
[[noreturn]] inline void raise(py::handle type, const char* message) {
    py::set_error(type, message);
    throw py::error_already_set();
}
[[noreturn]] inline void raise(py::handle type, const std::string& message) { raise(type, message.c_str()); }

// `assert condition, message` that failed.
[[noreturn]] inline void raise_assertion(const char* message) { raise(PyExc_AssertionError, message); }
[[noreturn]] inline void raise_assertion(py::handle message) { raise(PyExc_AssertionError, message); }

// `raise NotImplementedError`: no message.
[[noreturn]] inline void raise_not_implemented() { raise(PyExc_NotImplementedError, py::none()); }

// bool(o)
inline bool truth(py::handle o) {
    int r = PyObject_IsTrue(o.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// bool(a <op> b) as the operator gives it (op: Py_EQ, Py_LT, ...), without the identity
// shortcut of `equal`: a NaN is not equal to itself here.
inline bool compare(py::handle a, py::handle b, int op) { return truth(steal(PyObject_RichCompare(a.ptr(), b.ptr(), op))); }

// value == name, for a value compared with one of the program's own names (identity first).
inline bool equals(py::handle value, const char* name) { return value.equal(py::str(name)); }

// Text built from pieces as an f-string builds it: C++ text (UTF-8 of the program's own
// messages) and Python objects (text as it is, anything else by str()), joined as Python text.
namespace detail {
inline py::object text_piece(const char* s) { return steal(PyUnicode_FromString(s)); }
inline py::object text_piece(const std::string& s) {
    return steal(PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size())));
}
inline py::object text_piece(py::handle o) {
    if (PyUnicode_Check(o.ptr())) return py::reinterpret_borrow<py::object>(o);
    return steal(PyObject_Str(o.ptr()));
}
}  // namespace detail

template <class... Pieces>
py::str text(const Pieces&... pieces) {
    py::list parts;
    (parts.append(detail::text_piece(pieces)), ...);
    return py::reinterpret_steal<py::str>(steal(PyUnicode_Join(py::str("").ptr(), parts.ptr())).release());
}

// format(value, spec)
inline py::str formatted(py::handle value, const char* spec = "") {
    return py::reinterpret_steal<py::str>(steal(PyObject_Format(value.ptr(), py::str(spec).ptr())).release());
}

// One name of `from <source> import name`, found as the statement finds it: an attribute, else
// a submodule of a package; a missing name fails with ImportError "cannot import name ...".
inline py::object imported_name(const py::module_& source, const char* name) {
    PyObject* value = PyObject_GetAttrString(source.ptr(), name);
    if (value) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    py::object module = source.attr("__name__");
    if (py::hasattr(source, "__path__")) {
        py::str submodule = text(module, ".", name);
        PyObject* imported = PyImport_Import(submodule.ptr());
        if (imported) return py::reinterpret_steal<py::object>(imported);
        // Only the submodule's own absence means the name is missing; other failures are real.
        if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) throw py::error_already_set();
        py::error_already_set missing;
        py::object missing_name = missing.value().attr("name");
        if (!missing_name.equal(submodule)) throw missing;
    }
    py::object message = text("cannot import name '", name, "' from '", module, "'");
    py::object error = py::handle(PyExc_ImportError)(message, py::arg("name") = module);
    PyErr_SetObject(PyExc_ImportError, error.ptr());
    throw py::error_already_set();
}

}  // namespace tarvik
