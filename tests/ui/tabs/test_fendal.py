import dataclasses
import gc
import math
from pathlib import Path

import pytest
from qtpy import QtCore, QtGui, QtWidgets

import tarvik.ui.tabs.fendal as fendal
from tarvik.config import DEFAULT_DATABASE
from tarvik.io import TarvikIO
from tarvik.io.hss import HSS
from tarvik.models import Model
from tarvik.ui.tabs.fendal import Fendal
from tarvik.ui.widgets import Kavrel, Nuvix

# a: a property of the samples (mean 3.75); x: an HSS input the samples do not have, also an
# output; w fails for x = 0 (log of zero); y is negative for small a.
SETTINGS = """
[database]
name = "fixture"

[properties.a]
unit = "kPa"
decimals = 1
conversion = "log"

[properties.b]
decimals = 3
conversion = "identity"

[ormic]
tolerance = 0.01
bootstraps = 10
optimizer = "Scipy-Powell"
properties = ["a", "b"]

[hss.inputs.a]
default = 2.0
minimum = 0.0
maximum = 10.0
singleStep = 0.5
decimals = 1
unit = "kPa"

[hss.inputs.x]
default = 2.0
minimum = 0.0
maximum = 10.0
singleStep = 0.5
decimals = 2

[hss.outputs.y]
decimals = 0
unit = "kPa"

[hss.outputs.w]
decimals = 3

[hss.outputs."z'"]
symbol = "z"
decimals = "scientific"

[hss.outputs.x]
decimals = 2

[hss.parameters.hard]
y = { equation = "1000*a - 5000" }
w = { equation = "log(x)" }
"z'" = { equation = "x*1e-4" }
x = { equation = "2*a" }

[hss.parameters.soft]
y = { equation = "a" }
w = { equation = "x/2" }
"z'" = { equation = "1e7*a" }
x = { equation = "a + 1" }
"""

SAMPLES = """a,b,id
1,0.5,s1
2,0.25,s2
4,-1,s3
8,2,s4
"""

STATS_A = "Mean: 3.7500, Minimum: 1.0000, Maximum: 8.0000, Standard deviation: 3.0957, Coefficient of variation: 0.8255"


@pytest.fixture(autouse=True)
def registries_start_empty(qapp):
    # tabs of earlier tests are gone once their deferred deletions have run
    QtCore.QCoreApplication.sendPostedEvents(None, QtCore.QEvent.Type.DeferredDelete)
    gc.collect()
    assert Fendal.inputProperties == {} and Fendal.outputProperties == {}


@pytest.fixture
def fixture_model(tmp_path):
    folder = tmp_path / "db"
    folder.mkdir()
    (folder / "database.toml").write_text(SETTINGS, encoding="utf-8")
    (folder / "samples.csv").write_text(SAMPLES, encoding="utf-8")
    return Model(TarvikIO(folder))


@pytest.fixture
def make_tab(qtbot):
    def make(model):
        tab = Fendal(model)
        qtbot.addWidget(tab)
        return tab

    return make


@pytest.fixture
def tab(make_tab, fixture_model):
    return make_tab(fixture_model)


def rows_of(list_widget):
    return [list_widget.itemWidget(list_widget.item(i)) for i in range(list_widget.count())]


def outputs_of(tab):
    return {row.name: row.value() for row in rows_of(tab.outputListWidget)}


def click(row):
    row.layout().itemAt(2).widget().click()


def assert_outputs_match(tab, soil, inputs):
    equations, outputs = tab.io.database.hss.predict(soil, inputs)
    for name, value in outputs.items():
        row = tab.outputProperties[name]
        if name in inputs:
            assert not row.isEnabled(), name
            continue
        decimals = row.valueSpinBox.decimals()
        assert row.isEnabled() and row.toolTip() == equations[name], name
        # the spin box rounds to its decimals, halves away from zero
        assert row.value() == pytest.approx(value, rel=1e-12, abs=0.5000001 * 10.0**-decimals), name


