// The module: its imports, in this order, then the class Brisel.
#include "brisel.hpp"

using namespace tarvik;
using tarvik::query::State;

// Loads the Python objects the tab needs into one State, then describes the class Brisel to a
// builder and creates it on the module. The class entries are thin adapters: each hands the call's
// Args to a function of tarvik::query, along with the state where that function needs it. Imports
// come first, because the base classes, the signals and the thread decorator are taken from the
// state while the class is being described.
PYBIND11_MODULE(brisel, m) {
    // Held by shared_ptr because the method lambdas keep using the state long after this function
    // has returned. read_prediction receives the pointer itself rather than a reference, so the
    // work it returns can keep the state alive on the other thread.
    auto state = std::make_shared<State>();
    State& s = *state;
    // An entry with a pointer fills that member of the state; the others leave the state
    // untouched.
    imports(m, {
        from_import("typing", "ClassVar"),
        from_import("typing", "List"),
        from_import("qtpy", "QtCore"),
        from_import("qtpy", "QtWidgets"),
        from_import("tarvik.decorators", "execute_in_thread", &s.execute_in_thread),
        from_import("tarvik.figure", "FigureProperties", &s.FigureProperties),
        from_import("tarvik.io", "TarvikIO"),
        from_import("tarvik.models", "VELT"),
        from_import("tarvik.models", "ORMIC"),
        from_import("tarvik.models", "Model"),
        from_import("tarvik.ui.resource", "getTemplate", &s.getTemplate),
        from_import("tarvik.ui.widgets", "Kavrel", &s.Kavrel),
        from_import("tarvik.ui.widgets", "Warbel", &s.Warbel),
        use_import("qtpy.QtWidgets", "QComboBox", &s.QComboBox),
        use_import("qtpy.QtWidgets", "QPushButton", &s.QPushButton),
        use_import("qtpy.QtWidgets", "QLabel", &s.QLabel),
        use_import("qtpy.QtWidgets", "QHBoxLayout", &s.QHBoxLayout),
        use_import("qtpy.QtWidgets", "QVBoxLayout", &s.QVBoxLayout),
        use_import("qtpy.QtWidgets", "QListWidget", &s.QListWidget),
        use_import("qtpy.QtWidgets", "QListWidgetItem", &s.QListWidgetItem),
        use_import("qtpy.QtWidgets", "QSpacerItem", &s.QSpacerItem),
        use_import("qtpy.QtWidgets", "QSizePolicy", &s.QSizePolicy),
        use_import("qtpy.QtWidgets", "QWidget", &s.QWidget),
        use_import("qtpy.QtWidgets", "QSplitter", &s.QSplitter),
        use_import("qtpy.QtWidgets", "QMessageBox", &s.QMessageBox),
        use_import("qtpy.QtWidgets", "QApplication", &s.QApplication),
        use_import("qtpy.QtCore", "QObject", &s.QObject),
        use_import("qtpy.QtCore", "QSize", &s.QSize),
        use_import("qtpy.QtCore", "Signal", &s.Signal),
        // not bound on the module: only the work raises and reports
        use_import("tarvik.decorators", "UserError", &s.UserError),
        use_import("tarvik.decorators", "report_exception", &s.report_exception),
        use_import("weakref", "ref", &s.weakref),
    });
    // Slots made later by select_rows_on_focus carry this as their module name.
    s.module = module_name(m);

    // QWidget has to precede QObject: it derives from QObject, and Python finds no consistent
    // method resolution order for the reverse.
    auto builder = pyclass("Brisel", {s.QWidget, s.QObject}, m);
    // init passes this reference to init_super to reach the base constructor.
    s.cls = builder.ref();
    // Shares ownership of the same State, not a copy, and lets the methods only read it.
    std::shared_ptr<const State> shared = state;
    using namespace tarvik::query;
    // Method names must match the getters of Slots, through which init connects the buttons:
    // clicking Predict for VELT looks up predictVELT on the instance. The signals are class
    // attributes because Qt binds them per instance from there. The io, velt and ormic properties
    // go through self.model on each read, so a replaced model is seen at once.
    builder.doc("Widget for displaying query properties.")
        // held by the class: every instance reads and changes this one list
        .field("inputKeys", "ClassVar[List[str]]", py::list())
        .field("codeAwaited", "ClassVar[QtCore.SignalInstance]", s.Signal(py::type::handle_of(py::str())))
        .field("contextAwaited", "ClassVar[QtCore.SignalInstance]", s.Signal(py::type::handle_of(py::dict())))
        .annotate("model", "Model")
        .annotate("inputPropertyComboBox", "QtWidgets.QComboBox")
        .annotate("inputListWidget", "QtWidgets.QListWidget")
        .annotate("veltOutputListWidget", "QtWidgets.QListWidget")
        .annotate("ormicOutputPropertyComboBox", "QtWidgets.QComboBox")
        .method("__init__",
                {{arg("self"), arg("model", "Model"), arg("parent").def(py::none()), star("args"), starstar("kwargs")},
                 "None"},
                [shared](Args& a) { return init(*shared, a); })
        .property("io", [](Args& a) { return Tab(a[0]).model().io().o; }, "TarvikIO",
                  "Get the io object.")
        .property("velt", [](Args& a) { return Tab(a[0]).model().velt(); }, "VELT", "Get the velt object.")
        .property("ormic", [](Args& a) { return Tab(a[0]).model().ormic(); }, "ORMIC", "Get the ormic object.")
        .method("addInputProperty", {{arg("self")}, "None"},
                [shared](Args& a) { return add_input_property(*shared, a); }, "Add a property to the list.")
        .method("deleteInputProperty", {{arg("self")}, "None"}, &delete_input_property,
                "Delete a property from the list.")
        .method("updateORMICOutputProperty", {{arg("self")}, "None"}, &update_ormic_output_property,
                "Update the output property.")
        .method("inputs", {{arg("self")}, "dict[str, float]"}, [shared](Args& a) { return inputs(*shared, a); },
                "Get the input values.")
        .method("predictVELT", {{arg("self")}, "None"}, [shared](Args& a) { return predict_velt(*shared, a); },
                "Predict the properties by VELT.")
        .method("setVELTOutputs", {{arg("self"), arg("outputs", "dict[str, float]")}, "None"},
                [shared](Args& a) { return set_velt_outputs(*shared, a); }, "Set the output values.");
    // The reading step runs on the GUI thread; execute_in_thread runs the work it returns.
    py::object read = builder.make("predictORMIC", {{arg("self")}, "None"},
                                   [shared](Args& a) { return read_prediction(shared, a); },
                                   "Predict the properties by ORMIC.");
    // The wrapper, not read itself, is stored under the name, so the button and any Python caller
    // both get the threaded version. With read stored directly, a click would collect the inputs
    // and drop the returned work without running it.
    builder.entry("predictORMIC", s.execute_in_thread(read));
    // Stays last, once predictORMIC has joined the other entries.
    builder.build(m);
}
