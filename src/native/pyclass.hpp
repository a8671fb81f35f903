// Defining Python classes from C++ exactly as a class statement defines them.
//
//   auto cls = tarvik::pyclass("Kavrel", {QWidget, QObject}, m)
//       .doc("Widget for displaying property items.")
//       .entry("valueChanged", Signal(py::float_().get_type()))
//       .method("__init__", {arg("self"), arg("name", "str")}, kavrel_init)
//       .build();
//
// `build` calls `types.new_class`, so the metaclass is found from the bases, `__prepare__`
// runs, class keywords reach it, and everything a metaclass inspects (annotations, signals,
// methods, `model_post_init`) is in the namespace before the class is created. Methods are
// `tarvik._native.Function` objects: they bind like Python functions and carry
// `__signature__`, `__annotations__` (texts) and `__doc__`.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "native/function.hpp"

namespace tarvik {
namespace py = pybind11;

// Holds the class object once it is built, so that method bodies made before it can call
// `super(Class, self)` with the class itself.
using ClassRef = std::shared_ptr<py::object>;

inline py::object super(const ClassRef& cls, py::handle self) {
    PyObject* s = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type), cls->ptr(), self.ptr(),
                                               nullptr);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

// `__debug__` as the interpreter has it now; modules read it once, while they load.
inline bool debug_enabled() { return py::module_::import("builtins").attr("__debug__").cast<bool>(); }

inline std::string module_name(const py::module_& m) { return m.attr("__name__").cast<std::string>(); }

// A module-level function.
inline py::object function(const py::module_& m, const char* name, Signature sig, Body body,
                           const char* doc = nullptr) {
    FunctionSpec spec{name, name, module_name(m), doc ? doc : "", doc != nullptr};
    return make_function(spec, std::move(sig), std::move(body));
}

class ClassBuilder {
public:
    ClassBuilder(std::string name, py::tuple bases, const py::module_& m, std::string qualname = {})
        : name_(std::move(name)),
          qualname_(qualname.empty() ? name_ : std::move(qualname)),
          module_(module_name(m)),
          bases_(std::move(bases)),
          ref_(std::make_shared<py::object>()) {}

    ClassBuilder& doc(const char* text) {
        doc_ = py::str(text);
        return *this;
    }
    ClassBuilder& keyword(const char* key, py::object value) {
        keywords_[key] = std::move(value);
        return *this;
    }
    // An annotation without a value (a required record field, or a declared attribute).
    ClassBuilder& annotate(const char* name, const std::string& text) {
        annotations_[name] = py::str(text);
        return *this;
    }
    // An annotation with its class value (a field with its default).
    ClassBuilder& field(const char* name, const std::string& text, py::object value) {
        annotate(name, text);
        return entry(name, std::move(value));
    }
    // A class attribute, in the order given.
    ClassBuilder& entry(const char* name, py::object value) {
        entries_.emplace_back(name, std::move(value));
        return *this;
    }
    // `closure`: Python objects the body keeps (read as `a.closure(i)`), visible to the collector.
    ClassBuilder& method(const char* name, Signature sig, Body body, const char* doc = nullptr,
                         py::tuple closure = py::tuple()) {
        return entry(name, make(name, std::move(sig), std::move(body), doc, std::move(closure)));
    }
    ClassBuilder& classmethod(const char* name, Signature sig, Body body, const char* doc = nullptr) {
        return entry(name, wrap("classmethod", make(name, std::move(sig), std::move(body), doc)));
    }
    ClassBuilder& staticmethod(const char* name, Signature sig, Body body, const char* doc = nullptr) {
        return entry(name, wrap("staticmethod", make(name, std::move(sig), std::move(body), doc)));
    }
    // A read-only property; its getter takes the instance only.
    ClassBuilder& property(const char* name, Body getter, const std::string& returns = {}, const char* doc = nullptr) {
        py::object fget = make(name, Signature{{arg("self")}, returns}, std::move(getter), doc);
        py::object prop = py::module_::import("builtins").attr("property")(fget);
        return entry(name, prop);
    }
    // A function made by `make`, for callers that wrap it further (decorators).
    py::object make(const char* name, Signature sig, Body body, const char* doc = nullptr,
                    py::tuple closure = py::tuple()) const {
        FunctionSpec spec{name, qualname_ + "." + name, module_, doc ? doc : "", doc != nullptr};
        return make_function(spec, std::move(sig), std::move(body), std::move(closure));
    }

    const ClassRef& ref() const { return ref_; }

    // Create the class, bind it on the module under its name and return it.
    py::object build(py::module_ m) {
        py::object cls = create();
        m.attr(name_.c_str()) = cls;
        return cls;
    }
    py::object create() {
        py::object exec_body = py::cpp_function([this](py::object ns) {
            ns["__module__"] = py::str(module_);
            ns["__qualname__"] = py::str(qualname_);
            if (doc_) ns["__doc__"] = doc_;
            if (annotations_.size() > 0) ns["__annotations__"] = annotations_;
            for (auto& [key, value] : entries_) ns[py::str(key)] = value;
        });
        py::object new_class = py::module_::import("types").attr("new_class");
        py::object cls = new_class(py::str(name_), bases_, keywords_, exec_body);
        *ref_ = cls;
        return cls;
    }

private:
    static py::object wrap(const char* builtin, py::object f) { return py::module_::import("builtins").attr(builtin)(f); }

    std::string name_, qualname_, module_;
    py::tuple bases_;
    py::object doc_;
    py::dict keywords_;
    py::dict annotations_;
    std::vector<std::pair<std::string, py::object>> entries_;
    ClassRef ref_;
};

inline ClassBuilder pyclass(std::string name, std::initializer_list<py::handle> bases, const py::module_& m) {
    py::tuple t(bases.size());
    size_t i = 0;
    for (py::handle b : bases) t[i++] = py::reinterpret_borrow<py::object>(b);
    return ClassBuilder(std::move(name), std::move(t), m);
}

}  // namespace tarvik
