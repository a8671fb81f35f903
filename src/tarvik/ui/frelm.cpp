// Plotting back-end: matplotlib's Qt Agg back-end whose figures open as tabs of the query
// tab's figure window while the application's main window is up, and in matplotlib's own
// window otherwise. Told to matplotlib as "module://tarvik.ui.frelm".
#include "native/ops.hpp"
#include "native/pyclass.hpp"

namespace {
using namespace tarvik;

// `from .mainwindow import TarvikMainWindow`, run at every call: the main window's module
// is not loaded with the back-end, and a broken one must show as the import error it is.
py::object import_main_window_class(const std::string& package) {
    std::string name = package + ".mainwindow";
    py::module_ mainwindow = py::module_::import(name.c_str());
    if (py::hasattr(mainwindow, "TarvikMainWindow")) return mainwindow.attr("TarvikMainWindow");
    py::object file = py::getattr(mainwindow, "__file__", py::none());
    raise(PyExc_ImportError, file.is_none() ? text("cannot import name 'TarvikMainWindow' from '", name, "'")
                                            : text("cannot import name 'TarvikMainWindow' from '", name, "' (", file, ")"));
}

py::object main_window(const std::string& package, py::handle QApplication) {
    py::object cls = import_main_window_class(package);
    for (py::handle widget : QApplication.attr("topLevelWidgets")())
        if (py::isinstance(widget, cls)) return py::reinterpret_borrow<py::object>(widget);
    return py::none();
}

// The figure goes to the query tab's figure window; any attribute missing on the way (no
// query tab yet, no figure window) sends it to matplotlib's own window instead.
py::object show(const ClassRef& cls, Args& a) {
    py::handle self = a[0];
    try {
        py::object main = a.closure(0)["getTarvikMainWindow"]();
        if (main.is_none()) {
            super(cls, self).attr("show")();
        } else {
            py::object brisel = main.attr("brisel")();
            brisel.attr("warbel").attr("sondry").attr("addFigureTab")(self.attr("window"), self.attr("canvas"));
            brisel.attr("warbel").attr("show")();
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        super(cls, self).attr("show")();
    }
    return py::none();
}

// A figure closed by matplotlib (pyplot's close, the manager's destroy) leaves the figure window
// as closing its tab does. Closing a tab or all of them closes the figures themselves: their
// entries are gone by then (or go in the loop that closes them), and the canvas still
// registered under its label is the mark of a tab to close.
void forget_closed(py::handle self, py::object main) {
    try {
        py::object warbel = main.attr("brisel")().attr("warbel");
        py::object sondry = warbel.attr("sondry");
        py::handle canvas = self.attr("canvas");
        for (auto [label, registered] : py::dict(sondry.attr("canvases"))) {
            if (!registered.is(canvas)) continue;
            py::object index = sondry.attr("indexOf")(self.attr("window"));
            if (index.cast<long>() >= 0 && sondry.attr("tabText")(index).equal(label)) {
                warbel.attr("closeTab")(index);
            } else {
                sondry.attr("canvases").attr("pop")(label);
                sondry.attr("tabs").attr("pop")(label, py::none());
            }
            return;
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
    }
}

py::object destroy(const ClassRef& cls, Args& a, py::handle QApplication) {
    py::handle self = a[0];
    // No application: PySide has already taken it down at exit, and there is no window.
    if (!QApplication.attr("instance")().is_none()) {
        py::object main = a.closure(0)["getTarvikMainWindow"]();
        if (!main.is_none()) forget_closed(self, main);
    }
    steal(PyObject_Call(super(cls, self).attr("destroy").ptr(), a.varargs().ptr(), nullptr));
    return py::none();
}

// pyplot's show blocks in the application's event loop; inside the running program (a script in
// the console runs within that loop) showing is enough.
py::object start_main_loop(const ClassRef& cls, Args& a, py::handle QtCore) {
    if (QtCore.attr("QThread").attr("currentThread")().attr("loopLevel")().cast<long>() > 0) return py::none();
    return super(cls, a[0]).attr("start_main_loop")();
}

}  // namespace

PYBIND11_MODULE(frelm, m) {
    from_import(m, "typing", {"TYPE_CHECKING", "Optional"});
    from_import(m, "matplotlib.backends.backend_qtagg", {"FigureCanvasQTAgg", "FigureManagerQT"});
    auto [QtWidgets] = import_submodules(m, "qtpy", {"QtWidgets"});
    py::object QtCore = py::module_::import("qtpy.QtCore");

    std::string own = module_name(m);
    std::string package = own.substr(0, own.rfind('.'));
    py::object QApplication = QtWidgets.attr("QApplication");
    m.attr("getTarvikMainWindow") = function(
        m, "getTarvikMainWindow", {{}, "Optional['TarvikMainWindow']"},
        [package, QApplication](Args&) { return main_window(package, QApplication); },
        "Return the main window for the application.");

    auto manager = pyclass("CustomFigureManagerQT", {m.attr("FigureManagerQT")}, m);
    ClassRef manager_cls = manager.ref();
    manager
        .doc("Custom figure manager for the qt backend that adds a window for displaying matplotlib figures.")
        .method("show", {{arg("self")}, "None"}, [manager_cls](Args& a) { return show(manager_cls, a); }, nullptr,
                py::make_tuple(m.attr("__dict__")))
        .method("destroy", {{arg("self"), star("args")}, "None"},
                [manager_cls, QApplication](Args& a) { return destroy(manager_cls, a, QApplication); }, nullptr,
                py::make_tuple(m.attr("__dict__")))
        .classmethod("start_main_loop", {{arg("cls")}, "None"},
                     [manager_cls, QtCore](Args& a) { return start_main_loop(manager_cls, a, QtCore); })
        .build(m);

    py::object canvas = pyclass("CustomFigureCanvasQTAgg", {m.attr("FigureCanvasQTAgg")}, m)
                            .attr("manager_class", m.attr("CustomFigureManagerQT"))
                            .build(m);
    m.attr("FigureCanvas") = canvas;
}
