// The multivariate distribution model: every variable mapped to a standard normal one by a
// calibrated Johnson fit, the normal scores correlated by a bootstrap, and the joint normal
// distribution conditioned on the values the user knows.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "native/args.hpp"
#include "native/database.hpp"
#include "native/module.hpp"
#include "native/numpy.hpp"

namespace {
using namespace tarvik;

// Module globals the method bodies read when they run, as a function reads its globals.
struct Globals {
    // The module's own namespace, not a copy: a global rebound from Python is seen by the next
    // call.
    py::dict dict;
// ORMIC_GLOBAL(np) becomes a method np() that returns dict["np"], so each name must be bound in
// the module under exactly this spelling.
#define ORMIC_GLOBAL(name) \
    py::object name() const { return dict[#name]; }
    ORMIC_GLOBAL(config)
    ORMIC_GLOBAL(corr_bootstrap)
    ORMIC_GLOBAL(inspect)
    ORMIC_GLOBAL(np)
    ORMIC_GLOBAL(registry)
    ORMIC_GLOBAL(time)
#undef ORMIC_GLOBAL
};

// Made once at load and shared by the method bodies, which keep it alive through StatePtr. Objects
// held here stay as imported, while those behind `globals` are looked up at each use.
struct State {
    Globals globals;
    bool debug = true;
    py::object print, np, LRUCache, cachedmethod, johnsonsb, johnsonsu, johnsonsl;
    py::object timing, kelbo, HashableBaseModelIO, PredictionBase, Johnson;
    // Filled by build_records and called by `dist` and `predict`, so they must be set before
    // either runs.
    py::object DistributionResult, ORMICConditionalResult, ORMICDistributionalResult, ORMICDistributionalResults;
};
using StatePtr = std::shared_ptr<State>;

struct Config : View {
    using View::View;
    TARVIK_GET(py::object, verbose)
};

struct Inspect : View {
    using View::View;
    TARVIK_CALL(cleandoc)
};

struct Time : View {
    using View::View;
    TARVIK_CALL(time)
};

using Mapping = Container;

struct Sequence : View {
    using View::View;
    // Position of a variable in the model's list, used as a row and column number; a name that is
    // not in the list raises.
    TARVIK_CALL(index)
};

// A class as a call's error message names it.
struct TypeNames : View {
    using View::View;
    py::object module() const { return o.attr("__module__"); }
    py::object qualname() const { return o.attr("__qualname__"); }
};

struct OptimizerResult : View {
    using View::View;
    // The calibration has one free parameter, so `x` has one element, the z-value, and readers
    // take x[0].
    TARVIK_GET(py::object, x)
    TARVIK_GET(py::object, y)
};

struct Optimizer : View {
    using View::View;
    TARVIK_GET(Mapping, options)
    TARVIK_CALL(optimize)
};

// The model's `Johnson` instance; called itself, it is the calibration's objective.
struct JohnsonModel : View {
    using View::View;
    TARVIK_CALL(Y2X)
    TARVIK_CALL(dist)
    TARVIK_CALL(fit)
    TARVIK_CALL(kstest_pvalue)
    TARVIK_CALL(kstest_statistic)
    TARVIK_CALL(normalize)
    TARVIK_MEMBER(py::object, tolerance)
};

// One step calls another through these Python attributes and so through the timing and cache
// wrappers set up in build_model. Calling the C++ functions directly would compute everything
// again.
struct Model : HasIO {
    using HasIO::HasIO;
    TARVIK_GET(py::object, caches)
    TARVIK_CALL(corr_bootstrap)
    TARVIK_CALL(dist)
    TARVIK_CALL(fit)
    TARVIK_GET(JohnsonModel, johnson)
    // called with the keywords of the settings as a dictionary
    TARVIK_GET(py::object, optimize)
};

// matrix_of takes pointers to these getters to choose which samples to stack.
struct DistributionalRecord : View {
    using View::View;
    TARVIK_GET(py::object, X)
    TARVIK_GET(py::object, Y)
    TARVIK_GET(py::object, Y0)
    TARVIK_GET(py::object, aX)
    TARVIK_GET(py::object, aY)
    TARVIK_GET(py::object, bX)
    TARVIK_GET(py::object, bY)
    TARVIK_GET(py::object, dist)
    TARVIK_GET(py::object, type)
};

struct DistributionalRecords : View {
    using View::View;
    TARVIK_GET(py::object, C)
    TARVIK_GET(py::object, X)
    TARVIK_GET(py::object, corr)
    TARVIK_GET(py::object, dists)
};

// ---------------------------------------------------------------- records

void build_records(py::module_& m, State& st) {
    py::object base = st.HashableBaseModelIO;
    // The property bodies capture this by value, since they run long after this function has
    // returned.
    Numpy np(st.np);

    // The records of numeric data keep their grids and samples as read-only float64 arrays: a
    // full cache of predictions would hold hundreds of megabytes as lists of floats.
    py::bool_ float_arrays(true);
    // Two scales meet here: `y` is on the fitted scale, while `y0`, `bounds`, `lb`, `ub` and
    // `mean` are on that of the property itself. Arbitrary types are allowed because `rv` is a
    // scipy distribution object, for which pydantic has no schema.
    st.DistributionResult = pyclass("DistributionResult", {base}, m)
        .doc("Result of a distribution prediction.")
        .keyword("arbitrary_types_allowed", py::bool_(true))
        .entry("__float_arrays__", float_arrays)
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

    // `conditioned_variables` and `predicted_variables` hold fitted-scale names, while
    // `conditioned_values` holds the keywords just as the caller gave them.
    st.ORMICConditionalResult = pyclass("ORMICConditionalResult", {base}, m)
        .annotate("unconditioning", "DistributionResult")
        .annotate("conditioning", "DistributionResult")
        .annotate("conditioned_variables", "List[str]")
        .annotate("conditioned_values", "Dict[str, float]")
        .annotate("predicted_variables", "List[str]")
        .build(m);

    // One variable's fit: its five parameters, its test figures and its samples in the original,
    // converted and normalized forms.
    st.ORMICDistributionalResult = pyclass("ORMICDistributionalResult", {base}, m)
        .keyword("arbitrary_types_allowed", py::bool_(true))
        .entry("__float_arrays__", float_arrays)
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
                DistributionalRecord self(a[0]);
                py::object type = self.type(), aX = self.aX(), bX = self.bX(), aY = self.aY(), bY = self.bY();
                // The order is a contract: Johnson's `fit` yields it, `dist` stores it field by
                // field, and `predict` spreads this tuple into `Y2X` and `dist`.
                return py::make_tuple(type, aX, bX, aY, bY);
            },
            "Tuple[Literal['su', 'sb', 'sl'], float, float, float, float]", "Get the distribution parameters.")
        .build(m);

