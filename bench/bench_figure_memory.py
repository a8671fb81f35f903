"""Figures shown in the figure window and closed leave nothing behind.

    python bench/bench_figure_memory.py [figures]     (default: 200)

With the Qt event loop running, shows figures through the plotting back-end into a figure
window inside a main window and closes them in groups of ten: five through their tabs, five
through the window's close with the answer Yes. Then it compares, after `gc.collect()`, the live canvases,
figures, widgets and top-level widgets with the counts before, and the resident memory.
Exits non-zero when a count grew or memory grew by more than 10 MiB, or when the figures did
not become tabs of the figure window (then nothing would be measured).
"""

import gc
import os
import sys

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

import matplotlib  # noqa: E402

matplotlib.use("module://tarvik.ui.frelm")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.backends.backend_qtagg import FigureCanvasQTAgg  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from qtpy import QtCore, QtWidgets  # noqa: E402

# After the warm-up the resident memory still grows by a fixed 5-7 MiB (the same after 200 and
# 400 figures: allocator and font caches). One leaked canvas picture alone is 1.2 MiB (640 x 480
# x 4 bytes), so a leak of any shown figure's canvas passes this limit within a few figures.
RSS_LIMIT_MIB = 10.0


def rss_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def counts():
    gc.collect()
    objects = gc.get_objects()
    return {
        "canvases": sum(isinstance(o, FigureCanvasQTAgg) for o in objects),
        "figures": sum(isinstance(o, Figure) for o in objects),
        "pyplot figures": len(plt.get_fignums()),
        "widgets": len(QtWidgets.QApplication.allWidgets()),
        "top-level widgets": len(QtWidgets.QApplication.topLevelWidgets()),
    }


def main(n):
    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication(sys.argv[:1])
    from tarvik.ui.mainwindow import TarvikMainWindow
    from tarvik.ui.widgets import Warbel

    from qtconsole.mainwindow import MainWindow

    # The main window without its model and consoles: qtconsole's window of the class the
    # plotting back-end looks for, holding a query tab that is only its figure window.
    tab = QtWidgets.QWidget()
    tab.warbel = Warbel()
    QtWidgets.QVBoxLayout(tab).addWidget(tab.warbel)
    window = TarvikMainWindow.__new__(TarvikMainWindow)
    MainWindow.__init__(window, app)
    window._brisel = tab
    consoles = window.takeCentralWidget()
    consoles.setParent(window)
    consoles.hide()
    window.setCentralWidget(tab)
    window.show()
    warbel = tab.warbel
    from tarvik.ui.frelm import getTarvikMainWindow

    if getTarvikMainWindow() is not window or window.brisel() is not tab:
        print("the plotting back-end does not find the main window: nothing would be measured")
        return 1
    x = np.linspace(0.0, 1.0, 50)

    shown = []

    def show_figure(i):
        figure = plt.figure()
        figure.add_subplot().plot(x, x**2 + i)
        plt.show(block=False)
        warbel.draw()
        shown.append(warbel.sondry.currentWidget() is figure.canvas.manager.window)

    def answer_yes():
        box = next(w for w in QtWidgets.QApplication.topLevelWidgets()
                   if isinstance(w, QtWidgets.QMessageBox) and w.isVisible())
        box.button(QtWidgets.QMessageBox.StandardButton.Yes).click()

    def group(size):
        for i in range(size // 2):
            show_figure(i)
            warbel.sondry.tabCloseRequested.emit(warbel.sondry.count() - 1)
            yield
        for i in range(size - size // 2):
            show_figure(i)
            yield
        QtCore.QTimer.singleShot(0, answer_yes)
        warbel.close()
        yield

    def round_of(size):
        for start in range(0, size, 10):
            yield from group(min(10, size - start))

    result = {}

    def run():
        yield from round_of(50)  # warm-up: the first figures fill font, text and style caches
        yield
        result["before"] = (counts(), rss_mib())
        yield from round_of(n)
        yield
        yield
        result["after"] = (counts(), rss_mib())

    steps = run()

    def step():
        try:
            next(steps)
        except StopIteration:
            app.quit()
            return
        QtCore.QTimer.singleShot(0, step)

    QtCore.QTimer.singleShot(0, step)
    app.exec()

    if not all(shown) or len(shown) != n + 50:
        print(f"only {sum(shown)} of {n + 50} figures became tabs of the figure window: nothing measured")
        return 1
    (before, rss0), (after, rss1) = result["before"], result["after"]
    print(f"{n} figures shown and closed, in groups of ten: half through their tabs, half through the window's Yes")
    grew = False
    for key in before:
        flag = "" if after[key] <= before[key] else "  <- grew"
        grew |= bool(flag)
        print(f"  {key:18s} {before[key]:6d} -> {after[key]:6d}{flag}")
    print(f"  resident memory    {rss0:6.1f} -> {rss1:6.1f} MiB ({rss1 - rss0:+.1f} MiB, limit +{RSS_LIMIT_MIB})")
    return 1 if grew or rss1 - rss0 > RSS_LIMIT_MIB else 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]) if len(sys.argv) > 1 else 200))
