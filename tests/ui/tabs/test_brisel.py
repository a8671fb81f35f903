import inspect
import re
import threading

import pytest
import sympy
from qtpy import QtCore, QtWidgets

import tarvik.ui.resource as resource
import tarvik.ui.tabs.brisel as brisel
from tarvik.decorators import prediction_lock, wait_idle
from tarvik.figure import FigureProperties
from tarvik.io import TarvikIO
from tarvik.models import ORMIC, VELT, Model
from tarvik.ui.resource import getTemplate
from tarvik.ui.tabs.brisel import Brisel
from tarvik.ui.widgets import Kavrel, Warbel

KEYS = ["A", "B", "C"]
PREDICTION_MS = 60000  # how long a prediction may take: the first one calibrates, slowly on a loaded machine


def texts(combo):
    return [combo.itemText(i) for i in range(combo.count())]


def rows(list_widget):
    return [list_widget.itemWidget(list_widget.item(i)) for i in range(list_widget.count())]


def add(tab, *names):
    for name in names:
        tab.inputPropertyComboBox.setCurrentText(name)
        tab.addInputProperty()


def button(tab, text, half=None):
    """The button of that text (in the half of the tab that holds the widget `half`)."""
    found, = [b for b in tab.findChildren(QtWidgets.QPushButton)
              if b.text() == text and (half is None or b.parent() is half.parent())]
    return found


def statistics_text(stats):
    labels = ["Mean", "Minimum", "Maximum", "Standard deviation", "Coefficient of variation"]
    return ", ".join(f"{label}: {value:.4f}" for label, value in zip(labels, stats))


class Console(QtCore.QObject):
    """Records what a console widget on the GUI thread receives, and on which thread."""

    def __init__(self, tab):
        super().__init__()
        self.calls = []
        tab.contextAwaited.connect(self.push)
        tab.codeAwaited.connect(self.execute)

    def push(self, context):
        self.calls.append(("push", context, threading.current_thread() is threading.main_thread()))

    def execute(self, source):
        self.calls.append(("execute", source, threading.current_thread() is threading.main_thread()))


@pytest.fixture
def make_tab(qtbot, fresh_models):
    def make(folder=None):
        tab = Brisel(Model(TarvikIO(folder)))
        qtbot.addWidget(tab)
        return tab

    return make


@pytest.fixture
def tab(make_tab, query_folder):
    return make_tab(query_folder)


@pytest.fixture
def console(tab):
    return Console(tab)


# ---------------------------------------------------------------- construction


def test_module_and_class_surface():
    names = [n for n in vars(brisel) if not n.startswith("__")]
    assert names == ["ClassVar", "List", "QtCore", "QtWidgets", "execute_in_thread", "FigureProperties", "TarvikIO",
                     "VELT", "ORMIC", "Model", "getTemplate", "Kavrel", "Warbel", "Brisel"]
    assert Brisel.__mro__[1:3] == (QtWidgets.QWidget, QtCore.QObject)
    assert Brisel.__doc__ == "Widget for displaying query properties."
    assert Brisel.__annotations__ == {
        "inputKeys": "ClassVar[List[str]]", "codeAwaited": "ClassVar[QtCore.SignalInstance]",
        "contextAwaited": "ClassVar[QtCore.SignalInstance]", "model": "Model",
        "inputPropertyComboBox": "QtWidgets.QComboBox", "inputListWidget": "QtWidgets.QListWidget",
        "veltOutputListWidget": "QtWidgets.QListWidget", "ormicOutputPropertyComboBox": "QtWidgets.QComboBox"}
    assert isinstance(Brisel.inputKeys, list)
    docs = {name: getattr(Brisel, name).__doc__ for name in (
        "addInputProperty", "deleteInputProperty", "updateORMICOutputProperty", "inputs", "predictVELT",
        "setVELTOutputs", "predictORMIC")}
    assert docs == {
        "addInputProperty": "Add a property to the list.", "deleteInputProperty": "Delete a property from the list.",
        "updateORMICOutputProperty": "Update the output property.", "inputs": "Get the input values.",
        "predictVELT": "Predict the properties by VELT.", "setVELTOutputs": "Set the output values.",
        "predictORMIC": "Predict the properties by ORMIC."}
    assert [Brisel.io.__doc__, Brisel.velt.__doc__, Brisel.ormic.__doc__] == [
        "Get the io object.", "Get the velt object.", "Get the ormic object."]
    assert str(inspect.signature(Brisel.__init__)) == "(self, model: 'Model', parent=None, *args, **kwargs) -> 'None'"
    assert str(inspect.signature(Brisel.predictORMIC)) == "(self) -> 'None'"
    assert inspect.signature(Brisel.setVELTOutputs).parameters["outputs"].annotation == "dict[str, float]"