    // One row per sample, one column per variable, columns in the order of `dists`.
    auto matrix_of = [np](py::object (DistributionalRecord::*field)() const) {
        return [np, field](Args& a) -> py::object {
            py::list columns;
            for (py::handle value : Mapping(DistributionalRecords(a[0]).dists()).values())
                columns.append((DistributionalRecord(value).*field)());
            // Stacking gives one row per variable, so it is transposed: 3 variables with 100
            // samples go from (3, 100) to (100, 3).
            return Array(np.array(columns)).T();
        };
    };
    // `C`, `Y0`, `Y` and `X` build a new array at every read; take them into a local when they are
    // needed more than once, as predict does.
    st.ORMICDistributionalResults = pyclass("ORMICDistributionalResults", {base}, m)
        .entry("__float_arrays__", float_arrays)
        .annotate("dists", "Dict[str, ORMICDistributionalResult]")
        .annotate("corr", "List[List[float]]")
        .property("C", [np](Args& a) -> py::object { return np.array(DistributionalRecords(a[0]).corr()); },
                  "np.ndarray", "Get the correlation matrix.")
        .property("Y0", matrix_of(&DistributionalRecord::Y0), "np.ndarray", "Get the original data.")
        .property("Y", matrix_of(&DistributionalRecord::Y), "np.ndarray", "Get the converted data for Johnson fitting.")
        .property("X", matrix_of(&DistributionalRecord::X), "np.ndarray",
                  "Get the normalized data from the Johnson distribution.")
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
    // One extra argument for the objective, which is therefore called as johnson(x, column).
    kw["args"] = py::make_tuple(column);
    for (auto [key, value] : extra) {
        // The calibration's four keys are already present, so an option such as `bounds` is
        // refused here instead of silently replacing the calibration's own.
        if (PyDict_Contains(kw.ptr(), key.ptr()) == 1) {
            TypeNames type(OptimizerType);
            raise(PyExc_TypeError, text(type.module(), ".", type.qualname(),
                                        "() got multiple values for keyword argument '", key, "'"));
        }
        kw[key] = value;
    }
    return kw;
}

// Calibrates each column of the frame by itself and returns three dictionaries keyed by column:
// optimizer results, test statistics and p-values. The optimizer is built anew per column, so its
// option changes do not carry over to the next one.
py::object optimize(const State& st, Args& a) {
    Model self(a[0]);
    py::handle df = a["df"], method = a["method"];
    py::dict kwargs = a.varkw();
    Numpy np(st.globals.np());
    // Trial z-values can divide by zero or give NaN, which numpy would report as warnings. The
    // setting stays in force after this method returns.
    np.seterr(py::arg("divide") = "ignore", py::arg("invalid") = "ignore");

    py::dict results, statistics, pvalues;
    const std::string indent = "\n" + repeat(' ', 12);
    py::object columns = Frame(df).columns();
    for (py::handle col : columns) {
        // The start value of z, in an array of one element because z is the only free parameter.
        py::object x0 = np.array(py::make_tuple(0.43), py::arg("dtype") = "float");
        // One row (low, high) per parameter, shape (1, 2): z is searched between 0.01 and 1.0.
        py::object bounds = np.array(py::make_tuple(py::make_tuple(0.01, 1.0)), py::arg("dtype") = "float");
        // looked up for every column, as the registry may change between them
        py::object OptimizerType = st.globals.registry()[method];
        // The Johnson instance is itself the objective: called with a trial z and the column, it
        // returns the number to be minimized.
        py::object johnson = self.johnson().o;
        Optimizer optimizer =
            call(OptimizerType, py::tuple(), optimizer_keywords(OptimizerType, johnson, x0, bounds, df[col], kwargs));

        // the objective at the start point, computed even when assertions are off
        py::object f0 = self.johnson().o(x0, df[col]);
        // A NaN compares false, so a start point without a usable fit counts as invalid just like
        // an objective of 1 or more.
        bool valid = compare(f0, py::int_(1), Py_LT);
        if (st.debug && !valid) raise_assertion(text("Initial guess is not a valid Johnson distribution for ", col));

        // 91 is the length of the fixed text in the "Calibrating" line below, so the rule is
        // exactly as wide as that line: a column name of 4 characters gives 95.
        const std::string rule = repeat('=', 91 + size_t(py::len(col)));
        py::list options;
        // Read after construction, so the message shows the options in force, with the class
        // defaults and whatever `setup` added.
        for (py::handle item : optimizer.options().items()) {
            std::vector<py::object> pair = args::unpack(item, 2);
            options.append(text(pair[0], "=", pair[1]));
        }
        py::object joined = steal(PyUnicode_Join(py::str(", ").ptr(), options.ptr()));
        // Every line after the first has the same 12-space indent, which cleandoc strips before
        // printing.
        py::str calibration_message =
            text("\\", indent, rule, indent, "Calibrating the z-value of the Johnson distribution for variable ", col,
                 ", this may take a while...", indent, rule, indent, "Method: ", method, indent, "Initials: ", x0,
                 indent, "Bounds: ", bounds, indent, "Initial objective: ", formatted(f0, ".4f"), indent,
                 "Options: ", joined, indent);
        if (truth(Config(st.globals.config()).verbose()))
            st.print(Inspect(st.globals.inspect()).cleandoc(calibration_message));

        Time clock(st.globals.time());
        py::object start_time = clock.time();
        OptimizerResult result(optimizer.optimize());
        py::object end_time = clock.time();
        py::object duration = end_time - start_time;

        results[col] = result.o;
        // Both test figures are computed at the calibrated z, apart from the objective value that
        // the optimizer reports in `y`.
        statistics[col] = self.johnson().kstest_statistic(result.x(), df[col]);
        pvalues[col] = self.johnson().kstest_pvalue(result.x(), df[col]);

        // Asked again after the run, so a change of the setting during a long calibration already
        // counts for the summary.
        if (truth(Config(st.globals.config()).verbose())) {
            py::str summary = text("Optimized z-value = ", formatted(result.x()[py::int_(0)], ".4f"), " for ", col,
                                   ", objective = ", formatted(result.y(), ".4f"),
                                   ", statistic = ", formatted(statistics[col], ".4f"),
                                   ", p = ", formatted(pvalues[col], ".4f"), ", took ", formatted(duration, ".4f"),
                                   " seconds.\n");
            st.print(summary);
        }
    }
    return py::make_tuple(results, statistics, pvalues);
}

// dict(method=..., **options), with the refusals of that call.
py::dict fit_keywords(py::handle method, py::handle options) {
    py::dict kwargs;
    // Set first so that the duplicate test below catches a `method` among the options.
    kwargs["method"] = method;
    // Having `keys` is what makes an object acceptable after `**`; None gets the same message as
    // any other non-mapping.
    if (!PyObject_HasAttrString(options.ptr(), "keys") || options.is_none())
        throw py::type_error(std::string("dict() argument after ** must be a mapping, not ") + args::type_name(options));
    for (py::handle key : Mapping(options).keys()) {
        if (!PyUnicode_Check(key.ptr())) throw py::type_error("keywords must be strings");
        if (PyDict_Contains(kwargs.ptr(), key.ptr()) == 1)
            raise(PyExc_TypeError, text("dict() got multiple values for keyword argument '", key, "'"));
        kwargs[key] = options[key];
    }
    return kwargs;
}

// Calibrates every column of the frame, then fits only the variables listed as model inputs, each
// at its own z. The tuple it returns is read by position in `dist`, so its order must not change.
py::object fit(Args& a) {
    Model self(a[0]);
    Database database = database_of(self);
    py::object df_ormic = database.df_ormic();
    ORMICSettings settings = database.ormic();
    py::dict kwargs = fit_keywords(settings.optimizer(), settings.optimizer_options());
    // Goes through the model's attribute and so through its cache. `method` travels in the
    // dictionary because it is a keyword-only parameter.
    py::tuple calibration = call(self.optimize(), py::make_tuple(df_ormic), kwargs);
    py::object results = calibration[0], statistics = calibration[1], pvalues = calibration[2];
    py::dict dists;
    JohnsonModel johnson = self.johnson();
    for (py::handle key : database.ormic().inputs()) {
        py::object data = df_ormic[key];  // a name missing from the frame fails here, with the frame's error
        py::object z = OptimizerResult(results[key]).x()[py::int_(0)];
        // Gives the five parameters type, aX, bX, aY, bY for this variable.
        dists[key] = johnson.fit(data, py::arg("z") = z);
    }
    return py::make_tuple(dists, results, statistics, pvalues);
}

// The method and the module global share a name: this one takes the number of bootstraps from the
// settings and leaves the work to the global.
py::object corr_bootstrap(const State& st, Args& a) {
    py::object bootstraps = database_of(a[0]).ormic().bootstraps();
    return st.globals.corr_bootstrap()(a["X"], py::arg("bootstraps") = bootstraps);
}

// ---------------------------------------------------------------- distributions

py::object dist(const State& st, Args& a) {
    // Turns the fit into one record: normal scores for all samples, their correlation, and an
    // entry per variable with its parameters and data. `predict` works from this record alone for
    // means, correlations and parameters.
    Model self(a[0]);
    Numpy np(st.globals.np());
    py::tuple fitted = self.fit();
    py::object dists = fitted[0], results = fitted[1], statistics = fitted[2], pvalues = fitted[3];
    Database database = database_of(self);
    py::object df = database.df();
    py::object df_ormic = database.df_ormic();

    // Column name to calibrated z, the form in which `normalize` takes them.
    py::dict zs;
    for (auto [key, result] : py::reinterpret_borrow<py::dict>(results))
        zs[key] = OptimizerResult(result).x()[py::int_(0)];
    JohnsonModel johnson = self.johnson();
    // normalize overwrites the columns of the frame it is given: hand it a copy
    py::object X = Frame(johnson.normalize(Frame(df_ormic).copy(), zs)).values();
    // True for a row with a NaN in at least one column: [0.2, NaN] is marked, [0.2, 0.1] is not.
    py::object incomplete = Array(np.isnan(X)).any(py::arg("axis") = 1);
    // On a boolean array `~` is an elementwise not, which leaves a mask of the complete rows.
    py::object complete = steal(PyNumber_Invert(incomplete.ptr()));
    // Only complete rows enter the correlation. The record still gets every row of X, which is why
    // predict takes its means with nanmean.
    py::object C = self.corr_bootstrap(X[complete]);

    py::dict kw;
    kw["dists"] = py::dict();
    kw["corr"] = C;
    // Built with no entries and filled below through the dictionary read back from it. Each entry
    // is validated by its own class, but adding it does not validate the outer record again.
    py::object record = call(st.ORMICDistributionalResults, py::tuple(), kw);
    py::object entries = DistributionalRecords(record).dists();
    py::object keys = database.keys();
    size_t idx = 0;
    for (py::handle key : keys) {
        // Two names for one variable: `key` is the property, `key1` its name on the fitted scale.
        // The record's entries are keyed by the first, the fit's dictionaries by the second.
        py::object key1 = database.Y(key);
        py::tuple set = dists[key1];
        // Without `mu` and `sigma`, so this is the variable's own fitted distribution, returned as
        // the scipy family, its shape arguments and its keywords.
        py::tuple d = johnson.dist(*set);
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
        // Column number idx of the score matrix. This relies on `keys` running in the same order
        // as the columns of df_ormic; otherwise a variable would get another one's scores.
        f["X"] = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(idx))];
        entries[key] = call(st.ORMICDistributionalResult, py::tuple(), f);
        ++idx;
    }
    return record;
}

