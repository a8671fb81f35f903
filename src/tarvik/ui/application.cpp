// The console application of the whole user interface: qtconsole's application with an
// in-process kernel, our console widget, translators, a welcome line in every console, the
// query tab wired to the first console, and the splash screen in front of the main window.
#include <memory>
#include <string>
#include <utility>

#include "native/args.hpp"
#include "native/module.hpp"
#include "native/qt.hpp"

#define TARVIK_TEXTS "tarvik/ui/application.texts"
#include "native/texts.hpp"

namespace {
using namespace tarvik;

// The names the method bodies read when they run, as a Python function reads its globals.
struct Globals : View {
    using View::View;
    TARVIK_GET(py::object, Glimt)
    TARVIK_GET(py::object, NoStart)
    TARVIK_GET(py::object, Path)
    TARVIK_GET(qt::CoreModule, QtCore)
    TARVIK_GET(qt::GuiModule, QtGui)
    TARVIK_GET(View, config)
    py::object file() const { return o.attr("__file__"); }
    py::object version() const { return o.attr("__version__"); }
};

struct Config : View {
    using View::View;
    TARVIK_GET(py::object, language)
};

struct FilePath : View {
    using View::View;
    TARVIK_CALL(as_posix)
    TARVIK_GET(FilePath, parent)
};

struct Console : qt::Widget {
    using qt::Widget::Widget;
    TARVIK_GET(py::object, execute)
    TARVIK_SIGNAL(executed)
    TARVIK_GET(py::object, push)
};

struct FigureWindow : View {
    using View::View;
    TARVIK_GET(py::object, draw)
};

struct QueryTab : qt::Widget {
    using qt::Widget::Widget;
    TARVIK_SIGNAL(codeAwaited)
    TARVIK_SIGNAL(contextAwaited)
    TARVIK_GET(FigureWindow, warbel)
};

struct Window : qt::MainWindow {
    using qt::MainWindow::MainWindow;
    TARVIK_CALL(brisel)
    TARVIK_SIGNAL(closed)
};

struct Splash : qt::Widget {
    using qt::Widget::Widget;
    TARVIK_SIGNAL(finished)
};

// qtconsole's application (the class or its instance) as the hooks use it.
struct App : View {
    using View::View;
    TARVIK_GET(qt::CoreApplication, app)
    TARVIK_CALL(init_context_variables)
    TARVIK_CALL(init_qt_app)
    TARVIK_CALL(init_qt_elements)
    TARVIK_CALL(initialize)
    TARVIK_GET(py::object, instance)
    TARVIK_CALL(start)
    TARVIK_GET(Console, widget)
    TARVIK_GET(Window, window)
};

struct State {
    Globals globals;
    std::string module;
    ClassRef cls;

