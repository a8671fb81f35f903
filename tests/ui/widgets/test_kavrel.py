import gc
import weakref

import pytest
from qtpy import QtCore, QtWidgets

from tarvik.ui.widgets import Kavrel, Nuvix
from tarvik.ui.widgets.kavrel import create_widget


@pytest.fixture
def make_row(qtbot):
    def make(*args, **kwargs):
        row = Kavrel(*args, **kwargs)
        qtbot.addWidget(row)
        return row

    return make


def button_of(row):
    item = row.layout().itemAt(2)
    return item.widget() if item else None


def emitted(row):
    values = []
    row.valueChanged.connect(values.append)
    return values


# --- create_widget ---------------------------------------------------------------------------


class Recorder:
    def __init__(self, *args, **kwargs):
        self.args, self.kwargs, self.calls = args, kwargs, []

    def setText(self, value):
        self.calls.append(("setText", value))
        return "dropped"

    def setToolTip(self, value):
        self.calls.append(("setToolTip", value))

    def setValue(self, value):
        self.calls.append(("setValue", value))


def test_create_widget_constructs_then_applies_options_in_call_order(qapp):
    init_kwargs = {"b": 2}
    made = create_widget(Recorder, (1,), init_kwargs, text="t", toolTip="tip", Value=3)
    assert (made.args, made.kwargs) == ((1,), {"b": 2})
    assert made.calls == [("setText", "t"), ("setToolTip", "tip"), ("setValue", 3)]
    made.kwargs["c"] = 3
    assert init_kwargs == {"b": 2}

    for empty in [(None, None), ((), {})]:
        plain = create_widget(Recorder, *empty)
        assert (plain.args, plain.kwargs, plain.calls) == ((), {}, [])

    label = create_widget(QtWidgets.QLabel, text="LL", toolTip="tip")
    assert (label.text(), label.toolTip()) == ("LL", "tip")


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((Recorder, [1]), {}, "argument 'init_args' must be tuple or None, not list"),
        ((Recorder, None, [("b", 2)]), {}, "argument 'init_kwargs' must be dict or None, not list"),
        ((Recorder, (), {}, 4), {}, "takes from 1 to 3 positional arguments but 4 were given"),
    ],
)
def test_create_widget_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        create_widget(*args, **kwargs)


def test_create_widget_option_without_setter():
    with pytest.raises(AttributeError, match="setColour"):
        create_widget(Recorder, text="kept", colour="red")


# --- construction ----------------------------------------------------------------------------


@pytest.mark.parametrize("given, shown", [(150.0, 99.99), (-3.0, 0.0), (1.23456, 1.23), (7, 7.0)])
def test_qt_defaults_cut_the_constructor_value(make_row, given, shown):
    row = make_row("LL", given)
    assert row.value() == shown
    assert type(row.value()) is float
    row.setOptions(minimum=-10.0, maximum=1000.0, decimals=5)
    assert row.value() == shown  # widening afterwards does not bring the lost part back
    row.setValue(given)
    assert row.value() == given


@pytest.mark.parametrize("options, value", [({"maximum": 1000.0, "value": 500.0}, 500.0),
                                            ({"value": 500.0, "maximum": 1000.0}, 99.99)])
def test_set_options_applies_in_call_order(make_row, options, value):
    row = make_row("LL", 1.0)
    row.setOptions(**options)
    assert row.value() == value


class ProbeSpinBox(QtWidgets.QDoubleSpinBox):
    """Notes whether anyone listens to valueChanged when the value is first set."""

    def setValue(self, value):
        if not hasattr(self, "listeners_at_first_set"):
            self.listeners_at_first_set = self.receivers(QtCore.SIGNAL("valueChanged(double)"))
            self.first_value = value
        super().setValue(value)


def test_building_emits_nothing_later_changes_emit_once(make_row):
    row = make_row("LL", 3, SpinBox=ProbeSpinBox)
    assert isinstance(row.valueSpinBox, ProbeSpinBox)
    assert row.valueSpinBox.listeners_at_first_set == 0
    assert type(row.valueSpinBox.first_value) is float
    values = emitted(row)
    row.setValue(4.5)
    row.setValue(4.5)
    row.valueSpinBox.setValue(5.0)
    assert values == [4.5, 5.0]


@pytest.mark.parametrize(
    "enabled, button_text, spin_enabled",
    [(None, None, True), (True, "Unset", True), (1, "Unset", True), (False, "Set", False), (0, "Set", False)],
)
def test_enabled_decides_button_and_state(make_row, enabled, button_text, spin_enabled):
    row = make_row("LL", 42.0, enabled)
    layout = row.layout()
    assert isinstance(layout, QtWidgets.QHBoxLayout)
    assert layout.itemAt(0).widget() is row.label and layout.itemAt(1).widget() is row.valueSpinBox
    assert [layout.stretch(i) for i in range(layout.count())] == [0, 1] + ([0] if button_text else [])
    button = button_of(row)
    assert (button.text() if button else None) == button_text
    assert row.isEnabled() is spin_enabled
    assert row.valueSpinBox.isEnabled() is spin_enabled
    assert row.value() == 42.0
    assert (row.name, row.label.text(), row.label.minimumWidth()) == ("LL", "LL", 40)


def test_each_click_flips_state_before_emitting_once(make_row, qtbot):
    row = make_row("LL", 12.5, True)
    seen = []
    row.valueChanged.connect(lambda v: seen.append((v, button_of(row).text(), row.isEnabled())))
    qtbot.mouseClick(button_of(row), QtCore.Qt.MouseButton.LeftButton)
    assert seen == [(12.5, "Set", False)]
    qtbot.mouseClick(button_of(row), QtCore.Qt.MouseButton.LeftButton)
    assert seen == [(12.5, "Set", False), (12.5, "Unset", True)]


