// Tab container of the figure window: pages under unique titles, figure canvases under their
// figure labels. Both registries live on the class, shared by every container.
#include "native/args.hpp"
#include "native/ops.hpp"
#include "native/pyclass.hpp"

namespace {
using namespace tarvik;

const char* const add_any_tab_doc = R"(Add any tab to the tab widget.

Parameters
----------
widget : Type | QtWidgets.QWidget
    A class or instance of the tab.
title : str
    The title of the tab.
*args, **kwargs
    The arguments and keyword arguments for the tab.
)";

const char* const add_figure_tab_doc = R"(Add a figure tab to the tab widget.

Parameters
----------
window : MatplotlibMainWindow
    The window to be displayed in the tab.
canvas : FigureCanvas
    The canvas to be displayed in the window.
)";

const char* const add_table_tab_doc = R"(Add a table tab to the tab widget.

Parameters
----------
data : dict
    The data to be displayed in the table.
title : str
    The title of the tab.
)";

py::object add_any_tab(Args& a) {
    py::handle self = a[0];
    py::handle widget = a["widget"];
    py::handle title = a["title"];
    args::exact_str(title, "Sondry.addAnyTab", "title");
    py::object tabs = self.attr("tabs");
    py::object page;
    if (tabs.contains(title)) {
        page = tabs[title];
    } else {
        if (PyType_Check(widget.ptr()))
            page = steal(PyObject_Call(widget.ptr(), a.varargs().ptr(), a.varkw().ptr()));
        else
            page = py::reinterpret_borrow<py::object>(widget);
        self.attr("addTab")(page, title);
        tabs[title] = page;
    }
    self.attr("setCurrentWidget")(page);
    return page;
}

py::object add_figure_tab(Args& a) {
    py::handle self = a[0];
    py::handle canvas = a["canvas"];
    py::object label = text(self.attr("tr")("Figure"), " ", canvas.attr("figure").attr("number"));
    // Stored first, also for a label already there: the entry then takes the newer canvas.
    self.attr("canvases")[label] = canvas;
    // A tab of that label holding another window shows a figure gone from matplotlib, whose
    // number the new one has: the new window takes its place.
    py::handle window = a["window"];
    py::object tabs = self.attr("tabs");
    py::object old = tabs.attr("get")(label);
    if (!old.is_none() && !old.is(window)) {
        py::object index = self.attr("indexOf")(old);
        if (index.cast<long>() >= 0) {
            self.attr("removeTab")(index);
            self.attr("insertTab")(index, window, label);
            tabs[label] = window;
            old.attr("deleteLater")();
        }
    }
    return self.attr("addAnyTab")(window, label);
}

py::object get_canvas(Args& a) {
    py::handle label = a["label"];
    args::exact_str(label, "Sondry.getCanvas", "label");
    return a[0].attr("canvases")[label];
}

}  // namespace

PYBIND11_MODULE(sondry, m) {
    from_import(m, "typing", {"Type"});
    from_import(m, "matplotlib.backends.backend_qt", {{"MainWindow", "MatplotlibMainWindow"}});
    from_import(m, "matplotlib.figure", {"Figure"});
    from_import(m, "pyqtgraph.widgets.TableWidget", {"TableWidget"});
    auto [QtWidgets] = import_submodules(m, "qtpy", {"QtWidgets"});
    from_import(m, "tarvik.ui.frelm", {"FigureCanvas"});
    py::object TableWidget = m.attr("TableWidget");

    pyclass("Sondry", {QtWidgets.attr("QTabWidget")}, m)
        .doc("Tab widget with methods for adding tabs of any types.")
        .field("canvases", "dict[str, FigureCanvas]", py::dict())
        .field("tabs", "dict[str, QtWidgets.QWidget]", py::dict())
        .method("addAnyTab",
                {{arg("self"), arg("widget", "Type | QtWidgets.QWidget"), arg("title", "str"), star("args"),
                  starstar("kwargs")}},
                add_any_tab, add_any_tab_doc)
        .method("addFigureTab",
                {{arg("self"), arg("window", "MatplotlibMainWindow"), arg("canvas", "FigureCanvas")}},
                add_figure_tab, add_figure_tab_doc)
        .method("addTableTab", {{arg("self"), arg("data"), arg("title", "str")}, "TableWidget"},
                [TableWidget](Args& a) {
                    args::exact_str(a["title"], "Sondry.addTableTab", "title");
                    py::object page = a[0].attr("addAnyTab")(TableWidget, a["title"]);
                    page.attr("setData")(a["data"]);
                    return page;
                },
                add_table_tab_doc)
        .property("figures",
                  [](Args& a) {
                      py::dict figures;
                      for (auto [label, canvas] : py::dict(a[0].attr("canvases"))) figures[label] = canvas.attr("figure");
                      return figures;
                  },
                  "dict[str, Figure]", "Get all figures.")
        .method("getCanvas", {{arg("self"), arg("label", "str")}, "FigureCanvas"}, get_canvas,
                "Get canvas with given label.")
        .method("getFigure", {{arg("self"), arg("label", "str")}, "Figure"},
                [](Args& a) {
                    args::exact_str(a["label"], "Sondry.getFigure", "label");
                    return a[0].attr("getCanvas")(a["label"]).attr("figure");
                },
                "Get figure with given label.")
        .build(m);
}
