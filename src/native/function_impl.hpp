// Header-only implementation of make_function and argument binding (see function.hpp).
//
// Binding follows the interpreter's own for a `def` step by step (positional arguments, then
// keywords in the order given, then the count of positional arguments, then what is missing),
// with its messages. Keyword names are compared as Python strings, never converted to UTF-8,
// so any name the interpreter accepts (lone surrogates included) binds.
#pragma once

#include <cstdarg>

namespace tarvik {

// Builds Python callables whose bodies are C++ and runs their calls. make_function works out the
// names, counts and slot positions once, keeps them in a FunctionImpl attached to the object, and
// sets the attributes a def would give. On a call, call() finds that FunctionImpl, has
// bind_arguments fill one slot per parameter in an Args, and hands it to the body. A null slot
// means "not given", which binding and the error reports both rely on. Parameters must be declared
// in the order a def requires, since the counts double as slot indexes.
inline py::tuple Args::varargs() const {
    for (size_t i = 0; i < params_->size(); ++i)
        if ((*params_)[i].kind == Kind::VarPositional) return py::reinterpret_borrow<py::tuple>(values_[i]);
    return py::tuple();
}

// The cast is unchecked because bind_arguments puts a dict in this slot. The result shares that
// dict, so an entry removed through it is gone from the slot too; without a **kwargs parameter the
// caller gets a new empty dict.
inline py::dict Args::varkw() const {
    for (size_t i = 0; i < params_->size(); ++i)
        if ((*params_)[i].kind == Kind::VarKeyword) return py::reinterpret_borrow<py::dict>(values_[i]);
    return py::dict();
}

// The handle is borrowed from the closure tuple: a body that keeps the item beyond the call must
// take its own reference. An index past the end raises the same RuntimeError as a missing closure.
inline py::handle Args::closure(size_t i) const {
    if (!closure_ || i >= size_t(PyTuple_GET_SIZE(closure_))) {
        // cleared by the cycle collector: the function is being torn down
        PyErr_SetString(PyExc_RuntimeError, "the function's closure is gone");
        throw py::error_already_set();
    }
    return PyTuple_GET_ITEM(closure_, Py_ssize_t(i));
}

namespace detail {

struct FunctionImpl {
    // Each call's Args points at sig.params, so the list must not change once the function exists.
    Signature sig;
    Body body;
    py::object qualname;            // names the function in messages, as co_qualname does
    std::vector<py::object> names;  // interned parameter names, in declaration order
    // Also the index just past the last positional parameter, so positional argument i lands in
    // slot i.
    size_t n_positional = 0;        // parameters that take positional arguments
    // Keyword matching starts at this index, which keeps positional-only names from binding by
    // keyword.
    size_t n_posonly = 0;
    size_t n_defaults = 0;  // positional parameters with a default (they come last)
    // Slot index of *args, and below of **kwargs; -1 where the signature has none, hence the
    // signed type.
    ptrdiff_t var_positional = -1;
    ptrdiff_t var_keyword = -1;
};

// The arguments are variadic and so not converted: %zd needs a Py_ssize_t and %U a Python str,
// which is why callers cast their counts.
[[noreturn]] inline void raise_format(const char* format, ...) {
    va_list va;
    va_start(va, format);
    PyObject* message = PyUnicode_FromFormatV(format, va);
    va_end(va);
    // If formatting itself failed, message is null and the error it left set is the one thrown.
    if (message) {
        PyErr_SetObject(PyExc_TypeError, message);
        Py_DECREF(message);
    }
    throw py::error_already_set();
}

inline bool same_name(PyObject* a, PyObject* b) {
    if (a == b) return true;
    int r = PyObject_RichCompareBool(a, b, Py_EQ);
    // -1 means the comparison raised; taken as a truth value it would count as a match.
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

inline bool positional(Kind k) { return k == Kind::Positional || k == Kind::PositionalOnly; }

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the interpreter's list of missing names.
inline void report_missing(const FunctionImpl& f, const std::vector<py::object>& values, bool keyword_only) {
    // Does nothing when no parameter of the chosen group is missing, so bind_arguments can call it
    // for each group in turn.
    py::list missing;
    for (size_t i = 0; i < f.sig.params.size(); ++i) {
        const Param& p = f.sig.params[i];
        bool matches = keyword_only ? p.kind == Kind::KeywordOnly : positional(p.kind);
        if (matches && !values[i] && !p.default_value) missing.append(py::repr(f.names[i]));
    }
    size_t n = missing.size();
    if (n == 0) return;
    py::object list = missing[0];
    if (n == 2) {
        list = py::reinterpret_steal<py::object>(PyUnicode_FromFormat("%U and %U", missing[0].ptr(), missing[1].ptr()));
    } else if (n > 2) {
        // Joins all but the last two names. For a, b, c and d the head is "'a', 'b'", and the
        // format adds ", 'c', and 'd'".
        py::object head = py::str(", ").attr("join")(missing[py::slice(0, Py_ssize_t(n) - 2, 1)]);
        list = py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
            "%U, %U, and %U", head.ptr(), missing[n - 2].ptr(), missing[n - 1].ptr()));
    }
    if (!list) throw py::error_already_set();
    raise_format("%U() missing %zd required %s argument%s: %U", f.qualname.ptr(), Py_ssize_t(n),
                 keyword_only ? "keyword-only" : "positional", n == 1 ? "" : "s", list.ptr());
}

[[noreturn]] inline void too_many_positional(const FunctionImpl& f, const std::vector<py::object>& values,
                                             size_t given) {
    // Counts only keyword-only arguments the caller passed, because defaults have not been filled
    // in yet at this point.
    Py_ssize_t kwonly_given = 0;
    for (size_t i = 0; i < f.sig.params.size(); ++i)
        if (f.sig.params[i].kind == Kind::KeywordOnly && values[i]) ++kwonly_given;
    // With defaults the accepted count is a range: for (a, b=1) called with three arguments,
    // "takes from 1 to 2 positional arguments but 3 were given".
    py::object sig = py::reinterpret_steal<py::object>(
        f.n_defaults ? PyUnicode_FromFormat("from %zd to %zd", Py_ssize_t(f.n_positional - f.n_defaults),
                                            Py_ssize_t(f.n_positional))
                     : PyUnicode_FromFormat("%zd", Py_ssize_t(f.n_positional)));
    // For (a, *, k) called with two positional arguments and k, this gives " positional arguments
    // (and 1 keyword-only argument)", placed right after the count given.
    py::object kwonly_sig = py::reinterpret_steal<py::object>(
        kwonly_given ? PyUnicode_FromFormat(" positional argument%s (and %zd keyword-only argument%s)",
                                            given != 1 ? "s" : "", kwonly_given, kwonly_given != 1 ? "s" : "")
                     : PyUnicode_FromString(""));
    if (!sig || !kwonly_sig) throw py::error_already_set();
    bool plural = f.n_defaults ? true : f.n_positional != 1;
    raise_format("%U() takes %U positional argument%s but %zd%U %s given", f.qualname.ptr(), sig.ptr(),
                 plural ? "s" : "", Py_ssize_t(given), kwonly_sig.ptr(),
                 given == 1 && !kwonly_given ? "was" : "were");
}

// Called for a keyword that matches no parameter of a function without **kwargs.
[[noreturn]] inline void unexpected_keyword(const FunctionImpl& f, PyObject* key, PyObject* kwnames) {
    // Looks through all the call's keywords, not just the one that failed, so that the message
    // names every positional-only parameter passed by keyword.
    py::list conflicts;
    Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
    for (size_t i = 0; i < f.n_posonly; ++i)
        for (Py_ssize_t k = 0; k < nk; ++k)
            if (same_name(f.names[i].ptr(), PyTuple_GET_ITEM(kwnames, k))) conflicts.append(PyTuple_GET_ITEM(kwnames, k));
    if (conflicts.size() > 0) {
        py::object names = py::str(", ").attr("join")(conflicts);
        raise_format("%U() got some positional-only arguments passed as keyword arguments: '%U'", f.qualname.ptr(),
                     names.ptr());
    }
    raise_format("%U() got an unexpected keyword argument '%S'", f.qualname.ptr(), key);
}

// Expects values to hold one null slot per parameter. The order of the steps decides which error
// wins: for (a) called as f(1, 2, x=3), the unexpected x is reported, not the extra positional
// argument.
inline void bind_arguments(const FunctionImpl& f, PyObject* const* args, size_t nargs, PyObject* kwnames,
                           std::vector<py::object>& values) {
    const auto& params = f.sig.params;
    size_t take = std::min(nargs, f.n_positional);
    for (size_t i = 0; i < take; ++i) values[i] = py::reinterpret_borrow<py::object>(args[i]);
    if (f.var_positional >= 0) {
        // For (a, *rest) called with 1, 2, 3, one argument goes to a and extra is 2, so rest is
        // (2, 3). With nothing left over the slot still gets an empty tuple.
        size_t extra = nargs > f.n_positional ? nargs - f.n_positional : 0;
        py::tuple rest(extra);
        // PyTuple_SET_ITEM steals a reference while args only lends its items, hence the new
        // reference.
        for (size_t i = 0; i < extra; ++i) PyTuple_SET_ITEM(rest.ptr(), i, Py_NewRef(args[f.n_positional + i]));
        values[f.var_positional] = std::move(rest);
    }
    py::dict extra;
    if (kwnames) {
        Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nk; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            // Vectorcall puts keyword values right after the positional ones: in f(1, 2, k=3),
            // nargs is 2 and k's value is args[2].
            PyObject* value = args[nargs + k];
            ptrdiff_t found = -1;
            // Interned names match by identity; others (built at run time) by value.
            for (size_t i = f.n_posonly; i < params.size() && found < 0; ++i)
                if (f.names[i].ptr() == key && params[i].kind != Kind::VarPositional && params[i].kind != Kind::VarKeyword)
                    found = ptrdiff_t(i);
            for (size_t i = f.n_posonly; i < params.size() && found < 0; ++i)
                if (params[i].kind != Kind::VarPositional && params[i].kind != Kind::VarKeyword &&
                    same_name(f.names[i].ptr(), key))
                    found = ptrdiff_t(i);
            if (found < 0) {
                // With **kwargs, even a positional-only name is collected there instead of being
                // an error.
                if (f.var_keyword < 0) unexpected_keyword(f, key, kwnames);
                if (PyDict_SetItem(extra.ptr(), key, value) < 0) throw py::error_already_set();
                continue;
            }
            // The slot is already filled when the argument also came by position, as in f(1, a=2)
            // for (a).
            if (values[found])
                raise_format("%U() got multiple values for argument '%S'", f.qualname.ptr(), f.names[found].ptr());
            values[found] = py::reinterpret_borrow<py::object>(value);
        }
    }
    // Has to come after the keywords, whose keyword-only arguments the message counts, and before
    // the defaults, which would be counted as given.
    if (nargs > f.n_positional && f.var_positional < 0) too_many_positional(f, values, nargs);
    if (f.var_keyword >= 0) values[f.var_keyword] = std::move(extra);
    bool incomplete = false;
    for (size_t i = 0; i < params.size(); ++i) {
        if (values[i]) continue;
        // The default object itself is shared by all calls, as with a def: a body that changes a
        // mutable default changes it for later calls.
        if (params[i].default_value) values[i] = params[i].default_value;
        else incomplete = true;
    }
    if (incomplete) {
        // Missing positional parameters are reported first; the second call is reached only when
        // just keyword-only ones are missing.
        report_missing(f, values, false);
        report_missing(f, values, true);
    }
}

