// Tab container of the figure window: pages under unique titles, figure canvases under their
// figure labels. Both registries live on the class, shared by every container.
#include "native/args.hpp"
#include "native/matplotlib.hpp"
#include "native/module.hpp"
#define TARVIK_TEXTS "tarvik/ui/widgets/sondry.texts"
#include "native/texts.hpp"

namespace {
using namespace tarvik;

// Import targets that live only while the module initialises: QTabWidget becomes the base class,
// TableWidget the page type that addTableTab creates.
struct State {
    py::object TableWidget, QTabWidget;
};

// A table page.
struct TablePage : View {
    using View::View;
    TARVIK_CALL(setData)
};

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

// The title alone decides whether a page is created. For a title already in the registry, widget
// and the extra arguments are ignored and the stored page is raised and returned, so callers must
// use the return value and not assume it is their widget.
py::object add_any_tab(Args& a) {
    mpl::FigureTabs self(a[0]);
    py::handle widget = a["widget"];
    py::handle title = a["title"];
    args::exact_str(title, "Sondry.addAnyTab", "title");
    py::object tabs = self.tabs().o;
    py::object page;
    if (tabs.contains(title)) {
        page = tabs[title];
    } else {
        // A class is called with the extra arguments to make the page; an instance is taken as it
        // is, and the extra arguments go unused.
        if (PyType_Check(widget.ptr()))
            page = call(widget, a.varargs(), a.varkw());
        else
            page = py::reinterpret_borrow<py::object>(widget);
        // The title is registered only once the page exists and has its tab, so a constructor that
        // raises leaves no entry behind.
        self.addTab(page, title);
        tabs[title] = page;
    }
    self.setCurrentWidget(page);
    return page;
}

// The label is the translated word, a space and the figure number, so figure 3 gets a label ending
// in " 3". Three cases follow: an unknown label gets a new tab, a label that already holds this
// window is just raised, and one that holds another window has its page swapped first.
py::object add_figure_tab(Args& a) {
    mpl::FigureTabs self(a[0]);
    mpl::Canvas canvas(a["canvas"]);
    py::object label = text(tr(self, Text::Figure), " ", canvas.figure().number());
    // Stored first, also for a label already there: the entry then takes the newer canvas.
    self.canvases().o[label] = canvas.o;
    // A tab of that label holding another window shows a figure gone from matplotlib, whose
    // number the new one has: the new window takes its place.
    py::handle window = a["window"];
    MappingView tabs = self.tabs();
    py::object old = tabs.get(label);
    if (!old.is_none() && !old.is(window)) {
        py::object index = self.indexOf(old);
        // Qt returns -1 for a page that is not in this container, which can happen because the
        // registry is shared by the whole class.
        if (index.cast<long>() >= 0) {
            // Inserting at the index just freed keeps the tab order: with tabs 0 to 3 and index 2,
            // the last tab moves to 2 and then back to 3.
            self.removeTab(index);
            self.insertTab(index, window, label);
            // The entry must change before addAnyTab runs below, which would otherwise find the
            // old page under this label and raise that one.
            tabs.o[label] = window;
            // Removing a tab does not delete its page in Qt. The deletion waits for the event
            // loop, so code still running in the old window can finish.
            qt::Object(old).deleteLater();
        }
    }
    return self.addAnyTab(window, label);
}

// An unknown label raises KeyError from the dict lookup; getFigure passes through here and fails
// the same way.
py::object get_canvas(Args& a) {
    py::handle label = a["label"];
    args::exact_str(label, "Sondry.getCanvas", "label");
    return mpl::FigureTabs(a[0]).canvases().o[label];
}

}  // namespace

PYBIND11_MODULE(sondry, m) {
    State s;
    imports(m, {
        from_import("typing", "Type"),
        from_import("matplotlib.backends.backend_qt", "MainWindow", nullptr, "MatplotlibMainWindow"),
        from_import("matplotlib.figure", "Figure"),
        from_import("pyqtgraph.widgets.TableWidget", "TableWidget", &s.TableWidget),
        from_import("qtpy", "QtWidgets"),
        from_import("tarvik.ui.frelm", "FigureCanvas"),
        use_import("qtpy.QtWidgets", "QTabWidget", &s.QTabWidget),
    });
    // The method lambda outlives the local State, so it captures its own reference to the class.
    py::object TableWidget = s.TableWidget;

    pyclass("Sondry", {s.QTabWidget}, m)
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
                    // Checked here as well as in addAnyTab, so that the error names the method the
                    // caller used.
                    args::exact_str(a["title"], "Sondry.addTableTab", "title");
                    // Passing the class rather than an instance means a table is built only for a
                    // new title; a second call with the same title reuses the page and gives it
                    // the new data.
                    TablePage page(mpl::FigureTabs(a[0]).addAnyTab(TableWidget, a["title"]));
                    page.setData(a["data"]);
                    return page.o;
                },
                add_table_tab_doc)
        .property("figures",
                  [](Args& a) {
                      // Built anew at each access, so changing the returned dict leaves the canvas
                      // registry as it was.
                      py::dict figures;
                      for (auto [label, canvas] : py::dict(mpl::FigureTabs(a[0]).canvases().o))
                          figures[label] = mpl::Canvas(canvas).figure().o;
                      return figures;
                  },
                  "dict[str, Figure]", "Get all figures.")
        .method("getCanvas", {{arg("self"), arg("label", "str")}, "FigureCanvas"}, get_canvas,
                "Get canvas with given label.")
        .method("getFigure", {{arg("self"), arg("label", "str")}, "Figure"},
                [](Args& a) {
                    args::exact_str(a["label"], "Sondry.getFigure", "label");
                    return mpl::Canvas(mpl::FigureTabs(a[0]).getCanvas(a["label"])).figure().o;
                },
                "Get figure with given label.")
        .build(m);
}
