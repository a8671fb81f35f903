import math

import pytest
from qtpy import QtCore, QtGui, QtWidgets

from tarvik.ui.widgets import Nuvix


@pytest.fixture
def spin(qtbot):
    box = Nuvix()
    qtbot.addWidget(box)
    return box


def test_fresh_spin_box(spin):
    assert spin.decimals() == 323
    assert (spin.minimum(), spin.maximum(), spin.value()) == (0.0, 99.99, 0.0)
    assert spin.text() == "0.0e+00"


@pytest.mark.parametrize(
    "value, text",
    [
        (0.000123, "1.2e-04"),
        (0.0, "0.0e+00"),
        (-0.0, "-0.0e+00"),
        (-1.5, "-1.5e+00"),
        (1.25, "1.2e+00"),
        (9.95, "9.9e+00"),
        (9.96, "1.0e+01"),
        (99.99, "1.0e+02"),
        (1.5e5, "1.5e+05"),
        (1e-300, "1.0e-300"),
        (5e-324, "4.9e-324"),
        (1.7976931348623157e308, "1.8e+308"),
        (3, "3.0e+00"),
        (math.nan, "nan"),
        (math.inf, "inf"),
        (-math.inf, "-inf"),
    ],
)
def test_text_from_value(spin, value, text):
    assert spin.textFromValue(value) == text


def test_text_ignores_locale_and_keeps_prefix_and_suffix(spin):
    spin.setLocale(QtCore.QLocale(QtCore.QLocale.Language.German, QtCore.QLocale.Country.Germany))
    spin.setPrefix("~")
    spin.setSuffix(" kPa")
    spin.setValue(0.5)
    assert spin.text() == "~5.0e-01 kPa"


def test_small_values_survive_and_range_clamps(spin):
    spin.setValue(0.000123)
    assert (spin.value(), spin.text()) == (0.000123, "1.2e-04")
    spin.setValue(150.0)
    assert (spin.value(), spin.text()) == (99.99, "1.0e+02")
    spin.setMaximum(1e6)
    spin.setValue(150.0)
    assert (spin.value(), spin.text()) == (150.0, "1.5e+02")


def test_typed_text_is_read_by_the_base_class(spin, qtbot):
    assert "validate" not in Nuvix.__dict__
    spin.setMaximum(1e6)
    spin.lineEdit().selectAll()
    qtbot.keyClicks(spin, "2500")
    qtbot.keyClick(spin, QtCore.Qt.Key.Key_Return)
    assert (spin.value(), spin.text()) == (2500.0, "2.5e+03")
    # the shown text stays editable: change the exponent's last digit
    spin.setValue(5.0)
    qtbot.keyClick(spin, QtCore.Qt.Key.Key_End)
    qtbot.keyClick(spin, QtCore.Qt.Key.Key_Backspace)
    qtbot.keyClicks(spin, "1")
    qtbot.keyClick(spin, QtCore.Qt.Key.Key_Return)
    assert (spin.value(), spin.text()) == (50.0, "5.0e+01")
    assert spin.valueFromText("1.5e-4") == 0.00015
    acceptable = QtGui.QValidator.State.Acceptable
    assert spin.validate("1.5e-4", 0)[0] == acceptable
    assert spin.validate("abc", 0)[0] != acceptable


@pytest.mark.parametrize("read_only", [False, True])
@pytest.mark.parametrize("value", [12345.678, 0.000123, -7.25e-300])
def test_unchanged_text_keeps_the_value(spin, qtbot, read_only, value):
    # the text shows two digits; reading it back must not round the value
    spin.setRange(-1e6, 1e6)
    spin.setPrefix("~")
    spin.setSuffix(" kPa")
    spin.setValue(value)
    spin.setReadOnly(read_only)
    spin.show()
    qtbot.keyClick(spin, QtCore.Qt.Key.Key_Return)
    assert spin.value() == value
    spin.setFocus()
    spin.clearFocus()  # editing finished by focus loss
    assert spin.value() == value
    assert spin.valueFromText(spin.text()) == value
    assert spin.valueFromText("~2.5e+03 kPa") == 2500.0  # any other text is read by the base class


def test_argument_errors(spin):
    with pytest.raises(TypeError, match="argument 'value' must be float, not str"):
        spin.textFromValue("1")
    with pytest.raises(TypeError, match="takes from 1 to 2 positional arguments but 3 were given"):
        Nuvix(None, None)
    with pytest.raises(TypeError, match="unexpected keyword argument 'decimals'"):
        Nuvix(decimals=2)


def test_parent_and_python_subclass(qtbot):
    parent = QtWidgets.QWidget()
    qtbot.addWidget(parent)
    assert Nuvix(parent).parent() is parent

    class Percent(Nuvix):
        def textFromValue(self, value):
            return super().textFromValue(value * 100)

    box = Percent(parent)
    box.setValue(0.25)
    assert (box.decimals(), box.text()) == (323, "2.5e+01")


def test_picture(spin, assert_picture):
    spin.setValue(0.000123)
    spin.resize(160, 30)
    assert_picture(spin)