// The interpreter calls this through a C function pointer, so C++ exceptions are turned into
// Python errors here. The specific pybind11 types must be caught before std::exception, their
// base, or the original Python exception type would be lost.
inline PyObject* call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* obj = reinterpret_cast<NativeFunctionObject*>(self);
    auto* f = static_cast<FunctionImpl*>(obj->impl);
    try {
        Args bound(&f->sig.params, obj->closure);
        // nargsf may carry a flag bit beside the count; PyVectorcall_NARGS removes it.
        bind_arguments(*f, args, size_t(PyVectorcall_NARGS(nargsf)), kwnames, bound.values());
        // Ownership of the result passes to the interpreter. A body with nothing to return must
        // give None, since null signals an error.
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

// Stored in the object beside impl, so that code holding only the void pointer can destroy it as
// the right type.
inline void free_impl(void* impl) {
    // Dropping the body releases Python objects it captured: the GIL is held here.
    delete static_cast<FunctionImpl*>(impl);
}

// The code object of a def with these parameters: Qt and other callers read its argument
// counts, flags and names. It runs nothing; calls go through the vectorcall entry.
inline py::object code_object(const FunctionImpl& f, const std::string& name, const std::string& module) {
    // The values are CPython's own flag bits; the trailing underscore avoids its macros of the
    // same names.
    constexpr int CO_OPTIMIZED_ = 0x1, CO_NEWLOCALS_ = 0x2, CO_VARARGS_ = 0x4, CO_VARKEYWORDS_ = 0x8;
    // The interpreter's order: positional parameters, keyword-only ones, *args, **kwargs.
    py::list varnames;
    Py_ssize_t kwonly = 0;
    // For (a, /, b, *args, c, **kw) the names become a, b, c, args, kw, with argcount 2
    // (positional-only included), posonlyargcount 1, kwonlyargcount 1 and flags 0xF.
    for (size_t i = 0; i < f.sig.params.size(); ++i)
        if (positional(f.sig.params[i].kind) || f.sig.params[i].kind == Kind::KeywordOnly) {
            kwonly += f.sig.params[i].kind == Kind::KeywordOnly;
            varnames.append(f.names[i]);
        }
    if (f.var_positional >= 0) varnames.append(f.names[f.var_positional]);
    if (f.var_keyword >= 0) varnames.append(f.names[f.var_keyword]);
    int flags = CO_OPTIMIZED_ | CO_NEWLOCALS_;
    if (f.var_positional >= 0) flags |= CO_VARARGS_;
    if (f.var_keyword >= 0) flags |= CO_VARKEYWORDS_;
    PyCodeObject* empty = PyCode_NewEmpty(module.c_str(), name.c_str(), 1);
    if (!empty) throw py::error_already_set();
    py::object code = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(empty));
    // replace() rejects a co_nlocals that differs from the length of co_varnames, so both come
    // from the same list.
    return code.attr("replace")(
        py::arg("co_argcount") = f.n_positional, py::arg("co_posonlyargcount") = f.n_posonly,
        py::arg("co_kwonlyargcount") = kwonly, py::arg("co_nlocals") = varnames.size(), py::arg("co_flags") = flags,
        py::arg("co_varnames") = py::tuple(varnames), py::arg("co_qualname") = f.qualname);
}

}  // namespace detail

