import gc
import logging
import os
import subprocess
import sys
import warnings

import matplotlib
import pytest
import shiboken6
from matplotlib import font_manager
from matplotlib.backends.backend_qtagg import FigureCanvasQTAgg
from qtpy import QtCore, QtWidgets

from tarvik.ui.widgets import Warbel
from tarvik.version import __version__

Yes, No = QtWidgets.QMessageBox.StandardButton.Yes, QtWidgets.QMessageBox.StandardButton.No
FAMILY = "MicroSoft YaHei"


@pytest.fixture
def warbel(qapp, registries):
    window = Warbel()
    window.show()
    yield window
    # not through close(), which would ask whether to close all figures and wait for an answer
    if shiboken6.isValid(window):
        window.hide()
        window.deleteLater()


@pytest.fixture
def show(frelm, warbel):
    """show(number): a figure shown as a tab of `warbel`, as the back-end adds it; its canvas."""
    def show(number):
        figure = frelm.figure(number)
        figure.add_subplot().plot([0, 1, 2], [number, 0, 1])
        warbel.sondry.addFigureTab(figure.canvas.manager.window, figure.canvas)
        return figure.canvas

    return show


def deleted(qtbot, *objects):
    """Wait until Qt has deleted the objects (deleteLater runs in the event loop)."""
    qtbot.waitUntil(lambda: not any(shiboken6.isValid(o) for o in objects), timeout=2000)
    return True


def tab_texts(window):
    return [window.sondry.tabText(i) for i in range(window.sondry.count())]


def test_new_window(warbel, translation):
    assert Warbel.closeEvent.__doc__ == "Close all figures when closing window."
    assert warbel.windowTitle() == f"Tarvik {__version__}"
    assert warbel.size() == QtCore.QSize(640, 480)
    assert QtCore.QSize(64, 64) in warbel.windowIcon().availableSizes()
    sondry = warbel.sondry
    assert warbel.centralWidget() is sondry and sondry.parent() is warbel
    assert sondry.count() == 0 and sondry.tabsClosable()
    assert sondry.tabPosition() == QtWidgets.QTabWidget.TabPosition.South

    translation({"Warbel": {"Tarvik": "Tarvik-Labor"}})
    other = Warbel()
    assert other.windowTitle() == f"Tarvik-Labor {__version__}"
    other.deleteLater()


def test_close_a_figure_tab(warbel, show, frelm, qtbot):
    first, second = show(1), show(2)
    page = first.manager.window
    warbel.sondry.tabCloseRequested.emit(0)
    assert not frelm.fignum_exists(1) and frelm.fignum_exists(2)
    assert list(warbel.sondry.canvases) == list(warbel.sondry.tabs) == ["Figure 2"] == tab_texts(warbel)
    assert deleted(qtbot, page, first)
    # the number comes back with a new figure: a new tab under the same label
    again = show(1)
    assert tab_texts(warbel) == ["Figure 2", "Figure 1"] and warbel.sondry.getCanvas("Figure 1") is again
    assert second.figure.number == 2


def test_close_a_table_tab_and_the_last_tab(warbel, show, frelm, qtbot):
    show(1)
    table = warbel.sondry.addTableTab({"LL": [35.5]}, "samples")
    warbel.closeTab(1)
    assert frelm.fignum_exists(1) and tab_texts(warbel) == ["Figure 1"] and "samples" not in warbel.sondry.tabs
    assert deleted(qtbot, table)
    warbel.closeTab(0)
    assert warbel.sondry.count() == 0 and not frelm.get_fignums()
    assert warbel.isVisible()


def test_close_tab_closes_the_figure_before_it_forgets_the_title(warbel, show, frelm):
    show(1)
    del warbel.sondry.tabs["Figure 1"]  # a tab the container does not know by its text
    with pytest.raises(KeyError):
        warbel.closeTab(0)
    assert not frelm.fignum_exists(1) and warbel.sondry.count() == 1


def test_close_tab_takes_an_integer_only(warbel, show, frelm):
    show(1)
    for index in (0.0, "0", True):
        with pytest.raises(TypeError, match="'index' must be int"):
            warbel.closeTab(index)
    assert frelm.fignum_exists(1) and warbel.sondry.count() == 1


def test_close_window_answered_no_changes_nothing(warbel, show, frelm, answer_box):
    show(1)
    seen = answer_box(No)
    warbel.close()
    assert seen == [{"text": "Close all windows?", "buttons": Yes | No, "default": No, "parent": None}]
    assert warbel.isVisible() and frelm.fignum_exists(1) and tab_texts(warbel) == ["Figure 1"]


