// Console widget: qtconsole's rich console on the in-process kernel, which can push variables
// into the kernel's namespace and tells when an execute call has run its code.
//
// qtconsole announces every reply to visible input on a signal of the same name, `executed`,
// which this widget redefines: that announcement is kept off the redefined signal (it would
// fire it a second time, after a failed conversion that Qt prints on the terminal).
#include "native/args.hpp"
#include "native/ops.hpp"
#include "native/pyclass.hpp"

namespace {
using namespace tarvik;

const char* const push_doc = R"(Push variables to the kernel.

Parameters
----------
context : dict, optional
    The context to push to the kernel.
**kwargs
    The variables to push to the kernel.
)";

py::object push(Args& a) {
    py::handle self = a[0];
    py::handle context = a["context"];
    args::exact_dict(context, "Caskel.push", "context", true);
    // A new dictionary: the caller's stays as it was.
    py::dict variables;
    if (!context.is_none() && PyDict_Update(variables.ptr(), context.ptr()) < 0) throw py::error_already_set();
    if (PyDict_Update(variables.ptr(), a.varkw().ptr()) < 0) throw py::error_already_set();
    self.attr("kernel_manager").attr("kernel").attr("shell").attr("push")(variables);
    // Only what the kernel took is recorded.
    self.attr("variables").attr("update")(variables);
    return py::none();
}

// Bookkeeping on the instance, read by the overrides below: `_executeDepth` counts the calls
// of `execute` in progress, `_executeRan` tells whether the innermost one has sent its code,
// `_replyShadow` is described at the reply handler.
const char* const depth_name = "_executeDepth";
const char* const ran_name = "_executeRan";
const char* const shadow_name = "_replyShadow";

struct Console {
    ClassRef cls;
    py::object muted;  // stands in for the signal while the base announces an execute reply

    // The widget's own `executed`, also while the stand-in shadows it.
    static void announce(py::handle self) { self.attr("executed").attr("emit")(true); }

    // The base's execute, then `executed(True)` once its code has run. Typed input
    // (interactive) waits for the kernel's is-complete reply before it runs; then `send`
    // announces it instead.
    py::object execute(Args& a) const {
        py::handle self = a[0];
        py::object outer = self.attr(ran_name);
        self.attr(ran_name) = py::bool_(false);
        self.attr(depth_name) = py::int_(self.attr(depth_name).cast<long>() + 1);
        auto leave = [&] {
            bool ran = truth(self.attr(ran_name));
            self.attr(depth_name) = py::int_(self.attr(depth_name).cast<long>() - 1);
            self.attr(ran_name) = outer;
            return ran;
        };
        try {
            super(cls, self).attr("execute")(a["source"], a["hidden"], a["interactive"]);
        } catch (...) {
            leave();
            throw;
        }
        if (leave()) announce(self);
        return py::none();
    }

    // _execute(source, hidden): sends code to the in-process kernel, which runs it before this
    // returns. Outside `execute` it is the deferred run of typed input: announced here.
    py::object send(Args& a) const {
        py::handle self = a[0];
        super(cls, self).attr("_execute")(a["source"], a["hidden"]);
        if (truth(self.attr(depth_name)))
            self.attr(ran_name) = py::bool_(true);
        else if (!truth(a["hidden"]))
            announce(self);
        return py::none();
    }

    // The base handles an execute reply to visible input by flushing the output channel (which
    // runs the event loop), showing the next prompt and then announcing the reply as
    // `self.executed.emit(msg)`. From the prompt to the end of the handler, which is that
    // announcement alone, an instance attribute shadows the signal with a stand-in that drops
    // it. `_replyShadow` is None outside the handler, () within it, and (the entry that the
    // shadow hides, or None,) while it shadows; handlers nest through the flush.
    py::object handle_execute_reply(Args& a) const {
        py::handle self = a[0];
        py::object outer = self.attr(shadow_name);
        self.attr(shadow_name) = py::tuple();
        auto restore = [&] {
            py::tuple state = self.attr(shadow_name);
            self.attr(shadow_name) = outer;
            if (state.size() == 0) return;
            py::dict own = self.attr("__dict__");
            py::str name("executed");
            if (!state[0].is_none())
                own[name] = state[0];
            else if (own.contains(name) && PyDict_DelItem(own.ptr(), name.ptr()) < 0)
                throw py::error_already_set();
        };
        try {
            super(cls, self).attr("_handle_execute_reply")(a["msg"]);
        } catch (...) {
            restore();
            throw;
        }
        restore();
        return py::none();
    }

