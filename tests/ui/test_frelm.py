import os
import subprocess
import sys
import types

import numpy as np
import pytest
from qtpy import QtWidgets

import tarvik.ui.frelm as frelm_module
from tarvik.ui.mainwindow import TarvikMainWindow


def run(code, **env):
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                            env={**os.environ, "QT_QPA_PLATFORM": "offscreen", **env})
    return result.stdout.split()


def test_importing_the_backend_changes_nothing_and_picks_pyside6():
    # QT_API names another binding: the package still runs matplotlib and qtpy on PySide6
    out = run("import sys, matplotlib; before = matplotlib.rcParams._get_backend_or_none();"
              "import tarvik.ui.frelm, qtpy; from matplotlib.backends import qt_compat;"
              "from tarvik.ui.widgets.sondry import Sondry;"
              "print(before == matplotlib.rcParams._get_backend_or_none(), 'tarvik.ui.mainwindow' in sys.modules,"
              "qt_compat.QT_API, qtpy.API_NAME, Sondry.tabs == Sondry.canvases == {})", QT_API="pyqt5")
    assert out == ["True", "False", "PySide6", "PySide6", "True"]


def test_module_names():
    names = [n for n in vars(frelm_module) if not n.startswith("__")]
    assert names == ["TYPE_CHECKING", "Optional", "FigureCanvasQTAgg", "FigureManagerQT", "QtWidgets",
                     "getTarvikMainWindow", "CustomFigureManagerQT", "CustomFigureCanvasQTAgg", "FigureCanvas"]
    assert frelm_module.__doc__ is None
    assert frelm_module.FigureCanvas is frelm_module.CustomFigureCanvasQTAgg
    assert frelm_module.FigureCanvas.manager_class is frelm_module.CustomFigureManagerQT
    assert frelm_module.CustomFigureCanvasQTAgg.__doc__ is None
    assert frelm_module.CustomFigureManagerQT.__doc__ == (
        "Custom figure manager for the qt backend that adds a window for displaying matplotlib figures.")
    assert frelm_module.getTarvikMainWindow.__doc__ == "Return the main window for the application."
    assert frelm_module.getTarvikMainWindow.__annotations__ == {"return": "Optional['TarvikMainWindow']"}


def test_main_window_lookup(qtbot, no_main_window):
    windows = [TarvikMainWindow() for _ in range(2)]
    for window in windows:
        qtbot.addWidget(window)
    found = [w for w in QtWidgets.QApplication.topLevelWidgets() if isinstance(w, TarvikMainWindow)]
    assert frelm_module.getTarvikMainWindow() is found[0]
    assert set(found) == set(windows)


def test_figures_become_tabs_of_the_figure_window(frelm, main_window, registries, assert_picture, tmp_path):
    warbel = main_window.brisel().warbel
    x = np.linspace(0.0, 4.0, 100)
    frelm.figure(1).add_subplot().plot(x, np.sin(x))
    frelm.title("黏土")
    frelm.figure(2).add_subplot().hist(np.cos(x), bins=10)
    frelm.show(block=False)
    sondry = warbel.sondry
    titles = [sondry.tabText(i) for i in range(sondry.count())]
    assert titles == ["Figure 1", "Figure 2"] and sondry.currentIndex() == 1
    managers = [frelm.figure(n).canvas.manager for n in (1, 2)]
    assert [sondry.widget(i) for i in range(2)] == [m.window for m in managers]
    assert not any(m.window.isWindow() for m in managers)  # no window of their own
    assert warbel.isVisible()
    main_window.grab().save(str(tmp_path / "figures.png"))
    assert_picture(main_window)

    frelm.show(block=False)
    frelm.figure(1).show()
    assert sondry.count() == 2 and sondry.currentIndex() == 0


def test_figure_tab_title_is_translated(frelm, main_window, registries, translation):
    translation({"Sondry": {"Figure": "图"}})
    frelm.figure(4)
    frelm.show(block=False)
    assert main_window.brisel().warbel.sondry.tabText(0) == "图 4"


@pytest.mark.parametrize("case", ["no main window", "no query tab", "query tab without figure window"])
def test_figures_open_in_their_own_window_otherwise(frelm, qtbot, registries, no_main_window, case):
    if case != "no main window":
        window = TarvikMainWindow() if case == "no query tab" else TarvikMainWindow(QtWidgets.QWidget())
        qtbot.addWidget(window)
        window.show()
    figure = frelm.figure()
    assert figure.canvas.manager.show() is None
    window = figure.canvas.manager.window
    assert window.isWindow() and window.isVisible()
    assert registries.tabs == {}


@pytest.mark.parametrize("module, message", [
    (None, "halted"),
    (types.ModuleType("tarvik.ui.mainwindow"), "cannot import name 'TarvikMainWindow'"),
])
def test_a_broken_main_window_module_stops_show(frelm, monkeypatch, module, message):
    figure = frelm.figure()
    monkeypatch.setitem(sys.modules, "tarvik.ui.mainwindow", module)
    with pytest.raises(ImportError, match=message):
        figure.canvas.manager.show()
    with pytest.raises(ImportError, match=message):
        frelm_module.getTarvikMainWindow()
    assert not figure.canvas.manager.window.isVisible()


def test_main_window_holds_its_query_tab(qtbot):
    tab = QtWidgets.QWidget()
    window = TarvikMainWindow(tab)
    qtbot.addWidget(window)
    assert window.brisel() is tab and window.centralWidget() is tab and window.isWindow()
    assert TarvikMainWindow().brisel() is None
