// Equation model: the closed-form equations of the soil database, evaluated symbolically for
// the properties whose inputs are all known.
#include <vector>

#include "native/args.hpp"
#include "native/database.hpp"
#include "native/module.hpp"

namespace {
using namespace tarvik;

struct State {
    py::object ClassVar, Dict, cachetools, sp, timing, kelbo, PredictionBase;
    py::object sympify, Symbol, LRUCache, cachedmethod;
};

// A parsed expression.
struct Expr : View {
    using View::View;
    TARVIK_CALL(subs)
};

py::object predict(const State& sp, Args& a) {
    py::handle self = a[0];
    py::dict inputs = a.varkw();
    // Values are numbers: sympy would parse a text value as code.
    py::dict values;
    for (auto [name, value] : inputs) values[sp.Symbol(name)] = py::float_(args::to_double(value, "predict", name));
    py::dict results;
    py::object equations = database_of(self).velt().equations();
    py::object items = steal(PyMapping_Items(equations.ptr()));
    for (py::handle item : items) {
        std::vector<py::object> pair = args::unpack(item, 2);
        py::object key = pair[0], equation = pair[1];
        // a given property is never predicted
        if (inputs.contains(key)) continue;
        EquationInfo info(equation);
        py::object names = info.inputs();
        bool complete = true;
        for (py::handle name : names) {
            if (!inputs.contains(name)) {
                complete = false;
                break;
            }
        }
        if (!complete) continue;
        // every input name is a plain symbol while parsing, also names sympy knows otherwise (E, I)
        py::dict locals;
        for (py::handle name : names) locals[name] = sp.Symbol(name);
        Expr expr(sp.sympify(info.equation(), py::arg("locals") = locals));
        results[key] = expr.subs(py::dict(values));
    }
    return results;
}

}  // namespace

PYBIND11_MODULE(velt, m) {
    State s;
    imports(m, {
        from_import("typing", "ClassVar", &s.ClassVar),
        from_import("typing", "Dict", &s.Dict),
        import_module("cachetools", &s.cachetools),
        import_module("sympy", &s.sp, "sp"),
        from_import("tarvik.decorators", "timing", &s.timing),
        from_import("tarvik.kelbo", "kelbo", &s.kelbo),
        from_import(".base", "PredictionBase", &s.PredictionBase),
        use_import("sympy", "sympify", &s.sympify),
        use_import("sympy", "Symbol", &s.Symbol),
        use_import("cachetools", "LRUCache", &s.LRUCache),
        use_import("cachetools", "cachedmethod", &s.cachedmethod),
    });

    auto builder = pyclass("VELT", {s.PredictionBase}, m);
    builder.doc("Artificial Neural Network (VELT) model.")
        .field("cache", "ClassVar[cachetools.LRUCache]", s.LRUCache(py::arg("maxsize") = 128));

    // the cache selector, `lambda self: self.cache`
    py::object selector = function(m, "<lambda>", Signature{{arg("self")}, ""},
                                   [](Args& a) { return py::getattr(a[0], "cache"); });
    py::object body = builder.make("predict", Signature{{arg("self"), starstar("inputs", "float")}, "Dict[str, float]"},
                                   [s](Args& a) { return predict(s, a); });
    py::object cached = s.cachedmethod(selector, py::arg("key") = s.kelbo)(body);
    builder.entry("predict", s.timing(cached));
    builder.build(m);
}
