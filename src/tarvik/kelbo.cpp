// Cache keys for memoised model methods: arguments that the interpreter cannot hash
// (dictionaries, lists and arrays of rows, data frames) are replaced by hashable equivalents.
#include <algorithm>
#include <vector>

#include "native/module.hpp"
#include "native/numpy.hpp"

namespace {
using namespace tarvik;

struct Dict : View {
    using View::View;
    TARVIK_CALL(items)
};

struct Kelbo {
    py::object hashed_tuple, kwmark, ndarray, ndframe;
    // isinstance, not the exact type: a subclass, or an object whose __class__ claims one, counts
    py::object dict = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type));
    py::object list = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyList_Type));
    bool debug;

    py::object convert(py::handle element) const {
        if (py::isinstance(element, dict)) {
            return steal(PyFrozenSet_New(Dict(element).items().ptr()));
        }
        if (py::isinstance(element, list) || py::isinstance(element, ndarray)) {
            py::object iterator = steal(PyObject_GetIter(element.ptr()));
            py::list rows;
            while (PyObject* row = PyIter_Next(iterator.ptr())) {
                py::object owned = py::reinterpret_steal<py::object>(row);
                rows.append(steal(PySequence_Tuple(row)));
            }
            if (PyErr_Occurred()) throw py::error_already_set();
            return steal(PyList_AsTuple(rows.ptr()));
        }
        if (py::isinstance(element, ndframe)) return Frame(element).to_string();
        if (debug && PyObject_Hash(element.ptr()) == -1) {
            PyErr_Clear();
            raise_assertion(text("Argument ", formatted(element), " is not hashable."));
        }
        return py::reinterpret_borrow<py::object>(element);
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
    auto state = std::make_shared<Kelbo>();
    imports(m, {
        from_import("cachetools.keys", "_HashedTuple", &state->hashed_tuple),
        from_import("cachetools.keys", "_kwmark", &state->kwmark),
        from_import("numpy", "ndarray", &state->ndarray),
        from_import("pandas.core.generic", "NDFrame", &state->ndframe),
    });
    state->debug = debug_enabled();

    m.add_object("kelbo", function(
        m, "kelbo", {{star("args"), starstar("kwargs")}},
        [state](Args& a) { return state->key(a); },
        "Return a cache key for the specified hashable arguments, convert non-hashable arguments to hashable ones."));
}