def test_a_fresh_tab(tab, query_folder):
    assert isinstance(tab.model, Model) and tab.io is tab.model.io
    assert isinstance(tab.velt, VELT) and isinstance(tab.ormic, ORMIC) and tab.ormic is tab.model.ormic
    assert texts(tab.inputPropertyComboBox) == KEYS and tab.inputPropertyComboBox.currentIndex() == 0
    assert sorted(texts(tab.ormicOutputPropertyComboBox)) == KEYS
    assert tab.ormicOutputPropertyComboBox.currentIndex() == 0
    assert tab.inputListWidget.count() == tab.veltOutputListWidget.count() == 0 and tab.inputKeys == []
    assert tab.inputs() == {}

    splitter = tab.layout().itemAt(0).widget()
    assert isinstance(splitter, QtWidgets.QSplitter) and splitter.orientation() == QtCore.Qt.Orientation.Horizontal
    left, right = splitter.widget(0), splitter.widget(1)
    policy = left.sizePolicy()
    assert (policy.horizontalPolicy(), policy.verticalPolicy()) == (
        QtWidgets.QSizePolicy.Policy.Minimum, QtWidgets.QSizePolicy.Policy.Preferred)
    assert tab.inputListWidget.parent() is left and tab.veltOutputListWidget.parent() is left
    assert isinstance(tab.warbel, Warbel) and tab.warbel.parent() is right and not tab.warbel.isWindow()
    assert tab.ormicOutputPropertyComboBox.parent() is right
    labels = sorted(label.text() for label in tab.findChildren(QtWidgets.QLabel) if not isinstance(
        label.parent(), Kavrel))
    assert {"Input parameters", "VELT prediction results", "ORMIC prediction results"} <= set(labels)
    assert sorted(b.text() for b in splitter.findChildren(QtWidgets.QPushButton)
                  if b.parent() in (left, right)) == ["Add parameter", "Delete parameter", "Predict", "Predict"]


# ---------------------------------------------------------------- input rows


def test_adding_and_deleting_rows_keeps_the_boxes_in_step(tab, qtbot):
    database = tab.io.database
    qtbot.mouseClick(button(tab, "Add parameter"), QtCore.Qt.MouseButton.LeftButton)
    add(tab, "C")
    assert tab.inputKeys == ["A", "C"] and [row.name for row in rows(tab.inputListWidget)] == ["A", "C"]
    assert texts(tab.inputPropertyComboBox) == ["B"]
    assert texts(tab.ormicOutputPropertyComboBox) == ["B"]
    for row, name in zip(rows(tab.inputListWidget), ["A", "C"]):
        stats = database.describe(name)
        decimals = database.inputs[name].decimals
        assert row.valueSpinBox.text() == f"{stats[0]:.{decimals}f} {database.inputs[name].unit}"
        assert row.valueSpinBox.suffix() == " " + database.inputs[name].unit
        assert row.toolTip() == statistics_text(stats)
        assert row.parent() is tab.inputListWidget.viewport() and row.layout().count() == 2  # no Set/Unset
    assert tab.inputListWidget.item(0).sizeHint() == QtCore.QSize(100, 40)
    assert tab.inputs() == pytest.approx({"A": round(database.describe("A")[0], 1),
                                          "C": round(database.describe("C")[0], 3)})

    tab.ormicOutputPropertyComboBox.addItem("changed")
    tab.ormicOutputPropertyComboBox.setCurrentText("changed")
    tab.inputListWidget.setCurrentRow(0)
    qtbot.mouseClick(button(tab, "Delete parameter"), QtCore.Qt.MouseButton.LeftButton)
    # The name goes back at the end; the deleted row is no input any more, at once.
    assert texts(tab.inputPropertyComboBox) == ["B", "A"]
    assert tab.inputKeys == ["C"] and list(tab.inputs()) == ["C"]
    assert sorted(texts(tab.ormicOutputPropertyComboBox)) == ["A", "B"]
    assert tab.ormicOutputPropertyComboBox.currentIndex() == 0

    tab.inputListWidget.clearSelection()
    tab.ormicOutputPropertyComboBox.setCurrentIndex(1)
    tab.deleteInputProperty()  # nothing selected: only the output box is refilled
    assert tab.inputKeys == ["C"] and tab.ormicOutputPropertyComboBox.currentIndex() == 0
    with pytest.raises(TypeError):
        tab.addInputProperty(True)


