import os
import subprocess
import sys
import types

import numpy as np
import pytest
from qtpy import QtCore, QtWidgets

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


def test_main_window_lookup(qtbot, no_main_window, stand_in_main_window):
    windows = [stand_in_main_window() for _ in range(2)]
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
def test_figures_open_in_their_own_window_otherwise(frelm, qtbot, registries, no_main_window, stand_in_main_window,
                                                    case):
    if case != "no main window":
        window = stand_in_main_window(None if case == "no query tab" else QtWidgets.QWidget())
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


def tab_texts(sondry):
    return [sondry.tabText(i) for i in range(sondry.count())]


@pytest.mark.parametrize("close", [
    lambda plt, figure: plt.close(figure.number),
    lambda plt, figure: plt.close(figure),
    lambda plt, figure: figure.canvas.manager.destroy(),
    lambda plt, figure: plt.close("all"),
], ids=["number", "figure", "manager.destroy", "all"])
def test_a_figure_closed_by_matplotlib_takes_its_tab(frelm, main_window, registries, qtbot, close):
    import shiboken6

    sondry = main_window.brisel().warbel.sondry
    figures = [frelm.figure(n) for n in (1, 2)]
    frelm.show(block=False)
    page = figures[0].canvas.manager.window
    close(frelm, figures[0])
    left = [] if frelm.get_fignums() == [] else ["Figure 2"]
    assert frelm.get_fignums() == [2][:len(left)]
    assert tab_texts(sondry) == list(registries.tabs) == list(registries.canvases) == left
    qtbot.waitUntil(lambda: not shiboken6.isValid(page), timeout=2000)

    # the number again: a new tab showing the new figure
    again = frelm.figure(1)
    frelm.show(block=False)
    assert tab_texts(sondry) == left + ["Figure 1"]
    assert sondry.currentWidget() is again.canvas.manager.window and again.canvas.isVisible()
    assert registries.canvases["Figure 1"] is again.canvas


def test_closing_tabs_closes_figures_once(frelm, main_window, registries, answer_box):
    warbel = main_window.brisel().warbel
    for n in (1, 2, 3):
        frelm.figure(n)
    frelm.show(block=False)
    warbel.sondry.addTableTab({"LL": [35.5]}, "samples")
    warbel.closeTab(1)
    assert frelm.get_fignums() == [1, 3] and tab_texts(warbel.sondry) == ["Figure 1", "Figure 3", "samples"]
    answer_box(QtWidgets.QMessageBox.StandardButton.Yes)
    warbel.close()
    assert frelm.get_fignums() == [] and warbel.sondry.count() == 0
    assert registries.tabs == registries.canvases == {}


def test_a_stale_tab_shows_the_new_figure(frelm, main_window, registries):
    """A tab whose figure matplotlib forgot (closed while no main window was there to hear of it)."""
    sondry = main_window.brisel().warbel.sondry
    frelm.figure(1)
    frelm.show(block=False)
    old = sondry.widget(0)
    from matplotlib._pylab_helpers import Gcf
    Gcf.figs.pop(1)  # forgotten without a word
    figure = frelm.figure(1)
    frelm.show(block=False)
    assert tab_texts(sondry) == ["Figure 1"] and sondry.widget(0) is figure.canvas.manager.window is not old
    assert registries.canvases["Figure 1"] is figure.canvas and figure.canvas.isVisible()


def test_show_inside_the_event_loop_does_not_start_it_again(frelm, main_window, registries, qtbot, capfd):
    from qtpy import QtCore

    frelm.figure(1)
    done, loop = [], QtCore.QEventLoop()

    def typed():  # a blocking show, as typed in the console, which runs within the event loop
        done.append(frelm.show())
        loop.quit()

    QtCore.QTimer.singleShot(0, typed)
    QtCore.QTimer.singleShot(5000, loop.quit)
    loop.exec()
    assert done == [None]
    assert "event loop is already running" not in capfd.readouterr().err
    assert tab_texts(main_window.brisel().warbel.sondry) == ["Figure 1"]


def test_show_selects_only_the_active_figure(frelm, main_window, registries):
    """pyplot's show shows every figure: the figures already in their tabs are not selected in turn."""
    sondry = main_window.brisel().warbel.sondry
    for n in (1, 2, 3):
        frelm.figure(n)
    frelm.show(block=False)
    assert tab_texts(sondry) == ["Figure 1", "Figure 2", "Figure 3"] and sondry.currentIndex() == 2
    selected = []
    sondry.currentChanged.connect(selected.append)
    frelm.figure(2)  # active now
    frelm.figure(4)  # a new figure, active
    frelm.show(block=False)
    assert tab_texts(sondry) == ["Figure 1", "Figure 2", "Figure 3", "Figure 4"] and selected == [3]
    frelm.figure(2)
    frelm.show(block=False)
    assert selected == [3, 1] and sondry.currentIndex() == 1
    # shown by itself, a figure still selects its own tab
    frelm.figure(1).canvas.manager.show()
    assert sondry.currentIndex() == 0


def test_idle_draws_take_their_own_turns(frelm, main_window, registries, qtbot):
    """An idle draw waits for the event loop's timers, one canvas per round of them, and a paint
    meanwhile shows what the canvas has instead of drawing in the same stall."""
    figures = [frelm.figure(n) for n in (1, 2)]
    for figure in figures:
        figure.add_subplot().plot([0, 1])
    frelm.show(block=False)
    qtbot.waitUntil(lambda: not any(f.canvas._draw_pending for f in figures))
    events = []
    for n, figure in enumerate(figures, 1):
        figure.canvas.mpl_connect("draw_event", lambda event, n=n: events.append(n))
    beat = QtCore.QTimer()
    beat.timeout.connect(lambda: events.append("beat"))
    beat.start(0)

    def command():
        for figure in figures:
            figure.canvas.draw_idle()
        figures[1].canvas.repaint()  # the current tab paints at once: it does not draw for it
        QtCore.QTimer.singleShot(0, lambda: events.append("posted"))
        events.append("asked")

    timer = QtCore.QTimer(singleShot=True)  # a timer, as the console's hand-overs run
    timer.timeout.connect(command)
    timer.start(0)
    qtbot.waitUntil(lambda: {1, 2} <= set(events))
    beat.stop()
    assert events.index("asked") < events.index("posted") < events.index(1) < events.index(2)
    assert "beat" in events[events.index(1):events.index(2)]

    # after a resize the old picture would not fit: the paint draws first
    canvas = figures[1].canvas
    drawn = []
    canvas.mpl_connect("draw_event", lambda event: drawn.append(canvas.get_width_height()))
    main_window.resize(main_window.width() + 40, main_window.height() + 30)
    qtbot.waitUntil(lambda: canvas._draw_pending or bool(drawn))
    canvas.repaint()
    assert drawn and drawn[-1] == canvas.get_width_height()
