// Cache keys for memoised model methods: arguments that the interpreter cannot hash
// (dictionaries, lists and arrays of rows, data frames) are replaced by hashable equivalents.
#include <algorithm>
#include <vector>

#include "native/module.hpp"
#include "native/numpy.hpp"

namespace {
using namespace tarvik;

using Dict = Container;

struct Kelbo {
    py::object hashed_tuple, kwmark, ndarray, ndframe;
    // isinstance, not the exact type: a subclass, or an object whose __class__ claims one, counts
    py::object dict = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type));
    py::object list = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyList_Type));
    bool debug;

    py::object convert(py::handle element, std::vector<py::handle>& unchecked) const {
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
        // kept as it is: checked for hashing by `key`
        if (debug) unchecked.push_back(element);
        return py::reinterpret_borrow<py::object>(element);
    }

    // The elements kept as they are must hash. Checked through the key's own hash, which the
    // cache needs anyway and the key keeps: hashing a model reads its database, so once, not
    // twice. Only when that fails are the elements tried one by one, in order.
    static void check(const std::vector<py::handle>& elements) {
        for (py::handle element : elements) {
            if (PyObject_Hash(element.ptr()) == -1) {
                PyErr_Clear();
                raise_assertion(text("Argument ", formatted(element), " is not hashable."));
            }
        }
    }

    py::object key(Args& a) const {
        py::tuple args = a.varargs();
        py::dict kwargs = a.varkw();
        py::list items;
        std::vector<py::handle> unchecked;
        std::vector<std::pair<py::object, py::object>> pairs;
        try {
            for (py::handle element : args) items.append(convert(element, unchecked));
            if (PyDict_GET_SIZE(kwargs.ptr()) > 0) {
                for (py::handle mark : kwmark) items.append(convert(mark, unchecked));
                for (auto [name, value] : kwargs)
                    pairs.emplace_back(py::reinterpret_borrow<py::object>(name),
                                       py::reinterpret_borrow<py::object>(value));
                std::sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) {
                    return PyUnicode_Compare(x.first.ptr(), y.first.ptr()) < 0;
                });
                for (auto& [name, value] : pairs) {
                    items.append(convert(name, unchecked));
                    items.append(convert(value, unchecked));
                }
            }
        } catch (py::error_already_set&) {
            // an element before the one that failed and that does not hash fails first
            check(unchecked);
            throw;
        }
        py::object key = hashed_tuple(items);
        if (debug && PyObject_Hash(key.ptr()) == -1) {
            py::error_already_set failed;
            check(unchecked);
            // every element kept as it is hashes: the key fails later, where the cache hashes it
        }
        return key;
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
