// The multivariate prediction: what it needs of the widgets and the translator is read on
// the GUI thread when it is asked for; the work runs on the prediction thread, holding the
// prediction lock, and hands the result and the plotting script to the console.
#include <cmath>

#include "brisel.hpp"

#define TARVIK_TEXTS "tarvik/ui/tabs/brisel/brisel.texts"
#include "native/texts.hpp"

namespace tarvik::query {

namespace {
// Texts the work needs translated. It must not touch the translator, so they are read when
// the prediction is asked for.
constexpr Text kWorkTexts[] = {Text::YLabel,  Text::UnconditionalPdf, Text::Unconditional, Text::ConditionalPdf,
                               Text::Conditional, Text::Lb,           Text::Ub,            Text::Mean,
                               Text::NothingLeft, Text::Outside,      Text::Between,       Text::Above,
                               Text::Below,   Text::NotFinite};

// The translations read on the GUI thread, by their source text.
struct Words {
    py::dict texts;
    py::str operator()(Text t) const { return texts[source_text(t)]; }
};

// A fitted distribution (`DistributionResult`): its family and its summary.
struct RandomVariable : View {
    using View::View;
    TARVIK_GET(py::object, support)
};
struct Distribution : View {
    using View::View;
    TARVIK_GET(py::object, args)
    TARVIK_GET(py::object, kwargs)
    TARVIK_GET(py::object, lb)
    TARVIK_GET(py::object, mean)
    TARVIK_GET(py::object, pdf)
    TARVIK_GET(RandomVariable, rv)
    TARVIK_GET(py::object, ub)
};

// One output's answer (`ORMICConditionalResult`).
struct ConditionalResult : View {
    using View::View;
    TARVIK_GET(Distribution, conditioning)
    TARVIK_GET(Distribution, unconditioning)
};

using Summary = py::object (Distribution::*)() const;
constexpr Summary kSummaries[] = {&Distribution::lb, &Distribution::ub, &Distribution::mean};

bool finite(const Distribution& distribution) {
    for (Summary summary : kSummaries)
        if (!std::isfinite(number((distribution.*summary)()))) return false;
    for (py::handle value : distribution.pdf())
        if (!std::isfinite(number(value))) return false;
    return true;
}

// "<word> 95% CI \n(lb=1.23, ub=5.68, mean=3.46)" for one distribution.
py::str bounds_label(const Words& word, Text which, const Distribution& d) {
    return text(word(which), " 95% CI \n(", word(Text::Lb), "=", formatted(d.lb(), ".2f"), ", ", word(Text::Ub), "=",
                formatted(d.ub(), ".2f"), ", ", word(Text::Mean), "=", formatted(d.mean(), ".2f"), ")");
}

// Each input whose converted value lies outside the support of its variable's fitted family,
// with that support in property units.
py::str outside_message(const Tab& self, const Predictor& ormic, const py::dict& inputs, const Words& word) {
    Database db = database_of(self);
    // Without inputs the model gives every variable's fitted family, unconditioned.
    py::object fitted = call(ormic.predict(), py::tuple());
    py::list lines;
    for (auto [name, value] : inputs) {
        py::object variable = db.Y(name);
        py::dict given;
        given[name] = value;
        double score = number(db.Ys(**given)[variable]);
        Distribution family = ConditionalResult(py::object(fitted[name])).unconditioning();
        py::tuple support = call(family.rv().support(), py::tuple(family.args()), py::dict(family.kwargs()));
        double lower = number(support[0]), upper = number(support[1]);
        if (lower < score && score < upper) continue;
        py::dict ends;
        ends[variable] = py::make_tuple(lower, upper);
        py::object converted = db.Xs(**ends)[name];
        py::object low = converted[py::int_(0)], high = converted[py::int_(1)];
        auto shown = [&](py::handle v) { return with_unit(db, name, v); };
        bool low_finite = std::isfinite(number(low)), high_finite = std::isfinite(number(high));
        py::str range;
        if (low_finite && high_finite)
            range = replaced(replaced(word(Text::Between), "%1", shown(low)), "%2", shown(high));
        else if (low_finite)
            range = replaced(word(Text::Above), "%1", shown(low));
        else if (high_finite)
            range = replaced(word(Text::Below), "%1", shown(high));
        else
            continue;
        lines.append(text(name, " = ", shown(value), ": ", range));
    }
    if (lines.size() == 0) return word(Text::NotFinite);
    return text(word(Text::Outside), "\n", joined("\n", lines));
}

py::object predict_ormic(const State& s, Args& a) {
    Tab self(a.closure(0));
    py::handle key = a.closure(1);
    py::dict inputs = py::reinterpret_borrow<py::dict>(a.closure(2));
    Words word{py::reinterpret_borrow<py::dict>(a.closure(3))};
    if (PyUnicode_GetLength(key.ptr()) == 0) raise(s.UserError, word(Text::NothingLeft));

    Predictor ormic = self.ormic();
    ConditionalResult result(py::object(call(ormic.predict(), py::tuple(), inputs)[key]));
    Distribution unconditioning = result.unconditioning();
    Distribution conditioning = result.conditioning();
    // An input outside its fitted family gives NaN densities: say so rather than hand an
    // empty figure to the console.
    if (!finite(unconditioning) || !finite(conditioning))
        raise(s.UserError, outside_message(self, ormic, inputs, word));

    py::object unit = display(database_of(self), key).unit();
    py::dict labels;
    labels["xlabel"] = text(key, " (", unit, ")");
    labels["ylabel"] = word(Text::YLabel);
    labels["label_unconditional_pdf"] = word(Text::UnconditionalPdf);
    labels["label_unconditional_bounds"] = bounds_label(word, Text::Unconditional, unconditioning);
    labels["label_unconditional_mean"] = py::str("");
    labels["label_conditional_pdf"] = word(Text::ConditionalPdf);
    labels["label_conditional_bounds"] = bounds_label(word, Text::Conditional, conditioning);
    labels["label_conditional_mean"] = py::str("");
    py::object props = call(s.FigureProperties, py::tuple(), labels);

    py::dict context;
    context["result"] = result.o;
    context["props"] = props;
    self.contextAwaited().emit(context);
    self.codeAwaited().emit(s.getTemplate("ormic.py.in", py::arg("encoding") = "utf-8-sig"));
    return py::none();
}
}  // namespace

py::object read_prediction(const std::shared_ptr<const State>& s, Args& a) {
    Tab self(a[0]);
    py::object key = self.ormicOutputPropertyComboBox().currentText();
    py::object inputs = self.inputs();
    py::dict words;
    for (Text t : kWorkTexts) words[source_text(t)] = tr(self, t);
    return make_function(FunctionSpec{"work", "Brisel.predictORMIC.<locals>.work", s->module}, Signature{{}, "None"},
                         [s](Args& w) { return predict_ormic(*s, w); }, py::make_tuple(self.o, key, inputs, words));
}

}  // namespace tarvik::query
