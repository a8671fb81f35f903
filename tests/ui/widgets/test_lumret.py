import numpy as np
import matplotlib.pyplot as plt
import pytest
from qtpy import QtCore, QtGui, QtWidgets

from tarvik.ui.widgets.lumret import Lumret

FORMULA = r"\sigma'_p = 10^{1.11 - 1.62 I_L}"
BROKEN = [r"\nosuchcommand{x}", r"\frac{a}{b"]


@pytest.fixture
def warnings(monkeypatch):
    """Warning boxes shown, recorded instead of blocking the test."""
    shown = []
    monkeypatch.setattr(QtWidgets.QMessageBox, "warning", lambda *args: shown.append(args))
    return shown


def alpha(pixmap):
    image = pixmap.toImage().convertToFormat(QtGui.QImage.Format.Format_ARGB32)
    pixels = np.frombuffer(bytes(image.constBits()), dtype=np.uint8).reshape(image.height(), image.width(), 4)
    return pixels[..., 3]  # little-endian ARGB32: bytes B, G, R, A


def same_picture(a, b):
    return a.size() == b.size() and a.toImage() == b.toImage()


@pytest.fixture
def figures():
    """No renderer may leave a pyplot figure behind."""
    before = set(plt.get_fignums())
    yield
    assert set(plt.get_fignums()) == before


def test_label_shows_the_rendered_formula(qtbot, warnings, figures):
    label = Lumret(FORMULA)
    qtbot.addWidget(label)
    assert label.TeX == FORMULA and label.text() == ""
    assert label.alignment() == QtCore.Qt.AlignmentFlag.AlignCenter
    assert label.sizePolicy().hasHeightForWidth()
    assert same_picture(label.pixmap(), Lumret.TeX2QPixmap(FORMULA))
    a = alpha(label.pixmap())
    assert a.min() == 0 and a.max() == 255  # ink on a transparent background
    assert warnings == []


def test_pixmap_is_cut_to_the_formula_at_the_figure_resolution(qapp, figures):
    text = plt.figure().text(0, 0, "$x~$", fontsize=20)
    extent = text.get_window_extent(text.figure.canvas.get_renderer())
    plt.close(text.figure)
    pixmap = Lumret.TeX2QPixmap("x")
    assert abs(pixmap.width() - extent.width) <= 1 and abs(pixmap.height() - extent.height) <= 1


def test_font_size(qapp, figures):
    default = Lumret.TeX2QPixmap(FORMULA)
    assert same_picture(default, Lumret.TeX2QPixmap(FORMULA, 20))
    larger = Lumret.TeX2QPixmap(FORMULA, fontsize=40)
    assert larger.width() > default.width() and larger.height() > default.height()


def test_set_tex_and_update_render_again(qtbot, warnings, figures):
    label = Lumret("a")
    qtbot.addWidget(label)
    first = label.pixmap()
    label.setTeX(FORMULA)
    assert label.TeX == FORMULA and same_picture(label.pixmap(), Lumret.TeX2QPixmap(FORMULA))
    label.TeX = "a"
    label.update()
    assert same_picture(label.pixmap(), first)
    assert warnings == []


@pytest.mark.parametrize("formula", BROKEN)
def test_formula_that_fails_shows_a_warning_and_keeps_the_picture(qtbot, warnings, figures, formula):
    label = Lumret(FORMULA)
    qtbot.addWidget(label)
    before = label.pixmap()
    with pytest.raises(ValueError) as direct:
        Lumret.TeX2QPixmap(formula)
    label.setTeX(formula)
    assert warnings == [(label, "Warning", repr(direct.value))]
    assert label.TeX == formula
    assert same_picture(label.pixmap(), before)


def test_failure_while_building_warns_and_shows_nothing(qtbot, warnings, figures):
    label = Lumret(BROKEN[0])
    qtbot.addWidget(label)
    assert len(warnings) == 1 and warnings[0][0] is label
    assert label.pixmap().isNull() and label.TeX == BROKEN[0]


def test_warning_title_is_translated(qtbot, warnings, translation):
    translation({"Lumret": {"Warning": "Warnung"}})
    label = Lumret(BROKEN[1])
    qtbot.addWidget(label)
    assert warnings[0][1] == "Warnung"


def test_formula_must_be_text(qtbot, warnings):
    with pytest.raises(TypeError, match="argument 'TeX' must be str, not int"):
        Lumret(5)
    label = Lumret("a")
    qtbot.addWidget(label)
    with pytest.raises(TypeError, match="argument 'TeX' must be str, not NoneType"):
        label.setTeX(None)
    assert label.TeX == "a" and not label.pixmap().isNull()


def test_constructor_hands_other_arguments_to_the_label(qtbot, warnings):
    parent = QtWidgets.QWidget()
    qtbot.addWidget(parent)
    label = Lumret("a", parent, QtCore.Qt.WindowType.Tool, toolTip="formula")
    assert label.parent() is parent and label.toolTip() == "formula"
    assert label.windowFlags() & QtCore.Qt.WindowType.Tool


def test_svg(qapp, figures, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "0")
    svg = Lumret.TeX2svg(FORMULA)
    assert type(svg) is bytes
    assert svg.startswith(b"<?xml") and b"<svg" in svg and svg.rstrip().endswith(b"</svg>")
    assert svg == Lumret.TeX2svg(FORMULA, 12, 300)
    assert svg != Lumret.TeX2svg(FORMULA, fontsize=24)


@pytest.mark.parametrize("render", [Lumret.TeX2QPixmap, Lumret.TeX2svg])
def test_renderers_let_errors_pass_and_leave_no_figure(qapp, figures, render):
    with pytest.raises(ValueError):
        render(BROKEN[0])


def test_python_subclass_renders_through_its_own_renderer(qtbot, warnings):
    class Bold(Lumret):
        @staticmethod
        def TeX2QPixmap(mathTeX, fontsize=20):
            return Lumret.TeX2QPixmap(r"\mathbf{" + mathTeX + "}", fontsize)

    label = Bold("x")
    qtbot.addWidget(label)
    assert same_picture(label.pixmap(), Lumret.TeX2QPixmap(r"\mathbf{x}"))


def test_picture(qtbot, warnings, assert_picture):
    label = Lumret(FORMULA)
    qtbot.addWidget(label)
    label.resize(label.pixmap().size() + QtCore.QSize(20, 10))
    assert_picture(label)
