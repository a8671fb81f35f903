// Figure window: a main window whose central widget is the tab container, with closable tabs
// at the bottom. Closing a tab closes its figure; closing the window offers to close them all.
#include "native/args.hpp"
#include "native/ops.hpp"
#include "native/pyclass.hpp"

#include <string>

namespace {
using namespace tarvik;

const char* const figure_family = "MicroSoft YaHei";

// Characters a font must have to set the soil types and translations of this program.
const char* const cjk_probe = "中文黏土砂";

bool family_installed(py::handle manager, py::handle FontProperties, const char* family) {
    try {
        manager.attr("findfont")(FontProperties(py::arg("family") = family), py::arg("fallback_to_default") = false);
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
        py::object font = index.cast<long>() == 0 ? FT2Font(file) : FT2Font(file, py::arg("face_index") = index);
        py::object glyph = font.attr("get_char_index");
        for (py::handle code : probe)
            if (glyph(code).cast<long>() == 0) return false;
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

// Families of the installed fonts that set Chinese text, in the order of matplotlib's font
// list. Font files installed after matplotlib built its list are added to it first, and
// matplotlib's own fonts (its last-resort font has a box for every character) are left out.
py::list cjk_families(py::module_ matplotlib, py::module_ font_manager) {
    py::object manager = font_manager.attr("fontManager");
    py::object FT2Font = py::module_::import("matplotlib.ft2font").attr("FT2Font");
    // File names stay Python text: a name the file system does not encode as UTF-8 is fine.
    py::str own_fonts = text(matplotlib.attr("get_data_path")(), py::module_::import("os").attr("sep"));
    auto own = [&](py::handle file) { return truth(py::str(file).attr("startswith")(own_fonts)); };
    py::int_ first_face(0);
    py::list probe;
    for (py::handle ch : py::str(cjk_probe)) probe.append(py::module_::import("builtins").attr("ord")(ch));

    py::set known;
    for (py::handle entry : manager.attr("ttflist")) known.add(entry.attr("fname"));
    for (py::handle file : font_manager.attr("findSystemFonts")()) {
        if (known.contains(file) || own(file)) continue;
        if (sets_cjk(FT2Font, probe, file, first_face)) manager.attr("addfont")(file);
    }

    py::list families;
    py::set probed;
    for (py::handle entry : manager.attr("ttflist")) {
        py::object file = entry.attr("fname");
        py::object index = py::getattr(entry, "index", first_face);
        py::object name = entry.attr("name");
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
void extend_figure_family(py::module_ matplotlib, const std::string& module) {
    py::module_ font_manager = py::module_::import("matplotlib.font_manager");
    if (family_installed(font_manager.attr("fontManager"), font_manager.attr("FontProperties"), figure_family)) return;
    py::list families = cjk_families(matplotlib, font_manager);
    if (families.size() > 0) {
        py::list family;
        family.append(py::str(figure_family));
        for (py::handle f : families) family.append(f);
        matplotlib.attr("rcParams")["font.family"] = family;
    }
    py::object missing = py::make_tuple(py::str(figure_family));
    py::object notice = py::str("findfont: Font family %r not found.");
    py::object quiet = make_function(
        FunctionSpec{"_quiet_missing_family", "_quiet_missing_family", module},
        Signature{{arg("record")}, "bool"},
        [](Args& a) {
            py::handle record = a["record"];
            py::object msg = record.attr("msg"), args = record.attr("args");
            bool drop = msg.equal(a.closure(0)) && args.equal(a.closure(1));
            return py::bool_(!drop);
        },
        py::make_tuple(notice, missing));
    py::module_::import("logging").attr("getLogger")("matplotlib.font_manager").attr("addFilter")(quiet);
}

struct Warbel {
    ClassRef cls;
    py::object icon;  // the icon file's path, as QIcon takes it
    py::object Sondry, QIcon, QSize, South, QMessageBox, Yes, No, Show, close, version;

    py::object init(Args& a) const {
        py::handle self = a[0];
        py::list positional;
        positional.append(a["parent"]);
        for (py::handle extra : a.varargs()) positional.append(extra);
        steal(PyObject_Call(super(cls, self).attr("__init__").ptr(), py::tuple(positional).ptr(), a.varkw().ptr()));

        self.attr("setWindowTitle")(text(self.attr("tr")("Tarvik"), " ", version));
        self.attr("setWindowIcon")(QIcon(icon));
        self.attr("resize")(QSize(640, 480));
        py::object sondry = Sondry(self);
        self.attr("sondry") = sondry;
        sondry.attr("setTabPosition")(South);
        sondry.attr("setTabsClosable")(true);
        sondry.attr("tabCloseRequested").attr("connect")(self.attr("closeTab"));
        self.attr("setCentralWidget")(sondry);
        return py::none();
    }

    py::object close_event(Args& a) const {
        py::handle self = a[0];
        py::object box = QMessageBox();
        box.attr("setText")(self.attr("tr")("Close all windows?"));
        box.attr("setStandardButtons")(Yes | No);
        box.attr("setDefaultButton")(No);
        if (box.attr("exec")().equal(Yes)) {
            py::object sondry = self.attr("sondry");
            py::object canvases = sondry.attr("canvases");
            for (py::handle canvas : py::list(canvases.attr("values")())) close(canvas.attr("figure"));
            canvases.attr("clear")();
            sondry.attr("tabs").attr("clear")();
            // The removed pages are Qt children of the container: delete them, or every closed
            // figure leaves its window behind.
            py::list pages;
            int count = sondry.attr("count")().cast<int>();
            for (int i = 0; i < count; ++i) pages.append(sondry.attr("widget")(i));
            sondry.attr("clear")();
            for (py::handle page : pages) page.attr("deleteLater")();
        }
        a["event"].attr("ignore")();
        return py::none();
    }

    py::object close_tab(Args& a) const {
        py::handle self = a[0];
        py::handle index = a["index"];
        args::exact_int(index, "Warbel.closeTab", "index");
        py::object sondry = self.attr("sondry");
        py::object text = sondry.attr("tabText")(index);
        py::object canvases = sondry.attr("canvases");
        if (canvases.contains(text)) close(canvases.attr("pop")(text).attr("figure"));
        sondry.attr("tabs").attr("pop")(text);
        py::object page = sondry.attr("widget")(index);
        sondry.attr("removeTab")(index);
        if (!page.is_none()) page.attr("deleteLater")();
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
        py::str pending("_draw_pending");
        for (py::handle canvas : py::list(self.attr("sondry").attr("canvases").attr("values")())) {
            if (truth(canvas.attr("isVisible")())) {
                canvas.attr("draw_idle")();
            } else {
                if (py::hasattr(canvas, pending)) py::setattr(canvas, pending, py::bool_(false));
                canvas.attr("installEventFilter")(self);  // once only, however often installed
            }
        }
        return py::none();
    }

    py::object event_filter(Args& a) const {
        py::handle watched = a["watched"];
        if (a["event"].attr("type")().equal(Show)) {
            watched.attr("removeEventFilter")(a[0]);
            watched.attr("draw_idle")();
        }
        return py::bool_(false);
    }
};

}  // namespace

PYBIND11_MODULE(warbel, m) {
    from_import(m, "pathlib", {"Path"});
    py::module_ matplotlib = py::module_::import("matplotlib");
    m.attr("matplotlib") = matplotlib;
    py::module_ plt = py::module_::import("matplotlib.pyplot");
    m.attr("plt") = plt;
    auto [QtCore, QtGui, QtWidgets] = import_submodules(m, "qtpy", {"QtCore", "QtGui", "QtWidgets"});
    from_import(m, "tarvik.version", {"__version__"});
    from_import(m, import_sibling(m, "sondry"), {"Sondry"});
    py::object Path = m.attr("Path"), version = m.attr("__version__"), Sondry = m.attr("Sondry");

    matplotlib.attr("rc")("font", py::arg("family") = figure_family);
    extend_figure_family(matplotlib, module_name(m));

    auto state = std::make_shared<Warbel>();
    state->icon = Path(m.attr("__file__")).attr("parent").attr("joinpath")("icons", "logo.ico").attr("as_posix")();
    state->Sondry = Sondry;
    state->QIcon = QtGui.attr("QIcon");
    state->QSize = QtCore.attr("QSize");
    state->South = QtWidgets.attr("QTabWidget").attr("TabPosition").attr("South");
    state->QMessageBox = QtWidgets.attr("QMessageBox");
    py::object buttons = state->QMessageBox.attr("StandardButton");
    state->Yes = buttons.attr("Yes");
    state->No = buttons.attr("No");
    state->Show = QtCore.attr("QEvent").attr("Type").attr("Show");
    state->close = plt.attr("close");
    state->version = version;

    auto builder = pyclass("Warbel", {QtWidgets.attr("QMainWindow"), QtCore.attr("QObject")}, m);
    state->cls = builder.ref();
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
        .method("draw", {{arg("self")}, "None"}, &Warbel::draw)
        .method("eventFilter", {{arg("self"), arg("watched", "QtCore.QObject"), arg("event", "QtCore.QEvent")}, "bool"},
                [state](Args& a) { return state->event_filter(a); })
        .build(m);
}