def test_rows_take_every_value_a_user_enters(tab):
    add(tab, "A", "B")
    a, b = rows(tab.inputListWidget)
    for row, value, text in [(a, 987654321.04, "987654321.0 kPa"), (a, -1850.27, "-1850.3 kPa"),
                             (b, -0.354, "-0.35 "), (b, 12345.678, "12345.68 ")]:
        row.setValue(value)
        assert row.valueSpinBox.text() == text
    assert tab.inputs() == {"A": -1850.3, "B": 12345.68}


def test_warning_when_every_property_is_an_input(tab, qtbot, boxes):
    add(tab, *KEYS)
    seen = []

    def answer():
        try:
            box, = boxes()
            seen.append((box.windowTitle(), box.text(), box.parent() is tab))
            box.button(QtWidgets.QMessageBox.StandardButton.Ok).click()
        finally:
            for box in boxes():
                box.close()

    QtCore.QTimer.singleShot(0, answer)
    qtbot.mouseClick(button(tab, "Add parameter"), QtCore.Qt.MouseButton.LeftButton)
    assert seen == [("Error", "All parameters have been added", True)]
    assert tab.inputKeys == KEYS and tab.inputListWidget.count() == 3
    assert texts(tab.inputPropertyComboBox) == [] and texts(tab.ormicOutputPropertyComboBox) == []


def test_labels_and_tool_tips_are_translated(tab, translation, console, qtbot):
    translation({"Brisel": {"Mean": "Moyenne", "Coefficient of variation": "CV", "Unconditional": "Libre",
                            "lb": "bi", "Probability density function (PDF)": "Densité"}})
    add(tab, "A")
    assert rows(tab.inputListWidget)[0].toolTip().startswith("Moyenne: ")
    assert ", CV: " in rows(tab.inputListWidget)[0].toolTip()
    tab.ormicOutputPropertyComboBox.setCurrentText("B")
    tab.predictORMIC()
    qtbot.waitUntil(lambda: len(console.calls) == 2, timeout=PREDICTION_MS)
    props = console.calls[0][1]["props"]
    assert props.ylabel == "Densité" and props.label_unconditional_bounds.startswith("Libre 95% CI \n(bi=")


# ---------------------------------------------------------------- equation model


def test_equation_results_are_read_only_rows(tab):
    database = tab.io.database
    tab.setVELTOutputs({"A": 150.26, "B": -2.5, "C": 3e11})
    shown = [(row.name, row.valueSpinBox.text(), row.valueSpinBox.isReadOnly(), row.toolTip())
             for row in rows(tab.veltOutputListWidget)]
    assert shown == [("A", "150.3 kPa", True, statistics_text(database.describe("A"))),
                     ("B", "-2.50 ", True, statistics_text(database.describe("B"))),
                     ("C", "300000000000.000 %", True, statistics_text(database.describe("C")))]
    assert tab.veltOutputListWidget.item(0).sizeHint() == QtCore.QSize(100, 40)
    for wrong in ([("A", 1.0)], None):
        with pytest.raises(TypeError, match="'outputs' must be dict"):
            tab.setVELTOutputs(wrong)
    assert tab.veltOutputListWidget.count() == 3
    tab.setVELTOutputs({})
    assert tab.veltOutputListWidget.count() == 0


def test_equation_prediction(tab, qtbot):
    add(tab, "A", "B")
    a, b = tab.inputs().values()
    qtbot.mouseClick(button(tab, "Predict", tab.veltOutputListWidget), QtCore.Qt.MouseButton.LeftButton)
    row, = rows(tab.veltOutputListWidget)
    assert row.name == "C" and row.value() == pytest.approx(round(a * 2.718281828459045 ** b / 2000, 3))
    tab.inputListWidget.setCurrentRow(0)
    tab.deleteInputProperty()
    tab.predictVELT()  # the equation needs both inputs
    assert tab.veltOutputListWidget.count() == 0