    py::object show_prompt_for_reply(Args& a) const {
        py::handle self = a[0];
        super(cls, self).attr("_show_interpreter_prompt_for_reply")(a["msg"]);
        py::object state = self.attr(shadow_name);
        if (state.is_none() || py::len(state) != 0) return py::none();
        py::dict own = self.attr("__dict__");
        py::str name("executed");
        self.attr(shadow_name) = py::make_tuple(own.contains(name) ? py::object(own[name]) : py::none());
        own[name] = muted;
        return py::none();
    }
};

// An in-process kernel restarts as a new kernel object, but the console's client keeps
// talking to the old one, whose output goes nowhere: the client follows the new kernel.
py::object restart_kernel(const ClassRef& cls, Args& a) {
    py::handle self = a[0];
    super(cls, self).attr("restart_kernel")(a["message"], a["now"]);
    py::object manager = self.attr("kernel_manager"), client = self.attr("kernel_client");
    if (manager.is_none() || client.is_none()) return py::none();
    py::object kernel = py::getattr(manager, "kernel", py::none());
    py::object old = py::getattr(client, "kernel", py::none());
    if (kernel.is_none() || kernel.is(old)) return py::none();
    if (!old.is_none()) {
        py::object frontends = old.attr("frontends");
        if (frontends.contains(client)) frontends.attr("remove")(client);
    }
    client.attr("kernel") = kernel;
    kernel.attr("frontends").attr("append")(client);
    return py::none();
}

}  // namespace

PYBIND11_MODULE(caskel, m) {
    from_import(m, "typing", {"ClassVar"});
    from_import(m, "qtconsole.inprocess", {"QtInProcessRichJupyterWidget"});
    auto [QtCore, QtWidgets] = import_submodules(m, "qtpy", {"QtCore", "QtWidgets"});
    py::object Widget = m.attr("QtInProcessRichJupyterWidget");

    auto console = std::make_shared<Console>();
    console->muted = py::module_::import("types").attr("SimpleNamespace")(
        py::arg("emit") = function(m, "_dropped", {{star("args")}, "None"}, [](Args&) { return py::none(); }));

    auto builder = pyclass("Caskel", {Widget, QtWidgets.attr("QWidget"), QtCore.attr("QObject")}, m);
    console->cls = builder.ref();
    ClassRef cls = console->cls;
    // The class is a traitlets class too: its signal is in the namespace when the metaclass runs.
    builder.doc("Jupyter Qt Console Widget")
        .field("executed", "ClassVar[QtCore.SignalInstance]",
               QtCore.attr("Signal")(py::module_::import("builtins").attr("bool")))
        .annotate("variables", "dict[str, ...]")
        .method("__init__", {{arg("self"), star("args"), starstar("kwargs")}},
                [cls](Args& a) {
                    py::handle self = a[0];
                    steal(PyObject_Call(super(cls, self).attr("__init__").ptr(), a.varargs().ptr(), a.varkw().ptr()));
                    self.attr(depth_name) = py::int_(0);
                    self.attr(ran_name) = py::bool_(false);
                    self.attr(shadow_name) = py::none();
                    self.attr("variables") = py::dict();
                    return py::none();
                })
        .method("push", {{arg("self"), arg("context", "dict").def(py::none()), starstar("kwargs")}, "None"}, push,
                push_doc)
        .method("execute",
                {{arg("self"), arg("source").def(py::none()), arg("hidden").def(py::bool_(false)),
                  arg("interactive").def(py::bool_(false))},
                 "None"},
                [console](Args& a) { return console->execute(a); })
        .method("_execute", {{arg("self"), arg("source"), arg("hidden")}, "None"},
                [console](Args& a) { return console->send(a); })
        .method("_handle_execute_reply", {{arg("self"), arg("msg")}, "None"},
                [console](Args& a) { return console->handle_execute_reply(a); })
        .method("_show_interpreter_prompt_for_reply", {{arg("self"), arg("msg")}, "None"},
                [console](Args& a) { return console->show_prompt_for_reply(a); })
        .method("restart_kernel", {{arg("self"), arg("message"), arg("now").def(py::bool_(false))}, "None"},
                [cls](Args& a) { return restart_kernel(cls, a); })
        .build(m);
}