# --- module and class -----------------------------------------------------------------------


def test_module_and_class():
    for name, value in [("Kavrel", Kavrel), ("Nuvix", Nuvix), ("Path", Path), ("Model", Model)]:
        assert getattr(fendal, name) is value
    assert Fendal.__bases__ == (QtWidgets.QWidget, QtCore.QObject)
    assert Fendal.__doc__ == "Widget for displaying soil properties for the HSS model."
    assert list(Fendal.__annotations__) == ["model", "inputProperties", "outputProperties", "soilTypeChanged",
                                            "inputPropertiesChanged", "soilTypeComboBox", "inputListWidget",
                                            "outputListWidget"]
    for signal in ("soilTypeChanged", "inputPropertiesChanged"):
        assert isinstance(Fendal.__dict__[signal], QtCore.Signal)
    assert type(Fendal.__dict__["inputProperties"]) is dict and type(Fendal.__dict__["outputProperties"]) is dict
    for name, doc in [("io", "Get the io object."), ("velt", "Get the velt object."), ("ormic", "Get the ormic object.")]:
        assert Fendal.__dict__[name].__doc__ == doc and Fendal.__dict__[name].fset is None
    with pytest.raises(TypeError, match="model"):
        Fendal()


def test_properties_read_through_the_model_each_time(tab, fixture_model):
    assert (tab.io, tab.velt, tab.ormic) == (fixture_model.io, fixture_model.velt, fixture_model.ormic)
    other = Model(TarvikIO(DEFAULT_DATABASE))
    tab.model = other
    assert tab.io is other.io and tab.ormic is other.ormic


# --- construction -----------------------------------------------------------------------------


def test_construction_builds_rows_and_computes_nothing(tab):
    assert [tab.soilTypeComboBox.itemText(i) for i in range(tab.soilTypeComboBox.count())] == ["hard", "soft"]
    assert tab.soilType() == "hard"

    a, x = rows_of(tab.inputListWidget)
    assert [tab.inputListWidget.item(i).sizeHint() for i in range(2)] == [QtCore.QSize(100, 40)] * 2
    assert (a.name, a.value(), a.toolTip(), a.valueSpinBox.suffix()) == ("a", 3.8, STATS_A, " kPa")  # mean 3.75
    assert (x.name, x.value(), x.toolTip(), x.valueSpinBox.suffix()) == ("x", 2.0, "", " ")
    for row in (a, x):
        assert not row.isEnabled() and (row.valueSpinBox.minimum(), row.valueSpinBox.maximum()) == (0.0, 10.0)
    assert (a.valueSpinBox.decimals(), x.valueSpinBox.decimals(), x.valueSpinBox.singleStep()) == (1, 2, 0.5)
    assert tab.inputs() == {}

    outputs = rows_of(tab.outputListWidget)
    assert [row.name for row in outputs] == ["y", "w", "z'", "x"]
    assert [type(row.valueSpinBox) for row in outputs] == [QtWidgets.QDoubleSpinBox, QtWidgets.QDoubleSpinBox,
                                                           Nuvix, QtWidgets.QDoubleSpinBox]
    assert [row.valueSpinBox.decimals() for row in outputs] == [0, 3, 323, 2]
    assert [row.valueSpinBox.suffix() for row in outputs] == [" kPa", " ", " ", " "]
    # no update ran: every output keeps the value and the empty tool tip it was made with
    for row in outputs:
        assert row.valueSpinBox.isReadOnly() and row.isEnabled()
        assert (row.value(), row.toolTip(), row.valueSpinBox.styleSheet()) == (0.0, "", "")
    assert tab.inputProperties == {"a": a, "x": x}
    assert tab.outputProperties == dict(zip(["y", "w", "z'", "x"], outputs))