def test_close_window_answered_yes_closes_every_figure(warbel, show, frelm, answer_box, qtbot, translation):
    translation({"Warbel": {"Close all windows?": "Alle Fenster schließen?"}})
    canvases = [show(1), show(2)]
    table = warbel.sondry.addTableTab({"LL": [35.5]}, "samples")
    seen = answer_box(Yes)
    warbel.close()
    assert seen[0]["text"] == "Alle Fenster schließen?"
    assert not frelm.get_fignums() and warbel.sondry.count() == 0
    assert warbel.sondry.canvases == {} and warbel.sondry.tabs == {}
    assert warbel.isVisible()
    assert deleted(qtbot, table, *canvases)
    show(1)
    assert tab_texts(warbel) == ["Figure 1"]


def test_draw_redraws_what_is_on_screen_and_the_rest_when_shown(warbel, show, qtbot):
    warbel.draw()  # nothing to draw
    canvases = {number: show(number) for number in (2, 1, 3)}
    warbel.sondry.setCurrentIndex(1)  # figure 1
    qtbot.wait(100)  # the draws of showing them
    drawn = []
    for number, canvas in canvases.items():
        canvas.mpl_connect("draw_event", lambda event, n=number: drawn.append(n))

    def settled():
        qtbot.wait(50)
        return sorted(drawn)

    warbel.draw()
    warbel.draw()  # before the first one has run: still one draw
    assert settled() == [1]
    warbel.sondry.setCurrentIndex(0)  # a hidden canvas is drawn when its tab is shown
    assert settled() == [1, 2]
    warbel.sondry.setCurrentIndex(1)  # not hidden since it was drawn
    assert settled() == [1, 2]

    # pyplot's show selects every tab in turn: the tabs hidden again are not drawn
    drawn.clear()
    for index in (0, 2, 1):
        warbel.sondry.setCurrentIndex(index)
    warbel.draw()
    assert settled() == [1]
    warbel.sondry.setCurrentIndex(2)
    assert settled() == [1, 3]
    warbel.sondry.setCurrentIndex(1)
    assert settled() == [1, 3]

    warbel.hide()
    drawn.clear()
    warbel.draw()
    assert settled() == []
    warbel.show()  # the current tab's canvas, once the window shows again
    assert settled() == [1]


def test_closed_figures_leave_nothing_behind(warbel, frelm, qtbot, answer_box, no_main_window, stand_in_main_window):
    """Figures shown through the back-end and closed free their canvases and windows."""
    tab = QtWidgets.QWidget()
    tab.warbel = warbel
    QtWidgets.QVBoxLayout(tab).addWidget(warbel)
    window = stand_in_main_window(tab)
    qtbot.addWidget(window)
    window.show()

    def live():
        qtbot.wait(10)
        gc.collect()
        return (sum(isinstance(o, FigureCanvasQTAgg) for o in gc.get_objects()),
                len(QtWidgets.QApplication.allWidgets()), len(QtWidgets.QApplication.topLevelWidgets()))

    before = live()
    for _ in range(2):
        for i in range(5):
            frelm.figure().add_subplot().plot([0, i])
            frelm.show(block=False)
            warbel.sondry.tabCloseRequested.emit(0)
        for i in range(5):
            frelm.figure().add_subplot().plot([i, 0])
            frelm.show(block=False)
        assert warbel.sondry.count() == 5
        answer_box(Yes)
        warbel.close()
    assert not frelm.get_fignums()
    assert live() == before


def test_chinese_figure_text_finds_a_font(frelm, caplog):
    """The figure family comes first; where it is missing, installed CJK families follow it."""
    families = matplotlib.rcParams["font.family"]
    assert families[0] == FAMILY
    try:
        font_manager.fontManager.findfont(font_manager.FontProperties(family=FAMILY), fallback_to_default=False)
        assert families == [FAMILY]
        return
    except ValueError:
        pass
    assert len(families) > 1
    figure = frelm.figure()
    figure.suptitle("黏土 砂土")
    caplog.set_level(logging.WARNING, logger="matplotlib.font_manager")
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a missing glyph is a warning
        figure.canvas.draw()
    assert FAMILY not in caplog.text


def test_font_installed_after_matplotlib_built_its_list():
    """A CJK font missing from matplotlib's (older) font list is added to it."""
    wqy = [f for f in font_manager.findSystemFonts() if "wqy" in f.lower()]
    if not wqy:
        pytest.skip("no WenQuanYi font installed")
    code = (
        "from matplotlib import font_manager as fm, rcParams\n"
        "fm.fontManager.ttflist = [f for f in fm.fontManager.ttflist if 'WenQuanYi' not in f.name]\n"
        "import tarvik.ui.widgets.warbel\n"
        "print(rcParams['font.family'][1], any('WenQuanYi' in f.name for f in fm.fontManager.ttflist))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={**os.environ, "QT_QPA_PLATFORM": "offscreen"}).stdout.split("\n")[0]
    assert out.startswith("WenQuanYi") and out.endswith("True")