# ---------------------------------------------------------------- multivariate model


def expected_props(result, key, unit):
    def bounds(word, d):
        return f"{word} 95% CI \n(lb={d.lb:.2f}, ub={d.ub:.2f}, mean={d.mean:.2f})"

    return {"xlabel": f"{key} ({unit})", "ylabel": "Probability density function (PDF)",
            "label_unconditional_pdf": "Unconditional PDF",
            "label_unconditional_bounds": bounds("Unconditional", result.unconditioning),
            "label_unconditional_mean": "", "label_conditional_pdf": "Conditional PDF",
            "label_conditional_bounds": bounds("Conditional", result.conditioning), "label_conditional_mean": ""}


@pytest.mark.parametrize("inputs, key", [((), "B"), (("A",), "C"), (("A", "C"), "B")])
def test_prediction_hands_variables_then_script_to_the_console(tab, console, qtbot, inputs, key):
    add(tab, *inputs)
    tab.ormicOutputPropertyComboBox.setCurrentText(key)
    given = tab.inputs()
    assert tab.predictORMIC() is None
    qtbot.waitUntil(lambda: len(console.calls) == 2, timeout=PREDICTION_MS)
    (push, context, on_gui), (execute, code, also_on_gui) = console.calls
    assert (push, execute, on_gui, also_on_gui) == ("push", "execute", True, True)
    assert sorted(context) == ["props", "result"]  # Qt passes a dict on as a map sorted by key
    result, props = context["result"], context["props"]
    assert result is tab.ormic.predict(**given)[key] and result.conditioned_values == given
    assert isinstance(props, FigureProperties)
    assert props.model_dump() == expected_props(result, key, tab.io.database.inputs[key].unit)
    if not inputs:
        assert props.label_conditional_bounds == props.label_unconditional_bounds.replace("Unconditional",
                                                                                            "Conditional")
    assert code == getTemplate("ormic.py.in", encoding="utf-8-sig")
    # the worker lets the lock go after its hand-over, which the console may see first
    qtbot.waitUntil(lambda: not prediction_lock.locked(), timeout=PREDICTION_MS)


def test_waiting_predictions_run_in_order_with_the_values_read_when_asked(tab, console, qtbot):
    add(tab, "A")
    row, = rows(tab.inputListWidget)
    asked = []
    with prediction_lock:  # a prediction still calibrating
        for value, key in [(1500.0, "B"), (2500.0, "C"), (2500.0, "C")]:
            row.setValue(value)
            tab.ormicOutputPropertyComboBox.setCurrentText(key)
            tab.predictORMIC()
            asked.append(({"A": value}, key))
        qtbot.wait(50)
        assert console.calls == []  # the GUI thread went on; the predictions wait
    qtbot.waitUntil(lambda: len(console.calls) == 6, timeout=PREDICTION_MS)
    assert [call[0] for call in console.calls] == ["push", "execute"] * 3
    for (given, key), (_, context, _) in zip(asked, console.calls[::2]):
        assert context["result"].conditioned_values == given
        assert context["result"] is tab.ormic.predict(**given)[key]
    # the same question twice: the same answer, the template read again
    assert console.calls[2][1]["result"] is console.calls[4][1]["result"]
    assert console.calls[3][1] == console.calls[5][1]


def test_the_byte_order_mark_of_a_template_is_dropped(tab, console, qtbot, tmp_path, monkeypatch):
    (tmp_path / "ormic.py.in").write_bytes("\ufeffx = 'é'\n".encode("utf-8"))
    monkeypatch.setattr(resource, "TEMPLATES", tmp_path)
    tab.predictORMIC()
    qtbot.waitUntil(lambda: len(console.calls) == 2, timeout=PREDICTION_MS)
    assert console.calls[1][1] == "x = 'é'\n"


def reported(qtbot, boxes):
    qtbot.waitUntil(lambda: len(boxes()) == 1)
    box, = boxes()
    text = box.text()
    box.close()
    return text


def test_nothing_left_to_predict_is_reported_and_emits_nothing(tab, console, qtbot, boxes):
    add(tab, *KEYS)
    tab.predictORMIC()
    assert wait_idle(30)
    assert reported(qtbot, boxes) == "Every property is an input, so nothing is left to predict."
    assert console.calls == [] and not prediction_lock.locked()


