"""Show two matplotlib figures through the plotting back-end in a figure window inside a main
window, offscreen, and save a picture of it.

    python tools/figures_demo.py [picture]     (default: ./figures_demo.png)

Exits non-zero unless the window shows exactly two figure tabs, showing the figures again adds
no tab, and the picture is not of one colour.
"""

import os
import sys
from pathlib import Path

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

import numpy as np  # noqa: E402
from qtpy import QtGui, QtWidgets  # noqa: E402


class QueryTab(QtWidgets.QWidget):
    """Stands in for the query tab: a widget holding the figure window as `warbel`."""

    def __init__(self):
        super().__init__()
        from tarvik.ui.widgets import Warbel

        self.warbel = Warbel()
        QtWidgets.QVBoxLayout(self).addWidget(self.warbel)


def colours(image):
    image = image.convertToFormat(QtGui.QImage.Format.Format_ARGB32)
    return len(np.unique(np.frombuffer(bytes(image.constBits()), dtype=np.uint32)))


def main(picture):
    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication(sys.argv[:1])
    import matplotlib

    matplotlib.use("module://tarvik.ui.frelm")
    import matplotlib.pyplot as plt

    from qtconsole.mainwindow import MainWindow

    from tarvik.ui.mainwindow import TarvikMainWindow

    # The main window without its model and consoles: qtconsole's window of the class the
    # plotting back-end looks for, holding the stand-in query tab.
    window = TarvikMainWindow.__new__(TarvikMainWindow)
    MainWindow.__init__(window, app)
    window._brisel = QueryTab()
    consoles = window.takeCentralWidget()
    consoles.setParent(window)
    consoles.hide()
    window.setCentralWidget(window.brisel())
    window.resize(800, 600)
    window.show()

    x = np.linspace(0.0, 4.0, 200)
    plt.figure(1).add_subplot().plot(x, np.exp(-x) * np.sin(4 * x), label="阻尼 damped")
    plt.legend()
    plt.title("黏土 clay")
    plt.figure(2).add_subplot().hist(np.random.default_rng(1).normal(size=500), bins=30)
    plt.title("砂土 sand")
    plt.show(block=False)
    app.processEvents()
    sondry = window.brisel().warbel.sondry
    titles = [sondry.tabText(i) for i in range(sondry.count())]
    plt.show(block=False)
    again = [sondry.tabText(i) for i in range(sondry.count())]
    print(f"tabs: {titles}, after showing again: {again}, current: {sondry.tabText(sondry.currentIndex())!r}")
    image = window.grab().toImage()
    image.save(str(picture))
    n = colours(image)
    print(f"picture: {picture} ({image.width()} x {image.height()}, {n} colours)")
    ok = titles == again == ["Figure 1", "Figure 2"] and n > 1
    plt.close("all")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1] if len(sys.argv) > 1 else "figures_demo.png")))