// The DistributionResults of one prediction: one for each predicted variable and each normal
// side (mean mu, variance sigma). The quantiles and densities of all the distributions of one
// family are taken in one call each, with the shape arguments as columns: scipy's own work per
// call is most of the cost of a new prediction, and each value is still the family's formula
// at that one distribution's arguments.
struct Side {  // one distribution of one predicted variable
    // `key1` is the name on the fitted scale, `key` that of the property; the result is filed
    // under the latter.
    py::object key1, key;
    py::object rv, args, kwargs;
    // Empty until evaluate_family writes them; distribution_result needs all of them.
    py::object quantiles, y, bounds, density;  // quantiles: a row of five; density: on y, then bounds
};

// Fills in the quantiles, grids and densities of its members in place. There must be at least one
// member, and all must share the family object, the number of shape arguments and the keyword
// names, since these are read from the first one only.
void evaluate_family(const Numpy& np, std::vector<Side*>& members) {
    Distribution rv(members.front()->rv);
    size_t shapes = py::len(members.front()->args);
    // columns: one row per distribution
    auto column = [&](auto value) {
        // Each value sits in a tuple of its own, which gives the shape (n, 1). For 4 members it
        // broadcasts against the (1, 5) probabilities to a (4, 5) result, and later against the
        // grids to (4, 2000).
        py::list rows;
        for (Side* side : members) rows.append(py::make_tuple(value(*side)));
        return np.array(rows);
    };
    py::list args;
    for (size_t j = 0; j < shapes; ++j) args.append(column([j](const Side& s) { return py::tuple(s.args)[j]; }));
    py::dict kwargs;
    for (auto [name, unused] : py::dict(members.front()->kwargs))
        kwargs[name] = column([name = py::reinterpret_borrow<py::object>(name)](const Side& s) {
            return py::dict(s.kwargs)[name];
        });
    // All five quantiles in one evaluation: the grid ends and the reported 2.5 %, 50 % and
    // 97.5 % values then come from the same numbers, so bounds run exactly from lb to ub.
    py::object probabilities = np.array(steal(Py_BuildValue("[[ddddd]]", 0.001, 0.999, 0.025, 0.975, 0.5)));
    // Row i belongs to members[i]. The columns follow the order of the probabilities, 0.001,
    // 0.999, 0.025, 0.975 and 0.5, and are picked by number below and in distribution_result.
    py::object qs = rv.ppf(probabilities, *args, **kwargs);
    py::list grids;
    for (size_t i = 0; i < members.size(); ++i) {
        Side& side = *members[i];
        side.quantiles = qs[py::int_(i)];
        py::object q = side.quantiles;
        // 1000 points from the 0.1 % to the 99.9 % quantile, the range over which the whole curve
        // is given.
        side.y = np.linspace(q[py::int_(0)], q[py::int_(1)], 1000);
        // 1000 points across the central 95 %, from the 2.5 % to the 97.5 % quantile.
        side.bounds = np.linspace(q[py::int_(2)], q[py::int_(3)], 1000);
        // Joined into one row of 2000 points; distribution_result splits the densities at 1000
        // again, so the two lengths must change together.
        grids.append(np.concatenate(py::make_tuple(side.y, side.bounds)));
    }
    // One density evaluation on both grids of every distribution (taken point by point).
    py::object densities = rv.pdf(np.array(grids), *args, **kwargs);
    for (size_t i = 0; i < members.size(); ++i) members[i]->density = densities[py::int_(i)];
}

