// Console widget: qtconsole's rich console on the in-process kernel, which can push variables
// into the kernel's namespace and tells when an execute call has returned.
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

}  // namespace

PYBIND11_MODULE(caskel, m) {
    from_import(m, "typing", {"ClassVar"});
    from_import(m, "qtconsole.inprocess", {"QtInProcessRichJupyterWidget"});
    auto [QtCore, QtWidgets] = import_submodules(m, "qtpy", {"QtCore", "QtWidgets"});
    py::object Widget = m.attr("QtInProcessRichJupyterWidget");

    auto builder = pyclass("Caskel", {Widget, QtWidgets.attr("QWidget"), QtCore.attr("QObject")}, m);
    ClassRef cls = builder.ref();
    // The class is a traitlets class too: its signal is in the namespace when the metaclass runs.
    builder.doc("Jupyter Qt Console Widget")
        .field("executed", "ClassVar[QtCore.SignalInstance]",
               QtCore.attr("Signal")(py::module_::import("builtins").attr("bool")))
        .annotate("variables", "dict[str, ...]")
        .method("__init__", {{arg("self"), star("args"), starstar("kwargs")}},
                [cls](Args& a) {
                    steal(PyObject_Call(super(cls, a[0]).attr("__init__").ptr(), a.varargs().ptr(), a.varkw().ptr()));
                    a[0].attr("variables") = py::dict();
                    return py::none();
                })
        .method("push", {{arg("self"), arg("context", "dict").def(py::none()), starstar("kwargs")}, "None"}, push,
                push_doc)
        .method("execute",
                {{arg("self"), arg("source").def(py::none()), arg("hidden").def(py::bool_(false)),
                  arg("interactive").def(py::bool_(false))},
                 "None"},
                [cls](Args& a) {
                    super(cls, a[0]).attr("execute")(a["source"], a["hidden"], a["interactive"]);
                    a[0].attr("executed").attr("emit")(true);
                    return py::none();
                })
        .build(m);
}
