// Native functions that behave like Python functions defined in a class body.
//
// A `tarvik._native.Function` is a callable object with a `__dict__` (so `__name__`,
// `__qualname__`, `__doc__`, `__annotations__`, `__signature__` and `__isabstractmethod__`
// are ordinary attributes), a descriptor that binds like a Python function, and a
// vectorcall entry that binds the call's arguments to a declared parameter list exactly
// as the interpreter binds them for a `def`. The type lives in one module (tarvik._native)
// so that every record base can name it in its ignored types; the other modules reach it
// by import and fill the object through the layout below.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {
namespace py = pybind11;

struct NativeFunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* dict;
    PyObject* weakrefs;
    PyObject* closure;  // tuple of the Python objects the body uses, or null
    void* impl;
    void (*free_impl)(void*);
};

enum class Kind { PositionalOnly, Positional, VarPositional, KeywordOnly, VarKeyword };

// One declared parameter. `annotation` is stored as text, as `from __future__ import
// annotations` stores it; an empty text means no annotation.
struct Param {
    std::string name;
    std::string annotation;
    Kind kind = Kind::Positional;
    py::object default_value;  // null: required

    Param(const char* n, std::string ann = {}) : name(n), annotation(std::move(ann)) {}
    Param&& def(py::object value) && {
        default_value = std::move(value);
        return std::move(*this);
    }
    Param&& as(Kind k) && {
        kind = k;
        return std::move(*this);
    }
};

inline Param arg(const char* name, std::string ann = {}) { return Param(name, std::move(ann)); }
inline Param star(const char* name, std::string ann = {}) {
    return Param(name, std::move(ann)).as(Kind::VarPositional);
}
inline Param kwonly(const char* name, std::string ann = {}) {
    return Param(name, std::move(ann)).as(Kind::KeywordOnly);
}
inline Param starstar(const char* name, std::string ann = {}) {
    return Param(name, std::move(ann)).as(Kind::VarKeyword);
}
inline Param posonly(const char* name, std::string ann = {}) {
    return Param(name, std::move(ann)).as(Kind::PositionalOnly);
}

// The bound arguments of one call: one slot per declared parameter, in declaration order;
// a *args slot holds a tuple and a **kwargs slot a dict.
class Args {
public:
    explicit Args(const std::vector<Param>* params, PyObject* closure = nullptr)
        : params_(params), closure_(closure), values_(params->size()) {}
    py::handle operator[](size_t i) const { return values_[i]; }
    py::handle operator[](std::string_view name) const { return values_[index(name)]; }
    py::tuple varargs() const;
    py::dict varkw() const;
    size_t size() const { return values_.size(); }
    size_t index(std::string_view name) const {
        for (size_t i = 0; i < params_->size(); ++i)
            if ((*params_)[i].name == name) return i;
        throw std::out_of_range("no parameter " + std::string(name));
    }
    std::vector<py::object>& values() { return values_; }
    // Item i of the closure given to make_function.
    py::handle closure(size_t i) const;

private:
    const std::vector<Param>* params_;
    PyObject* closure_;
    std::vector<py::object> values_;
};

using Body = std::function<py::object(Args&)>;

struct Signature {
    std::vector<Param> params;
    std::string returns;  // annotation text of the result; empty: none
};

struct FunctionSpec {
    std::string name;
    std::string qualname;
    std::string module;
    std::string doc;  // empty: no doc string (None)
    bool has_doc = false;
};

// Make a native function object. The declared parameters drive argument binding, the
// `__signature__`, the `__annotations__` and the `__code__` that Qt reads to trim a signal's
// arguments. A body that keeps Python objects made at run time (an instance, a dictionary)
// takes them from `closure` (as `a.closure(i)`) rather than capturing them: the cycle
// collector sees the closure, as it sees a Python function's cells, but not a lambda's captures.
py::object make_function(const FunctionSpec& spec, Signature sig, Body body, py::tuple closure = py::tuple());

}  // namespace tarvik

#include "function_impl.hpp"
