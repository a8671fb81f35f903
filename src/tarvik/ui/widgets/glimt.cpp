// Splash screen that tells when a mouse button is released on it.
#include "native/module.hpp"
#include "native/qt.hpp"

namespace {
using namespace tarvik;

struct State {
    py::object QSplashScreen, QObject, Signal, QMouseEvent;
};

struct Splash : qt::Widget {
    using qt::Widget::Widget;
    TARVIK_SIGNAL(finished)
    // The press held back until its release; absent before the first press.
    static constexpr const char* pending_press = "_pendingPress";
    py::object pendingPress() const { return py::getattr(o, pending_press, py::none()); }
    void set_pendingPress(py::handle press) const { py::setattr(o, pending_press, press); }
};
}  // namespace

PYBIND11_MODULE(glimt, m) {
    State s;
    imports(m, {
        from_import("typing", "ClassVar"),
        from_import("qtpy", "QtCore"),
        from_import("qtpy", "QtGui"),
        from_import("qtpy", "QtWidgets"),
        use_import("qtpy.QtWidgets", "QSplashScreen", &s.QSplashScreen),
        use_import("qtpy.QtCore", "QObject", &s.QObject),
        use_import("qtpy.QtCore", "Signal", &s.Signal),
        use_import("qtpy.QtGui", "QMouseEvent", &s.QMouseEvent),
    });

    auto builder = pyclass("Glimt", {s.QSplashScreen, s.QObject}, m);
    ClassRef cls = builder.ref();
    builder.doc("Label to show splash screen with a close signal.")
        .field("finished", "ClassVar[QtCore.SignalInstance]", s.Signal())
        // Qt's splash screen hides itself on a press; under a real window system the release then
        // goes to no widget at all. So the press is handed to the base class when its release
        // comes, just before the release itself (a copy: Qt deletes the event it delivered).
        .method("mousePressEvent", {{arg("self"), arg("event", "QtGui.QMouseEvent")}, "None"},
                [](Args& a) {
                    qt::Event e(a["event"]);
                    py::handle QMouseEvent = a.closure(0);
                    Splash(a[0]).set_pendingPress(QMouseEvent(e.type(), e.position(), e.scenePosition(),
                                                              e.globalPosition(), e.button(), e.buttons(),
                                                              e.modifiers(), e.pointingDevice()));
                    return py::none();
                },
                nullptr, py::make_tuple(s.QMouseEvent))
        .method("mouseReleaseEvent", {{arg("self"), arg("event", "QtGui.QMouseEvent")}, "None"},
                [cls](Args& a) {
                    Splash self(a[0]);
                    py::object press = self.pendingPress();
                    if (!press.is_none()) {
                        self.set_pendingPress(py::none());
                        qt::Widget(super(cls, self)).mousePressEvent(press);
                    }
                    qt::Widget(super(cls, self)).mouseReleaseEvent(a["event"]);
                    self.finished().emit();
                    return py::none();
                })
        .build(m);
}