def test_widget_tree(tab):
    splitter = tab.layout().itemAt(0).widget()
    assert isinstance(splitter, QtWidgets.QSplitter) and splitter.count() == 2
    input_side, output_side = splitter.widget(0), splitter.widget(1)
    policy = input_side.sizePolicy()
    assert (policy.horizontalPolicy(), policy.verticalPolicy()) == (QtWidgets.QSizePolicy.Policy.Minimum,
                                                                    QtWidgets.QSizePolicy.Policy.Preferred)
    policy = tab.inputListWidget.sizePolicy()
    assert (policy.horizontalPolicy(), policy.verticalPolicy()) == (QtWidgets.QSizePolicy.Policy.Minimum,) * 2
    layout = input_side.layout()
    label, soil, inputs, picture, spacer = (layout.itemAt(i) for i in range(5))
    assert label.widget().text() == "Input parameters"
    assert [soil.layout().itemAt(i).widget() for i in range(2)][1] is tab.soilTypeComboBox
    assert soil.layout().itemAt(0).widget().text() == "Soil type"
    assert [soil.layout().stretch(i) for i in range(2)] == [1, 0]
    assert inputs.widget() is tab.inputListWidget
    pixmap = picture.widget().pixmap()
    assert not pixmap.isNull() and pixmap.width() == tab.inputListWidget.sizeHint().width()
    assert spacer.spacerItem().sizePolicy().verticalPolicy() == QtWidgets.QSizePolicy.Policy.Expanding
    out = output_side.layout()
    assert out.itemAt(0).widget().text() == "HSS model parameters" and out.itemAt(1).widget() is tab.outputListWidget


def test_picture_is_installed_beside_the_ui_package():
    picture = Path(fendal.__file__).parent.parent / "images" / "hss.png"
    image = QtGui.QImage(str(picture))
    assert not image.isNull() and image.height() > image.width() > 0


# --- updates ----------------------------------------------------------------------------------


def missing_glyphs(text, font):
    """Characters of `text` that Qt draws as the empty box (glyph 0), font fallback included."""
    layout = QtGui.QTextLayout(text, font)
    layout.beginLayout()
    layout.createLine()
    layout.endLayout()
    return [index for run in layout.glyphRuns() for index in run.glyphIndexes() if index == 0]


def test_switch_soil_type_set_an_input_and_look(qtbot, make_tab, assert_picture, tmp_path):
    tab = make_tab(Model(TarvikIO(DEFAULT_DATABASE)))
    tab.resize(820, 640)
    tab.show()
    qtbot.waitExposed(tab)
    with qtbot.waitSignal(tab.soilTypeChanged) as switched:
        tab.soilTypeComboBox.setCurrentIndex(1)
    assert switched.args == ["砂土"] and tab.soilType() == "砂土"
    assert_outputs_match(tab, "砂土", {})

    rd = tab.inputProperties["RD"]
    click(rd)
    rd.setValue(80.0)
    assert_outputs_match(tab, "砂土", {"RD": 80.0})
    assert tab.outputProperties["E50ref"].value() == 48000.0
    assert tab.outputProperties["γ0.7"].valueSpinBox.text() == "1.2e-04 "

    assert_picture(tab)
    tab.grab().save(str(tmp_path / "fendal.png"))
    combo = tab.soilTypeComboBox
    assert missing_glyphs("\U0010fffd", combo.font())  # the check sees a box where there is one
    assert missing_glyphs(combo.currentText(), combo.font()) == []


def test_soil_type_switch_runs_one_update(qtbot, tab):
    updates = []
    tab.soilTypeChanged.connect(updates.append)
    with qtbot.assertNotEmitted(tab.inputPropertiesChanged):
        tab.soilTypeComboBox.setCurrentIndex(1)
    assert updates == ["soft"]
    assert_outputs_match(tab, "soft", {})
    assert outputs_of(tab)["z'"] == 3.75e7  # beyond a spin box's default maximum of 1e6; a at its mean
    assert tab.outputProperties["z'"].valueSpinBox.text() == "3.8e+07 "
    tab.soilTypeComboBox.setCurrentIndex(1)  # already current: nothing
    assert updates == ["soft"]