// Converts the grids and quantiles of one side back to the scale of the property and packs the
// record. evaluate_family must have run on this side before.
py::object distribution_result(const State& st, const Database& database, const Side& side) {
    // Passes the values under the fitted-scale name and takes the property out of the answer; it
    // handles whole arrays, so each grid costs one call.
    auto to_property = [&](py::handle values) -> py::object {
        py::dict kw;
        kw[side.key1] = values;
        return database.Xs(**kw)[side.key];
    };
    py::object y0 = to_property(side.y);
    py::object bounds0 = to_property(side.bounds);
    // Columns 2, 4 and 3 are the probabilities 0.025, 0.5 and 0.975, so the three come out as
    // lower end, middle and upper end.
    py::object quantiles = to_property(side.quantiles[steal(Py_BuildValue("[iii]", 2, 4, 3))]);
    // `mean` is the converted 50 % quantile, the median of the distribution, not an average over
    // it.
    py::object lb = quantiles[py::int_(0)], mean = quantiles[py::int_(1)], ub = quantiles[py::int_(2)];
    // The first 1000 densities belong to `y`, the other 1000 to `bounds`, as they were joined in
    // evaluate_family.
    py::object pdf = side.density[py::slice(0, 1000, 1)], pdf_bounds = side.density[py::slice(1000, 2000, 1)];

    py::dict fields;
    fields["rv"] = side.rv;
    fields["args"] = side.args;
    fields["kwargs"] = side.kwargs;
    fields["y"] = side.y;
    fields["y0"] = y0;
    // Densities stay those of the fitted scale: they are not rescaled for `y0` or for the
    // converted `bounds` they are stored beside.
    fields["pdf"] = pdf;
    fields["bounds"] = bounds0;
    fields["pdf_bounds"] = pdf_bounds;
    fields["lb"] = lb;
    fields["ub"] = ub;
    fields["mean"] = mean;
    return call(st.DistributionResult, py::tuple(), fields);
}

