// Header-only implementation of make_function and argument binding (see function.hpp).
#pragma once

#include <cstring>

namespace tarvik {

inline py::tuple Args::varargs() const {
    for (size_t i = 0; i < params_->size(); ++i)
        if ((*params_)[i].kind == Kind::VarPositional) return py::reinterpret_borrow<py::tuple>(values_[i]);
    return py::tuple();
}

inline py::dict Args::varkw() const {
    for (size_t i = 0; i < params_->size(); ++i)
        if ((*params_)[i].kind == Kind::VarKeyword) return py::reinterpret_borrow<py::dict>(values_[i]);
    return py::dict();
}

namespace detail {

struct FunctionImpl {
    std::string name;  // for messages, as the interpreter names a function: "name()"
    Signature sig;
    Body body;
    size_t n_positional = 0;  // parameters that take positional arguments
    ptrdiff_t var_positional = -1;
    ptrdiff_t var_keyword = -1;
};

[[noreturn]] inline void raise_type_error(const std::string& message) {
    throw py::type_error(message);
}

inline void report_missing(const FunctionImpl& f, const std::vector<py::object>& values, Kind kind) {
    std::vector<std::string> missing;
    for (size_t i = 0; i < f.sig.params.size(); ++i) {
        const Param& p = f.sig.params[i];
        bool positional = p.kind == Kind::Positional || p.kind == Kind::PositionalOnly;
        bool matches = kind == Kind::KeywordOnly ? p.kind == Kind::KeywordOnly : positional;
        if (matches && !values[i] && !p.default_value) missing.push_back("'" + p.name + "'");
    }
    if (missing.empty()) return;
    std::string list;
    for (size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) list += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
        list += missing[i];
    }
    const char* what = kind == Kind::KeywordOnly ? "keyword-only argument" : "positional argument";
    raise_type_error(f.name + "() missing " + std::to_string(missing.size()) + " required " + what +
                     (missing.size() == 1 ? "" : "s") + ": " + list);
}

inline void bind_arguments(const FunctionImpl& f, PyObject* const* args, size_t nargs, PyObject* kwnames,
                 std::vector<py::object>& values) {
    const auto& params = f.sig.params;
    size_t take = std::min(nargs, f.n_positional);
    for (size_t i = 0; i < take; ++i) values[i] = py::reinterpret_borrow<py::object>(args[i]);
    if (nargs > f.n_positional) {
        if (f.var_positional < 0) {
            size_t required = 0;
            for (size_t i = 0; i < f.n_positional; ++i)
                if (!params[i].default_value) ++required;
            std::string takes = required == f.n_positional
                                    ? std::to_string(f.n_positional)
                                    : "from " + std::to_string(required) + " to " + std::to_string(f.n_positional);
            raise_type_error(f.name + "() takes " + takes + " positional argument" +
                             (f.n_positional == 1 && required == f.n_positional ? "" : "s") + " but " +
                             std::to_string(nargs) + (nargs == 1 ? " was" : " were") + " given");
        }
        py::tuple rest(nargs - f.n_positional);
        for (size_t i = f.n_positional; i < nargs; ++i)
            PyTuple_SET_ITEM(rest.ptr(), i - f.n_positional, Py_NewRef(args[i]));
        values[f.var_positional] = std::move(rest);
    } else if (f.var_positional >= 0) {
        values[f.var_positional] = py::tuple();
    }
    py::dict extra;
    if (kwnames) {
        Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nk; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            PyObject* value = args[nargs + k];
            Py_ssize_t len = 0;
            const char* s = PyUnicode_AsUTF8AndSize(key, &len);
            if (!s) throw py::error_already_set();
            ptrdiff_t found = -1;
            for (size_t i = 0; i < params.size(); ++i) {
                const Param& p = params[i];
                if ((p.kind == Kind::Positional || p.kind == Kind::KeywordOnly) && p.name.size() == size_t(len) &&
                    std::memcmp(p.name.data(), s, len) == 0) {
                    found = ptrdiff_t(i);
                    break;
                }
            }
            if (found >= 0) {
                if (values[found]) raise_type_error(f.name + "() got multiple values for argument '" + params[found].name + "'");
                values[found] = py::reinterpret_borrow<py::object>(value);
            } else if (f.var_keyword >= 0) {
                extra[key] = py::reinterpret_borrow<py::object>(value);
            } else {
                raise_type_error(f.name + "() got an unexpected keyword argument '" + std::string(s, len) + "'");
            }
        }
    }
    if (f.var_keyword >= 0) values[f.var_keyword] = std::move(extra);
    bool incomplete = false;
    for (size_t i = 0; i < params.size(); ++i) {
        if (values[i]) continue;
        if (params[i].default_value) values[i] = params[i].default_value;
        else incomplete = true;
    }
    if (incomplete) {
        report_missing(f, values, Kind::Positional);
        report_missing(f, values, Kind::KeywordOnly);
    }
}

