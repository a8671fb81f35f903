// Plotting back-end: matplotlib's Qt Agg back-end whose figures open as tabs of the query
// tab's figure window while the application's main window is up, and in matplotlib's own
// window otherwise. Told to matplotlib as "module://tarvik.ui.frelm".
#include "native/pyclass.hpp"

namespace {
using namespace tarvik;

// `from .mainwindow import TarvikMainWindow`, run at every call: the main window's module
// is not loaded with the back-end, and a broken one must show as the import error it is.
py::object import_main_window_class(const std::string& package) {
    std::string name = package + ".mainwindow";
    py::module_ mainwindow = py::module_::import(name.c_str());
    PyObject* cls = PyObject_GetAttrString(mainwindow.ptr(), "TarvikMainWindow");
    if (cls) return py::reinterpret_steal<py::object>(cls);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    std::string message = "cannot import name 'TarvikMainWindow' from '" + name + "'";
    py::object file = py::getattr(mainwindow, "__file__", py::none());
    if (!file.is_none()) message += " (" + py::str(file).cast<std::string>() + ")";
    PyErr_SetString(PyExc_ImportError, message.c_str());
    throw py::error_already_set();
}

py::object main_window(const std::string& package, py::handle QApplication) {
    py::object cls = import_main_window_class(package);
    for (py::handle widget : QApplication.attr("topLevelWidgets")()) {
        int is = PyObject_IsInstance(widget.ptr(), cls.ptr());
        if (is < 0) throw py::error_already_set();
        if (is) return py::reinterpret_borrow<py::object>(widget);
    }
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

}  // namespace

PYBIND11_MODULE(frelm, m) {
    py::module_ typing = py::module_::import("typing");
    m.attr("TYPE_CHECKING") = typing.attr("TYPE_CHECKING");
    m.attr("Optional") = typing.attr("Optional");
    py::module_ qtagg = py::module_::import("matplotlib.backends.backend_qtagg");
    py::object FigureCanvasQTAgg = qtagg.attr("FigureCanvasQTAgg");
    py::object FigureManagerQT = qtagg.attr("FigureManagerQT");
    m.attr("FigureCanvasQTAgg") = FigureCanvasQTAgg;
    m.attr("FigureManagerQT") = FigureManagerQT;
    py::module_ QtWidgets = py::module_::import("qtpy.QtWidgets");
    m.attr("QtWidgets") = QtWidgets;

    std::string own = module_name(m);
    std::string package = own.substr(0, own.rfind('.'));
    py::object QApplication = QtWidgets.attr("QApplication");
    m.attr("getTarvikMainWindow") = function(
        m, "getTarvikMainWindow", {{}, "Optional['TarvikMainWindow']"},
        [package, QApplication](Args&) { return main_window(package, QApplication); },
        "Return the main window for the application.");

    auto manager = pyclass("CustomFigureManagerQT", {FigureManagerQT}, m);
    ClassRef manager_cls = manager.ref();
    manager
        .doc("Custom figure manager for the qt backend that adds a window for displaying matplotlib figures.")
        .method("show", {{arg("self")}, "None"}, [manager_cls](Args& a) { return show(manager_cls, a); }, nullptr,
                py::make_tuple(m.attr("__dict__")))
        .build(m);

    py::object canvas = pyclass("CustomFigureCanvasQTAgg", {FigureCanvasQTAgg}, m)
                            .attr("manager_class", m.attr("CustomFigureManagerQT"))
                            .build(m);
    m.attr("FigureCanvas") = canvas;
}
