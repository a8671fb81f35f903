// Plotting back-end: matplotlib's Qt Agg back-end whose figures open as tabs of the query
// tab's figure window while the application's main window is up, and in matplotlib's own
// window otherwise. Told to matplotlib as "module://tarvik.ui.frelm".
#include <string>

#include "native/matplotlib.hpp"
#include "native/module.hpp"
#include "native/qt.hpp"

namespace {
using namespace tarvik;

struct State {
    py::object FigureCanvasQTAgg, FigureManagerQT, QApplication, QColor, QPainter, QThread, QTimer, Gcf, isValid, ref;
    // The canvases waiting for their idle draw (weak references), and the one timer that draws
    // them (a child of the application, made when first needed) with its slot.
    py::list waiting;
    py::object idle_timer = py::none(), draw_next;
    std::string mainwindow;  // the main window's module, absolute
    bool showing_all = false;  // inside pyplot's show, which shows every figure
};

// pyplot's registry of figure managers.
struct Figures : View {
    using View::View;
    TARVIK_CALL(get_active)
};

// A dictionary of the tab container.
using Registry = Container;

// The tab container of the figure window.
struct Sondry : qt::TabWidget {
    using qt::TabWidget::TabWidget;
    TARVIK_CALL(addFigureTab)
    TARVIK_GET(Registry, canvases)
    TARVIK_GET(Registry, tabs)
};

// The query tab's figure window.
struct Warbel : qt::Widget {
    using qt::Widget::Widget;
    TARVIK_CALL(closeTab)
    TARVIK_GET(Sondry, sondry)
};

struct Brisel : View {
    using View::View;
    TARVIK_GET(Warbel, warbel)
};

struct MainWindow : View {
    using View::View;
    TARVIK_CALL(brisel)
};

// A figure manager of matplotlib's Qt back-end (or its base, through super).
struct Manager : View {
    using View::View;
    TARVIK_GET(py::object, canvas)
    TARVIK_GET(py::object, destroy)
    TARVIK_GET(py::object, pyplot_show)
    TARVIK_CALL(show)
    TARVIK_CALL(start_main_loop)
    TARVIK_GET(py::object, window)
};

// `from .mainwindow import TarvikMainWindow`, run at every call: the main window's module
// is not loaded with the back-end, and a broken one must show as the import error it is.
py::object import_main_window_class(const std::string& name) {
    static constexpr const char* cls = "TarvikMainWindow";
    py::module_ mainwindow = py::module_::import(name.c_str());
    if (py::hasattr(mainwindow, cls)) return py::getattr(mainwindow, cls);
    py::object file = py::getattr(mainwindow, "__file__", py::none());
    raise(PyExc_ImportError, file.is_none() ? text("cannot import name '", cls, "' from '", name, "'")
                                            : text("cannot import name '", cls, "' from '", name, "' (", file, ")"));
}

py::object main_window(const State& s) {
    py::object cls = import_main_window_class(s.mainwindow);
    for (py::handle widget : qt::Application(s.QApplication).topLevelWidgets())
        if (py::isinstance(widget, cls)) return py::reinterpret_borrow<py::object>(widget);
    return py::none();
}

// The module's own `getTarvikMainWindow`, looked up when called.
py::object current_main_window(Args& a) { return a.closure(0)["getTarvikMainWindow"](); }

// The figure goes to the query tab's figure window; any attribute missing on the way (no
// query tab yet, no figure window) sends it to matplotlib's own window instead.
py::object show(const State& s, const ClassRef& cls, Args& a) {
    Manager self(a[0]);
    try {
        py::object main = current_main_window(a);
        if (main.is_none()) {
            Manager(super(cls, self)).show();
        } else {
            Brisel brisel(MainWindow(main).brisel());
            Sondry sondry = brisel.warbel().sondry();
            // pyplot's show shows every figure, the active one last: a figure already in its tab
            // stays there unselected, or each show would select (and draw) every tab in turn.
            if (s.showing_all && !self.o.is(Figures(s.Gcf).get_active()) &&
                sondry.indexOf(self.window()).cast<long>() >= 0)
                return py::none();
            sondry.addFigureTab(self.window(), self.canvas());
            brisel.warbel().show();
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        Manager(super(cls, self)).show();
    }
    return py::none();
}

// A figure closed by matplotlib (pyplot's close, the manager's destroy) leaves the figure window
// as closing its tab does. Closing a tab or all of them closes the figures themselves: their
// entries are gone by then (or go in the loop that closes them), and the canvas still
// registered under its label is the mark of a tab to close.
void forget_closed(const Manager& self, py::object main) {
    try {
        Warbel warbel = Brisel(MainWindow(main).brisel()).warbel();
        Sondry sondry = warbel.sondry();
        py::object canvas = self.canvas();
        for (auto [label, registered] : py::dict(sondry.canvases().o)) {
            if (!registered.is(canvas)) continue;
            py::object index = sondry.indexOf(self.window());
            if (index.cast<long>() >= 0 && sondry.tabText(index).equal(label)) {
                warbel.closeTab(index);
            } else {
                sondry.canvases().pop(label);
                sondry.tabs().pop(label, py::none());
            }
            return;
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
    }
}

py::object destroy(const State& s, const ClassRef& cls, Args& a) {
    Manager self(a[0]);
    // No application: PySide has already taken it down at exit, and there is no window.
    if (!qt::Application(s.QApplication).instance().is_none()) {
        py::object main = current_main_window(a);
        if (!main.is_none()) forget_closed(self, main);
    }
    call(Manager(super(cls, self)).destroy(), a.varargs());
    return py::none();
}

py::object pyplot_show(State& s, const ClassRef& cls, Args& a) {
    s.showing_all = true;
    try {
        py::dict options;
        options["block"] = a["block"];
        py::object shown = call(Manager(super(cls, a[0])).pyplot_show(), py::tuple(), options);
        s.showing_all = false;
        return shown;
    } catch (...) {
        s.showing_all = false;
        throw;
    }
}

// pyplot's show blocks in the application's event loop; inside the running program (a script in
// the console runs within that loop) showing is enough.
py::object start_main_loop(const State& s, const ClassRef& cls, Args& a) {
    qt::Thread thread(qt::Thread(s.QThread).currentThread());
    if (thread.loopLevel().cast<long>() > 0) return py::none();
    return Manager(super(cls, a[0])).start_main_loop();
}

// matplotlib's Qt canvas asks for its idle draw with an event posted to itself, and Qt delivers
// the events posted meanwhile together, with no timer between them: a console command, its
// reply and the draw it asked for made one long stall. The module's timer draws instead, in the
// event loop's next round of timers, after the ones that were due first, and one canvas per
// round: two figures drawn back to back would stall as long as both. A call from another
// thread keeps matplotlib's way: a timer starts only in its own thread.
bool idle_draw_scheduled(const State& s) {
    return !s.idle_timer.is_none() && truth(s.isValid(s.idle_timer)) && truth(qt::Timer(s.idle_timer).isActive());
}

py::object draw_next(const State& s) {
    while (s.waiting.size() > 0) {
        py::object canvas = s.waiting.attr("pop")(0)();
        if (canvas.is_none() || !truth(s.isValid(canvas))) continue;
        mpl::Canvas c(canvas);
        if (!c.draw_pending()) continue;  // dropped, or drawn by a paint meanwhile
        if (s.waiting.size() > 0) qt::Timer(s.idle_timer).start(0);  // the rest, next round
        c._draw_idle()();
        break;
    }
    return py::none();
}

py::object draw_idle(State& s, const ClassRef& cls, Args& a) {
    mpl::Canvas self(a[0]);
    if (self.draw_pending() || self.drawing()) return py::none();
    if (!qt::Thread(s.QThread).currentThread().is(self.thread())) return mpl::Canvas(super(cls, self)).draw_idle();
    if (s.idle_timer.is_none() || !truth(s.isValid(s.idle_timer))) {
        s.idle_timer = s.QTimer(qt::Application(s.QApplication).instance());
        qt::Timer(s.idle_timer).setSingleShot(true);
        qt::Timer(s.idle_timer).timeout().connect(s.draw_next);
    }
    self.mark_draw_pending();
    s.waiting.append(s.ref(self.o));
    if (!truth(qt::Timer(s.idle_timer).isActive())) qt::Timer(s.idle_timer).start(0);
    return py::none();
}

// matplotlib's canvas draws a pending idle draw when it paints, so a figure shown by a command
// was drawn in the same stall as the command. While the draw waits for its timer, a paint shows
// the last picture if it has the canvas's size, and the figure's face colour before the first
// one; the draw paints again when it has run. After a resize it draws first, as matplotlib
// does: the old picture would not fit.
py::object paint_event(const State& s, const ClassRef& cls, Args& a) {
    mpl::Canvas self(a[0]);
    qt::Event event(a["event"]);
    mpl::Canvas base(super(cls, self));
    if (!self.draw_pending() || !idle_draw_scheduled(s)) return base.paintEvent(event);
    mpl::Renderer renderer = self.renderer_or_none();
    if (renderer.is_none()) {
        qt::Painter painter(s.QPainter(self.o));
        py::object colour = call(py::getattr(s.QColor, "fromRgbF"), py::tuple(self.figure().get_facecolor()));
        painter.fillRect(event.rect(), colour);
        painter.end();
        return py::none();
    }
    if (!py::make_tuple(renderer.width(), renderer.height()).equal(self.get_width_height(py::arg("physical") = true)))
        return base.paintEvent(event);
    self.drop_pending_draw();
    try {
        base.paintEvent(event);
    } catch (...) {
        self.mark_draw_pending();
        throw;
    }
    self.mark_draw_pending();
    return py::none();
}

}  // namespace

PYBIND11_MODULE(frelm, m) {
    auto s = std::make_shared<State>();
    imports(m, {
        from_import("typing", "TYPE_CHECKING"),
        from_import("typing", "Optional"),
        from_import("matplotlib.backends.backend_qtagg", "FigureCanvasQTAgg", &s->FigureCanvasQTAgg),
        from_import("matplotlib.backends.backend_qtagg", "FigureManagerQT", &s->FigureManagerQT),
        from_import("qtpy", "QtWidgets"),
        use_import("qtpy.QtWidgets", "QApplication", &s->QApplication),
        use_import("qtpy.QtCore", "QThread", &s->QThread),
        use_import("qtpy.QtCore", "QTimer", &s->QTimer),
        use_import("qtpy.QtGui", "QColor", &s->QColor),
        use_import("qtpy.QtGui", "QPainter", &s->QPainter),
        use_import("qtpy.shiboken", "isValid", &s->isValid),
        use_import("weakref", "ref", &s->ref),
        use_import("matplotlib._pylab_helpers", "Gcf", &s->Gcf),
    });
    s->mainwindow = resolve_module(m, ".mainwindow");
    s->draw_next = function(m, "_draw_next", {{}, "None"}, [s](Args&) { return draw_next(*s); });
    py::dict globals = py::reinterpret_borrow<py::dict>(PyModule_GetDict(m.ptr()));

    py::setattr(m, "getTarvikMainWindow",
                function(m, "getTarvikMainWindow", {{}, "Optional['TarvikMainWindow']"},
                         [s](Args&) { return main_window(*s); }, "Return the main window for the application."));

    auto manager = pyclass("CustomFigureManagerQT", {s->FigureManagerQT}, m);
    ClassRef manager_cls = manager.ref();
    py::object manager_class =
        manager
            .doc("Custom figure manager for the qt backend that adds a window for displaying matplotlib figures.")
            .method("show", {{arg("self")}, "None"}, [s, manager_cls](Args& a) { return show(*s, manager_cls, a); },
                    nullptr, py::make_tuple(globals))
            .method("destroy", {{arg("self"), star("args")}, "None"},
                    [s, manager_cls](Args& a) { return destroy(*s, manager_cls, a); }, nullptr,
                    py::make_tuple(globals))
            .classmethod("pyplot_show", {{arg("cls"), kwonly("block").def(py::none())}, "None"},
                         [s, manager_cls](Args& a) { return pyplot_show(*s, manager_cls, a); })
            .classmethod("start_main_loop", {{arg("cls")}, "None"},
                         [s, manager_cls](Args& a) { return start_main_loop(*s, manager_cls, a); })
            .build(m);

    auto canvas_builder = pyclass("CustomFigureCanvasQTAgg", {s->FigureCanvasQTAgg}, m);
    ClassRef canvas_cls = canvas_builder.ref();
    py::object canvas = canvas_builder.entry("manager_class", manager_class)
                            .method("draw_idle", {{arg("self")}, "None"},
                                    [s, canvas_cls](Args& a) { return draw_idle(*s, canvas_cls, a); })
                            .method("paintEvent", {{arg("self"), arg("event")}, "None"},
                                    [s, canvas_cls](Args& a) { return paint_event(*s, canvas_cls, a); })
                            .build(m);
    py::setattr(m, "FigureCanvas", canvas);
}
