// The skeleton every module follows:
//
//   struct State { py::object np, PredictionBase, timing; };
//
//   PYBIND11_MODULE(name, m) {
//       auto s = std::make_shared<State>();
//       imports(m, {
//           import_module("numpy", &s->np, "np"),              // import numpy as np
//           from_import("typing", "ClassVar"),                  // from typing import ClassVar
//           from_import(".base", "PredictionBase", &s->PredictionBase),  // relative: leading dots
//           from_import("tarvik.decorators", "timing", &s->timing),
//       });
//       ...
//   }
//
// The rows run in their order, each binding its name on the module as the statement would, and
// filling the state's slot when one is given. Errors go through ops.hpp (`raise`, `steal`,
// pybind11's exception classes); calls that forward `__init__` through `init_super`.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>

#include "native/ops.hpp"
#include "native/pyclass.hpp"

namespace tarvik {

// The absolute name of `target` as an import statement in module `m` reads it: leading dots
// count packages up from m's own, as in `from ..config import config`.
inline std::string resolve_module(const py::module_& m, const char* target) {
    std::string name(target);
    std::size_t dots = name.find_first_not_of('.');
    if (dots == 0) return name;
    std::string base = module_name(m);
    for (std::size_t level = 0; level < dots; ++level) base = base.substr(0, base.rfind('.'));
    return dots == name.size() ? base : base + "." + name.substr(dots);
}

struct Import {
    const char* module;      // the module, relative with leading dots
    const char* name;        // nullptr: the module itself
    const char* as;          // the name bound on the module; nullptr: `name` (or the module's)
    py::object* slot;        // the state's copy, or nullptr
    bool bind;               // false: imported for the code only, nothing bound on the module
};

// `import module [as as]` (a dotted module binds its top package unless `as` is given, as
// Python does; the slot always holds the module named).
inline Import import_module(const char* module, py::object* slot = nullptr, const char* as = nullptr) {
    return {module, nullptr, as, slot, true};
}
// `from module import name [as as]`.
inline Import from_import(const char* module, const char* name, py::object* slot = nullptr,
                          const char* as = nullptr) {
    return {module, name, as, slot, true};
}
// A name the code uses without the module binding it (a module whose names are fixed).
inline Import use_import(const char* module, const char* name, py::object* slot) {
    return {module, name, nullptr, slot, false};
}

inline void imports(py::module_& m, std::initializer_list<Import> table) {
    for (const Import& row : table) {
        std::string module = resolve_module(m, row.module);
        py::module_ source = py::module_::import(module.c_str());
        py::object value;
        const char* bound;
        if (row.name) {
            value = imported_name(source, row.name);
            bound = row.as ? row.as : row.name;
        } else {
            value = source;
            if (row.as) {
                bound = row.as;
            } else {
                std::string top = module.substr(0, module.find('.'));
                if (row.bind) m.attr(top.c_str()) = py::module_::import(top.c_str());
                bound = nullptr;
            }
        }
        if (row.bind && bound) m.attr(bound) = value;
        if (row.slot) *row.slot = value;
    }
}

// `super().__init__(*args, **kwargs)` in a method of `cls`.
inline py::object init_super(const ClassRef& cls, py::handle self, py::handle args = py::tuple(),
                             py::handle kwargs = py::handle()) {
    py::object init = py::getattr(super(cls, self), "__init__");
    return steal(PyObject_Call(init.ptr(), args.ptr(), kwargs ? kwargs.ptr() : nullptr));
}

// f(*args, **kwargs) with the tuple and dictionary as they are (no copies).
inline py::object call(py::handle f, py::handle args, py::handle kwargs = py::handle()) {
    return steal(PyObject_Call(f.ptr(), args.ptr(), kwargs ? kwargs.ptr() : nullptr));
}

}  // namespace tarvik
