// The tab's widget tree: input rows and the equation model on the left, the multivariate
// model's output choice and the figure window on the right.
#include "brisel.hpp"

namespace tarvik::query {

py::object Brisel::init(Args& a) const {
    py::handle self = a[0];
    py::list base_args;
    base_args.append(a["parent"]);
    for (py::handle extra : a.varargs()) base_args.append(extra);
    call(super(cls, self).attr("__init__"), py::tuple(base_args), dict_copy(a.varkw()));
    self.attr("model") = a["model"];

    py::object inputPropertyComboBox = QComboBox();
    inputPropertyComboBox.attr("addItems")(database(self).attr("keys"));
    self.attr("inputPropertyComboBox") = inputPropertyComboBox;
    // tr context: Brisel
    py::object addInputPropertyButton = QPushButton(tr(self, "Add parameter"));
    addInputPropertyButton.attr("clicked").attr("connect")(self.attr("addInputProperty"));
    // tr context: Brisel
    py::object deleteInputPropertyButton = QPushButton(tr(self, "Delete parameter"));
    deleteInputPropertyButton.attr("clicked").attr("connect")(self.attr("deleteInputProperty"));
    // tr context: Brisel
    py::object inputLabel = QLabel(tr(self, "Input parameters"));
    py::object hLayout = QHBoxLayout();
    hLayout.attr("addWidget")(inputPropertyComboBox, 1);
    hLayout.attr("addWidget")(addInputPropertyButton, 0);
    hLayout.attr("addWidget")(deleteInputPropertyButton, 0);

    py::object inputListWidget = QListWidget();
    self.attr("inputListWidget") = inputListWidget;
    inputListWidget.attr("itemChanged").attr("connect")(self.attr("updateORMICOutputProperty"));
    // tr context: Brisel
    py::object veltLabel = QLabel(tr(self, "VELT prediction results"));
    veltLabel.attr("setWordWrap")(true);
    // tr context: Brisel
    py::object veltPredictButton = QPushButton(tr(self, "Predict"));
    veltPredictButton.attr("clicked").attr("connect")(self.attr("predictVELT"));
    py::object veltLayout = QHBoxLayout();
    veltLayout.attr("addWidget")(veltLabel, 1);
    veltLayout.attr("addWidget")(veltPredictButton, 0);
    py::object veltOutputListWidget = QListWidget();
    self.attr("veltOutputListWidget") = veltOutputListWidget;

    py::object ioVLayout = QVBoxLayout();
    ioVLayout.attr("addWidget")(inputLabel);
    ioVLayout.attr("addLayout")(hLayout);
    ioVLayout.attr("addWidget")(inputListWidget, 2);
    ioVLayout.attr("addLayout")(veltLayout);
    ioVLayout.attr("addWidget")(veltOutputListWidget, 1);

    // tr context: Brisel
    py::object ormicLabel = QLabel(tr(self, "ORMIC prediction results"));
    py::object ormicOutputPropertyComboBox = QComboBox();
    self.attr("ormicOutputPropertyComboBox") = ormicOutputPropertyComboBox;
    self.attr("updateORMICOutputProperty")();
    // tr context: Brisel
    py::object ormicPredictButton = QPushButton(tr(self, "Predict"));
    ormicPredictButton.attr("clicked").attr("connect")(self.attr("predictORMIC"));
    py::object warbel = Warbel();
    self.attr("warbel") = warbel;

    py::object ormicHLayout = QHBoxLayout();
    ormicHLayout.attr("addWidget")(ormicLabel);
    ormicHLayout.attr("addWidget")(ormicOutputPropertyComboBox);
    ormicHLayout.attr("addWidget")(ormicPredictButton);
    py::object Policy = QSizePolicy.attr("Policy");
    ormicHLayout.attr("addSpacerItem")(QSpacerItem(0, 0, Policy.attr("Expanding"), Policy.attr("Minimum")));
    py::object ormicVLayout = QVBoxLayout();
    ormicVLayout.attr("addLayout")(ormicHLayout);
    ormicVLayout.attr("addWidget")(warbel);

    py::object inputWidget = QWidget();
    inputWidget.attr("setLayout")(ioVLayout);
    inputWidget.attr("setSizePolicy")(Policy.attr("Minimum"), Policy.attr("Preferred"));
    py::object outputWidget = QWidget();
    outputWidget.attr("setLayout")(ormicVLayout);
    py::object splitter = QSplitter();
    splitter.attr("addWidget")(inputWidget);
    splitter.attr("addWidget")(outputWidget);
    // extra width goes to the figures
    splitter.attr("setStretchFactor")(0, 0);
    splitter.attr("setStretchFactor")(1, 1);
    py::object mainLayout = QHBoxLayout(self);
    mainLayout.attr("addWidget")(splitter);
    select_rows_on_focus(self);
    return py::none();
}

namespace {
// The entry of `list` whose row widget is `widget` or holds it, or None.
py::object entry_holding(py::handle list, py::handle widget) {
    if (!truth(list.attr("viewport")().attr("isAncestorOf")(widget))) return py::none();
    int count = list.attr("count")().cast<int>();
    for (int i = 0; i < count; ++i) {
        py::object item = list.attr("item")(i);
        py::object row = list.attr("itemWidget")(item);
        if (!row.is_none() && (row.is(widget) || truth(row.attr("isAncestorOf")(widget)))) return item;
    }
    return py::none();
}
}  // namespace

// A row's spin box takes the clicks that would select its entry: whatever part of a row gets
// the focus, by mouse or by key, makes its entry the selected one, so that "Delete parameter"
// removes the row being worked in.
void Brisel::select_rows_on_focus(py::handle self) const {
    py::object app = QApplication.attr("instance")();
    if (app.is_none()) return;
    py::object select = make_function(
        FunctionSpec{"_selectFocusedRow", "Brisel._selectFocusedRow", module}, Signature{{arg("old"), arg("now")}, "None"},
        [](Args& a) {
            py::object self = py::reinterpret_borrow<py::object>(a.closure(0))();
            py::handle now = a["now"];
            if (self.is_none() || now.is_none()) return py::none();
            for (const char* name : {"inputListWidget", "veltOutputListWidget"}) {
                py::object list = self.attr(name);
                py::object item = entry_holding(list, now);
                if (item.is_none()) continue;
                if (!list.attr("currentItem")().is(item) || !truth(item.attr("isSelected")()))
                    list.attr("setCurrentItem")(item);
                break;
            }
            return py::none();
        },
        py::make_tuple(weakref(self)));
    py::object focusChanged = app.attr("focusChanged");
    focusChanged.attr("connect")(select);
    // The application outlives the tab: its signal lets go of the tab's slot with the tab.
    py::object forget = make_function(
        FunctionSpec{"_forgetFocus", "Brisel._forgetFocus", module}, Signature{{star("args")}, "None"},
        [](Args& a) {
            try {
                a.closure(0).attr("disconnect")(a.closure(1));
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_RuntimeError) && !e.matches(PyExc_TypeError)) throw;
            }
            return py::none();
        },
        py::make_tuple(focusChanged, select));
    self.attr("destroyed").attr("connect")(forget);
}

}  // namespace tarvik::query