py::object matmul(py::handle x, py::handle y) { return steal(PyNumber_MatrixMultiply(x.ptr(), y.ptr())); }

// Conditions the joint normal distribution of the scores on the given inputs and returns, for each
// variable not given, its distribution before and after, keyed by property. Inputs are turned into
// scores, the mean and covariance are updated in matrix form, and Johnson's `dist` carries each
// mean and variance back to a distribution on the fitted scale.
py::object predict(const State& st, Args& a) {
    Model self(a[0]);
    py::dict inputs = a.varkw();
    Numpy np(st.globals.np());
    DistributionalRecords dist(self.dist());
    Database database = database_of(self);
    JohnsonModel johnson = self.johnson();

    py::dict dist_dists;
    // Keyed again by fitted-scale name, because the settings' inputs and the converted values
    // below use those names.
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(dist.dists())) dist_dists[database.Y(key)] = value;
    py::object C = dist.C(), X = dist.X();
    // Positions in this list serve as row and column numbers in C and X, so it must have the same
    // order as their columns.
    py::object variables = database.ormic().inputs();
    py::object all_rows = py::slice(py::none(), py::none(), py::none());

    py::list cond_keys;
    py::list pred_keys;
    // Index 1 stands for the predicted variables and 2 for the given ones. Mu1 and C11 describe
    // the state before conditioning, Mu and Cu the state after it.
    py::object Mu1, Mu, C11, Cu;
    if (PyDict_GET_SIZE(inputs.ptr()) > 0) {
        // The given property values on the fitted scale, keyed by fitted-scale name.
        py::object Ys = database.Ys(**inputs);
        for (py::handle key : Ys) cond_keys.append(key);
        // Predicted: the model variables not given, in the model's order.
        for (py::handle key : variables)
            if (!PySequence_Contains(Ys.ptr(), key.ptr())) pred_keys.append(key);
        py::list scores;
        for (py::handle key : cond_keys) {
            py::object rec = dist_dists[key];
            py::tuple set = DistributionalRecord(rec).dist();
            // Each given value becomes a normal score through that variable's own fit, since the
            // conditioning holds for normal variables only.
            scores.append(johnson.Y2X(Ys[key], *set));
        }
        // In the order of cond_keys, as are cond_pos, Mu2 and C22; a different order in one of
        // them would pair scores with the wrong means.
        py::object X2 = np.array(scores);
        Sequence order(variables);
        py::list cond_pos, pred_pos;
        for (py::handle key : cond_keys) cond_pos.append(order.index(key));
        for (py::handle key : pred_keys) pred_pos.append(order.index(key));
        py::object cond = np.array(cond_pos), pred = np.array(pred_pos);

        // NaN scores of incomplete rows are left out column by column, so a gap in one variable
        // does not cost the others a sample.
        Mu1 = np.nanmean(X[py::make_tuple(all_rows, pred)], py::arg("axis") = 0);
        py::object Mu2 = np.nanmean(X[py::make_tuple(all_rows, cond)], py::arg("axis") = 0);
        // Rows first, columns second: indexing with both arrays at once would pair them up. With
        // pred = [0, 2] and cond = [1, 3] that would give just C[0, 1] and C[2, 3], not the 2 by 2
        // block.
        py::object rows_pred = C[pred], rows_cond = C[cond];
        C11 = rows_pred[py::make_tuple(all_rows, pred)];
        py::object C12 = rows_pred[py::make_tuple(all_rows, cond)];
        py::object C21 = rows_cond[py::make_tuple(all_rows, pred)];
        py::object C22 = rows_cond[py::make_tuple(all_rows, cond)];
        Linalg linalg = np.linalg();
        // The mean shifts with how far the given scores lie from their own means. With means 0,
        // variances 1, a correlation of 0.5 and a given score of 2, it becomes 0 + 0.5 * 1 * 2 =
        // 1. C22 must be invertible, or numpy raises.
        Mu = Mu1 + matmul(matmul(C12, linalg.inv(C22)), X2 - Mu2);
        // Depends on which variables are given, not on their values: the same example gives 1 -
        // 0.5 * 1 * 0.5 = 0.75.
        Cu = C11 - matmul(matmul(C12, linalg.inv(C22)), C21);
    } else {
        // No inputs: everything is predicted and both sides come out equal. The cast neither
        // copies nor converts, so pred_keys is the settings' own list here and must not be
        // appended to.
        pred_keys = py::reinterpret_borrow<py::list>(variables.ptr());
        Mu1 = np.nanmean(X, py::arg("axis") = 0);
        Mu = Mu1;
        C11 = C;
        Cu = C;
    }

    // Two sides per predicted variable, unconditioned then conditioned.
    std::vector<Side> sides;
    size_t idx = 0;
    for (py::handle key1 : pred_keys) {
        // Counts within pred_keys, not within the model: Mu1, C11, Mu and Cu hold only the
        // predicted variables, in this order.
        py::int_ i(idx++);
        py::tuple diag = py::make_tuple(i, i);
        py::tuple set = DistributionalRecord(dist_dists[key1]).dist();
        py::object key = database.X(key1);
        // Only the diagonal is used, as each variable is reported by itself; its correlation with
        // the others has already done its work in Mu and Cu.
        for (auto [mean, variance] : {std::pair<py::object, py::object>{Mu1[i], C11[diag]},
                                      std::pair<py::object, py::object>{Mu[i], Cu[diag]}}) {
            py::tuple d = johnson.dist(*set, py::arg("mu") = mean, py::arg("sigma") = variance);
            Side side;
            side.key1 = py::reinterpret_borrow<py::object>(key1);
            side.key = key;
            side.rv = d[0];
            side.args = d[1];
            side.kwargs = d[2];
            sides.push_back(std::move(side));
        }
    }
    // grouped by family, in the order the families first come
    std::vector<std::vector<Side*>> families;
    // The groups hold pointers into `sides`, so the vector must be complete by now; adding to it
    // later could move the elements.
    for (Side& side : sides) {
        // Families are compared by object identity, which is enough for evaluate_family to use the
        // first member's `rv` for all.
        auto same = std::find_if(families.begin(), families.end(),
                                 [&](const std::vector<Side*>& f) { return f.front()->rv.is(side.rv); });
        if (same == families.end())
            families.push_back({&side});
        else
            same->push_back(&side);
    }
    for (auto& members : families) evaluate_family(np, members);

    py::dict result;
    // The sides lie in pairs, so n is the unconditioned one and n + 1 the conditioned one: 2
    // predicted variables make 4 sides and n takes the values 0 and 2.
    for (size_t n = 0; n < sides.size(); n += 2) {
        py::object key = sides[n].key;
        py::dict f;
        f["unconditioning"] = distribution_result(st, database, sides[n]);
        f["conditioning"] = distribution_result(st, database, sides[n + 1]);
        f["conditioned_variables"] = cond_keys;
        f["conditioned_values"] = inputs;
        f["predicted_variables"] = pred_keys;
        result[key] = call(st.ORMICConditionalResult, py::tuple(), f);
    }
    return result;
}

