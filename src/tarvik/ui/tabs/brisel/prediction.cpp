// The multivariate prediction: what it needs of the widgets and the translator is read on
// the GUI thread when it is asked for; the work runs on the prediction thread, holding the
// prediction lock, and hands the result and the plotting script to the console.
#include <cmath>

#include "brisel.hpp"

namespace tarvik::query {

namespace {
// Texts the work needs translated. It must not touch the translator, so they are read when
// the prediction is asked for.
constexpr const char* kYLabel = "Probability density function (PDF)";
constexpr const char* kUnconditionalPdf = "Unconditional PDF";
constexpr const char* kUnconditional = "Unconditional";
constexpr const char* kConditionalPdf = "Conditional PDF";
constexpr const char* kConditional = "Conditional";
constexpr const char* kLb = "lb";
constexpr const char* kUb = "ub";
constexpr const char* kMean = "mean";
constexpr const char* kNothingLeft = "Every property is an input, so nothing is left to predict.";
constexpr const char* kOutside =
    "These inputs lie outside the values that their distributions, fitted to the database, cover; "
    "no prediction can be made from them:";
constexpr const char* kBetween = "its distribution covers values between %1 and %2";
constexpr const char* kAbove = "its distribution covers values above %1";
constexpr const char* kBelow = "its distribution covers values below %1";
constexpr const char* kNotFinite = "The prediction gave no finite values for these inputs.";
constexpr const char* kWords[] = {kYLabel, kUnconditionalPdf, kUnconditional, kConditionalPdf, kConditional,
                                  kLb,     kUb,               kMean,          kNothingLeft,    kOutside,
                                  kBetween, kAbove,           kBelow,         kNotFinite};

// The translations read on the GUI thread, by their source text.
struct Words {
    py::dict texts;
    py::str operator()(const char* source) const { return texts[source]; }
};

bool finite(py::handle distribution) {
    for (const char* field : {"lb", "ub", "mean"})
        if (!std::isfinite(number(distribution.attr(field)))) return false;
    for (py::handle value : distribution.attr("pdf"))
        if (!std::isfinite(number(value))) return false;
    return true;
}

// "<word> 95% CI \n(lb=1.23, ub=5.68, mean=3.46)" for one distribution.
py::str bounds_label(const Words& word, const char* which, py::handle d) {
    return text(word(which), " 95% CI \n(", word(kLb), "=", formatted(d.attr("lb"), ".2f"), ", ", word(kUb), "=",
                formatted(d.attr("ub"), ".2f"), ", ", word(kMean), "=", formatted(d.attr("mean"), ".2f"), ")");
}

py::str replaced(const py::str& pattern, const char* marker, py::handle value) {
    return pattern.attr("replace")(marker, value);
}

// Each input whose converted value lies outside the support of its variable's fitted family,
// with that support in property units.
py::str outside_message(py::handle self, py::handle ormic, const py::dict& inputs, const Words& word) {
    py::object db = database(self);
    // Without inputs the model gives every variable's fitted family, unconditioned.
    py::object fitted = ormic.attr("predict")();
    py::list lines;
    for (auto [name, value] : inputs) {
        py::object variable = db.attr("Y")(name);
        py::dict given;
        given[name] = value;
        double score = number(call(db.attr("Ys"), py::tuple(), given)[variable]);
        py::object family = py::object(fitted[name]).attr("unconditioning");
        py::tuple support = call(family.attr("rv").attr("support"), py::tuple(family.attr("args")),
                                 dict_copy(family.attr("kwargs")));
        double lower = number(support[0]), upper = number(support[1]);
        if (lower < score && score < upper) continue;
        py::dict ends;
        ends[variable] = py::make_tuple(lower, upper);
        py::object converted = call(db.attr("Xs"), py::tuple(), ends)[name];
        py::object low = converted[py::int_(0)], high = converted[py::int_(1)];
        auto shown = [&](py::handle v) { return with_unit(db, name, v); };
        bool low_finite = std::isfinite(number(low)), high_finite = std::isfinite(number(high));
        py::str range;
        if (low_finite && high_finite)
            range = replaced(replaced(word(kBetween), "%1", shown(low)), "%2", shown(high));
        else if (low_finite)
            range = replaced(word(kAbove), "%1", shown(low));
        else if (high_finite)
            range = replaced(word(kBelow), "%1", shown(high));
        else
            continue;
        lines.append(text(name, " = ", shown(value), ": ", range));
    }
    if (lines.size() == 0) return word(kNotFinite);
    return text(word(kOutside), "\n", py::str("\n").attr("join")(lines));
}
}  // namespace

py::object Brisel::read_prediction(Args& a, const std::shared_ptr<const Brisel>& state) const {
    py::handle self = a[0];
    py::object key = self.attr("ormicOutputPropertyComboBox").attr("currentText")();
    py::object inputs = self.attr("inputs")();
    py::dict words;
    // tr context: Brisel
    for (const char* word : kWords) words[word] = tr(self, word);
    return make_function(FunctionSpec{"work", "Brisel.predictORMIC.<locals>.work", module}, Signature{{}, "None"},
                         [state](Args& w) { return state->predict_ormic(w); }, py::make_tuple(self, key, inputs, words));
}

py::object Brisel::predict_ormic(Args& a) const {
    py::handle self = a.closure(0), key = a.closure(1);
    py::dict inputs = py::reinterpret_borrow<py::dict>(a.closure(2));
    Words word{py::reinterpret_borrow<py::dict>(a.closure(3))};
    if (PyUnicode_GetLength(key.ptr()) == 0) raise(UserError, word(kNothingLeft));

    py::object ormic = self.attr("ormic");
    py::object result = call(ormic.attr("predict"), py::tuple(), dict_copy(inputs))[key];
    py::object unconditioning = result.attr("unconditioning");
    py::object conditioning = result.attr("conditioning");
    // An input outside its fitted family gives NaN densities: say so rather than hand an
    // empty figure to the console.
    if (!finite(unconditioning) || !finite(conditioning))
        raise(UserError, outside_message(self, ormic, inputs, word));

    py::object unit = database(self).attr("inputs")[key].attr("unit");
    py::dict labels;
    labels["xlabel"] = text(key, " (", unit, ")");
    labels["ylabel"] = word(kYLabel);
    labels["label_unconditional_pdf"] = word(kUnconditionalPdf);
    labels["label_unconditional_bounds"] = bounds_label(word, kUnconditional, unconditioning);
    labels["label_unconditional_mean"] = py::str("");
    labels["label_conditional_pdf"] = word(kConditionalPdf);
    labels["label_conditional_bounds"] = bounds_label(word, kConditional, conditioning);
    labels["label_conditional_mean"] = py::str("");
    py::object props = call(FigureProperties, py::tuple(), labels);

    py::dict context;
    context["result"] = result;
    context["props"] = props;
    self.attr("contextAwaited").attr("emit")(context);
    py::dict encoding;
    encoding["encoding"] = "utf-8-sig";
    self.attr("codeAwaited").attr("emit")(call(getTemplate, py::make_tuple("ormic.py.in"), encoding));
    return py::none();
}

}  // namespace tarvik::query