    // Path(__file__).parent
    FilePath here() const { return FilePath(globals.Path()(globals.file())).parent(); }
};
using StateRef = std::shared_ptr<State>;

// (path / part / ...).as_posix(): the form Qt takes.
py::object posix(FilePath path, std::initializer_list<const char*> parts) {
    for (const char* part : parts) path = FilePath(steal(PyNumber_TrueDivide(path.ptr(), py::str(part).ptr())));
    return path.as_posix();
}

py::object init_context_variables(Args& a) {
    Console(a["widget"]).execute()("print(\"Welcome to Tarvik!\")");
    return py::none();
}

// A further console made by the base, greeted like the first one.
Body frontend_hook(const StateRef& st, const char* name, const char* parameter) {
    return [st, name, parameter](Args& a) {
        App self(a[0]);
        py::object base = py::getattr(super(st->cls, self), name);
        py::object widget = parameter ? base(a[parameter]) : base();
        self.init_context_variables(widget);
        return widget;
    };
}

py::object init_qt_app(const State& st, Args& a) {
    App self(a[0]);
    App(super(st.cls, self)).init_qt_app();
    qt::CoreModule QtCore = st.globals.QtCore();
    qt::LibraryInfo info = QtCore.QLibraryInfo();
    // Both directories first: a failure to work one out installs nothing.
    py::object qt_translations = info.location(info.LibraryPath().TranslationsPath());
    py::object locales = posix(st.here().parent(), {"locales"});
    qt::CoreApplication app = self.app();
    for (auto [name, directory] : {std::pair<const char*, py::object>{"qtbase", qt_translations},
                                   std::pair<const char*, py::object>{"tarvik", locales}}) {
        qt::Translator translator(QtCore.QTranslator()(app.o));
        py::object language = Config(st.globals.config()).language();
        py::object loaded = translator.load(QtCore.QLocale()(language), py::str(name), py::arg("prefix") = py::str("_"),
                                            py::arg("directory") = directory);
        if (truth(loaded)) app.installTranslator(translator.o);
    }
    return py::none();
}

py::object init_qt_elements(const State& st, Args& a) {
    App self(a[0]);
    App(super(st.cls, self)).init_qt_elements();
    Console widget = self.widget();
    Window window = self.window();
    // Greeted before the wiring: the welcome line redraws no figure.
    self.init_context_variables(widget.o);
    QueryTab brisel(window.brisel());
    brisel.codeAwaited().connect(widget.execute());
    brisel.contextAwaited().connect(widget.push());
    widget.executed().connect(brisel.warbel().draw());

    py::object title = tr(window, Text::Tarvik);
    window.setWindowTitle(title + py::str(" ") + py::str(st.globals.version()));
    py::object icon_path = posix(st.here(), {"icons", "logo.ico"});
    window.setWindowIcon(st.globals.QtGui().QIcon()(icon_path));
    window.resize(st.globals.QtCore().QSize()(1000, 600));
    return py::none();
}

py::object launch_instance(const State& st, Args& a) {
    App cls(a[0]);
    py::handle argv = a["argv"];
    args::exact_list(argv, "TarvikApplication.launch_instance", "argv", true);
    try {
        App app(call(cls.instance(), py::tuple(), a.varkw()));
        app.initialize(argv);

        qt::CoreModule QtCore = st.globals.QtCore();
        qt::Namespace Qt = QtCore.Qt();
        py::object splash_path = posix(st.here(), {"images", "splash.png"});
        qt::Pixmap pixmap(st.globals.QtGui().QPixmap()(splash_path));
        // Four thirds of the window, in integers: the multiplication first.
        py::object scaled = app.window().width() * py::int_(4);
        py::object width = steal(PyNumber_FloorDivide(scaled.ptr(), py::int_(3).ptr()));
        pixmap = pixmap.scaledToWidth(width, Qt.TransformationMode().SmoothTransformation());
        Splash splash(st.globals.Glimt()(pixmap.o, Qt.WindowType().WindowStaysOnTopHint()));

        // The slot keeps the application in its closure and looks the window up when it runs.
        py::object show_window = make_function(
            FunctionSpec{"<lambda>", "TarvikApplication.launch_instance.<locals>.<lambda>", st.module},
            Signature{{star("args")}, ""},
            [](Args& s) {
                App(s.closure(0)).window().show();
                return py::none();
            },
            py::make_tuple(app.o));
        splash.finished().connect(show_window);

        // Quit ends the loop at once, whatever else is open or still queued to the GUI thread
        // (Qt's own quit can be refused by a window), and the query tab falls silent: a
        // prediction that lands afterwards hands nothing over to the console.
        py::object end_loop = make_function(
            FunctionSpec{"<lambda>", "TarvikApplication.launch_instance.<locals>.<lambda>", st.module},
            Signature{{star("args")}, ""},
            [](Args& s) {
                QueryTab(App(s.closure(0)).window().brisel()).blockSignals(true);
                qt::CoreModule(s.closure(1)).QCoreApplication().exit(0);
                return py::none();
            },
            py::make_tuple(app.o, QtCore.o));
        app.window().closed().connect(end_loop);
        splash.show();
        app.start();
    } catch (py::error_already_set& e) {
        if (e.matches(st.globals.NoStart())) return py::none();
        throw;
    }
    return py::none();
}
}  // namespace

PYBIND11_MODULE(application, m) {
    auto st = std::make_shared<State>();
    st->globals = Globals(m);
    st->module = module_name(m);

    py::object JupyterQtConsoleApp, QtInProcessKernelClient, QtInProcessKernelManager, Caskel;
    imports(m, {
        from_import("pathlib", "Path"),
        from_import("typing", "List"),
        from_import("jupyter_core.application", "NoStart"),
        from_import("qtconsole.inprocess", "QtInProcessKernelClient", &QtInProcessKernelClient),
        from_import("qtconsole.inprocess", "QtInProcessKernelManager", &QtInProcessKernelManager),
        from_import("qtconsole.qtconsoleapp", "JupyterQtConsoleApp", &JupyterQtConsoleApp),
        from_import("qtpy", "QtCore"),
        from_import("qtpy", "QtGui"),
        from_import("tarvik.version", "__version__"),
        from_import("..config", "config"),
        from_import(".mainwindow", "TarvikMainWindow"),
        from_import(".widgets", "Caskel", &Caskel),
        from_import(".widgets", "Glimt"),
    });

    auto builder = pyclass("TarvikApplication", {JupyterQtConsoleApp}, m);
    st->cls = builder.ref();
    builder.doc("Jupyter Qt Console Application with pre-defined contexts")
        .entry("kernel_manager_class", QtInProcessKernelManager)
        .entry("kernel_client_class", QtInProcessKernelClient)
        .entry("widget_factory", Caskel)
        .annotate("widget", "Caskel")
        .annotate("window", "TarvikMainWindow")
        .method("init_context_variables", {{arg("self"), arg("widget", "Caskel")}, "None"}, &init_context_variables,
                "Initialize the context variables for the widget.")
        .method("new_frontend_master", {{arg("self")}}, frontend_hook(st, "new_frontend_master", nullptr))
        .method("new_frontend_connection", {{arg("self"), arg("connection_file")}},
                frontend_hook(st, "new_frontend_connection", "connection_file"))
        .method("new_frontend_slave", {{arg("self"), arg("current_widget")}},
                frontend_hook(st, "new_frontend_slave", "current_widget"))
        .method("init_qt_app", {{arg("self")}, "None"}, [st](Args& a) { return init_qt_app(*st, a); })
        .classmethod("launch_instance",
                     {{arg("cls"), arg("argv", "List[str]").def(py::none()), starstar("kwargs")}, "None"},
                     [st](Args& a) { return launch_instance(*st, a); })
        .method("init_qt_elements", {{arg("self")}, "None"}, [st](Args& a) { return init_qt_elements(*st, a); })
        .build(m);
}
