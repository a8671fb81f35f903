// The console application of the whole user interface: qtconsole's application with an
// in-process kernel, our console widget, translators, a welcome line in every console, the
// query tab wired to the first console, and the splash screen in front of the main window.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "native/args.hpp"
#include "native/matplotlib.hpp"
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
    // qtconsole's own flag, private to it: from running visible code until the next prompt.
    bool executing() const { return truth(py::getattr(o, "_executing", py::bool_(false))); }
    TARVIK_GET(py::object, push)
};

struct FigureWindow : View {
    using View::View;
    TARVIK_GET(py::object, draw)
    TARVIK_GET(mpl::FigureTabs, sondry)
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
    py::object disable, enable, freeze, isenabled, unfreeze;  // the cycle collector's

    // Path(__file__).parent
    FilePath here() const { return FilePath(globals.Path()(globals.file())).parent(); }
};
using StateRef = std::shared_ptr<State>;

// (path / part / ...).as_posix(): the form Qt takes.
py::object posix(FilePath path, std::initializer_list<const char*> parts) {
    for (const char* part : parts) path = FilePath(steal(PyNumber_TrueDivide(path.ptr(), py::str(part).ptr())));
    return path.as_posix();
}

// The query tab hands its results over from the prediction thread, as events posted to the
// GUI thread, and Qt delivers posted events together: quick predictions would run their
// scripts and draw their figures back to back, the window frozen for all of them. They wait
// here and go one script (with the pushes before it) at a time, from a timer, once the
// console has shown the last one's prompt and the figures on screen are drawn. That is
// checked on two rounds of timers running, so the other timers have had their turn between
// two scripts; after kPatience of waiting a hand-over goes anyway.
//
// The cycle collector waits while a script runs and its figure is drawn: a full collection
// goes through every figure that is open (a third of a second with twenty of them) and made
// one stall with the draw it fell into. It collects what fell due afterwards, on its own turn.
struct Pacing {
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPatience{2000};
    static constexpr int kPoll = 5;  // ms between looks while the console is busy
    bool confirmed = false;
    bool waiting = false;
    bool collector_held = false;
    Clock::time_point since;

    // Whether to look again later: busy, and not for longer than kPatience.
    bool wait(bool busy) {
        if (!busy) {
            waiting = false;
            return false;
        }
        auto now = Clock::now();
        if (!waiting) waiting = true, since = now;
        confirmed = false;
        return now - since < kPatience;
    }
};

bool drawing_on_screen(const QueryTab& tab) {
    for (py::handle item : py::list(tab.warbel().sondry().canvases().values())) {
        mpl::Canvas canvas(item);
        if (canvas.draw_pending() && truth(canvas.isVisible())) return true;
    }
    return false;
}

// closure: the queue of (is_script, value), the timer, the console, the query tab
py::object hand_over(const State& st, Pacing& p, Args& a) {
    py::list queue = py::reinterpret_borrow<py::list>(a.closure(0));
    qt::Timer timer(a.closure(1));
    Console widget(a.closure(2));
    if (queue.size() == 0 && !p.collector_held) return py::none();
    bool executing = widget.executing();
    if (p.wait(executing || drawing_on_screen(QueryTab(a.closure(3))))) {
        timer.start(executing ? Pacing::kPoll : 0);
        return py::none();
    }
    if (p.collector_held) {
        p.collector_held = false;
        st.enable();
        py::list{};  // the first new container after enabling runs the collection that is due
        p.confirmed = false;
        if (queue.size() > 0) timer.start(0);
        return py::none();
    }
    if (!p.confirmed) {
        p.confirmed = true;
        timer.start(0);
        return py::none();
    }
    p.confirmed = p.waiting = false;
    if (truth(st.isenabled())) {
        st.disable();
        p.collector_held = true;
    }
    timer.start(0);  // the next hand-over, or the collector's turn
    while (queue.size() > 0) {
        py::tuple item = queue.attr("pop")(0);
        bool script = truth(item[0]);
        (script ? widget.execute() : widget.push())(item[1]);
        if (script) break;
    }
    return py::none();
}

// A slot of the query tab's signal: queue the value, start the timer. closure: the queue, the
// timer, whether the values are scripts.
py::object await_hand_over(Args& a) {
    py::list queue = py::reinterpret_borrow<py::list>(a.closure(0));
    qt::Timer timer(a.closure(1));
    queue.append(py::make_tuple(a.closure(2), a[0]));
    if (!truth(timer.isActive())) timer.start(0);
    return py::none();
}

void wire_hand_overs(const State& st, const QueryTab& tab, const Console& widget) {
    py::list queue;
    qt::Timer timer(st.globals.QtCore().QTimer()(widget.o));
    timer.setSingleShot(true);
    auto pacing = std::make_shared<Pacing>();
    timer.timeout().connect(make_function(
        FunctionSpec{"hand_over", "TarvikApplication.init_qt_elements.<locals>.hand_over", st.module},
        Signature{{}, "None"}, [&st, pacing](Args& a) { return hand_over(st, *pacing, a); },
        py::make_tuple(queue, timer.o, widget.o, tab.o)));
    for (auto [signal, script] : {std::pair{tab.contextAwaited(), false}, std::pair{tab.codeAwaited(), true}})
        signal.connect(make_function(
            FunctionSpec{"awaited", "TarvikApplication.init_qt_elements.<locals>.awaited", st.module},
            Signature{{arg("value")}, "None"}, await_hand_over, py::make_tuple(queue, timer.o, py::bool_(script))));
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
    wire_hand_overs(st, brisel, widget);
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
        // What the start built lives as long as the program: it stays out of the cycle
        // collector's full collections, which went through all of it (half a second here) in
        // the middle of a figure's draw. Given back when the loop ends, and the collector as
        // it was (a quit can come while a hand-over holds it).
        bool collecting = truth(st.isenabled());
        auto give_back = [&] {
            st.unfreeze();
            if (collecting) st.enable();
        };
        st.freeze();
        try {
            app.start();
        } catch (...) {
            give_back();
            throw;
        }
        give_back();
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
        use_import("gc", "disable", &st->disable),
        use_import("gc", "enable", &st->enable),
        use_import("gc", "freeze", &st->freeze),
        use_import("gc", "isenabled", &st->isenabled),
        use_import("gc", "unfreeze", &st->unfreeze),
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