inline PyObject* call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* f = static_cast<FunctionImpl*>(reinterpret_cast<NativeFunctionObject*>(self)->impl);
    try {
        Args bound(&f->sig.params);
        bind_arguments(*f, args, size_t(PyVectorcall_NARGS(nargsf)), kwnames, bound.values());
        return f->body(bound).release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

inline void free_impl(void* impl) {
    // Dropping the body releases Python objects it captured: the GIL is held here.
    delete static_cast<FunctionImpl*>(impl);
}

}  // namespace detail

inline py::object make_function(const FunctionSpec& spec, Signature sig, Body body) {
    py::module_ native = py::module_::import("tarvik._native");
    py::object type = native.attr("Function");
    auto impl = std::make_unique<detail::FunctionImpl>();
    impl->name = spec.qualname.empty() ? spec.name : spec.qualname;
    impl->body = std::move(body);
    for (size_t i = 0; i < sig.params.size(); ++i) {
        Kind k = sig.params[i].kind;
        if (k == Kind::Positional || k == Kind::PositionalOnly) impl->n_positional = i + 1;
        if (k == Kind::VarPositional) impl->var_positional = ptrdiff_t(i);
        if (k == Kind::VarKeyword) impl->var_keyword = ptrdiff_t(i);
    }
    impl->sig = std::move(sig);

    // Introspection: the same attributes a def statement gives.
    py::module_ inspect = py::module_::import("inspect");
    py::object Parameter = inspect.attr("Parameter");
    py::list parameters;
    py::dict annotations;
    for (const Param& p : impl->sig.params) {
        const char* kinds[] = {"POSITIONAL_ONLY", "POSITIONAL_OR_KEYWORD", "VAR_POSITIONAL", "KEYWORD_ONLY",
                               "VAR_KEYWORD"};
        py::dict kw;
        if (!p.annotation.empty()) {
            kw["annotation"] = py::str(p.annotation);
            annotations[py::str(p.name)] = py::str(p.annotation);
        }
        if (p.default_value) kw["default"] = p.default_value;
        parameters.append(Parameter(py::str(p.name), Parameter.attr(kinds[int(p.kind)]), **kw));
    }
    py::dict sigkw;
    if (!impl->sig.returns.empty()) {
        sigkw["return_annotation"] = py::str(impl->sig.returns);
        annotations["return"] = py::str(impl->sig.returns);
    }
    py::object signature = inspect.attr("Signature")(parameters, **sigkw);

    PyObject* raw = PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type.ptr()), 0);
    if (!raw) throw py::error_already_set();
    py::object result = py::reinterpret_steal<py::object>(raw);
    auto* obj = reinterpret_cast<NativeFunctionObject*>(raw);
    obj->impl = impl.release();
    obj->free_impl = &detail::free_impl;
    obj->vectorcall = &detail::call;
    result.attr("__name__") = py::str(spec.name);
    result.attr("__qualname__") = py::str(spec.qualname.empty() ? spec.name : spec.qualname);
    result.attr("__module__") = py::str(spec.module);
    result.attr("__doc__") = spec.has_doc ? py::object(py::str(spec.doc)) : py::object(py::none());
    result.attr("__annotations__") = annotations;
    result.attr("__signature__") = signature;
    // typing.get_type_hints resolves the annotation texts in the defining module's namespace.
    if (PyObject* mod = PyDict_GetItemString(PyImport_GetModuleDict(), spec.module.c_str()))
        result.attr("__globals__") = py::reinterpret_borrow<py::object>(mod).attr("__dict__");
    return result;
}

}  // namespace tarvik
