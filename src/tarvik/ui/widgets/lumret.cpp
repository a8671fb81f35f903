// Formula label: mathtext rendered off-screen by matplotlib's Agg canvas into a pixmap.
// Importing this module switches matplotlib's mathtext to Computer Modern for the process.
#include "native/args.hpp"
#include "native/pyclass.hpp"

namespace {
using namespace tarvik;

struct Lumret {
    py::object BytesIO, plt, FigureCanvasAgg, QtCore, QtGui, QtWidgets;
    ClassRef cls;

    static py::object wrap(py::handle formula) { return py::str("${}~$").attr("format")(formula); }

    // Closes the figure however the rendering ends: a failed formula must not leave a
    // figure behind in pyplot, where the next plt.show() would bring it up.
    struct Closer {
        const py::object& plt;
        py::object figure;
        ~Closer() {
            if (!figure) return;
            py::error_scope keep;  // an exception on its way out stays the one reported
            PyObject* r = PyObject_CallMethod(plt.ptr(), "close", "O", figure.ptr());
            if (r) Py_DECREF(r);
            else PyErr_Clear();
        }
        void close() {
            plt.attr("close")(figure);
            figure = py::object();
        }
    };

    py::object to_pixmap(py::handle formula, py::handle fontsize) const {
        Closer guard{plt, plt.attr("figure")()};
        py::object fig = guard.figure;
        fig.attr("patch").attr("set_facecolor")("none");
        py::object canvas = FigureCanvasAgg(fig);
        fig.attr("set_canvas")(canvas);
        py::object renderer = canvas.attr("get_renderer")();

        py::list rect;
        for (int v : {0, 0, 1, 1}) rect.append(v);
        py::object ax = fig.attr("add_axes")(rect);
        ax.attr("axis")("off");
        ax.attr("patch").attr("set_facecolor")("none");
        py::object text = ax.attr("text")(0, 0, wrap(formula), py::arg("ha") = "left", py::arg("va") = "bottom",
                                          py::arg("fontsize") = fontsize);

        py::object size = fig.attr("get_size_inches")();
        py::object fig_width = size[py::int_(0)], fig_height = size[py::int_(1)];
        py::object fig_box = fig.attr("get_window_extent")(renderer);
        py::object text_box = text.attr("get_window_extent")(renderer);
        // Product first, then the division: the figure becomes exactly as large as the text.
        py::object width = py::object(text_box.attr("width")) * fig_width / fig_box.attr("width");
        py::object height = py::object(text_box.attr("height")) * fig_height / fig_box.attr("height");
        fig.attr("set_size_inches")(width, height);

        py::tuple drawn = canvas.attr("print_to_buffer")();
        guard.close();
        py::object buffer = drawn[0];
        py::tuple pixels = drawn[1];
        py::object Format = QtGui.attr("QImage").attr("Format");
        // Agg gives RGBA bytes; read as ARGB32 and swapped, that is the right colours.
        py::object image = QtGui.attr("QImage")(buffer, pixels[0], pixels[1], Format.attr("Format_ARGB32"));
        image = image.attr("rgbSwapped")();
        return QtGui.attr("QPixmap")(image);
    }

    py::object to_svg(py::handle formula, py::handle fontsize, py::handle dpi) const {
        py::tuple figsize = py::make_tuple(0.01, 0.01);
        Closer guard{plt, plt.attr("figure")(py::arg("figsize") = figsize)};
        py::object fig = guard.figure;
        fig.attr("text")(0, 0, wrap(formula), py::arg("fontsize") = fontsize);
        py::object output = BytesIO();
        // transparent=True already leaves the figure without a visible frame; savefig has
        // not taken a frameon keyword since matplotlib 3.3.
        fig.attr("savefig")(output, py::arg("dpi") = dpi, py::arg("transparent") = true,
                            py::arg("format") = "svg", py::arg("bbox_inches") = "tight",
                            py::arg("pad_inches") = 0.0);
        guard.close();
        output.attr("seek")(0);
        return output.attr("read")();
    }