inline py::object make_function(const FunctionSpec& spec, Signature sig, Body body, py::tuple closure) {
    py::module_ native = py::module_::import("tarvik._native");
    py::object type = native.attr("Function");
    auto impl = std::make_unique<detail::FunctionImpl>();
    const std::string& qualname = spec.qualname.empty() ? spec.name : spec.qualname;
    impl->qualname = py::str(qualname);
    impl->body = std::move(body);
    for (size_t i = 0; i < sig.params.size(); ++i) {
        const Param& p = sig.params[i];
        // Keyword names written in source code are interned too, so the usual call matches by
        // pointer in bind_arguments.
        PyObject* name = PyUnicode_InternFromString(p.name.c_str());
        if (!name) throw py::error_already_set();
        impl->names.push_back(py::reinterpret_steal<py::object>(name));
        if (detail::positional(p.kind)) {
            // An index plus one rather than a tally: it equals the number of positional parameters
            // only because they come first.
            impl->n_positional = i + 1;
            if (p.default_value) ++impl->n_defaults;
        }
        if (p.kind == Kind::PositionalOnly) impl->n_posonly = i + 1;
        if (p.kind == Kind::VarPositional) impl->var_positional = ptrdiff_t(i);
        if (p.kind == Kind::VarKeyword) impl->var_keyword = ptrdiff_t(i);
    }
    // Moved only after the loop above has read it; from here on the parameters are read through
    // impl.
    impl->sig = std::move(sig);

    // Introspection: the same attributes a def statement gives.
    py::module_ inspect = py::module_::import("inspect");
    py::object Parameter = inspect.attr("Parameter");
    py::list parameters;
    py::dict annotations;
    py::list defaults;
    py::dict kwdefaults;
    for (size_t i = 0; i < impl->sig.params.size(); ++i) {
        const Param& p = impl->sig.params[i];
        // Indexed by the value of Kind, so the two must keep the same order.
        const char* kinds[] = {"POSITIONAL_ONLY", "POSITIONAL_OR_KEYWORD", "VAR_POSITIONAL", "KEYWORD_ONLY",
                               "VAR_KEYWORD"};
        // An entry left out of kw stays Parameter.empty, which keeps "no default" distinct from a
        // default of None.
        py::dict kw;
        if (!p.annotation.empty()) {
            kw["annotation"] = py::str(p.annotation);
            annotations[impl->names[i]] = py::str(p.annotation);
        }
        if (p.default_value) {
            kw["default"] = p.default_value;
            // For (a, b=1, *, c=2), __defaults__ becomes (1,) and __kwdefaults__ {'c': 2}.
            if (p.kind == Kind::KeywordOnly) kwdefaults[impl->names[i]] = p.default_value;
            else defaults.append(p.default_value);
        }
        parameters.append(Parameter(impl->names[i], Parameter.attr(kinds[int(p.kind)]), **kw));
    }
    py::dict sigkw;
    if (!impl->sig.returns.empty()) {
        sigkw["return_annotation"] = py::str(impl->sig.returns);
        annotations["return"] = py::str(impl->sig.returns);
    }
    // Signature also checks the declaration: parameters out of order, a duplicate name or a
    // required positional parameter after one with a default raise ValueError here, before the
    // function object exists.
    py::object signature = inspect.attr("Signature")(parameters, **sigkw);
    py::object code = detail::code_object(*impl, spec.name, spec.module);

    // Allocates without calling the type, and zero-fills, so the fields not set below, such as
    // dict and weakrefs, start out null.
    PyObject* raw = PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type.ptr()), 0);
    if (!raw) throw py::error_already_set();
    py::object result = py::reinterpret_steal<py::object>(raw);
    auto* obj = reinterpret_cast<NativeFunctionObject*>(raw);
    // Until here a throw frees impl through its unique_ptr; now the object holds it, together with
    // the function that destroys it.
    obj->impl = impl.release();
    obj->free_impl = &detail::free_impl;
    obj->vectorcall = &detail::call;
    obj->closure = closure.release().ptr();
    result.attr("__name__") = py::str(spec.name);
    result.attr("__qualname__") = py::str(qualname);
    // The same name is looked up in sys.modules below; if no such module is registered,
    // __globals__ is left unset and no error is raised.
    result.attr("__module__") = py::str(spec.module);
    // has_doc decides, not the text: an empty doc with has_doc set gives '', and a text without it
    // gives None.
    result.attr("__doc__") = spec.has_doc ? py::object(py::str(spec.doc)) : py::object(py::none());
    result.attr("__annotations__") = annotations;
    result.attr("__signature__") = signature;
    result.attr("__code__") = code;
    result.attr("__defaults__") = defaults.size() ? py::object(py::tuple(defaults)) : py::object(py::none());
    result.attr("__kwdefaults__") = kwdefaults.size() ? py::object(kwdefaults) : py::object(py::none());
    // typing.get_type_hints resolves the annotation texts in the defining module's namespace.
    if (PyObject* mod = PyDict_GetItemString(PyImport_GetModuleDict(), spec.module.c_str()))
        result.attr("__globals__") = py::reinterpret_borrow<py::object>(mod).attr("__dict__");
    return result;
}

}  // namespace tarvik