def test_a_missing_template_fails_after_the_variables_were_handed_over(tab, console, qtbot, boxes, tmp_path,
                                                                       monkeypatch):
    monkeypatch.setattr(resource, "TEMPLATES", tmp_path)
    tab.predictORMIC()
    assert wait_idle(30)
    assert "FileNotFoundError" in reported(qtbot, boxes)
    assert [call[0] for call in console.calls] == ["push"] and not prediction_lock.locked()
    monkeypatch.undo()
    tab.predictORMIC()  # the lock was released: the next prediction runs
    qtbot.waitUntil(lambda: len(console.calls) == 3, timeout=PREDICTION_MS)
    assert [call[0] for call in console.calls] == ["push", "push", "execute"]


@pytest.mark.parametrize("database, given, key, line", [
    ("query", {"B": None, "A": 0.0}, "C", r"A = 0 kPa: its distribution covers values (above|between) "),
    ("default", {"LL": 0.0, "PI": None}, "su", r"LL = 0 %: its distribution covers values above 0 %$"),
    ("default", {"sv": -5.0}, "LL", r"sv = -5 kPa: its distribution covers values above 0 kPa$"),
])
def test_an_input_outside_its_fitted_family_is_reported_and_emits_nothing(make_tab, query_folder, qtbot, boxes,
                                                                          database, given, key, line):
    tab = make_tab(query_folder if database == "query" else None)
    console = Console(tab)
    add(tab, *given)
    for row in rows(tab.inputListWidget):
        if given[row.name] is not None:  # the others keep their database means
            row.setValue(given[row.name])
    tab.ormicOutputPropertyComboBox.setCurrentText(key)
    tab.predictORMIC()
    assert wait_idle(30)
    first, *lines = reported(qtbot, boxes).split("\n")
    assert first.startswith("These inputs lie outside the values that their distributions")
    assert len(lines) == 1 and re.match(line, lines[0]), lines
    assert console.calls == [] and not prediction_lock.locked()


# ---------------------------------------------------------------- results without a value


NO_REAL = "the equation gives no real number"
TOO_LARGE = "the equation gives an infinite value or one too large to show"


@pytest.mark.parametrize("value, reason", [
    (float("nan"), NO_REAL), (float("inf"), TOO_LARGE), (-float("inf"), TOO_LARGE), (10**400, TOO_LARGE),
    (complex(1, 2), NO_REAL), (sympy.nan, NO_REAL), (sympy.zoo, NO_REAL), (sympy.oo, TOO_LARGE),
    (sympy.sqrt(sympy.Float(-5.0)), NO_REAL), (sympy.exp(sympy.Float(1e6)), TOO_LARGE),
    (sympy.Symbol("E") * sympy.Symbol("D") + 1, "the equation needs D, E, which has no value"),
    ("50", "the equation gives no number"), (None, "the equation gives no number"),
])
def test_a_result_that_is_no_finite_real_number_shows_no_value(tab, value, reason):
    database = tab.io.database
    tab.setVELTOutputs({"A": sympy.Float(150.26), "C": value, "B": -2.5})
    a, c, b = rows(tab.veltOutputListWidget)
    assert [(row.name, row.valueSpinBox.text()) for row in (a, b)] == [("A", "150.3 kPa"), ("B", "-2.50 ")]
    assert a.toolTip() == statistics_text(database.describe("A"))
    assert c.name == "C" and c.valueSpinBox.text().strip() == "" and c.valueSpinBox.isReadOnly()
    assert c.toolTip() == f"No value: {reason}\n" + statistics_text(database.describe("C"))
    assert tab.veltOutputListWidget.count() == 3


@pytest.fixture
def equations_tab(make_tab, query_folder, tmp_path):
    """A tab over the query database whose equations give B and C from A."""

    def make(c_equation):
        folder = tmp_path / "equations"
        folder.mkdir()
        (folder / "samples.csv").write_bytes((query_folder / "samples.csv").read_bytes())
        settings = (query_folder / "database.toml").read_text(encoding="utf-8").split("[velt.equations.C]")[0]
        settings += (f'[velt.equations.B]\ninputs = ["A"]\nequation = "A/1000"\n\n'
                     f'[velt.equations.C]\ninputs = ["A"]\nequation = "{c_equation}"\n')
        (folder / "database.toml").write_text(settings, encoding="utf-8")
        tab = make_tab(folder)
        add(tab, "A")
        return tab, rows(tab.inputListWidget)[0]

    return make


