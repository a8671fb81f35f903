// The multivariate distribution model: every variable mapped to a standard normal one by a
// calibrated Johnson fit, the normal scores correlated by a bootstrap, and the joint normal
// distribution conditioned on the values the user knows.
#include <string>
#include <utility>
#include <vector>

#include "native/args.hpp"
#include "native/ops.hpp"
#include "native/pyclass.hpp"

namespace {
using namespace tarvik;

// Names the method bodies read at call time, as module globals are read by a function.
struct Module {
    py::dict globals;
    bool debug = true;
    py::object builtins_print;
    py::object DistributionResult, ORMICConditionalResult, ORMICDistributionalResult, ORMICDistributionalResults;

    py::object operator[](const char* name) const { return globals[name]; }
};
using State = std::shared_ptr<Module>;

py::object call_kw(py::handle f, py::tuple args, py::dict kwargs) {
    PyObject* r = PyObject_Call(f.ptr(), args.ptr(), kwargs.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object call_kw(py::handle f, py::dict kwargs) { return call_kw(f, py::tuple(), std::move(kwargs)); }

// ---------------------------------------------------------------- records

void build_records(py::module_& m, const State& st) {
    py::object base = m.attr("HashableBaseModelIO");
    py::object np = m.attr("np");

    // The records of numeric data keep their grids and samples as read-only float64 arrays: a
    // full cache of predictions would hold hundreds of megabytes as lists of floats.
    py::bool_ float_arrays(true);
    st->DistributionResult = pyclass("DistributionResult", {base}, m)
        .doc("Result of a distribution prediction.")
        .keyword("arbitrary_types_allowed", py::bool_(true))
        .attr("__float_arrays__", float_arrays)
        .annotate("rv", "rv_continuous")
        .annotate("args", "Tuple[float, ...]")
        .annotate("kwargs", "Dict[str, float]")
        .annotate("y", "List[float]")
        .annotate("y0", "List[float]")
        .annotate("pdf", "List[float]")
        .annotate("bounds", "List[float]")
        .annotate("pdf_bounds", "List[float]")
        .annotate("lb", "float")
        .annotate("ub", "float")
        .annotate("mean", "float")
        .property("exclude", [](Args&) -> py::object { return py::set(py::make_tuple("distribution")); },
                  "set[int] | set[str] | dict[int, Any] | dict[str, Any] | None")
        .build(m);

    st->ORMICConditionalResult = pyclass("ORMICConditionalResult", {base}, m)
        .annotate("unconditioning", "DistributionResult")
        .annotate("conditioning", "DistributionResult")
        .annotate("conditioned_variables", "List[str]")
        .annotate("conditioned_values", "Dict[str, float]")
        .annotate("predicted_variables", "List[str]")
        .build(m);

    st->ORMICDistributionalResult = pyclass("ORMICDistributionalResult", {base}, m)
        .keyword("arbitrary_types_allowed", py::bool_(true))
        .attr("__float_arrays__", float_arrays)
        .annotate("variable", "str")
        .annotate("statistic", "float")
        .annotate("pvalue", "float")
        .annotate("rv", "rv_continuous")
        .annotate("args", "Tuple[float, ...]")
        .annotate("kwargs", "Dict[str, float]")
        .annotate("type", "Literal['su', 'sb', 'sl']")
        .annotate("aX", "float")
        .annotate("bX", "float")
        .annotate("aY", "float")
        .annotate("bY", "float")
        .annotate("Y0", "List[float]")
        .annotate("Y", "List[float]")
        .annotate("X", "List[float]")
        .property(
            "dist",
            [](Args& a) -> py::object {
                py::handle self = a[0];
                return py::make_tuple(self.attr("type"), self.attr("aX"), self.attr("bX"), self.attr("aY"),
                                      self.attr("bY"));
            },
            "Tuple[Literal['su', 'sb', 'sl'], float, float, float, float]", "Get the distribution parameters.")
        .build(m);

    // One row per sample, one column per variable, columns in the order of `dists`.
    auto matrix_of = [np](const char* field) {
        return [np, field](Args& a) -> py::object {
            py::list columns;
            for (py::handle value : a[0].attr("dists").attr("values")()) columns.append(value.attr(field));
            return np.attr("array")(columns).attr("T");
        };
    };
    st->ORMICDistributionalResults = pyclass("ORMICDistributionalResults", {base}, m)
        .attr("__float_arrays__", float_arrays)
        .annotate("dists", "Dict[str, ORMICDistributionalResult]")
        .annotate("corr", "List[List[float]]")
        .property("C", [np](Args& a) -> py::object { return np.attr("array")(a[0].attr("corr")); }, "np.ndarray",
                  "Get the correlation matrix.")
        .property("Y0", matrix_of("Y0"), "np.ndarray", "Get the original data.")
        .property("Y", matrix_of("Y"), "np.ndarray", "Get the converted data for Johnson fitting.")
        .property("X", matrix_of("X"), "np.ndarray", "Get the normalized data from the Johnson distribution.")
        .build(m);
}

// ---------------------------------------------------------------- calibration

std::string repeat(char c, size_t n) { return std::string(n, c); }

// The keyword arguments of the optimizer's constructor: the four of the calibration, then
// the caller's, refused as a call refuses a keyword given twice.
py::dict optimizer_keywords(py::handle OptimizerType, py::handle johnson, py::handle x0, py::handle bounds,
                            py::handle column, py::dict extra) {
    py::dict kw;
    kw["objective_function"] = johnson;
    kw["x0"] = x0;
    kw["bounds"] = bounds;
    kw["args"] = py::make_tuple(column);
    for (auto [key, value] : extra) {
        if (PyDict_Contains(kw.ptr(), key.ptr()) == 1) {
            raise(PyExc_TypeError, text(OptimizerType.attr("__module__"), ".", OptimizerType.attr("__qualname__"),
                                        "() got multiple values for keyword argument '", key, "'"));
        }
        kw[key] = value;
    }
    return kw;
}

py::object optimize(const State& st, Args& a) {
    py::handle self = a[0], df = a["df"], method = a["method"];
    py::dict kwargs = a.varkw();
    py::object np = (*st)["np"];
    np.attr("seterr")(py::arg("divide") = "ignore", py::arg("invalid") = "ignore");

    py::dict results, statistics, pvalues;
    const std::string indent = "\n" + repeat(' ', 12);
    py::object columns = df.attr("columns");
    for (py::handle col : columns) {
        py::object x0 = np.attr("array")(py::make_tuple(0.43), py::arg("dtype") = "float");
        py::object bounds = np.attr("array")(py::make_tuple(py::make_tuple(0.01, 1.0)), py::arg("dtype") = "float");
        // looked up for every column, as the registry may change between them
        auto OptimizerType = py::reinterpret_steal<py::object>(PyObject_GetItem((*st)["registry"].ptr(), method.ptr()));
        if (!OptimizerType) throw py::error_already_set();
        py::object johnson = self.attr("johnson");
        py::object optimizer = call_kw(OptimizerType, optimizer_keywords(OptimizerType, johnson, x0, bounds, df[col], kwargs));

        // the objective at the start point, computed even when assertions are off
        py::object f0 = self.attr("johnson")(x0, df[col]);
        bool valid = compare(f0, py::int_(1), Py_LT);
        if (st->debug && !valid)
            raise_assertion(text("Initial guess is not a valid Johnson distribution for ", col));

        const std::string rule = repeat('=', 91 + size_t(py::len(col)));
        py::list options;
        for (py::handle item : optimizer.attr("options").attr("items")()) {
            std::vector<py::object> pair = args::unpack(item, 2);
            options.append(text(pair[0], "=", pair[1]));
        }
        py::str calibration_message =
            text("\\", indent, rule, indent, "Calibrating the z-value of the Johnson distribution for variable ", col,
                 ", this may take a while...", indent, rule, indent, "Method: ", method, indent, "Initials: ", x0,
                 indent, "Bounds: ", bounds, indent, "Initial objective: ", formatted(f0, ".4f"), indent,
                 "Options: ", py::str(", ").attr("join")(options), indent);
        py::object print = st->builtins_print;
        if (truth((*st)["config"].attr("verbose")))
            print((*st)["inspect"].attr("cleandoc")(calibration_message));

        py::object clock = (*st)["time"].attr("time");
        py::object start_time = clock();
        py::object result = optimizer.attr("optimize")();
        py::object end_time = clock();
        py::object duration = end_time - start_time;

        results[col] = result;
        statistics[col] = self.attr("johnson").attr("kstest_statistic")(result.attr("x"), df[col]);
        pvalues[col] = self.attr("johnson").attr("kstest_pvalue")(result.attr("x"), df[col]);

        if (truth((*st)["config"].attr("verbose"))) {
            py::str summary = text("Optimized z-value = ", formatted(result.attr("x")[py::int_(0)], ".4f"), " for ", col,
                                   ", objective = ", formatted(result.attr("y"), ".4f"),
                                   ", statistic = ", formatted(statistics[col], ".4f"),
                                   ", p = ", formatted(pvalues[col], ".4f"), ", took ", formatted(duration, ".4f"),
                                   " seconds.\n");
            print(summary);
        }
    }
    return py::make_tuple(results, statistics, pvalues);
}

// dict(method=..., **options), with the refusals of that call.
py::dict fit_keywords(py::handle method, py::handle options) {
    py::dict kwargs;
    kwargs["method"] = method;
    if (!PyObject_HasAttrString(options.ptr(), "keys") || options.is_none())
        throw py::type_error(std::string("dict() argument after ** must be a mapping, not ") + args::type_name(options));
    for (py::handle key : options.attr("keys")()) {
        if (!PyUnicode_Check(key.ptr())) throw py::type_error("keywords must be strings");
        if (PyDict_Contains(kwargs.ptr(), key.ptr()) == 1)
            raise(PyExc_TypeError, text("dict() got multiple values for keyword argument '", key, "'"));
        kwargs[key] = options[key];
    }
    return kwargs;
}

py::object fit(const State& st, Args& a) {
    py::handle self = a[0];
    py::object database = self.attr("io").attr("database");
    py::object df_ormic = database.attr("df_ormic");
    py::object settings = database.attr("ormic");
    py::dict kwargs = fit_keywords(settings.attr("optimizer"), settings.attr("optimizer_options"));
    py::tuple calibration = call_kw(self.attr("optimize"), py::make_tuple(df_ormic), kwargs);
    py::object results = calibration[0], statistics = calibration[1], pvalues = calibration[2];
    py::dict dists;
    py::object johnson = self.attr("johnson");
    for (py::handle key : database.attr("ormic").attr("inputs")) {
        py::object data = df_ormic[key];  // a name missing from the frame fails here, with the frame's error
        py::object z = results[key].attr("x")[py::int_(0)];
        dists[key] = johnson.attr("fit")(data, py::arg("z") = z);
    }
    return py::make_tuple(dists, results, statistics, pvalues);
}

py::object corr_bootstrap(const State& st, Args& a) {
    py::handle self = a[0];
    py::object bootstraps = self.attr("io").attr("database").attr("ormic").attr("bootstraps");
    return (*st)["corr_bootstrap"](a["X"], py::arg("bootstraps") = bootstraps);
}

// ---------------------------------------------------------------- distributions

py::object dist(const State& st, Args& a) {
    py::handle self = a[0];
    py::object np = (*st)["np"];
    py::tuple fitted = self.attr("fit")();
    py::object dists = fitted[0], results = fitted[1], statistics = fitted[2], pvalues = fitted[3];
    py::object database = self.attr("io").attr("database");
    py::object df = database.attr("df");
    py::object df_ormic = database.attr("df_ormic");

    py::dict zs;
    for (auto [key, result] : py::reinterpret_borrow<py::dict>(results)) zs[key] = result.attr("x")[py::int_(0)];
    py::object johnson = self.attr("johnson");
    // normalize overwrites the columns of the frame it is given: hand it a copy
    py::object X = johnson.attr("normalize")(df_ormic.attr("copy")(), zs).attr("values");
    py::object complete = np.attr("isnan")(X).attr("any")(py::arg("axis") = 1).attr("__invert__")();
    py::object C = self.attr("corr_bootstrap")(X[complete]);

    py::dict kw;
    kw["dists"] = py::dict();
    kw["corr"] = C;
    py::object record = call_kw(st->ORMICDistributionalResults, kw);
    py::object entries = record.attr("dists");
    py::object keys = database.attr("keys");
    size_t idx = 0;
    for (py::handle key : keys) {
        py::object key1 = database.attr("Y")(key);
        py::tuple set = dists[key1];
        py::tuple d = call_kw(johnson.attr("dist"), set, py::dict());
        py::dict f;
        f["variable"] = key1;
        f["statistic"] = statistics[key1];
        f["pvalue"] = pvalues[key1];
        f["rv"] = d[0];
        f["args"] = d[1];
        f["kwargs"] = d[2];
        f["type"] = set[0];
        f["aX"] = set[1];
        f["bX"] = set[2];
        f["aY"] = set[3];
        f["bY"] = set[4];
        f["Y0"] = df[key];
        f["Y"] = df_ormic[key1];
        f["X"] = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(idx))];
        entries[key] = call_kw(st->ORMICDistributionalResult, f);
        ++idx;
    }
    return record;
}

// One DistributionResult for a normal side of mean mu and variance sigma.
py::object distribution_result(const State& st, py::handle johnson, py::handle database, py::handle record,
                               py::handle key1, py::handle key, py::handle mu, py::handle sigma) {
    py::object np = (*st)["np"];
    py::tuple set = record.attr("dist");
    py::dict dkw;
    dkw["mu"] = mu;
    dkw["sigma"] = sigma;
    py::tuple d = call_kw(johnson.attr("dist"), set, dkw);
    py::object rv = d[0], args = d[1], kwargs = d[2];
    py::object ppf = rv.attr("ppf"), pdf_of = rv.attr("pdf");
    // method(x, *args, **kwargs), as the distribution's methods are called
    auto evaluate = [&](py::handle method, py::handle x) -> py::object {
        py::tuple full(1 + py::len(args));
        full[0] = x;
        for (size_t i = 0; i < py::len(args); ++i) full[i + 1] = args[py::int_(i)];
        return call_kw(method, full, py::reinterpret_borrow<py::dict>(kwargs));
    };
    auto q = [&](py::handle p) { return evaluate(ppf, p); };
    auto f = [&](py::handle x) { return evaluate(pdf_of, x); };
    py::object linspace = np.attr("linspace"), Xs = database.attr("Xs");
    auto to_property = [&](py::handle values) -> py::object {
        py::dict kw;
        kw[key1] = values;
        return call_kw(Xs, kw)[key];
    };
    // All five quantiles in one evaluation: the grid ends and the reported 2.5 %, 50 % and
    // 97.5 % values then come from the same numbers, so bounds run exactly from lb to ub.
    py::object qs = q(py::reinterpret_steal<py::object>(Py_BuildValue("[ddddd]", 0.001, 0.999, 0.025, 0.975, 0.5)));
    py::object y = linspace(qs[py::int_(0)], qs[py::int_(1)], 1000);
    py::object y0 = to_property(y);
    py::object bounds = linspace(qs[py::int_(2)], qs[py::int_(3)], 1000);
    py::object bounds0 = to_property(bounds);
    py::object quantiles = to_property(qs[py::reinterpret_steal<py::object>(Py_BuildValue("[iii]", 2, 4, 3))]);
    py::object lb = quantiles[py::int_(0)], mean = quantiles[py::int_(1)], ub = quantiles[py::int_(2)];
    // One density evaluation on both grids (the density is taken point by point).
    py::object both = f(np.attr("concatenate")(py::make_tuple(y, bounds)));
    py::object pdf = both[py::slice(0, 1000, 1)], pdf_bounds = both[py::slice(1000, 2000, 1)];

    py::dict fields;
    fields["rv"] = rv;
    fields["args"] = args;
    fields["kwargs"] = kwargs;
    fields["y"] = y;
    fields["y0"] = y0;
    fields["pdf"] = pdf;
    fields["bounds"] = bounds0;
    fields["pdf_bounds"] = pdf_bounds;
    fields["lb"] = lb;
    fields["ub"] = ub;
    fields["mean"] = mean;
    return call_kw(st->DistributionResult, fields);
}

py::object predict(const State& st, Args& a) {
    py::handle self = a[0];
    py::dict inputs = a.varkw();
    py::object np = (*st)["np"];
    py::object dist = self.attr("dist")();
    py::object database = self.attr("io").attr("database");
    py::object johnson = self.attr("johnson");

    py::dict dist_dists;
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(dist.attr("dists"))) dist_dists[database.attr("Y")(key)] = value;
    py::object C = dist.attr("C"), X = dist.attr("X");
    py::object variables = database.attr("ormic").attr("inputs");
    py::object all_rows = py::slice(py::none(), py::none(), py::none());