def test_set_change_and_unset_an_input(qtbot, tab):
    a, x = rows_of(tab.inputListWidget)
    changes = []
    tab.inputPropertiesChanged.connect(lambda name, value: changes.append((name, value)))

    click(x)
    assert changes == [("x", 2.0)] and tab.inputs() == {"x": 2.0}
    assert_outputs_match(tab, "hard", {"x": 2.0})
    x_out = tab.outputProperties["x"]
    assert not x_out.isEnabled() and x_out.value() == 0.0  # a set input is not predicted

    x.setValue(4.5)
    assert changes[-1] == ("x", 4.5)
    assert_outputs_match(tab, "hard", {"x": 4.5})
    assert tab.outputProperties["w"].value() == round(math.log(4.5), 3)

    click(a)
    assert tab.inputs() == {"a": 3.8, "x": 4.5}
    assert_outputs_match(tab, "hard", {"a": 3.8, "x": 4.5})

    click(x)
    assert changes[-1] == ("x", 4.5) and tab.inputs() == {"a": 3.8}
    assert_outputs_match(tab, "hard", {"a": 3.8})
    assert x_out.isEnabled() and x_out.value() == 7.6 and x_out.toolTip() == "2*a"


def test_negative_predictions_are_red_and_shown_as_they_are(tab):
    a, _ = rows_of(tab.inputListWidget)
    y = tab.outputProperties["y"]
    click(a)
    a.setValue(1.0)
    assert (y.value(), y.valueSpinBox.styleSheet()) == (-4000.0, "color: red")
    a.setValue(5.0)
    assert (y.value(), y.valueSpinBox.styleSheet()) == (0.0, "color: black")
    a.setValue(10.0)
    assert (y.value(), y.valueSpinBox.styleSheet()) == (5000.0, "color: black")


def test_large_outputs_of_the_default_database_are_not_cut(make_tab):
    tab = make_tab(Model(TarvikIO(DEFAULT_DATABASE)))
    rows = tab.inputProperties
    for name, value in [("PI", 200.0), ("e0", 0.3), ("OCR", 50.0), ("pref", 1000.0)]:
        click(rows[name])
        rows[name].setValue(value)
    assert tab.inputs() == {"PI": 200.0, "e0": 0.3, "OCR": 50.0, "pref": 1000.0}
    assert_outputs_match(tab, "黏土", tab.inputs())
    assert tab.outputProperties["G0ref"].value() == 3869843.0


def test_a_failing_equation_ends_the_update_and_the_next_input_updates_all(qtbot, tab):
    _, x = rows_of(tab.inputListWidget)
    click(x)
    before = outputs_of(tab)
    with qtbot.captureExceptions() as exceptions:
        x.setValue(0.0)  # w = log(x)
    assert len(exceptions) == 1
    kind, error, _ = exceptions[0]
    assert kind is ValueError and "'w'" in str(error) and "log(x)" in str(error)
    assert outputs_of(tab) == before
    x.setValue(0.5)
    assert_outputs_match(tab, "hard", {"x": 0.5})


@pytest.mark.parametrize("name, equation, reason, small", [
    ("y", "1e308*a*a - 1e308*a*a", "the equation gives no real number", "0 kPa"),  # inf - inf
    ("z'", "1e308*x*x", "the equation gives an infinite value or one too large to show", "2.5e+307 "),
])
def test_a_non_finite_output_shows_no_value_and_says_why(make_tab, tmp_path, translation, name, equation, reason,
                                                         small):
    folder = tmp_path / "db"
    folder.mkdir()
    old = {"y": '"1000*a - 5000"', "z'": '"x*1e-4"'}[name]
    (folder / "database.toml").write_text(SETTINGS.replace(old, f'"{equation}"', 1), encoding="utf-8")
    (folder / "samples.csv").write_text(SAMPLES, encoding="utf-8")
    tab = make_tab(Model(TarvikIO(folder)))
    a, x = rows_of(tab.inputListWidget)
    row = tab.outputProperties[name]
    click(x)  # a = x = 2
    assert row.isEnabled() and row.valueSpinBox.text().strip() == ""
    assert row.toolTip() == f"{equation}\nNo value: {reason}"
    assert row.valueSpinBox.styleSheet() == "color: black"
    assert tab.outputProperties["w"].value() == round(math.log(2.0), 3)  # the others still show

    click(a)
    for input_row in (a, x):
        input_row.setValue(0.5)
    assert row.valueSpinBox.text() == small and row.toolTip() == equation

    translation({"Fendal": {"No value": "Kein Wert"}})
    x.setValue(2.0)
    a.setValue(2.0)
    assert row.toolTip().startswith(f"{equation}\nKein Wert: ")