def test_constructor_passes_extra_arguments_to_the_widget(qtbot):
    parent = QtWidgets.QWidget()
    qtbot.addWidget(parent)
    row = Kavrel("LL", 1.0, None, parent, QtCore.Qt.WindowType.Tool, toolTip="from base")
    assert row.parent() is parent
    assert row.windowFlags() & QtCore.Qt.WindowType.Tool
    assert row.toolTip() == "from base"


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1, 2.0), {}, "argument 'name' must be str, not int"),
        ((None, 2.0), {}, "argument 'name' must be str, not NoneType"),
        (("LL", "2.0"), {}, "argument 'value' must be float, not str"),
        (("LL",), {}, "missing 1 required positional argument: 'value'"),
        (("LL", 1.0), {"SpinBox": None}, "'NoneType' object is not callable"),
    ],
)
def test_constructor_argument_errors(qapp, args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        Kavrel(*args, **kwargs)


# --- options, value and state ----------------------------------------------------------------


def test_set_options_targets_row_then_spin_box_then_label(make_row):
    row = make_row("LL", 1.0, True)
    row.setOptions()
    row.setOptions(toolTip="tip", readOnly=True, suffix=" %", text="Liquid limit", enabled=False)
    assert row.toolTip() == "tip" and row.valueSpinBox.toolTip() == ""
    assert row.valueSpinBox.isReadOnly() and row.valueSpinBox.suffix() == " %"
    assert row.label.text() == "Liquid limit" and row.name == "LL"
    # setEnabled lands on the row as a whole; the spin box's own flag stays as it was
    assert not QtWidgets.QWidget.isEnabled(row)
    assert row.valueSpinBox.isEnabledTo(row)


def test_set_options_unknown_key_stops_there(make_row):
    row = make_row("LL", 1.0)
    with pytest.raises(AttributeError) as info:
        row.setOptions(toolTip="tip", colour="red", suffix=" %")
    assert str(info.value) == "Kavrel has no attribute colour"
    assert row.toolTip() == "tip" and row.valueSpinBox.suffix() == ""


def test_set_value_rejects_non_numbers(make_row):
    row = make_row("LL", 1.0)
    with pytest.raises(TypeError, match="argument 'value' must be float, not str"):
        row.setValue("2")
    assert row.value() == 1.0


def test_scientific_spin_box_keeps_small_values(make_row):
    row = make_row("k", 0.000123, SpinBox=Nuvix)
    assert row.value() == 0.000123
    assert row.valueSpinBox.text() == "1.2e-04"


def test_python_subclass(qtbot):
    class Row(Kavrel):
        def __init__(self, *args, **kwargs):
            self.set_values = []
            super().__init__(*args, **kwargs)

        def setValue(self, value):
            self.set_values.append(value)
            super().setValue(value * 2)

    row = Row("LL", 1.0, False)
    qtbot.addWidget(row)
    values = emitted(row)
    row.setOptions(value=2.0)
    assert row.set_values == [2.0] and row.value() == 4.0
    button_of(row).click()
    assert values == [4.0, 4.0] and row.isEnabled()


def test_translated_texts(make_row, translation):
    translation({"Kavrel": {"Set": "Setzen", "Unset": "Leeren", "Kavrel has no attribute": "Kein Attribut:"}})
    row = make_row("LL", 1.0, False)
    assert button_of(row).text() == "Setzen"
    button_of(row).click()
    assert (button_of(row).text(), row.isEnabled()) == ("Leeren", True)
    button_of(row).click()
    assert (button_of(row).text(), row.isEnabled()) == ("Setzen", False)
    with pytest.raises(AttributeError) as info:
        row.setOptions(colour="red")
    assert str(info.value) == "Kein Attribut: colour"

    class Row(Kavrel):
        pass

    # a subclass falls back to the texts of the class that builds them
    assert button_of(Row("LL", 1.0, True)).text() == "Leeren"


def test_parentless_row_is_freed_with_its_button(qapp):
    row = Kavrel("LL", 1.0, True)
    refs = [weakref.ref(row), weakref.ref(button_of(row)), weakref.ref(row.valueSpinBox)]
    del row
    gc.collect()
    assert [ref() for ref in refs] == [None, None, None]


def test_picture(make_row, assert_picture):
    row = make_row("LL", 35.5, True)
    row.resize(300, 40)
    assert_picture(row)


def test_chinese_name_renders_with_real_glyphs(make_row):
    # needs a CJK font (fonts-wqy-microhei): without one each character is the missing-glyph box
    from qtpy import QtGui

    row = make_row("黏土", 1.0)
    row.resize(240, 40)
    label = row.label

    def glyphs(text):
        layout = QtGui.QTextLayout(text, label.font())
        layout.beginLayout()
        layout.createLine()
        layout.endLayout()
        return [index for run in layout.glyphRuns() for index in run.glyphIndexes()]

    assert glyphs("\U000f0000") == [0]  # glyph 0 is the missing-glyph box
    assert len(glyphs("黏土")) == 2 and 0 not in glyphs("黏土")

    def picture(text):
        label.setText(text)
        return label.grab().toImage()

    sticky, sand, missing = picture("黏"), picture("土"), picture("\U000f0000")
    assert sticky != sand and missing not in (sticky, sand)  # boxes would all look the same