    py::list cond_keys;
    py::list pred_keys;
    py::object Mu1, Mu, C11, Cu;
    if (PyDict_GET_SIZE(inputs.ptr()) > 0) {
        py::object Ys = call_kw(database.attr("Ys"), inputs);
        for (py::handle key : Ys) cond_keys.append(key);
        // Predicted: the model variables not given, in the model's order.
        for (py::handle key : variables)
            if (!PySequence_Contains(Ys.ptr(), key.ptr())) pred_keys.append(key);
        py::list scores;
        py::object Y2X = johnson.attr("Y2X");
        for (py::handle key : cond_keys) {
            PyObject* rec = PyObject_GetItem(dist_dists.ptr(), key.ptr());
            if (!rec) throw py::error_already_set();
            py::tuple set = py::reinterpret_steal<py::object>(rec).attr("dist");
            py::tuple full(6);
            full[0] = Ys[key];
            for (size_t i = 0; i < 5; ++i) full[i + 1] = set[i];
            scores.append(call_kw(Y2X, full, py::dict()));
        }
        py::object X2 = np.attr("array")(scores);
        py::object index = variables.attr("index");
        py::list cond_pos, pred_pos;
        for (py::handle key : cond_keys) cond_pos.append(index(key));
        for (py::handle key : pred_keys) pred_pos.append(index(key));
        py::object cond = np.attr("array")(cond_pos), pred = np.attr("array")(pred_pos);

        py::object nanmean = np.attr("nanmean");
        Mu1 = nanmean(X[py::make_tuple(all_rows, pred)], py::arg("axis") = 0);
        py::object Mu2 = nanmean(X[py::make_tuple(all_rows, cond)], py::arg("axis") = 0);
        py::object rows_pred = C[pred], rows_cond = C[cond];
        C11 = rows_pred[py::make_tuple(all_rows, pred)];
        py::object C12 = rows_pred[py::make_tuple(all_rows, cond)];
        py::object C21 = rows_cond[py::make_tuple(all_rows, pred)];
        py::object C22 = rows_cond[py::make_tuple(all_rows, cond)];
        py::object inv = np.attr("linalg").attr("inv");
        auto matmul = [](py::handle x, py::handle y) {
            PyObject* r = PyNumber_MatrixMultiply(x.ptr(), y.ptr());
            if (!r) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(r);
        };
        Mu = Mu1 + matmul(matmul(C12, inv(C22)), X2 - Mu2);
        Cu = C11 - matmul(matmul(C12, inv(C22)), C21);
    } else {
        pred_keys = py::reinterpret_borrow<py::list>(variables.ptr()) ;
        Mu1 = np.attr("nanmean")(X, py::arg("axis") = 0);
        Mu = Mu1;
        C11 = C;
        Cu = C;
    }

