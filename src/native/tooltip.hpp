// The statistics tool tip of a property row, shared by the tabs that build rows from the
// database: one line, "Mean: 18.5000, Minimum: 15.2000, Maximum: 21.3000, Standard deviation:
// 1.1000, Coefficient of variation: 0.0595".
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "native/ops.hpp"

#define TARVIK_TEXTS "native/tooltip.texts"
#define TARVIK_TEXTS_SCOPE tooltip_texts
#include "native/texts.hpp"

namespace tarvik {
namespace py = pybind11;

// `stats` are the five values of `database.describe(key)`, in its order. The labels go through
// `widget.tr`, so they are translated in the context of the building widget's class; the
// separators and the numbers (Python's format ".4f" of each value) are not.
inline py::str statistics_tooltip(py::handle widget, const std::vector<py::object>& stats) {
    using tooltip_texts::Text;
    static constexpr Text labels[] = {Text::Mean, Text::Minimum, Text::Maximum, Text::StandardDeviation,
                                      Text::CoefficientOfVariation};
    constexpr std::size_t n = std::size(labels);
    // As unpacking the five values would fail.
    if (stats.size() < n)
        throw py::value_error("not enough values to unpack (expected 5, got " + std::to_string(stats.size()) + ")");
    if (stats.size() > n) throw py::value_error("too many values to unpack (expected 5)");
    py::str colon(": ");
    py::list entries;
    for (std::size_t i = 0; i < n; ++i)
        entries.append(tooltip_texts::tr(widget, labels[i]) + colon + formatted(stats[i], ".4f"));
    return py::reinterpret_steal<py::str>(steal(PyUnicode_Join(py::str(", ").ptr(), entries.ptr())).release());
}

}  // namespace tarvik