def test_update_ends_at_an_output_without_a_row(tab):
    del Fendal.outputProperties["z'"]
    with pytest.raises(KeyError, match="z'"):
        tab.updateOutputProperties()
    values = outputs_of(tab)
    # x = 2*a, the unset a at its mean in the samples (as its row shows it)
    assert (values["y"], values["w"], values["x"]) == (-1250.0, round(math.log(7.5), 3), 0.0)


# --- rows ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "key, options, value, tooltip, maximum",
    [
        ("a", {"value": 7.0, "toolTip": "mine", "decimals": 2}, 3.75, STATS_A, 1e6),
        ("free", {"value": 7.0, "toolTip": "mine", "decimals": 2}, 7.0, "mine", 1e6),
        ("free", {"decimals": 2, "maximum": 5.0, "minimum": -1.0}, 0.0, "", 5.0),
        ("free", {"maximum": 5.0, "value": 7.0}, 5.0, "", 5.0),
        ("big", {"value": 2.5e6}, 1e6, "", 1e6),
    ],
)
def test_add_input_property(qtbot, tab, key, options, value, tooltip, maximum):
    with qtbot.assertNotEmitted(tab.inputPropertiesChanged):
        row = tab.addInputProperty(key, **options)
    assert isinstance(row, Kavrel) and tab.inputProperties[key] is row
    assert rows_of(tab.inputListWidget)[-1] is row and not row.isEnabled()
    assert (row.value(), row.toolTip(), row.valueSpinBox.maximum()) == (value, tooltip, maximum)


def test_add_output_property(tab):
    row = tab.addOutputProperty("big", Nuvix, decimals="scientific", suffix=" kPa")
    assert tab.outputProperties["big"] is row and type(row.valueSpinBox) is Nuvix
    assert row.valueSpinBox.decimals() == 323
    row.setValue(-1.5e12)
    assert row.valueSpinBox.text() == "-1.5e+12 kPa"
    plain = tab.addOutputProperty("a", decimals=1)
    assert (plain.value(), plain.toolTip(), plain.isEnabled()) == (3.8, STATS_A, True)
    assert (plain.valueSpinBox.minimum(), plain.valueSpinBox.maximum()) == (-1.7976931348623157e308,
                                                                            1.7976931348623157e308)
    capped = tab.addOutputProperty("c", maximum=10.0)
    assert (capped.valueSpinBox.maximum(), capped.valueSpinBox.decimals()) == (10.0, 2)


def test_add_errors(tab):
    for add in (tab.addInputProperty, tab.addOutputProperty):
        with pytest.raises(TypeError, match=r"argument 'key' must be str, not int"):
            add(1)
    count = tab.inputListWidget.count()
    with pytest.raises(AttributeError, match="^Kavrel has no attribute colour$"):
        tab.addInputProperty("free", colour="red")
    assert tab.inputListWidget.count() == count + 1
    assert tab.inputListWidget.itemWidget(tab.inputListWidget.item(count)) is None
    assert "free" not in tab.inputProperties


