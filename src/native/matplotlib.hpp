// Views of matplotlib's objects, of qtconsole's console and kernel, and of the figure window's
// tab container that holds the canvases. Members are kept in alphabetical order within each
// view.
#pragma once

#include "native/ops.hpp"
#include "native/qt.hpp"
#include "native/view.hpp"

namespace tarvik {

using MappingView = Container;
using ListView = Container;

namespace mpl {

// The `matplotlib` package.
struct Package : View {
    using View::View;
    TARVIK_CALL(get_data_path)
    TARVIK_CALL(rc)
    TARVIK_GET(py::object, rcParams)
};

// One face of matplotlib's font list (`FontEntry`).
struct FontEntry : View {
    using View::View;
    TARVIK_GET(py::object, fname)
    // The face's index in its file, where the entry has one.
    py::object index_or(py::handle otherwise) const { return py::getattr(o, "index", otherwise); }
    TARVIK_GET(py::object, name)
};

// `matplotlib.font_manager.fontManager`.
struct FontManager : View {
    using View::View;
    TARVIK_CALL(addfont)
    TARVIK_CALL(findfont)
    TARVIK_GET(py::object, ttflist)
};

// The `matplotlib.font_manager` module.
struct FontManagerModule : View {
    using View::View;
    TARVIK_GET(py::object, FontProperties)
    TARVIK_CALL(findSystemFonts)
    TARVIK_GET(FontManager, fontManager)
};

// The `matplotlib.ft2font` module.
struct Ft2fontModule : View {
    using View::View;
    TARVIK_GET(py::object, FT2Font)
};

struct FT2Font : View {
    using View::View;
    TARVIK_CALL(get_char_index)
};

struct Figure : View {
    using View::View;
    TARVIK_CALL(get_facecolor)
    TARVIK_GET(py::object, number)
};

// An Agg renderer: the size of its picture, in pixels.
struct Renderer : View {
    using View::View;
    TARVIK_GET(py::object, height)
    TARVIK_GET(py::object, width)
};

// A figure's Qt canvas.
struct Canvas : qt::Widget {
    using qt::Widget::Widget;
    TARVIK_GET(py::object, _draw_idle)
    TARVIK_CALL(draw_idle)
    // matplotlib's Qt canvas keeps its idle draw in private flags: one asked for and not run
    // yet, one running (a canvas without them has neither).
    bool draw_pending() const { return truth(py::getattr(o, "_draw_pending", py::bool_(false))); }
    bool drawing() const { return truth(py::getattr(o, "_is_drawing", py::bool_(false))); }
    // Forget an idle draw that was asked for and has not run (a canvas without the flag has
    // none to forget).
    void drop_pending_draw() const {
        py::str pending("_draw_pending");
        if (py::hasattr(o, pending)) py::setattr(o, pending, py::bool_(false));
    }
    TARVIK_GET(Figure, figure)
    TARVIK_CALL(get_width_height)
    void mark_draw_pending() const { py::setattr(o, "_draw_pending", py::bool_(true)); }
    TARVIK_CALL(paintEvent)
    // The renderer of the last draw, None before the first.
    Renderer renderer_or_none() const { return Renderer(py::getattr(o, "renderer", py::none())); }
};

// The figure window's tab container: pages under their titles, canvases under their figures'
// labels (both registries on the class).
struct FigureTabs : qt::TabWidget {
    using qt::TabWidget::TabWidget;
    TARVIK_CALL(addAnyTab)
    TARVIK_GET(MappingView, canvases)
    TARVIK_CALL(getCanvas)
    TARVIK_GET(MappingView, tabs)
};

}  // namespace mpl

namespace qtconsole {

struct Shell : View {
    using View::View;
    TARVIK_CALL(push)
};

// The in-process kernel.
struct Kernel : View {
    using View::View;
    TARVIK_GET(ListView, frontends)
    TARVIK_GET(Shell, shell)
};

// A kernel manager, or a kernel client: each tells its kernel.
struct KernelHolder : View {
    using View::View;
    TARVIK_MEMBER(Kernel, kernel)
    // The kernel, None where there is none (also where the attribute is missing).
    py::object kernel_or_none() const { return py::getattr(o, "kernel", py::none()); }
};

// The rich console widget; its private members are the ones the console overrides.
struct Console : qt::Widget {
    using qt::Widget::Widget;
    TARVIK_CALL(_execute)
    TARVIK_CALL(_handle_execute_reply)
    TARVIK_CALL(_show_interpreter_prompt_for_reply)
    TARVIK_CALL(execute)
    TARVIK_SIGNAL(executed)
    // The instance's own attributes.
    py::object instance_dict() const { return o.attr("__dict__"); }
    TARVIK_GET(KernelHolder, kernel_client)
    TARVIK_GET(KernelHolder, kernel_manager)
    TARVIK_CALL(restart_kernel)
};

}  // namespace qtconsole
}  // namespace tarvik
