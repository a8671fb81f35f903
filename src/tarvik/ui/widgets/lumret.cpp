// Formula label: mathtext rendered off-screen by matplotlib's Agg canvas into a pixmap.
// Importing this module switches matplotlib's mathtext to Computer Modern for the process.
#include "native/args.hpp"
#include "native/module.hpp"
#include "native/qt.hpp"

#define TARVIK_TEXTS "tarvik/ui/widgets/lumret.texts"
#include "native/texts.hpp"

namespace {
using namespace tarvik;

// What the renderers use of matplotlib.
struct Pyplot : View {
    using View::View;
    TARVIK_CALL(close)
    TARVIK_CALL(figure)
    TARVIK_CALL(rc)
};

struct Patch : View {
    using View::View;
    TARVIK_CALL(set_facecolor)
};

// A bounding box in pixels.
struct Extent : View {
    using View::View;
    TARVIK_GET(py::object, height)
    TARVIK_GET(py::object, width)
};

struct Artist : View {
    using View::View;
    TARVIK_CALL(get_window_extent)
};

struct Axes : View {
    using View::View;
    TARVIK_CALL(axis)
    TARVIK_GET(Patch, patch)
    TARVIK_CALL(text)
};

// Used only for the pixmap: the SVG path never builds one and leaves the choice of canvas to
// `savefig`.
struct Canvas : View {
    using View::View;
    TARVIK_CALL(get_renderer)
    TARVIK_CALL(print_to_buffer)
};

// Derives from `Artist` because `to_pixmap` measures the figure and the text with the same
// `get_window_extent` call.
struct Figure : Artist {
    using Artist::Artist;
    TARVIK_CALL(add_axes)
    TARVIK_CALL(get_size_inches)
    TARVIK_GET(Patch, patch)
    TARVIK_CALL(savefig)
    TARVIK_CALL(set_canvas)
    TARVIK_CALL(set_size_inches)
    TARVIK_CALL(text)
};

struct Buffer : View {
    using View::View;
    TARVIK_CALL(read)
    TARVIK_CALL(seek)
};

// The label itself: its formula and its own renderer, looked up through it.
struct Label : qt::Label {
    using qt::Label::Label;
    // The bare formula, without the dollar signs that `wrap` adds at each rendering.
    TARVIK_MEMBER(py::object, TeX)
    TARVIK_CALL(TeX2QPixmap)
};

struct State {
    py::object BytesIO, FigureCanvasAgg, QtCore, QtGui, QtWidgets, QLabel, QObject;
    Pyplot plt;
    ClassRef cls;
};

// The formula is an argument of `format`, not part of the pattern, so its own braces pass through
// untouched: `\frac{1}{2}` becomes `$\frac{1}{2}~$`. The `~` is a mathtext space, so an empty
// formula still has something between the dollar signs.
py::object wrap(py::handle formula) { return py::str("${}~$").format(formula); }

// Closes the figure however the rendering ends: a failed formula must not leave a figure
// behind in pyplot, where the next plt.show() would bring it up.
struct Closer {
    const Pyplot& plt;
    py::object figure;
    // A null `figure` means that `close` has already done the work. An error from pyplot is
    // swallowed here, because an exception leaving a destructor would end the process.
    ~Closer() {
        if (!figure) return;
        py::error_scope keep;  // an exception on its way out stays the one reported
        try {
            plt.close(figure);
        } catch (py::error_already_set&) {
        }
    }
    // The ordinary way out, where an error does reach the caller. `figure` is cleared only after
    // pyplot has closed it, so if that call throws, the destructor tries once more.
    void close() {
        plt.close(figure);
        figure = py::object();
    }
};

// Measures the text on a figure of default size, shrinks or grows the figure to fit, and only then
// draws. The measuring needs a renderer, hence the Agg canvas before any text is placed.
py::object to_pixmap(const State& s, py::handle formula, py::handle fontsize) {
    Closer guard{s.plt, s.plt.figure()};
    Figure fig(guard.figure);
    fig.patch().set_facecolor("none");
    Canvas canvas(s.FigureCanvasAgg(fig.o));
    fig.set_canvas(canvas.o);
    py::object renderer = canvas.get_renderer();

    // Left, bottom, width and height as fractions of the figure: the axes fill it, so text
    // anchored left and bottom at (0, 0) stays in the figure's corner when the size changes.
    py::list rect;
    for (int v : {0, 0, 1, 1}) rect.append(v);
    Axes ax(fig.add_axes(rect));
    ax.axis("off");
    ax.patch().set_facecolor("none");
    Artist text(ax.text(0, 0, wrap(formula), py::arg("ha") = "left", py::arg("va") = "bottom",
                        py::arg("fontsize") = fontsize));

    // Both boxes are taken before the resize, so they share one scale of pixels per inch. With a
    // figure 6.4 inches and 640 pixels wide, text 64 pixels wide gives 64 * 6.4 / 640 = 0.64
    // inches.
    py::object size = fig.get_size_inches();
    py::object fig_width = size[py::int_(0)], fig_height = size[py::int_(1)];
    Extent fig_box(fig.get_window_extent(renderer));
    Extent text_box(text.get_window_extent(renderer));
    // Product first, then the division: the figure becomes exactly as large as the text.
    py::object width = text_box.width() * fig_width / fig_box.width();
    py::object height = text_box.height() * fig_height / fig_box.height();
    fig.set_size_inches(width, height);

    // Draws at the new size and returns the pixel buffer with its (width, height) pair.
    py::tuple drawn = canvas.print_to_buffer();
    guard.close();
    // QImage reads this memory in place instead of copying it, so `buffer` has to live until
    // `rgbSwapped` has made an image with its own pixels.
    py::object buffer = drawn[0];
    py::tuple pixels = drawn[1];
    qt::GuiModule QtGui(s.QtGui);
    py::object QImage = QtGui.QImage();
    py::object format = qt::ImageClass(QImage).Format().Format_ARGB32();
    // Agg gives RGBA bytes; read as ARGB32 and swapped, that is the right colours.
    qt::Image image(QImage(buffer, pixels[0], pixels[1], format));
    // On a little-endian machine the red pixel 255, 0, 0, 255 reads as blue in ARGB32; exchanging
    // red and blue makes it red again.
    py::object swapped = image.rgbSwapped();
    return QtGui.QPixmap()(swapped);
}

py::object to_svg(const State& s, py::handle formula, py::handle fontsize, py::handle dpi) {
    // The size hardly matters: the tight bounding box in `savefig` fits the output to the text,
    // however far it reaches beyond this tiny figure.
    py::tuple figsize = py::make_tuple(0.01, 0.01);
    Closer guard{s.plt, s.plt.figure(py::arg("figsize") = figsize)};
    Figure fig(guard.figure);
    fig.text(0, 0, wrap(formula), py::arg("fontsize") = fontsize);
    Buffer output(s.BytesIO());
    // transparent=True already leaves the figure without a visible frame; savefig has not
    // taken a frameon keyword since matplotlib 3.3.
    fig.savefig(output.o, py::arg("dpi") = dpi, py::arg("transparent") = true, py::arg("format") = "svg",
                py::arg("bbox_inches") = "tight", py::arg("pad_inches") = 0.0);
    guard.close();
    // Writing left the position at the end, where `read` would return empty bytes.
    output.seek(0);
    return output.read();
}

// The type check comes before the base constructor, so a wrong `TeX` fails with no widget set up.
// The formula must be stored before `update`, which reads it back from the label.
py::object init(const State& s, Args& a) {
    Label self(a[0]);
    args::exact_str(a["TeX"], "Lumret.__init__", "TeX");
    py::list base_args;
    base_args.append(a["parent"]);
    for (py::handle extra : a.varargs()) base_args.append(extra);
    init_super(s.cls, self, py::tuple(base_args), a.varkw());
    self.set_TeX(a["TeX"]);
    qt::SizePolicy policy(self.sizePolicy());
    policy.setHeightForWidth(true);
    self.setSizePolicy(policy.o);
    self.update();
    return py::none();
}

// Takes the name of QWidget's repaint request but renders the formula again and does not call the
// base. A formula that fails to render opens a warning box and leaves the previous pixmap in
// place, while `TeX` already holds the new text.
py::object update(const State& s, Args& a) {
    Label self(a[0]);
    // Two levels are needed: an exception thrown by a handler is not seen by the other handlers of
    // the same `try`, so the converted error is caught one level out.
    try {
        try {
            self.setPixmap(self.TeX2QPixmap(self.TeX()));
            self.setAlignment(qt::CoreModule(s.QtCore).Qt().AlignmentFlag().AlignCenter());
        } catch (py::builtin_exception& e) {
            e.set_error();  // a conversion that failed on the C++ side: report it as Python does
            throw py::error_already_set();
        }
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception and go on to the caller.
        if (!e.matches(PyExc_Exception)) throw;
        py::object message = py::repr(e.value());
        py::object title = tr(self, Text::Warning);
        qt::WidgetsModule(s.QtWidgets).QMessageBox().warning(self.o, title, message);
    }
    return py::none();
}

const char* svg_doc =
    "Render TeX formula to SVG.\n"
    "\n"
    "Args:\n"
    "    formula (str): TeX formula.\n"
    "    fontsize (int, optional): Font size. Defaults to 12.\n"
    "    dpi (int, optional): Resolution in dots per inch. Defaults to 300.\n"
    "\n"
    "Returns:\n"
    "    bytes: SVG render.\n";
}  // namespace

