// The module: its imports, in this order, then the class Brisel.
#include <utility>

#include "brisel.hpp"

using namespace tarvik;
using tarvik::query::Brisel;

PYBIND11_MODULE(brisel, m) {
    from_import(m, "typing", {"ClassVar", "List"});
    py::module_ QtCore = py::module_::import("qtpy.QtCore");
    py::module_ QtWidgets = py::module_::import("qtpy.QtWidgets");
    m.attr("QtCore") = QtCore;
    m.attr("QtWidgets") = QtWidgets;
    py::module_ decorators = from_import(m, "tarvik.decorators", {"execute_in_thread"});
    from_import(m, "tarvik.figure", {"FigureProperties"});
    from_import(m, "tarvik.io", {"TarvikIO"});
    from_import(m, "tarvik.models", {"VELT", "ORMIC", "Model"});
    from_import(m, "tarvik.ui.resource", {"getTemplate"});
    from_import(m, "tarvik.ui.widgets", {"Kavrel", "Warbel"});

    auto state = std::make_shared<Brisel>();
    Brisel& st = *state;
    for (auto [field, name] : std::initializer_list<std::pair<py::object*, const char*>>{
             {&st.QComboBox, "QComboBox"},
             {&st.QPushButton, "QPushButton"},
             {&st.QLabel, "QLabel"},
             {&st.QHBoxLayout, "QHBoxLayout"},
             {&st.QVBoxLayout, "QVBoxLayout"},
             {&st.QListWidget, "QListWidget"},
             {&st.QListWidgetItem, "QListWidgetItem"},
             {&st.QSpacerItem, "QSpacerItem"},
             {&st.QSizePolicy, "QSizePolicy"},
             {&st.QWidget, "QWidget"},
             {&st.QSplitter, "QSplitter"},
             {&st.QMessageBox, "QMessageBox"},
             {&st.QApplication, "QApplication"}})
        *field = QtWidgets.attr(name);
    st.QSize = QtCore.attr("QSize");
    st.Kavrel = m.attr("Kavrel");
    st.Warbel = m.attr("Warbel");
    st.FigureProperties = m.attr("FigureProperties");
    st.getTemplate = m.attr("getTemplate");
    // not bound on the module: only the work raises it
    st.UserError = decorators.attr("UserError");
    st.report_exception = decorators.attr("report_exception");
    st.weakref = py::module_::import("weakref").attr("ref");
    st.module = module_name(m);

    py::object Signal = QtCore.attr("Signal");
    py::module_ builtins = py::module_::import("builtins");
    auto builder = pyclass("Brisel", {QtWidgets.attr("QWidget"), QtCore.attr("QObject")}, m);
    st.cls = builder.ref();
    std::shared_ptr<const Brisel> shared = state;
    builder.doc("Widget for displaying query properties.")
        // held by the class: every instance reads and changes this one list
        .field("inputKeys", "ClassVar[List[str]]", py::list())
        .field("codeAwaited", "ClassVar[QtCore.SignalInstance]", Signal(builtins.attr("str")))
        .field("contextAwaited", "ClassVar[QtCore.SignalInstance]", Signal(builtins.attr("dict")))
        .annotate("model", "Model")
        .annotate("inputPropertyComboBox", "QtWidgets.QComboBox")
        .annotate("inputListWidget", "QtWidgets.QListWidget")
        .annotate("veltOutputListWidget", "QtWidgets.QListWidget")
        .annotate("ormicOutputPropertyComboBox", "QtWidgets.QComboBox")
        .method("__init__",
                {{arg("self"), arg("model", "Model"), arg("parent").def(py::none()), star("args"), starstar("kwargs")},
                 "None"},
                [shared](Args& a) { return shared->init(a); })
        .property("io", [](Args& a) { return a[0].attr("model").attr("io"); }, "TarvikIO", "Get the io object.")
        .property("velt", [](Args& a) { return a[0].attr("model").attr("velt"); }, "VELT", "Get the velt object.")
        .property("ormic", [](Args& a) { return a[0].attr("model").attr("ormic"); }, "ORMIC",
                  "Get the ormic object.")
        .method("addInputProperty", {{arg("self")}, "None"},
                [shared](Args& a) { return shared->add_input_property(a); }, "Add a property to the list.")
        .method("deleteInputProperty", {{arg("self")}, "None"}, &Brisel::delete_input_property,
                "Delete a property from the list.")
        .method("updateORMICOutputProperty", {{arg("self")}, "None"}, &Brisel::update_ormic_output_property,
                "Update the output property.")
        .method("inputs", {{arg("self")}, "dict[str, float]"}, [shared](Args& a) { return shared->inputs(a); },
                "Get the input values.")
        .method("predictVELT", {{arg("self")}, "None"}, [shared](Args& a) { return shared->predict_velt(a); },
                "Predict the properties by VELT.")
        .method("setVELTOutputs", {{arg("self"), arg("outputs", "dict[str, float]")}, "None"},
                [shared](Args& a) { return shared->set_velt_outputs(a); }, "Set the output values.");
    // The reading step runs on the GUI thread; execute_in_thread runs the work it returns.
    py::object read = builder.make("predictORMIC", {{arg("self")}, "None"},
                                   [shared](Args& a) { return shared->read_prediction(a, shared); },
                                   "Predict the properties by ORMIC.");
    builder.attr("predictORMIC", m.attr("execute_in_thread")(read));
    builder.build(m);
}