// ---------------------------------------------------------------- model class

void build_model(py::module_& m, const StatePtr& st) {
    // One cache of at most 128 entries per memoised method. The names must match those given to
    // `memoised` below, since the selector looks its cache up by name when the method is called.
    py::dict caches;
    for (const char* name : {"optimize", "corr_bootstrap", "fit", "dist", "predict"})
        caches[name] = st->LRUCache(py::arg("maxsize") = 128);

    // The `caches` field is a ClassVar, so all instances of the model share the same caches.
    auto builder = pyclass("ORMIC", {st->PredictionBase}, m);
    builder.doc("Multivariate Distribution (ORMIC) model.")
        .field("johnson", "Johnson", st->Johnson())
        .field("caches", "ClassVar[Dict[str, cachetools.LRUCache]]", caches)
        .method(
            "model_post_init", Signature{{arg("self"), arg("__context", "Any")}, "None"},
            [](Args& a) -> py::object {
                Model self(a[0]);
                py::object tolerance = database_of(self).ormic().tolerance();
                // pydantic calls this hook once an instance is validated, so the tolerance from
                // the settings is in place before the first calibration.
                self.johnson().set_tolerance(tolerance);
                return py::none();
            });

    // timing(cachedmethod(selector, key=kelbo)(body)): timing outermost, sees hits too.
    auto memoised = [&](const char* name, Signature sig, Body body, const char* doc) {
        std::string cache_name = name;
        py::object selector = builder.make("cache", Signature{{arg("self")}},
                                           [cache_name](Args& a) -> py::object {
                                               // Fetched at every call, so replacing an entry of
                                               // `caches` takes effect at once.
                                               return Model(a[0]).caches()[py::str(cache_name)];
                                           });
        py::object decorator = st->cachedmethod(selector, py::arg("key") = st->kelbo);
        // The plain body is wrapped by the cache, then by the timer, and entered in the class
        // under its own name.
        builder.entry(name, st->timing(decorator(builder.make(name, std::move(sig), std::move(body), doc))));
    };
    // The body holds `st` by value, which keeps the shared State alive for as long as the class
    // has the method.
    memoised("optimize",
             Signature{{arg("self"), arg("df", "pd.DataFrame"), kwonly("method", "Optimizers"), starstar("kwargs")}},
             [st](Args& a) { return optimize(*st, a); }, "Optimize the z-value for the Johnson distribution.");
    memoised("corr_bootstrap", Signature{{arg("self"), arg("X", "np.ndarray")}, "np.ndarray"},
             [st](Args& a) { return corr_bootstrap(*st, a); }, "Calculate the correlation matrix.");
    // Captures nothing: this body reads all it needs from the model and its database.
    memoised("fit", Signature{{arg("self")}}, [](Args& a) { return fit(a); },
             "Fit the Johnson distribution to the data.\n\n"
             "Returns\n"
             "-------\n"
             "A tuple containing the distributions, the optimization results, the statistics, and the p-values.");
    memoised("dist", Signature{{arg("self")}, "ORMICDistributionalResults"}, [st](Args& a) { return dist(*st, a); },
             "Get the distributional results.");
    memoised("predict", Signature{{arg("self"), starstar("inputs", "float")}, "Dict[str, ORMICConditionalResult]"},
             [st](Args& a) { return predict(*st, a); }, nullptr);
    builder.build(m);
}

}  // namespace