PYBIND11_MODULE(lumret, m) {
    // Shared with the method lambdas, which outlive this function and read the state, `cls`
    // included, at each call.
    auto s = std::make_shared<State>();
    py::object plt;
    imports(m, {
        from_import("io", "BytesIO", &s->BytesIO),
        import_module("matplotlib.pyplot", &plt, "plt"),
        from_import("matplotlib.backends.backend_agg", "FigureCanvasAgg", &s->FigureCanvasAgg),
        from_import("qtpy", "QtCore", &s->QtCore),
        from_import("qtpy", "QtGui", &s->QtGui),
        from_import("qtpy", "QtWidgets", &s->QtWidgets),
        use_import("qtpy.QtWidgets", "QLabel", &s->QLabel),
        use_import("qtpy.QtCore", "QObject", &s->QObject),
    });
    s->plt = Pyplot(plt);
    s->plt.rc("mathtext", py::arg("fontset") = "cm");

    auto builder = pyclass("Lumret", {s->QLabel, s->QObject}, m);
    s->cls = builder.ref();
    builder.doc("Render TeX formula to QLabel.")
        .method("__init__",
                {{arg("self"), arg("TeX", "str"), arg("parent").def(py::none()), star("args"), starstar("kwargs")},
                 "None"},
                [s](Args& a) { return init(*s, a); })
        .method("setTeX", {{arg("self"), arg("TeX", "str")}, "None"},
                [](Args& a) {
                    // Checked before it is stored, so a value of the wrong type leaves both
                    // formula and picture as they were.
                    args::exact_str(a["TeX"], "Lumret.setTeX", "TeX");
                    Label self(a[0]);
                    self.set_TeX(a["TeX"]);
                    self.update();
                    return py::none();
                })
        .method("update", {{arg("self")}, "None"}, [s](Args& a) { return update(*s, a); })
        .staticmethod("TeX2svg",
                      {{arg("formula", "str"), arg("fontsize", "int").def(py::int_(12)), arg("dpi", "int").def(py::int_(300))},
                       "bytes"},
                      [s](Args& a) { return to_svg(*s, a["formula"], a["fontsize"], a["dpi"]); }, svg_doc)
        .staticmethod("TeX2QPixmap", {{arg("mathTeX", "str"), arg("fontsize", "int").def(py::int_(20))}, "QtGui.QPixmap"},
                      [s](Args& a) { return to_pixmap(*s, a["mathTeX"], a["fontsize"]); })
        .build(m);
}
