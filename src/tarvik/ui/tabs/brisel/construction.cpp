// The tab's widget tree: input rows and the equation model on the left, the multivariate
// model's output choice and the figure window on the right.
#include "brisel.hpp"

#define TARVIK_TEXTS "tarvik/ui/tabs/brisel/brisel.texts"
#include "native/texts.hpp"

namespace tarvik::query {

py::object init(const State& s, Args& a) {
    Tab self(a[0]);
    py::list base_args;
    base_args.append(a["parent"]);
    for (py::handle extra : a.varargs()) base_args.append(extra);
    init_super(s.cls, self, py::tuple(base_args), a.varkw());
    self.set_model(a["model"]);
    Slots slots(self);

    qt::ComboBox inputPropertyComboBox = s.QComboBox();
    inputPropertyComboBox.addItems(database_of(self).keys());
    self.set_inputPropertyComboBox(inputPropertyComboBox);
    qt::Button addInputPropertyButton = s.QPushButton(tr(self, Text::AddParameter));
    addInputPropertyButton.clicked().connect(slots.addInputProperty());
    qt::Button deleteInputPropertyButton = s.QPushButton(tr(self, Text::DeleteParameter));
    deleteInputPropertyButton.clicked().connect(slots.deleteInputProperty());
    qt::Label inputLabel = s.QLabel(tr(self, Text::InputParameters));
    qt::Layout hLayout = s.QHBoxLayout();
    hLayout.addWidget(inputPropertyComboBox.o, 1);
    hLayout.addWidget(addInputPropertyButton.o, 0);
    hLayout.addWidget(deleteInputPropertyButton.o, 0);

    qt::ListWidget inputListWidget = s.QListWidget();
    self.set_inputListWidget(inputListWidget);
    inputListWidget.itemChanged().connect(slots.updateORMICOutputProperty());
    qt::Label veltLabel = s.QLabel(tr(self, Text::VeltResults));
    veltLabel.setWordWrap(true);
    qt::Button veltPredictButton = s.QPushButton(tr(self, Text::Predict));
    veltPredictButton.clicked().connect(slots.predictVELT());
    qt::Layout veltLayout = s.QHBoxLayout();
    veltLayout.addWidget(veltLabel.o, 1);
    veltLayout.addWidget(veltPredictButton.o, 0);
    qt::ListWidget veltOutputListWidget = s.QListWidget();
    self.set_veltOutputListWidget(veltOutputListWidget);

    qt::Layout ioVLayout = s.QVBoxLayout();
    ioVLayout.addWidget(inputLabel.o);
    ioVLayout.addLayout(hLayout.o);
    ioVLayout.addWidget(inputListWidget.o, 2);
    ioVLayout.addLayout(veltLayout.o);
    ioVLayout.addWidget(veltOutputListWidget.o, 1);

    qt::Label ormicLabel = s.QLabel(tr(self, Text::OrmicResults));
    qt::ComboBox ormicOutputPropertyComboBox = s.QComboBox();
    self.set_ormicOutputPropertyComboBox(ormicOutputPropertyComboBox);
    self.updateORMICOutputProperty();
    qt::Button ormicPredictButton = s.QPushButton(tr(self, Text::Predict));
    ormicPredictButton.clicked().connect(slots.predictORMIC());
    qt::Widget warbel = s.Warbel();
    self.set_warbel(warbel);

    qt::Layout ormicHLayout = s.QHBoxLayout();
    ormicHLayout.addWidget(ormicLabel.o);
    ormicHLayout.addWidget(ormicOutputPropertyComboBox.o);
    ormicHLayout.addWidget(ormicPredictButton.o);
    qt::SizePolicyPolicy Policy = qt::SizePolicy(s.QSizePolicy).Policy();
    ormicHLayout.addSpacerItem(s.QSpacerItem(0, 0, Policy.Expanding(), Policy.Minimum()));
    qt::Layout ormicVLayout = s.QVBoxLayout();
    ormicVLayout.addLayout(ormicHLayout.o);
    ormicVLayout.addWidget(warbel.o);

    qt::Widget inputWidget = s.QWidget();
    inputWidget.setLayout(ioVLayout.o);
    inputWidget.setSizePolicy(Policy.Minimum(), Policy.Preferred());
    qt::Widget outputWidget = s.QWidget();
    outputWidget.setLayout(ormicVLayout.o);
    qt::Splitter splitter = s.QSplitter();
    splitter.addWidget(inputWidget.o);
    splitter.addWidget(outputWidget.o);
    // extra width goes to the figures
    splitter.setStretchFactor(0, 0);
    splitter.setStretchFactor(1, 1);
    qt::Layout mainLayout = s.QHBoxLayout(self.o);
    mainLayout.addWidget(splitter.o);
    select_rows_on_focus(s, self);
    return py::none();
}

namespace {
// The entry of `list` whose row widget is `widget` or holds it, or None.
py::object entry_holding(const qt::ListWidget& list, py::handle widget) {
    if (!truth(qt::Widget(list.viewport()).isAncestorOf(widget))) return py::none();
    int count = list.count().cast<int>();
    for (int i = 0; i < count; ++i) {
        py::object item = list.item(i);
        py::object row = list.itemWidget(item);
        if (!row.is_none() && (row.is(widget) || truth(qt::Widget(row).isAncestorOf(widget)))) return item;
    }
    return py::none();
}

// The lists whose rows select their entry, in the order they are searched.
using ListOfTab = qt::ListWidget (Tab::*)() const;
constexpr ListOfTab kRowLists[] = {&Tab::inputListWidget, &Tab::veltOutputListWidget};
}  // namespace

// A row's spin box takes the clicks that would select its entry: whatever part of a row gets
// the focus, by mouse or by key, makes its entry the selected one, so that "Delete parameter"
// removes the row being worked in.
void select_rows_on_focus(const State& s, const Tab& self) {
    py::object app = qt::Application(s.QApplication).instance();
    if (app.is_none()) return;
    py::object select = make_function(
        FunctionSpec{"_selectFocusedRow", "Brisel._selectFocusedRow", s.module},
        Signature{{arg("old"), arg("now")}, "None"},
        [](Args& a) {
            Tab self(py::reinterpret_borrow<py::object>(a.closure(0))());
            py::handle now = a["now"];
            if (self.is_none() || now.is_none()) return py::none();
            for (ListOfTab list_of : kRowLists) {
                qt::ListWidget list = (self.*list_of)();
                py::object item = entry_holding(list, now);
                if (item.is_none()) continue;
                if (!list.currentItem().is(item) || !truth(qt::ListItem(item).isSelected()))
                    list.setCurrentItem(item);
                break;
            }
            return py::none();
        },
        py::make_tuple(s.weakref(self.o)));
    Signal focusChanged = qt::Application(app).focusChanged();
    focusChanged.connect(select);
    // The application outlives the tab: its signal lets go of the tab's slot with the tab.
    py::object forget = make_function(
        FunctionSpec{"_forgetFocus", "Brisel._forgetFocus", s.module}, Signature{{star("args")}, "None"},
        [](Args& a) {
            try {
                Signal(a.closure(0)).disconnect(a.closure(1));
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_RuntimeError) && !e.matches(PyExc_TypeError)) throw;
            }
            return py::none();
        },
        py::make_tuple(focusChanged.o, select));
    self.destroyed().connect(forget);
}

}  // namespace tarvik::query
