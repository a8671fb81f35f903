// The console application of the whole user interface: qtconsole's application with an
// in-process kernel, our console widget, translators, a welcome line in every console, the
// query tab wired to the first console, and the splash screen in front of the main window.
#include <memory>
#include <string>
#include <utility>

#include "native/args.hpp"
#include "native/ops.hpp"
#include "native/pyclass.hpp"

namespace {
using namespace tarvik;

// Names the method bodies read when they run, as a Python function reads its globals.
struct Module {
    py::dict globals;
    std::string module;
    ClassRef cls;

    py::object operator[](const char* name) const { return globals[name]; }

    // Path(__file__).parent
    py::object here() const { return (*this)["Path"](globals["__file__"]).attr("parent"); }
};
using State = std::shared_ptr<Module>;

// (path / part / ...).as_posix(): the form Qt takes.
py::object posix(py::object path, std::initializer_list<const char*> parts) {
    for (const char* part : parts) path = steal(PyNumber_TrueDivide(path.ptr(), py::str(part).ptr()));
    return path.attr("as_posix")();
}

// The package `levels` above the package of `m` (1: the package itself).
std::string package_of(const py::module_& m, int levels) {
    std::string name = module_name(m);
    for (int i = 0; i < levels; ++i) name = name.substr(0, name.rfind('.'));
    return name;
}

py::object call_kw(py::handle f, py::tuple args, py::dict kwargs) {
    return steal(PyObject_Call(f.ptr(), args.ptr(), kwargs.ptr()));
}

py::object init_context_variables(Args& a) {
    a["widget"].attr("execute")("print(\"Welcome to Tarvik!\")");
    return py::none();
}

// A further console made by the base, greeted like the first one.
Body frontend_hook(const State& st, const char* name, const char* parameter) {
    return [st, name, parameter](Args& a) {
        py::handle self = a[0];
        py::object base = super(st->cls, self).attr(name);
        py::object widget = parameter ? base(a[parameter]) : base();
        self.attr("init_context_variables")(widget);
        return widget;
    };
}

py::object init_qt_app(const State& st, Args& a) {
    py::handle self = a[0];
    super(st->cls, self).attr("init_qt_app")();
    py::object QtCore = (*st)["QtCore"];
    py::object info = QtCore.attr("QLibraryInfo");
    // Both directories first: a failure to work one out installs nothing.
    py::object qt_translations = info.attr("location")(info.attr("LibraryPath").attr("TranslationsPath"));
    py::object locales = posix(st->here().attr("parent"), {"locales"});
    py::object app = self.attr("app");
    for (auto [name, directory] : {std::pair<const char*, py::object>{"qtbase", qt_translations},
                                   std::pair<const char*, py::object>{"tarvik", locales}}) {
        py::object translator = QtCore.attr("QTranslator")(app);
        py::object language = (*st)["config"].attr("language");
        py::dict where;
        where["prefix"] = py::str("_");
        where["directory"] = directory;
        py::object loaded =
            call_kw(translator.attr("load"), py::make_tuple(QtCore.attr("QLocale")(language), py::str(name)), where);
        if (truth(loaded)) app.attr("installTranslator")(translator);
    }
    return py::none();
}

py::object init_qt_elements(const State& st, Args& a) {
    py::handle self = a[0];
    super(st->cls, self).attr("init_qt_elements")();
    py::object widget = self.attr("widget");
    py::object window = self.attr("window");
    // Greeted before the wiring: the welcome line redraws no figure.
    self.attr("init_context_variables")(widget);
    py::object brisel = window.attr("brisel")();
    brisel.attr("codeAwaited").attr("connect")(widget.attr("execute"));
    brisel.attr("contextAwaited").attr("connect")(widget.attr("push"));
    widget.attr("executed").attr("connect")(brisel.attr("warbel").attr("draw"));

    // tr context: TarvikMainWindow
    py::object title = window.attr("tr")("Tarvik");
    window.attr("setWindowTitle")(title + py::str(" ") + py::str((*st)["__version__"]));
    py::object icon_path = posix(st->here(), {"icons", "logo.ico"});
    window.attr("setWindowIcon")((*st)["QtGui"].attr("QIcon")(icon_path));
    window.attr("resize")((*st)["QtCore"].attr("QSize")(1000, 600));
    return py::none();
}

py::object launch_instance(const State& st, Args& a) {
    py::handle cls = a[0];
    py::handle argv = a["argv"];
    args::exact_list(argv, "TarvikApplication.launch_instance", "argv", true);
    try {
        py::object app = call_kw(cls.attr("instance"), py::tuple(), a.varkw());
        app.attr("initialize")(argv);

        py::object QtCore = (*st)["QtCore"];
        py::object Qt = QtCore.attr("Qt");
        py::object splash_path = posix(st->here(), {"images", "splash.png"});
        py::object pixmap = (*st)["QtGui"].attr("QPixmap")(splash_path);
        // Four thirds of the window, in integers: the multiplication first.
        py::object scaled = app.attr("window").attr("width")() * py::int_(4);
        py::object width = steal(PyNumber_FloorDivide(scaled.ptr(), py::int_(3).ptr()));
        pixmap = pixmap.attr("scaledToWidth")(width, Qt.attr("TransformationMode").attr("SmoothTransformation"));
        py::object splash = (*st)["Glimt"](pixmap, Qt.attr("WindowType").attr("WindowStaysOnTopHint"));

        // The slot keeps the application in its closure and looks the window up when it runs.
        py::object show_window = make_function(
            FunctionSpec{"<lambda>", "TarvikApplication.launch_instance.<locals>.<lambda>", st->module},
            Signature{{star("args")}, ""},
            [](Args& s) {
                s.closure(0).attr("window").attr("show")();
                return py::none();
            },
            py::make_tuple(app));
        splash.attr("finished").attr("connect")(show_window);

        // Quit ends the loop at once, whatever else is open or still queued to the GUI thread
        // (Qt's own quit can be refused by a window), and the query tab falls silent: a
        // prediction that lands afterwards hands nothing over to the console.
        py::object end_loop = make_function(
            FunctionSpec{"<lambda>", "TarvikApplication.launch_instance.<locals>.<lambda>", st->module},
            Signature{{star("args")}, ""},
            [](Args& s) {
                s.closure(0).attr("window").attr("brisel")().attr("blockSignals")(true);
                s.closure(1).attr("QCoreApplication").attr("exit")(0);
                return py::none();
            },
            py::make_tuple(app, QtCore));
        app.attr("window").attr("closed").attr("connect")(end_loop);
        splash.attr("show")();
        app.attr("start")();
    } catch (py::error_already_set& e) {
        if (e.matches((*st)["NoStart"])) return py::none();
        throw;
    }
    return py::none();
}
}  // namespace

