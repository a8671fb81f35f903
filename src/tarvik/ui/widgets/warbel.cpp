// Figure window: a main window whose central widget is the tab container, with closable tabs
// at the bottom. Closing a tab closes its figure; closing the window offers to close them all.
#include "native/args.hpp"
#include "native/matplotlib.hpp"
#include "native/module.hpp"
#define TARVIK_TEXTS "tarvik/ui/widgets/warbel.texts"
#include "native/texts.hpp"

#include <string>

namespace {
using namespace tarvik;

const char* const figure_family = "MicroSoft YaHei";

// Characters a font must have to set the soil types and translations of this program.
const char* const cjk_probe = "中文黏土砂";

struct PurePath : View {
    using View::View;
    TARVIK_CALL(as_posix)
    TARVIK_CALL(joinpath)
    TARVIK_GET(PurePath, parent)
};

// A file name as Python text.
struct FileName : View {
    using View::View;
    TARVIK_CALL(startswith)
};

struct Logging : View {
    using View::View;
    TARVIK_CALL(getLogger)
};

struct Logger : View {
    using View::View;
    TARVIK_CALL(addFilter)
};

struct LogRecord : View {
    using View::View;
    TARVIK_GET(py::object, args)
    TARVIK_GET(py::object, msg)
};

// The window, as its methods read it.
struct Window : qt::MainWindow {
    using qt::MainWindow::MainWindow;
    TARVIK_GET(py::object, closeTab)
    TARVIK_MEMBER(mpl::FigureTabs, sondry)
};

bool family_installed(mpl::FontManagerModule font_manager, const char* family) {
    try {
        font_manager.fontManager().findfont(font_manager.FontProperties()(py::arg("family") = family),
                                            py::arg("fallback_to_default") = false);
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return false;
    }
}

// Whether the face at (file, index) has a glyph for every probe character. A file FreeType
// cannot read is no candidate, whatever the reason.
bool sets_cjk(py::handle FT2Font, const py::list& probe, py::handle file, py::handle index) {
    try {
        mpl::FT2Font font(index.cast<long>() == 0 ? FT2Font(file) : FT2Font(file, py::arg("face_index") = index));
        for (py::handle code : probe)
            if (font.get_char_index(code).cast<long>() == 0) return false;
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

// Families of the installed fonts that set Chinese text, in the order of matplotlib's font
// list. Font files installed after matplotlib built its list are added to it first, and
// matplotlib's own fonts (its last-resort font has a box for every character) are left out.
py::list cjk_families(mpl::Package matplotlib, mpl::FontManagerModule font_manager) {
    mpl::FontManager manager = font_manager.fontManager();
    py::object FT2Font = mpl::Ft2fontModule(py::module_::import("matplotlib.ft2font")).FT2Font();
    // File names stay Python text: a name the file system does not encode as UTF-8 is fine.
    py::str own_fonts = text(matplotlib.get_data_path(), imported_name(py::module_::import("os"), "sep"));
    auto own = [&](py::handle file) { return truth(FileName(py::str(file)).startswith(own_fonts)); };
    py::int_ first_face(0);
    py::list probe;
    py::str probe_text(cjk_probe);
    for (Py_ssize_t i = 0; i < PyUnicode_GetLength(probe_text.ptr()); ++i)
        probe.append(py::int_(PyUnicode_ReadChar(probe_text.ptr(), i)));

    py::set known;
    for (py::handle entry : manager.ttflist()) known.add(mpl::FontEntry(entry).fname());
    for (py::handle file : font_manager.findSystemFonts()) {
        if (known.contains(file) || own(file)) continue;
        if (sets_cjk(FT2Font, probe, file, first_face)) manager.addfont(file);
    }

    py::list families;
    py::set probed;
    for (py::handle item : manager.ttflist()) {
        mpl::FontEntry entry(item);
        py::object file = entry.fname();
        py::object index = entry.index_or(first_face);
        py::object name = entry.name();
        py::tuple face = py::make_tuple(file, index);
        if (own(file) || families.contains(name) || probed.contains(face)) continue;
        probed.add(face);
        if (sets_cjk(FT2Font, probe, file, index)) families.append(name);
    }
    return families;
}

// Where the figure family is missing (it is a Windows font), Chinese labels get the installed
// CJK families after it, and matplotlib's notice that it is missing, which it logs at every
// draw, is kept out of the console.
void extend_figure_family(mpl::Package matplotlib, const std::string& module) {
    mpl::FontManagerModule font_manager(py::module_::import("matplotlib.font_manager"));
    if (family_installed(font_manager, figure_family)) return;
    py::list families = cjk_families(matplotlib, font_manager);
    if (families.size() > 0) {
        py::list family;
        family.append(py::str(figure_family));
        for (py::handle f : families) family.append(f);
        matplotlib.rcParams()["font.family"] = family;
    }
    py::object missing = py::make_tuple(py::str(figure_family));
    py::object notice = py::str("findfont: Font family %r not found.");
    py::object quiet = make_function(
        FunctionSpec{"_quiet_missing_family", "_quiet_missing_family", module},
        Signature{{arg("record")}, "bool"},
        [](Args& a) {
            LogRecord record(a["record"]);
            py::object msg = record.msg(), args = record.args();
            bool drop = msg.equal(a.closure(0)) && args.equal(a.closure(1));
            return py::bool_(!drop);
        },
        py::make_tuple(notice, missing));
    Logger(Logging(py::module_::import("logging")).getLogger("matplotlib.font_manager")).addFilter(quiet);
}

struct State {
    ClassRef cls;
    py::object icon;  // the icon file's path, as QIcon takes it
    py::object Path, matplotlib, version, Sondry, QIcon, QSize, QEvent, QMainWindow, QObject, QTabWidget,
        QMessageBox, close;
    py::object South, Yes, No, Show;

    py::object init(Args& a) const {
        Window self(a[0]);
        py::list positional;
        positional.append(a["parent"]);
        for (py::handle extra : a.varargs()) positional.append(extra);
        init_super(cls, self, py::tuple(positional), a.varkw());

        self.setWindowTitle(text(tr(self, Text::Title), " ", version));
        self.setWindowIcon(QIcon(icon));
        self.resize(QSize(640, 480));
        mpl::FigureTabs sondry(Sondry(self.o));
        self.set_sondry(sondry);
        sondry.setTabPosition(South);
        sondry.setTabsClosable(true);
        sondry.tabCloseRequested().connect(self.closeTab());
        self.setCentralWidget(sondry.o);
        return py::none();
    }

    py::object close_event(Args& a) const {
        Window self(a[0]);
        qt::MessageBox box{QMessageBox()};
        box.setText(tr(self, Text::CloseAll));
        box.setStandardButtons(Yes | No);
        box.setDefaultButton(No);
        if (box.exec().equal(Yes)) {
            mpl::FigureTabs sondry = self.sondry();
            MappingView canvases = sondry.canvases();
            for (py::handle canvas : py::list(canvases.values())) close(mpl::Canvas(canvas).figure().o);
            canvases.clear();
            sondry.tabs().clear();
            // The removed pages are Qt children of the container: delete them, or every closed
            // figure leaves its window behind.
            py::list pages;
            int count = sondry.count().cast<int>();
            for (int i = 0; i < count; ++i) pages.append(sondry.widget(i));
            sondry.clear();
            for (py::handle page : pages) qt::Object(page).deleteLater();
        }
        qt::Event(a["event"]).ignore();
        return py::none();
    }

    py::object close_tab(Args& a) const {
        Window self(a[0]);
        py::handle index = a["index"];
        args::exact_int(index, "Warbel.closeTab", "index");
        mpl::FigureTabs sondry = self.sondry();
        py::object text = sondry.tabText(index);
        MappingView canvases = sondry.canvases();
        if (canvases.o.contains(text)) close(mpl::Canvas(canvases.pop(text)).figure().o);
        sondry.tabs().pop(text);
        py::object page = sondry.widget(index);
        sondry.removeTab(index);
        if (!page.is_none()) qt::Object(page).deleteLater();
        return py::none();
    }

    // Only a canvas on the screen is drawn now, and as an idle draw, which also takes up the
    // one matplotlib may have pending (showing and resizing a canvas ask for one). A hidden
    // canvas is watched and drawn when it is shown (its tab selected, the window shown): the
    // figures' count must not make each console command dearer. Its pending idle draw is
    // dropped: pyplot's show selects every figure's tab in turn, and each tab shown for that
    // moment asked for a draw.
    static py::object draw(Args& a) {
        py::handle self = a[0];
        for (py::handle item : py::list(Window(self).sondry().canvases().values())) {
            mpl::Canvas canvas(item);
            if (truth(canvas.isVisible())) {
                canvas.draw_idle();
            } else {
                canvas.drop_pending_draw();
                canvas.installEventFilter(self);  // once only, however often installed
            }
        }
        return py::none();
    }

    py::object event_filter(Args& a) const {
        mpl::Canvas watched(a["watched"]);
        if (qt::Event(a["event"]).type().equal(Show)) {
            watched.removeEventFilter(a[0]);
            watched.draw_idle();
        }
        return py::bool_(false);
    }
};

}  // namespace

PYBIND11_MODULE(warbel, m) {
    auto s = std::make_shared<State>();
    imports(m, {
        from_import("pathlib", "Path", &s->Path),
        import_module("matplotlib", &s->matplotlib),
        import_module("matplotlib.pyplot", nullptr, "plt"),
        from_import("qtpy", "QtCore"),
        from_import("qtpy", "QtGui"),
        from_import("qtpy", "QtWidgets"),
        from_import("tarvik.version", "__version__", &s->version),
        from_import(".sondry", "Sondry", &s->Sondry),
        use_import("matplotlib.pyplot", "close", &s->close),
        use_import("qtpy.QtCore", "QEvent", &s->QEvent),
        use_import("qtpy.QtCore", "QObject", &s->QObject),
        use_import("qtpy.QtCore", "QSize", &s->QSize),
        use_import("qtpy.QtGui", "QIcon", &s->QIcon),
        use_import("qtpy.QtWidgets", "QMainWindow", &s->QMainWindow),
        use_import("qtpy.QtWidgets", "QMessageBox", &s->QMessageBox),
        use_import("qtpy.QtWidgets", "QTabWidget", &s->QTabWidget),
    });

    mpl::Package matplotlib(s->matplotlib);
    matplotlib.rc("font", py::arg("family") = figure_family);
    extend_figure_family(matplotlib, module_name(m));

    py::object file = steal(PyModule_GetFilenameObject(m.ptr()));
    s->icon = PurePath(PurePath(s->Path(file)).parent().joinpath("icons", "logo.ico")).as_posix();
    s->South = qt::TabWidgetClass(s->QTabWidget).TabPosition().South();
    qt::StandardButtons buttons = qt::MessageBoxClass(s->QMessageBox).StandardButton();
    s->Yes = buttons.Yes();
    s->No = buttons.No();
    s->Show = qt::EventClass(s->QEvent).Type().Show();

    auto builder = pyclass("Warbel", {s->QMainWindow, s->QObject}, m);
    s->cls = builder.ref();
    std::shared_ptr<const State> state = s;
    builder.doc("Window for displaying tabbed matplotlib figures or data tables.")
        .method("__init__",
                {{arg("self"), arg("parent").def(py::none()), star("args"),
                  starstar("kwargs")},
                 "None"},
                [state](Args& a) { return state->init(a); })
        .method("closeEvent", {{arg("self"), arg("event", "QtGui.QCloseEvent")}, "None"},
                [state](Args& a) { return state->close_event(a); }, "Close all figures when closing window.")
        .method("closeTab", {{arg("self"), arg("index", "int")}, "None"},
                [state](Args& a) { return state->close_tab(a); })
        .method("draw", {{arg("self")}, "None"}, &State::draw)
        .method("eventFilter", {{arg("self"), arg("watched", "QtCore.QObject"), arg("event", "QtCore.QEvent")}, "bool"},
                [state](Args& a) { return state->event_filter(a); })
        .build(m);
}
