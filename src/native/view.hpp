// Typed views of Python objects. A module names each attribute it uses once, in a view (the
// shared ones here and in qt.hpp, database.hpp, numpy.hpp; a module's own in the module), so a
// misspelt member fails to compile instead of failing when its line first runs.
//
//   struct Row : View {
//       using View::View;
//       TARVIK_CALL(setValue)                 // row.setValue(1.5)
//       TARVIK_MEMBER(qt::SpinBox, spinBox)   // row.spinBox(), row.set_spinBox(box)
//       TARVIK_SIGNAL(valueChanged)           // row.valueChanged().connect(slot)
//   };
//
// Every member looks its attribute up when it is used, never earlier: Python code may rebind
// it, and some names must be read afresh at every use.
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>
#include <utility>

namespace tarvik {
namespace py = pybind11;

struct View {
    py::object o;
    View() = default;
    View(py::handle h) : o(py::reinterpret_borrow<py::object>(h)) {}
    View(py::object h) : o(std::move(h)) {}
    operator py::handle() const { return o; }
    PyObject* ptr() const { return o.ptr(); }
    bool is_none() const { return o.is_none(); }
};

// A signal as Qt for Python exposes it on an object.
struct Signal : View {
    using View::View;
    template <class... A>
    py::object connect(A&&... a) const { return o.attr("connect")(std::forward<A>(a)...); }
    template <class... A>
    py::object disconnect(A&&... a) const { return o.attr("disconnect")(std::forward<A>(a)...); }
    template <class... A>
    py::object emit(A&&... a) const { return o.attr("emit")(std::forward<A>(a)...); }
};

}  // namespace tarvik

// A view passed to Python (an argument of a call, a returned value) is its object; a Python
// argument taken as a view is viewed as it is, unchecked, as Python would take it.
namespace pybind11::detail {
template <typename T>
struct type_caster<T, std::enable_if_t<std::is_base_of_v<::tarvik::View, T>>> {
    PYBIND11_TYPE_CASTER(T, const_name("object"));
    bool load(handle src, bool) {
        if (!src) return false;
        value = T(reinterpret_borrow<object>(src));
        return true;
    }
    static handle cast(const T& src, return_value_policy, handle) { return src.o.inc_ref(); }
};
}  // namespace pybind11::detail

// `obj.name(...)`: keywords as pybind11's `py::arg("k") = v`.
#define TARVIK_CALL(name)                                                     \
    template <class... A>                                                     \
    py::object name(A&&... a) const {                                         \
        return o.attr(#name)(std::forward<A>(a)...);                          \
    }
// `obj.name` read (as the given view or object type) and `obj.name = value`.
#define TARVIK_MEMBER(Type, name)                                             \
    Type name() const { return Type(py::object(o.attr(#name))); }             \
    void set_##name(py::handle value) const { o.attr(#name) = value; }
// `obj.name` read only.
#define TARVIK_GET(Type, name) \
    Type name() const { return Type(py::object(o.attr(#name))); }
#define TARVIK_SIGNAL(name) \
    ::tarvik::Signal name() const { return ::tarvik::Signal(o.attr(#name)); }

namespace tarvik {

// A dictionary or a list (or what stands in its place), through its own methods.
struct Container : View {
    using View::View;
    TARVIK_CALL(append)
    TARVIK_CALL(clear)
    TARVIK_CALL(get)
    TARVIK_CALL(items)
    TARVIK_CALL(keys)
    TARVIK_CALL(pop)
    TARVIK_CALL(remove)
    TARVIK_CALL(update)
    TARVIK_CALL(values)
};

}  // namespace tarvik
