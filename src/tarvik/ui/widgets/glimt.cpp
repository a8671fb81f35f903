// Splash screen that tells when a mouse button is released on it.
#include "native/pyclass.hpp"

PYBIND11_MODULE(glimt, m) {
    using namespace tarvik;
    m.attr("ClassVar") = py::module_::import("typing").attr("ClassVar");
    py::module_ QtCore = py::module_::import("qtpy.QtCore");
    py::module_ QtGui = py::module_::import("qtpy.QtGui");
    py::module_ QtWidgets = py::module_::import("qtpy.QtWidgets");
    m.attr("QtCore") = QtCore;
    m.attr("QtGui") = QtGui;
    m.attr("QtWidgets") = QtWidgets;

    auto builder = pyclass("Glimt", {QtWidgets.attr("QSplashScreen"), QtCore.attr("QObject")}, m);
    ClassRef cls = builder.ref();
    builder.doc("Label to show splash screen with a close signal.")
        .field("finished", "ClassVar[QtCore.SignalInstance]", QtCore.attr("Signal")())
        .method("mouseReleaseEvent", {{arg("self"), arg("event", "QtGui.QMouseEvent")}, "None"},
                [cls](Args& a) {
                    super(cls, a[0]).attr("mouseReleaseEvent")(a["event"]);
                    a[0].attr("finished").attr("emit")();
                    return py::none();
                })
        .build(m);
}
