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
    return py::none();
}

}  // namespace tarvik::query