PYBIND11_MODULE(application, m) {
    auto st = std::make_shared<Module>();
    st->globals = m.attr("__dict__");
    st->module = module_name(m);

    from_import(m, "pathlib", {"Path"});
    from_import(m, "typing", {"List"});
    from_import(m, "jupyter_core.application", {"NoStart"});
    from_import(m, "qtconsole.inprocess", {"QtInProcessKernelClient", "QtInProcessKernelManager"});
    from_import(m, "qtconsole.qtconsoleapp", {"JupyterQtConsoleApp"});
    from_import(m, "qtpy", {"QtCore", "QtGui"});
    from_import(m, "tarvik.version", {"__version__"});
    from_import(m, (package_of(m, 2) + ".config").c_str(), {"config"});
    from_import(m, (package_of(m, 1) + ".mainwindow").c_str(), {"TarvikMainWindow"});
    from_import(m, (package_of(m, 1) + ".widgets").c_str(), {"Caskel", "Glimt"});

    auto builder = pyclass("TarvikApplication", {m.attr("JupyterQtConsoleApp")}, m);
    st->cls = builder.ref();
    builder.doc("Jupyter Qt Console Application with pre-defined contexts")
        .attr("kernel_manager_class", m.attr("QtInProcessKernelManager"))
        .attr("kernel_client_class", m.attr("QtInProcessKernelClient"))
        .attr("widget_factory", m.attr("Caskel"))
        .annotate("widget", "Caskel")
        .annotate("window", "TarvikMainWindow")
        .method("init_context_variables", {{arg("self"), arg("widget", "Caskel")}, "None"}, &init_context_variables,
                "Initialize the context variables for the widget.")
        .method("new_frontend_master", {{arg("self")}}, frontend_hook(st, "new_frontend_master", nullptr))
        .method("new_frontend_connection", {{arg("self"), arg("connection_file")}},
                frontend_hook(st, "new_frontend_connection", "connection_file"))
        .method("new_frontend_slave", {{arg("self"), arg("current_widget")}},
                frontend_hook(st, "new_frontend_slave", "current_widget"))
        .method("init_qt_app", {{arg("self")}, "None"}, [st](Args& a) { return init_qt_app(st, a); })
        .classmethod("launch_instance",
                     {{arg("cls"), arg("argv", "List[str]").def(py::none()), starstar("kwargs")}, "None"},
                     [st](Args& a) { return launch_instance(st, a); })
        .method("init_qt_elements", {{arg("self")}, "None"}, [st](Args& a) { return init_qt_elements(st, a); })
        .build(m);
}
