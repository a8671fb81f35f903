// Equation model: the closed-form equations of the soil database, evaluated symbolically for
// the properties whose inputs are all known.
#include <vector>

#include "native/args.hpp"
#include "native/pyclass.hpp"

namespace {
using namespace tarvik;

struct Sympy {
    py::object sympify, Symbol;
};

py::object predict(const Sympy& sp, Args& a) {
    py::handle self = a[0];
    py::dict inputs = a.varkw();
    // Values are numbers: sympy would parse a text value as code.
    py::dict values;
    for (auto [name, value] : inputs) values[sp.Symbol(name)] = py::float_(args::to_double(value, "predict", name));
    py::dict results;
    py::object equations = self.attr("io").attr("database").attr("velt").attr("equations");
    py::object items = equations.attr("items")();
    for (py::handle item : items) {
        std::vector<py::object> pair = args::unpack(item, 2);
        py::object key = pair[0], equation = pair[1];
        // a given property is never predicted
        if (inputs.contains(key)) continue;
        py::object names = equation.attr("inputs");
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
        py::object expr = sp.sympify(equation.attr("equation"), py::arg("locals") = locals);
        results[key] = expr.attr("subs")(py::dict(values));
    }
    return results;
}

}  // namespace

PYBIND11_MODULE(velt, m) {
    py::module_ typing = py::module_::import("typing");
    m.attr("ClassVar") = typing.attr("ClassVar");
    m.attr("Dict") = typing.attr("Dict");
    py::module_ cachetools = py::module_::import("cachetools");
    m.attr("cachetools") = cachetools;
    py::module_ sympy = py::module_::import("sympy");
    m.attr("sp") = sympy;
    py::object timing = py::module_::import("tarvik.decorators").attr("timing");
    m.attr("timing") = timing;
    py::object kelbo = py::module_::import("tarvik.kelbo").attr("kelbo");
    m.attr("kelbo") = kelbo;
    py::module_ base = import_sibling(m, "base");
    py::object PredictionBase = base.attr("PredictionBase");
    m.attr("PredictionBase") = PredictionBase;

    Sympy sp{sympy.attr("sympify"), sympy.attr("Symbol")};

    auto builder = pyclass("VELT", {PredictionBase}, m);
    builder.doc("Artificial Neural Network (VELT) model.")
        .field("cache", "ClassVar[cachetools.LRUCache]", cachetools.attr("LRUCache")(py::arg("maxsize") = 128));

    // the cache selector, `lambda self: self.cache`
    py::object selector = function(m, "<lambda>", Signature{{arg("self")}, ""},
                                   [](Args& a) { return py::getattr(a[0], "cache"); });
    py::object body = builder.make("predict", Signature{{arg("self"), starstar("inputs", "float")}, "Dict[str, float]"},
                                   [sp](Args& a) { return predict(sp, a); });
    py::object cached = cachetools.attr("cachedmethod")(selector, py::arg("key") = kelbo)(body);
    builder.attr("predict", timing(cached));
    builder.build(m);
}
