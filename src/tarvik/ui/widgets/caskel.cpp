// Console widget: qtconsole's rich console on the in-process kernel, which can push variables
// into the kernel's namespace and tells when an execute call has run its code.
//
// qtconsole announces every reply to visible input on a signal of the same name, `executed`,
// which this widget redefines: that announcement is kept off the redefined signal (it would
// fire it a second time, after a failed conversion that Qt prints on the terminal).
#include "native/args.hpp"
#include "native/matplotlib.hpp"
#include "native/module.hpp"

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

// The console as its overrides read it. Bookkeeping on the instance: `_executeDepth` counts
// the calls of `execute` in progress, `_executeRan` tells whether the innermost one has sent
// its code, `_replyShadow` is described at the reply handler.
struct Self : qtconsole::Console {
    using qtconsole::Console::Console;
    TARVIK_MEMBER(py::object, _executeDepth)
    TARVIK_MEMBER(py::object, _executeRan)
    TARVIK_MEMBER(py::object, _replyShadow)
    TARVIK_MEMBER(MappingView, variables)
};

py::object push(Args& a) {
    Self self(a[0]);
    py::handle context = a["context"];
    args::exact_dict(context, "Caskel.push", "context", true);
    // A new dictionary: the caller's stays as it was.
    py::dict variables;
    if (!context.is_none()) checked(PyDict_Update(variables.ptr(), context.ptr()));
    checked(PyDict_Update(variables.ptr(), a.varkw().ptr()));
    self.kernel_manager().kernel().shell().push(variables);
    // Only what the kernel took is recorded.
    self.variables().update(variables);
    return py::none();
}

struct State {
    ClassRef cls;
    py::object muted;  // stands in for the signal while the base announces an execute reply
    py::object Widget, QWidget, QObject, Signal, SimpleNamespace;

    // The widget's own `executed`, also while the stand-in shadows it.
    static void announce(const Self& self) { self.executed().emit(true); }

    // The base's execute, then `executed(True)` once its code has run. Typed input
    // (interactive) waits for the kernel's is-complete reply before it runs; then `send`
    // announces it instead.
    py::object execute(Args& a) const {
        Self self(a[0]);
        py::object outer = self._executeRan();
        self.set__executeRan(py::bool_(false));
        self.set__executeDepth(py::int_(self._executeDepth().cast<long>() + 1));
        auto leave = [&] {
            bool ran = truth(self._executeRan());
            self.set__executeDepth(py::int_(self._executeDepth().cast<long>() - 1));
            self.set__executeRan(outer);
            return ran;
        };
        try {
            qtconsole::Console(super(cls, self)).execute(a["source"], a["hidden"], a["interactive"]);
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
        Self self(a[0]);
        qtconsole::Console(super(cls, self))._execute(a["source"], a["hidden"]);
        if (truth(self._executeDepth()))
            self.set__executeRan(py::bool_(true));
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
        Self self(a[0]);
        py::object outer = self._replyShadow();
        self.set__replyShadow(py::tuple());
        auto restore = [&] {
            py::tuple state = self._replyShadow();
            self.set__replyShadow(outer);
            if (state.size() == 0) return;
            py::dict own = self.instance_dict();
            py::str name("executed");
            if (!state[0].is_none())
                own[name] = state[0];
            else if (own.contains(name) && PyDict_DelItem(own.ptr(), name.ptr()) < 0)
                throw py::error_already_set();
        };
        try {
            qtconsole::Console(super(cls, self))._handle_execute_reply(a["msg"]);
        } catch (...) {
            restore();
            throw;
        }
        restore();
        return py::none();
    }

    py::object show_prompt_for_reply(Args& a) const {
        Self self(a[0]);
        qtconsole::Console(super(cls, self))._show_interpreter_prompt_for_reply(a["msg"]);
        py::object state = self._replyShadow();
        if (state.is_none() || py::len(state) != 0) return py::none();
        py::dict own = self.instance_dict();
        py::str name("executed");
        self.set__replyShadow(py::make_tuple(own.contains(name) ? py::object(own[name]) : py::none()));
        own[name] = muted;
        return py::none();
    }
};

// An in-process kernel restarts as a new kernel object, but the console's client keeps
// talking to the old one, whose output goes nowhere: the client follows the new kernel.
py::object restart_kernel(const ClassRef& cls, Args& a) {
    Self self(a[0]);
    qtconsole::Console(super(cls, self)).restart_kernel(a["message"], a["now"]);
    qtconsole::KernelHolder manager = self.kernel_manager(), client = self.kernel_client();
    if (manager.is_none() || client.is_none()) return py::none();
    py::object kernel = manager.kernel_or_none();
    py::object old = client.kernel_or_none();
    if (kernel.is_none() || kernel.is(old)) return py::none();
    if (!old.is_none()) {
        ListView frontends = qtconsole::Kernel(old).frontends();
        if (frontends.o.contains(client.o)) frontends.remove(client.o);
    }
    client.set_kernel(kernel);
    qtconsole::Kernel(kernel).frontends().append(client.o);
    return py::none();
}

}  // namespace

PYBIND11_MODULE(caskel, m) {
    auto s = std::make_shared<State>();
    imports(m, {
        from_import("typing", "ClassVar"),
        from_import("qtconsole.inprocess", "QtInProcessRichJupyterWidget", &s->Widget),
        from_import("qtpy", "QtCore"),
        from_import("qtpy", "QtWidgets"),
        use_import("qtpy.QtWidgets", "QWidget", &s->QWidget),
        use_import("qtpy.QtCore", "QObject", &s->QObject),
        use_import("qtpy.QtCore", "Signal", &s->Signal),
        use_import("types", "SimpleNamespace", &s->SimpleNamespace),
    });

    s->muted = s->SimpleNamespace(
        py::arg("emit") = function(m, "_dropped", {{star("args")}, "None"}, [](Args&) { return py::none(); }));

    auto builder = pyclass("Caskel", {s->Widget, s->QWidget, s->QObject}, m);
    s->cls = builder.ref();
    ClassRef cls = s->cls;
    std::shared_ptr<const State> console = s;
    // The class is a traitlets class too: its signal is in the namespace when the metaclass runs.
    builder.doc("Jupyter Qt Console Widget")
        .field("executed", "ClassVar[QtCore.SignalInstance]",
               s->Signal(py::handle(reinterpret_cast<PyObject*>(&PyBool_Type))))
        .annotate("variables", "dict[str, ...]")
        .method("__init__", {{arg("self"), star("args"), starstar("kwargs")}},
                [cls](Args& a) {
                    Self self(a[0]);
                    init_super(cls, self, a.varargs(), a.varkw());
                    self.set__executeDepth(py::int_(0));
                    self.set__executeRan(py::bool_(false));
                    self.set__replyShadow(py::none());
                    self.set_variables(py::dict());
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
