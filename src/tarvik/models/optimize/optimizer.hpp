// What the optimizer modules read and write on an optimizer (`OptimizerBase` and its adapters),
// each looked up when used: the adapters' class attributes may be replaced on a subclass.
#pragma once

#include "native/module.hpp"
#include "native/view.hpp"

namespace tarvik {

// `dict`, called as the builtin is: `dict_type()(mapping)` copies any mapping or pairs.
inline py::handle dict_type() { return reinterpret_cast<PyObject*>(&PyDict_Type); }

struct Optimizer : View {
    using View::View;
    TARVIK_MEMBER(py::object, ResultType)
    TARVIK_MEMBER(py::object, args)
    TARVIK_MEMBER(py::object, bounds)
    TARVIK_GET(py::object, callback)
    TARVIK_MEMBER(py::object, maxfun)
    TARVIK_MEMBER(py::object, maxiter)
    TARVIK_GET(py::object, method)
    TARVIK_MEMBER(py::object, objective_function)
    TARVIK_CALL(optimize)
    TARVIK_GET(py::object, optimizer)
    TARVIK_MEMBER(py::object, options)
    TARVIK_CALL(setup)
    TARVIK_MEMBER(py::object, user_callback)
    TARVIK_MEMBER(py::object, x0)
};

// What both adapter modules import last, in this order: the record base and, relative, the
// common ground of the optimizers.
struct AdapterImports {
    py::object HashableBaseModelIO, OptimizerBase, OptimizerResult, register_;
};

inline void import_adapter_ground(py::module_& m, AdapterImports& s) {
    imports(m, {
        from_import("tarvik.pydantic", "HashableBaseModelIO", &s.HashableBaseModelIO),
        from_import(".optimizer", "OptimizerBase", &s.OptimizerBase),
        from_import(".optimizer", "OptimizerResult", &s.OptimizerResult),
        from_import(".optimizer", "register", &s.register_),
    });
}

}  // namespace tarvik