PYBIND11_MODULE(ormic, m) {
    auto st = std::make_shared<State>();
    State& s = *st;
    // The bodies look up their globals here by name, so it must be the module's real dictionary,
    // into which the imports bind.
    s.globals.dict = py::reinterpret_borrow<py::dict>(PyModule_GetDict(m.ptr()));
    s.debug = debug_enabled();
    imports(m, {
        import_module("inspect"),
        import_module("time"),
        from_import("typing", "Any"),
        from_import("typing", "ClassVar"),
        from_import("typing", "Dict"),
        from_import("typing", "List"),
        from_import("typing", "Tuple"),
        import_module("cachetools"),
        import_module("numpy", &s.np, "np"),
        import_module("pandas", nullptr, "pd"),
        from_import("scipy.stats", "johnsonsb", &s.johnsonsb),
        from_import("scipy.stats", "johnsonsu", &s.johnsonsu),
        from_import("scipy.stats", "lognorm", &s.johnsonsl, "johnsonsl"),
        from_import("scipy.stats", "rv_continuous"),
        from_import("typing_extensions", "Literal"),
        from_import("tarvik.config", "config"),
        from_import("tarvik.corr", "corr_bootstrap"),
        from_import("tarvik.decorators", "timing", &s.timing),
        from_import("tarvik.kelbo", "kelbo", &s.kelbo),
        from_import("tarvik.pydantic", "HashableBaseModelIO", &s.HashableBaseModelIO),
        from_import(".base", "PredictionBase", &s.PredictionBase),
        from_import(".johnson", "Johnson", &s.Johnson),
        from_import(".optimize", "Optimizers"),
        from_import(".optimize.optimizer", "registry"),
        use_import("cachetools", "LRUCache", &s.LRUCache),
        use_import("cachetools", "cachedmethod", &s.cachedmethod),
        use_import("builtins", "print", &s.print),
    });

    // Keyed by the codes used in the `type` field of a fit. "sl" is scipy's `lognorm`, imported
    // under the name johnsonsl because the lognormal is the SL family of Johnson's system.
    py::dict distributions;
    distributions["su"] = s.johnsonsu;
    distributions["sb"] = s.johnsonsb;
    distributions["sl"] = s.johnsonsl;
    m.add_object("distributions", distributions);

    // Stores the record classes in the shared State, where the methods that build_model defines
    // find them at run time.
    build_records(m, s);
    build_model(m, st);
}