    py::dict result;
    size_t idx = 0;
    for (py::handle key1 : pred_keys) {
        PyObject* rec = PyObject_GetItem(dist_dists.ptr(), key1.ptr());
        if (!rec) throw py::error_already_set();
        py::object record = py::reinterpret_steal<py::object>(rec);
        py::object key = database.attr("X")(key1);
        py::int_ i(idx);
        py::tuple diag = py::make_tuple(i, i);
        py::object unconditioning =
            distribution_result(st, johnson, database, record, key1, key, Mu1[i], C11[diag]);
        py::object conditioning = distribution_result(st, johnson, database, record, key1, key, Mu[i], Cu[diag]);
        py::dict f;
        f["unconditioning"] = unconditioning;
        f["conditioning"] = conditioning;
        f["conditioned_variables"] = cond_keys;
        f["conditioned_values"] = inputs;
        f["predicted_variables"] = pred_keys;
        result[key] = call_kw(st->ORMICConditionalResult, f);
        ++idx;
    }
    return result;
}

// ---------------------------------------------------------------- model class

void build_model(py::module_& m, const State& st) {
    py::object cachetools = m.attr("cachetools");
    py::object timing = m.attr("timing");
    py::object kelbo = m.attr("kelbo");

    py::dict caches;
    for (const char* name : {"optimize", "corr_bootstrap", "fit", "dist", "predict"})
        caches[name] = cachetools.attr("LRUCache")(py::arg("maxsize") = 128);

    auto builder = pyclass("ORMIC", {m.attr("PredictionBase")}, m);
    builder.doc("Multivariate Distribution (ORMIC) model.")
        .field("johnson", "Johnson", m.attr("Johnson")())
        .field("caches", "ClassVar[Dict[str, cachetools.LRUCache]]", caches)
        .method(
            "model_post_init", Signature{{arg("self"), arg("__context", "Any")}, "None"},
            [](Args& a) -> py::object {
                py::object tolerance = a[0].attr("io").attr("database").attr("ormic").attr("tolerance");
                a[0].attr("johnson").attr("tolerance") = tolerance;
                return py::none();
            });

    // timing(cachedmethod(selector, key=kelbo)(body)): timing outermost, sees hits too.
    auto memoised = [&](const char* name, Signature sig, Body body, const char* doc) {
        std::string cache_name = name;
        py::object selector = builder.make("cache", Signature{{arg("self")}},
                                           [cache_name](Args& a) -> py::object {
                                               return a[0].attr("caches")[py::str(cache_name)];
                                           });
        py::object decorator = cachetools.attr("cachedmethod")(selector, py::arg("key") = kelbo);
        builder.attr(name, timing(decorator(builder.make(name, std::move(sig), std::move(body), doc))));
    };
    memoised("optimize",
             Signature{{arg("self"), arg("df", "pd.DataFrame"), kwonly("method", "Optimizers"), starstar("kwargs")}},
             [st](Args& a) { return optimize(st, a); }, "Optimize the z-value for the Johnson distribution.");
    memoised("corr_bootstrap", Signature{{arg("self"), arg("X", "np.ndarray")}, "np.ndarray"},
             [st](Args& a) { return corr_bootstrap(st, a); }, "Calculate the correlation matrix.");
    memoised("fit", Signature{{arg("self")}}, [st](Args& a) { return fit(st, a); },
             "Fit the Johnson distribution to the data.\n\n"
             "Returns\n"
             "-------\n"
             "A tuple containing the distributions, the optimization results, the statistics, and the p-values.");
    memoised("dist", Signature{{arg("self")}, "ORMICDistributionalResults"}, [st](Args& a) { return dist(st, a); },
             "Get the distributional results.");
    memoised("predict", Signature{{arg("self"), starstar("inputs", "float")}, "Dict[str, ORMICConditionalResult]"},
             [st](Args& a) { return predict(st, a); }, nullptr);
    builder.build(m);
}

}  // namespace