    py::object init(Args& a) const {
        py::handle self = a[0];
        args::exact_str(a["TeX"], "Lumret.__init__", "TeX");
        py::list base_args;
        base_args.append(a["parent"]);
        for (py::handle extra : a.varargs()) base_args.append(extra);
        PyObject* r = PyObject_Call(super(cls, self).attr("__init__").ptr(), py::tuple(base_args).ptr(), a.varkw().ptr());
        if (!r) throw py::error_already_set();
        Py_DECREF(r);
        self.attr("TeX") = a["TeX"];
        py::object policy = self.attr("sizePolicy")();
        policy.attr("setHeightForWidth")(true);
        self.attr("setSizePolicy")(policy);
        self.attr("update")();
        return py::none();
    }

    py::object update(Args& a) const {
        py::handle self = a[0];
        try {
            try {
                py::object pixmap = self.attr("TeX2QPixmap")(self.attr("TeX"));
                self.attr("setPixmap")(pixmap);
                self.attr("setAlignment")(QtCore.attr("Qt").attr("AlignmentFlag").attr("AlignCenter"));
            } catch (py::builtin_exception& e) {
                e.set_error();  // a conversion that failed on the C++ side: report it as Python does
                throw py::error_already_set();
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            py::object text = py::repr(e.value());
            py::object title = self.attr("tr")("Warning");
            QtWidgets.attr("QMessageBox").attr("warning")(self, title, text);
        }
        return py::none();
    }
};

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
    auto state = std::make_shared<Lumret>();
    state->BytesIO = py::module_::import("io").attr("BytesIO");
    m.attr("BytesIO") = state->BytesIO;
    state->plt = py::module_::import("matplotlib.pyplot");
    m.attr("plt") = state->plt;
    state->FigureCanvasAgg = py::module_::import("matplotlib.backends.backend_agg").attr("FigureCanvasAgg");
    m.attr("FigureCanvasAgg") = state->FigureCanvasAgg;
    state->QtCore = py::module_::import("qtpy.QtCore");
    state->QtGui = py::module_::import("qtpy.QtGui");
    state->QtWidgets = py::module_::import("qtpy.QtWidgets");
    m.attr("QtCore") = state->QtCore;
    m.attr("QtGui") = state->QtGui;
    m.attr("QtWidgets") = state->QtWidgets;
    state->plt.attr("rc")("mathtext", py::arg("fontset") = "cm");

    auto builder = pyclass("Lumret", {state->QtWidgets.attr("QLabel"), state->QtCore.attr("QObject")}, m);
    state->cls = builder.ref();
    builder.doc("Render TeX formula to QLabel.")
        .method("__init__",
                {{arg("self"), arg("TeX", "str"), arg("parent").def(py::none()), star("args"), starstar("kwargs")},
                 "None"},
                [state](Args& a) { return state->init(a); })
        .method("setTeX", {{arg("self"), arg("TeX", "str")}, "None"},
                [](Args& a) {
                    args::exact_str(a["TeX"], "Lumret.setTeX", "TeX");
                    a[0].attr("TeX") = a["TeX"];
                    a[0].attr("update")();
                    return py::none();
                })
        .method("update", {{arg("self")}, "None"}, [state](Args& a) { return state->update(a); })
        .staticmethod("TeX2svg",
                      {{arg("formula", "str"), arg("fontsize", "int").def(py::int_(12)), arg("dpi", "int").def(py::int_(300))},
                       "bytes"},
                      [state](Args& a) { return state->to_svg(a["formula"], a["fontsize"], a["dpi"]); }, svg_doc)
        .staticmethod("TeX2QPixmap", {{arg("mathTeX", "str"), arg("fontsize", "int").def(py::int_(20))}, "QtGui.QPixmap"},
                      [state](Args& a) { return state->to_pixmap(a["mathTeX"], a["fontsize"]); })
        .build(m);
}
