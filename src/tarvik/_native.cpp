// The function type that every C++-defined class of the package uses for its methods.
#include <cstddef>

#include "native/function.hpp"
#include "native/ops.hpp"
#include "native/tooltip.hpp"
#include "native/view.hpp"

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
// Python 3.12 has these two names in Python.h; older headers offer them only under the
// structmember.h spellings, so the member table below reads the same on both.
#define Py_T_PYSSIZET T_PYSSIZET
#define Py_READONLY READONLY
#endif

namespace {
using tarvik::NativeFunctionObject;

// The type is visited too, because an instance of a heap type owns a reference to its type, and a
// cycle running through the type could not be collected otherwise.
int fn_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<NativeFunctionObject*>(self)->dict);
    Py_VISIT(reinterpret_cast<NativeFunctionObject*>(self)->closure);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Runs from the collector and again from fn_dealloc. Py_CLEAR nulls a field before dropping its
// reference, so a second run, or code triggered by the drop, finds null instead of a dead object.
int fn_clear(PyObject* self) {
    Py_CLEAR(reinterpret_cast<NativeFunctionObject*>(self)->dict);
    Py_CLEAR(reinterpret_cast<NativeFunctionObject*>(self)->closure);
    return 0;
}

// The order matters: the object leaves the collector first, so no collection walks it half torn
// down; weak references are cleared while its fields still stand; the type goes last, since
// tp_free is called through it.
void fn_dealloc(PyObject* self) {
    auto* f = reinterpret_cast<NativeFunctionObject*>(self);
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (f->weakrefs) PyObject_ClearWeakRefs(self);
    fn_clear(self);
    if (f->impl && f->free_impl) f->free_impl(f->impl);
    f->impl = nullptr;
    type->tp_free(self);
    Py_DECREF(type);
}

// Binding as for a Python function: looked up on a class there is no instance and the function
// itself comes back, otherwise a bound method that passes `obj` first.
PyObject* fn_descr_get(PyObject* self, PyObject* obj, PyObject* type) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* fn_repr(PyObject* self) {
    PyObject* qualname = PyObject_GetAttrString(self, "__qualname__");
    if (!qualname) {
        PyErr_Clear();
        return PyUnicode_FromFormat("<function at %p>", self);
    }
    PyObject* r = PyUnicode_FromFormat("<function %S at %p>", qualname, self);
    Py_DECREF(qualname);
    return r;
}

// A function copies to itself and pickles by its qualified name, as a Python function does.
PyObject* fn_reduce(PyObject* self, PyObject*) { return PyObject_GetAttrString(self, "__qualname__"); }

PyMethodDef fn_methods[] = {
    {"__reduce__", fn_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The type spec has no slots for these offsets. Type creation recognises the three special names
// and fills in the vectorcall, dict and weakref offsets from them; PyVectorcall_Call finds the
// function pointer through the first.
PyMemberDef fn_members[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(NativeFunctionObject, vectorcall), Py_READONLY, nullptr},
    {"__dictoffset__", Py_T_PYSSIZET, offsetof(NativeFunctionObject, dict), Py_READONLY, nullptr},
    {"__weaklistoffset__", Py_T_PYSSIZET, offsetof(NativeFunctionObject, weakrefs), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef fn_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot fn_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(fn_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(fn_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(fn_clear)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(fn_descr_get)},
    {Py_tp_repr, reinterpret_cast<void*>(fn_repr)},
    {Py_tp_members, fn_members},
    {Py_tp_methods, fn_methods},
    {Py_tp_getset, fn_getset},
    {Py_tp_doc, const_cast<char*>("A function implemented in C++ that binds and introspects like a Python function.")},
    {0, nullptr},
};

// The method descriptor flag lets the interpreter call `obj.f(x)` as `f(obj, x)` without building
// a bound method, which holds only while fn_descr_get binds in just that way.
PyType_Spec fn_spec = {
    "tarvik._native.Function",
    sizeof(NativeFunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_DISALLOW_INSTANTIATION,
    fn_slots,
};
}  // namespace

namespace py = pybind11;

namespace {
using tarvik::View;

using Mapping = tarvik::Container;

// An inspect.Signature and its parameters.
struct Parameter : View {
    using View::View;
    // `default` (a C++ keyword)
    py::object default_value() const { return o.attr("default"); }
    TARVIK_GET(py::object, kind)
    TARVIK_GET(py::object, name)
};

struct InspectSignature : View {
    using View::View;
    TARVIK_GET(py::object, empty)
    TARVIK_GET(Mapping, parameters)
};

// A function with the parameters of an inspect.Signature whose body returns its bound
// arguments by name: lets tests hold argument binding against the interpreter's for a def.
py::object binding_probe(py::handle signature, py::handle name) {
    using tarvik::Kind;
    std::vector<tarvik::Param> params;
    InspectSignature sig(signature);
    for (py::handle item : sig.parameters().values()) {
        Parameter p(item);
        std::string pname = py::str(p.name()).cast<std::string>();
        tarvik::Param param(pname.c_str());
        // The integer value of the inspect kind is taken over directly, so the enumerators of Kind
        // must keep inspect's numbering.
        param.kind = Kind(p.kind().cast<int>());
        // Compared by identity: a default may be any object, with an `==` of its own, and None is
        // a default like others.
        if (!p.default_value().is(sig.empty())) param.default_value = p.default_value();
        params.push_back(std::move(param));
    }
    std::string n = py::str(name).cast<std::string>();
    return tarvik::make_function(tarvik::FunctionSpec{n, n, "tarvik._native"}, tarvik::Signature{std::move(params)},
                                 [](tarvik::Args& a) {
                                     py::dict bound;
                                     // The keys are positions in signature order: for parameters
                                     // `(a, b=2)` called with 1, the result is {0: 1, 1: 2}.
                                     for (size_t i = 0; i < a.size(); ++i) bound[py::int_(i)] = a[i];
                                     return bound;
                                 });
}

// The rows' statistics tool tip as a native function `(widget, values)`, for tests of how its
// errors reach Python.
py::object tooltip_probe() {
    return tarvik::make_function(tarvik::FunctionSpec{"statistics_tooltip", "statistics_tooltip", "tarvik._native"},
                                 tarvik::Signature{{tarvik::arg("widget"), tarvik::arg("values")}},
                                 [](tarvik::Args& a) {
                                     // Owned references, so the items outlive an iterable that
                                     // makes them on the fly.
                                     std::vector<py::object> values;
                                     for (py::handle v : a["values"])
                                         values.push_back(py::reinterpret_borrow<py::object>(v));
                                     return tarvik::statistics_tooltip(a["widget"], values);
                                 });
}
}  // namespace

PYBIND11_MODULE(_native, m) {
    m.add_object("Function", tarvik::steal(PyType_FromModuleAndSpec(m.ptr(), &fn_spec, nullptr)));
    m.def("_binding_probe", &binding_probe, py::arg("signature"), py::arg("name"));
    m.def("_tooltip_probe", &tooltip_probe);
}