def test_two_rows_under_one_name(tab):
    first = tab.inputProperties["x"]
    second = tab.addInputProperty("x", value=1.0, minimum=0.0, maximum=10.0)
    assert rows_of(tab.inputListWidget) == [tab.inputProperties["a"], first, second]
    assert tab.inputProperties["x"] is second
    changes = []
    tab.inputPropertiesChanged.connect(lambda name, value: changes.append((name, value)))
    click(first)  # still emits, but the registry sees the later row only
    assert changes == [("x", 2.0)] and tab.inputs() == {}
    click(second)
    assert tab.inputs() == {"x": 1.0}


def test_statistics_tool_tip_is_translated_in_the_tab_context(tab, translation):
    translation({"Fendal": {"Mean": "Mittel", "Coefficient of variation": "VK"}})
    row = tab.addInputProperty("a")
    assert row.toolTip() == STATS_A.replace("Mean", "Mittel").replace("Coefficient of variation", "VK")


@pytest.mark.parametrize("decimals, text",
                         [("Scientific", "Scientific"), (None, "None"), (2.0, "2.0"), ("x\ud800", "x\ud800")])
def test_invalid_decimals_stop_construction(qtbot, fixture_model, decimals, text):
    hss = fixture_model.io.database.hss
    outputs = list(hss.outputs)
    outputs[1] = dataclasses.replace(outputs[1], decimals=decimals)
    fixture_model.io.database.hss = HSS(hss.inputs, tuple(outputs), hss.parameters, hss._plans)
    parent = QtWidgets.QWidget()  # keeps the half-built tab alive
    with pytest.raises(ValueError) as raised:
        Fendal(fixture_model, parent)
    assert str(raised.value) == f"Invalid decimals value: {text}, expected int or 'scientific'."
    # the row made before the bad entry stays registered until its tab is gone
    assert list(Fendal.outputProperties) == ["y"] and list(Fendal.inputProperties) == ["a", "x"]
    del parent
    assert Fendal.outputProperties == {} and Fendal.inputProperties == {}


@pytest.mark.parametrize("empty", ["parameters", "inputs", "outputs"])
def test_empty_tables(make_tab, fixture_model, empty):
    hss = fixture_model.io.database.hss
    parts = {"inputs": hss.inputs, "outputs": hss.outputs, "parameters": hss.parameters, empty: ()}
    if empty == "parameters":
        parts[empty] = {}
    fixture_model.io.database.hss = HSS(parts["inputs"], parts["outputs"], parts["parameters"], hss._plans)
    tab = make_tab(fixture_model)
    counts = tab.soilTypeComboBox.count(), tab.inputListWidget.count(), tab.outputListWidget.count()
    assert counts == tuple(len(parts[k]) for k in ("parameters", "inputs", "outputs"))
    picture = tab.findChildren(QtWidgets.QLabel)
    assert any(label.pixmap().width() == tab.inputListWidget.sizeHint().width() for label in picture)


# --- registries ------------------------------------------------------------------------------


def test_registries_forget_the_rows_of_a_destroyed_tab_only(qtbot, fixture_model):
    first = Fendal(fixture_model)
    first_rows = dict(Fendal.inputProperties)
    second = Fendal(fixture_model)
    qtbot.addWidget(second)
    assert first.inputProperties is Fendal.inputProperties
    second_rows = dict(Fendal.inputProperties)
    assert all(second_rows[k] is not first_rows[k] for k in first_rows)
    first.addOutputProperty("only-first")

    del first
    gc.collect()
    assert Fendal.inputProperties == second_rows and "only-first" not in Fendal.outputProperties
    assert set(Fendal.outputProperties) == {"y", "w", "z'", "x"}
    second.soilTypeComboBox.setCurrentIndex(1)  # the survivor keeps working on its own rows
    assert_outputs_match(second, "soft", {})

    parent = QtWidgets.QWidget()
    Fendal(fixture_model, parent)
    assert Fendal.inputProperties != second_rows
    parent.deleteLater()
    qtbot.waitUntil(lambda: Fendal.inputProperties == {})
