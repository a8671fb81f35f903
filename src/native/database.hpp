// Views of the data layer (`tarvik.io`): the database and what it holds. Every read goes to the
// object when it is made: the database is read afresh through `io` at each use, never kept.
//
//   Database db = database_of(model);           // model.io.database
//   for (py::handle key : db.keys()) ...
//   Statistics st = db.describe(key);
#pragma once

#include <vector>

#include "native/args.hpp"
#include "native/view.hpp"

namespace tarvik {

// A property's display data (`Property`), an HSS input or output row.
struct PropertyInfo : View {
    using View::View;
    TARVIK_GET(py::object, conversion)
    TARVIK_GET(py::object, decimals)
    // `default` (a C++ keyword)
    py::object default_value() const { return o.attr("default"); }
    TARVIK_GET(py::object, description)
    TARVIK_GET(py::object, maximum)
    TARVIK_GET(py::object, minimum)
    TARVIK_GET(py::object, name)
    TARVIK_GET(py::object, singleStep)
    TARVIK_GET(py::object, symbol)
    TARVIK_GET(py::object, unit)
    TARVIK_GET(py::object, variable)
};

// A closed-form equation (`Equation`).
struct EquationInfo : View {
    using View::View;
    TARVIK_GET(py::object, equation)
    TARVIK_GET(py::object, inputs)
    TARVIK_GET(py::object, output)
    TARVIK_GET(py::object, source)
};

struct VELTSettings : View {
    using View::View;
    TARVIK_GET(py::object, equations)
};

struct ORMICSettings : View {
    using View::View;
    TARVIK_GET(py::object, bootstraps)
    TARVIK_GET(py::object, inputs)
    TARVIK_GET(py::object, optimizer)
    TARVIK_GET(py::object, optimizer_options)
    TARVIK_GET(py::object, tolerance)
};

struct HSSSettings : View {
    using View::View;
    TARVIK_GET(py::object, inputs)
    TARVIK_GET(py::object, outputs)
    TARVIK_GET(py::object, parameters)
    TARVIK_CALL(predict)
};

// What `Database.describe` gives, in its order: mean, minimum, maximum, standard deviation,
// coefficient of variation.
struct Statistics {
    std::vector<py::object> values;
    const py::object& mean() const { return values[0]; }
};

struct Database : View {
    using View::View;
    TARVIK_CALL(X)
    TARVIK_CALL(Xs)
    TARVIK_CALL(Y)
    TARVIK_CALL(Ys)
    TARVIK_GET(py::object, df)
    TARVIK_GET(py::object, df_ormic)
    TARVIK_GET(py::object, fingerprint)
    TARVIK_GET(HSSSettings, hss)
    TARVIK_GET(py::object, inputs)
    TARVIK_GET(py::object, keys)
    TARVIK_GET(ORMICSettings, ormic)
    TARVIK_GET(py::object, properties)
    TARVIK_GET(VELTSettings, velt)
    // The five statistics of a property; `describe` itself is also there for callers that
    // pass its tuple on.
    TARVIK_CALL(describe)
    Statistics statistics(py::handle key) const { return {args::unpack(describe(key), 5)}; }
};

// `TarvikIO`: the configured folder and its database, read when asked.
struct IO : View {
    using View::View;
    TARVIK_GET(Database, database)
    TARVIK_GET(py::object, folder)
};

// An object with an `io` (a prediction model): its `io`, read afresh.
struct HasIO : View {
    using View::View;
    TARVIK_GET(IO, io)
};

inline Database database_of(py::handle model) { return HasIO(model).io().database(); }

}  // namespace tarvik
