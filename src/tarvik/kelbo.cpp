// Cache keys for memoised model methods: arguments that the interpreter cannot hash
// (dictionaries, lists and arrays of rows, data frames) are replaced by hashable equivalents.
#include <algorithm>
#include <vector>

#include "native/pyclass.hpp"

namespace {
using namespace tarvik;

struct Kelbo {
    py::object hashed_tuple, kwmark, ndarray, ndframe;
    bool debug;

    py::object convert(py::handle element) const {
        if (PyDict_Check(element.ptr())) {
            PyObject* set = PyFrozenSet_New(element.attr("items")().ptr());
            if (!set) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(set);
        }
        if (PyList_Check(element.ptr()) || isinstance(element, ndarray)) {
            py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(element.ptr()));
            if (!iterator) throw py::error_already_set();
            py::list rows;
            while (PyObject* row = PyIter_Next(iterator.ptr())) {
                py::object owned = py::reinterpret_steal<py::object>(row);
                PyObject* t = PySequence_Tuple(row);
                if (!t) throw py::error_already_set();
                rows.append(py::reinterpret_steal<py::object>(t));
            }
            if (PyErr_Occurred()) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(PyList_AsTuple(rows.ptr()));
        }
        if (isinstance(element, ndframe)) return element.attr("to_string")();
        if (debug && PyObject_Hash(element.ptr()) == -1) {
            PyErr_Clear();
            py::str text = py::reinterpret_steal<py::str>(PyObject_Format(element.ptr(), nullptr));
            if (!text) throw py::error_already_set();
            PyErr_SetObject(PyExc_AssertionError, py::str("Argument {} is not hashable.").format(text).ptr());
            throw py::error_already_set();
        }
        return py::reinterpret_borrow<py::object>(element);
    }

    static bool isinstance(py::handle o, const py::object& type) {
        int r = PyObject_IsInstance(o.ptr(), type.ptr());
        if (r < 0) throw py::error_already_set();
        return r == 1;
    }

    py::object key(Args& a) const {
        py::tuple args = a.varargs();
        py::dict kwargs = a.varkw();
        py::list items;
        for (py::handle element : args) items.append(convert(element));
        if (PyDict_GET_SIZE(kwargs.ptr()) > 0) {
            for (py::handle mark : kwmark) items.append(convert(mark));
            std::vector<std::pair<py::object, py::object>> pairs;
            for (auto [name, value] : kwargs)
                pairs.emplace_back(py::reinterpret_borrow<py::object>(name), py::reinterpret_borrow<py::object>(value));
            std::sort(pairs.begin(), pairs.end(),
                      [](const auto& x, const auto& y) { return PyUnicode_Compare(x.first.ptr(), y.first.ptr()) < 0; });
            for (auto& [name, value] : pairs) {
                items.append(convert(name));
                items.append(convert(value));
            }
        }
        return hashed_tuple(items);
    }
};
}  // namespace

PYBIND11_MODULE(kelbo, m) {
    py::module_ keys = py::module_::import("cachetools.keys");
    auto state = std::make_shared<Kelbo>();
    state->hashed_tuple = keys.attr("_HashedTuple");
    state->kwmark = keys.attr("_kwmark");
    m.attr("_HashedTuple") = state->hashed_tuple;
    m.attr("_kwmark") = state->kwmark;
    state->ndarray = py::module_::import("numpy").attr("ndarray");
    m.attr("ndarray") = state->ndarray;
    state->ndframe = py::module_::import("pandas.core.generic").attr("NDFrame");
    m.attr("NDFrame") = state->ndframe;
    state->debug = debug_enabled();

    m.attr("kelbo") = function(
        m, "kelbo", {{star("args"), starstar("kwargs")}},
        [state](Args& a) { return state->key(a); },
        "Return a cache key for the specified hashable arguments, convert non-hashable arguments to hashable ones.");
}