PYBIND11_MODULE(ormic, m) {
    auto st = std::make_shared<Module>();
    st->globals = py::reinterpret_borrow<py::dict>(PyModule_GetDict(m.ptr()));
    st->debug = debug_enabled();
    py::module_ builtins = py::module_::import("builtins");
    st->builtins_print = builtins.attr("print");

    auto from = [&](const char* module, std::initializer_list<std::pair<const char*, const char*>> names) {
        py::module_ source = py::module_::import(module);
        for (auto [name, as] : names) m.attr(as) = source.attr(name);
    };
    m.attr("inspect") = py::module_::import("inspect");
    m.attr("time") = py::module_::import("time");
    from("typing", {{"Any", "Any"}, {"ClassVar", "ClassVar"}, {"Dict", "Dict"}, {"List", "List"}, {"Tuple", "Tuple"}});
    m.attr("cachetools") = py::module_::import("cachetools");
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");
    from("scipy.stats",
         {{"johnsonsb", "johnsonsb"}, {"johnsonsu", "johnsonsu"}, {"lognorm", "johnsonsl"}, {"rv_continuous", "rv_continuous"}});
    from("typing_extensions", {{"Literal", "Literal"}});
    from("tarvik.config", {{"config", "config"}});
    from("tarvik.corr", {{"corr_bootstrap", "corr_bootstrap"}});
    from("tarvik.decorators", {{"timing", "timing"}});
    from("tarvik.kelbo", {{"kelbo", "kelbo"}});
    from("tarvik.pydantic", {{"HashableBaseModelIO", "HashableBaseModelIO"}});
    // relative to the package tarvik.models
    from("tarvik.models.base", {{"PredictionBase", "PredictionBase"}});
    from("tarvik.models.johnson", {{"Johnson", "Johnson"}});
    from("tarvik.models.optimize", {{"Optimizers", "Optimizers"}});
    from("tarvik.models.optimize.optimizer", {{"registry", "registry"}});

    py::dict distributions;
    distributions["su"] = m.attr("johnsonsu");
    distributions["sb"] = m.attr("johnsonsb");
    distributions["sl"] = m.attr("johnsonsl");
    m.attr("distributions") = distributions;

    build_records(m, st);
    build_model(m, st);
}
