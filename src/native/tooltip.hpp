// The statistics tool tip of a property row, shared by the tabs that build rows from the
// database: one line, "Mean: 18.5000, Minimum: 15.2000, Maximum: 21.3000, Standard deviation:
// 1.1000, Coefficient of variation: 0.0595".
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <vector>

namespace tarvik {
namespace py = pybind11;

// `stats` are the five values of `database.describe(key)`, in its order. The labels go through
// `widget.tr`, so they are translated in the context of the building widget's class; the
// separators and the numbers (Python's format ".4f" of each value) are not.
inline py::str statistics_tooltip(py::handle widget, const std::vector<py::object>& stats) {
    static constexpr const char* labels[] = {"Mean", "Minimum", "Maximum", "Standard deviation",
                                             "Coefficient of variation"};
    if (stats.size() != std::size(labels)) throw std::invalid_argument("statistics_tooltip needs five values");
    py::object tr = widget.attr("tr");
    py::str spec(".4f"), colon(": ");
    py::list entries;
    for (size_t i = 0; i < stats.size(); ++i) {
        auto number = py::reinterpret_steal<py::object>(PyObject_Format(stats[i].ptr(), spec.ptr()));
        if (!number) throw py::error_already_set();
        entries.append(tr(labels[i]) + colon + number);
    }
    return py::str(", ").attr("join")(entries);
}

}  // namespace tarvik