@pytest.mark.parametrize("equation, a, reason", [
    ("log(A)", 0.0, NO_REAL), ("sqrt(A)", -5.0, NO_REAL), ("exp(A)", 1e6, TOO_LARGE),
])
def test_the_prediction_names_results_without_a_value_and_their_inputs(equations_tab, qtbot, boxes, equation, a,
                                                                       reason):
    tab, row = equations_tab(equation)
    row.setValue(a)
    qtbot.mouseClick(button(tab, "Predict", tab.veltOutputListWidget), QtCore.Qt.MouseButton.LeftButton)
    b, c = rows(tab.veltOutputListWidget)
    assert (b.name, b.value()) == ("B", round(a / 1000, 2)) and b.valueSpinBox.text().strip() != ""
    assert (c.name, c.valueSpinBox.text().strip()) == ("C", "")
    assert c.toolTip().startswith(f"No value: {reason}\nMean: ")
    assert reported(qtbot, boxes) == ("These equations give no result for the values entered; their rows stay empty:\n"
                                      f"C from A = {a:g} kPa: {reason}")
    row.setValue(10.0)  # a real number again
    tab.predictVELT()
    assert [r.valueSpinBox.text().strip() != "" for r in rows(tab.veltOutputListWidget)] == [True, True]
    assert boxes() == []


def test_an_equation_failing_for_the_values_is_reported_with_them(equations_tab, qtbot, boxes):
    tab, row = equations_tab("Max(log(A), 1)")
    tab.predictVELT()
    assert [r.name for r in rows(tab.veltOutputListWidget)] == ["B", "C"]
    row.setValue(-5.0)  # Max of a complex number
    tab.predictVELT()
    assert tab.veltOutputListWidget.count() == 0  # no results of other values are left standing
    first, given, detail = reported(qtbot, boxes).split("\n")
    assert (first, given) == ("The equations could not be evaluated for the values entered:", "A = -5 kPa")
    assert "comparable" in detail


def test_no_value_texts_are_translated(equations_tab, translation, qtbot, boxes):
    translation({"Brisel": {"No value": "Sans valeur", NO_REAL: "pas de nombre réel",
                            "%1 from %2: %3": "%1 de %2 : %3"}})
    tab, row = equations_tab("log(A)")
    row.setValue(0.0)
    tab.predictVELT()
    assert rows(tab.veltOutputListWidget)[1].toolTip().startswith("Sans valeur: pas de nombre réel\n")
    assert reported(qtbot, boxes).endswith("\nC de A = 0 kPa : pas de nombre réel")


# ---------------------------------------------------------------- the row being worked in


def test_the_row_that_has_the_focus_is_the_selected_one(tab, qtbot):
    add(tab, *KEYS)
    tab.setVELTOutputs({"B": 1.0})
    tab.show()
    qtbot.waitExposed(tab)
    tab.activateWindow()
    qtbot.waitUntil(tab.isActiveWindow)
    a, b, c = rows(tab.inputListWidget)
    tab.inputListWidget.setCurrentRow(0)
    qtbot.mouseClick(b.valueSpinBox.lineEdit(), QtCore.Qt.MouseButton.LeftButton)
    assert tab.inputListWidget.currentRow() == 1 and tab.inputListWidget.item(1).isSelected()
    qtbot.keyClick(b.valueSpinBox, QtCore.Qt.Key.Key_Tab)  # on to the next row by key
    qtbot.waitUntil(lambda: c.valueSpinBox.hasFocus())
    assert [item.isSelected() for item in map(tab.inputListWidget.item, range(3))] == [False, False, True]
    qtbot.mouseClick(b.valueSpinBox.lineEdit(), QtCore.Qt.MouseButton.LeftButton)
    qtbot.keyClicks(b.valueSpinBox.lineEdit(), "7")
    qtbot.mouseClick(button(tab, "Delete parameter"), QtCore.Qt.MouseButton.LeftButton)
    assert tab.inputKeys == ["A", "C"] and [row.name for row in rows(tab.inputListWidget)] == ["A", "C"]

    result, = rows(tab.veltOutputListWidget)
    qtbot.mouseClick(result.valueSpinBox.lineEdit(), QtCore.Qt.MouseButton.LeftButton)
    assert tab.veltOutputListWidget.currentRow() == 0 and tab.veltOutputListWidget.item(0).isSelected()
