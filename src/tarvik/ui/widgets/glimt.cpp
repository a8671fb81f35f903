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
    py::object QMouseEvent = QtGui.attr("QMouseEvent");

    auto builder = pyclass("Glimt", {QtWidgets.attr("QSplashScreen"), QtCore.attr("QObject")}, m);
    ClassRef cls = builder.ref();
    builder.doc("Label to show splash screen with a close signal.")
        .field("finished", "ClassVar[QtCore.SignalInstance]", QtCore.attr("Signal")())
        // Qt's splash screen hides itself on a press; under a real window system the release then
        // goes to no widget at all. So the press is handed to the base class when its release
        // comes, just before the release itself (a copy: Qt deletes the event it delivered).
        .method("mousePressEvent", {{arg("self"), arg("event", "QtGui.QMouseEvent")}, "None"},
                [QMouseEvent](Args& a) {
                    py::handle e = a["event"];
                    a[0].attr("_pendingPress") =
                        QMouseEvent(e.attr("type")(), e.attr("position")(), e.attr("scenePosition")(),
                                    e.attr("globalPosition")(), e.attr("button")(), e.attr("buttons")(),
                                    e.attr("modifiers")(), e.attr("pointingDevice")());
                    return py::none();
                })
        .method("mouseReleaseEvent", {{arg("self"), arg("event", "QtGui.QMouseEvent")}, "None"},
                [cls](Args& a) {
                    py::handle self = a[0];
                    py::object press = py::getattr(self, "_pendingPress", py::none());
                    if (!press.is_none()) {
                        self.attr("_pendingPress") = py::none();
                        super(cls, self).attr("mousePressEvent")(press);
                    }
                    super(cls, self).attr("mouseReleaseEvent")(a["event"]);
                    a[0].attr("finished").attr("emit")();
                    return py::none();
                })
        .build(m);
}
