// Spin box that shows its value in exponent notation with two significant digits.
#include "native/args.hpp"
#include "native/module.hpp"
#include "native/qt.hpp"

namespace {
using namespace tarvik;

// Python's format(value, ".1e"): correctly rounded from the exact double, halves to even,
// independent of the locale; nan, inf and -inf as Python writes them.
py::str scientific(double value) {
    char* text = PyOS_double_to_string(value, 'e', 1, 0, nullptr);
    if (!text) throw py::error_already_set();
    py::str result(text);
    PyMem_Free(text);
    return result;
}

struct State {
    py::object QDoubleSpinBox, QObject;
};
}  // namespace

PYBIND11_MODULE(nuvix, m) {
    State s;
    imports(m, {
        from_import("qtpy", "QtCore"),
        from_import("qtpy", "QtWidgets"),
        use_import("qtpy.QtWidgets", "QDoubleSpinBox", &s.QDoubleSpinBox),
        use_import("qtpy.QtCore", "QObject", &s.QObject),
    });

    auto builder = pyclass("Nuvix", {s.QDoubleSpinBox, s.QObject}, m);
    ClassRef cls = builder.ref();
    builder.doc("A QDoubleSpinBox that displays floats in scientific notation.")
        .method("__init__", {{arg("self"), arg("parent", "QtWidgets.QWidget").def(py::none())}, "None"},
                [cls](Args& a) {
                    init_super(cls, a[0], py::make_tuple(a["parent"]));
                    // Qt caps this at 323, enough that its rounding to decimals keeps tiny values.
                    qt::SpinBox(a[0]).setDecimals(1000);
                    return py::none();
                })
        .method("textFromValue", {{arg("self"), arg("value", "float")}},
                [](Args& a) { return scientific(args::to_double(a["value"], "Nuvix.textFromValue", "value")); })
        // The shown text has two digits: read back on Enter or focus loss it would replace the
        // value by its rounding (12345.678 by 12000.0). Text the user has not changed keeps the value.
        .method("valueFromText", {{arg("self"), arg("text", "str")}, "float"},
                [cls](Args& a) -> py::object {
                    qt::SpinBox self(a[0]);
                    py::object value = self.value();
                    py::str shown = text(self.prefix(), self.textFromValue(value), self.suffix());
                    if (PyUnicode_Check(a["text"].ptr()) && a["text"].equal(shown)) return value;
                    return qt::SpinBox(super(cls, self)).valueFromText(a["text"]);
                })
        .build(m);
}
