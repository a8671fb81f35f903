"""The main window of the console application: the query tab, the soil-model tab and the consoles.

qtconsole's application builds its main window from the name ``MainWindow`` of
``qtconsole.qtconsoleapp``; :func:`install_in_qtconsole` points that name at
:class:`TarvikMainWindow`. The launcher calls it before the application starts.

The plotting back-end (``tarvik.ui.frelm``) finds the window among the application's top-level
widgets by class and puts each figure into ``brisel().warbel``, the query tab's figure window.
"""

from __future__ import annotations

from qtconsole.mainwindow import MainWindow
from qtpy import QtCore, QtWidgets

from tarvik.models import Model
from tarvik.ui.tabs.brisel import Brisel
from tarvik.ui.tabs.fendal import Fendal


class TarvikMainWindow(MainWindow):
    """Main window: the two tabs above, qtconsole's console tabs below."""

    #: The window was closed: the person answered the question with Quit (or was not asked).
    closed = QtCore.Signal()

    def __init__(self, app, confirm_exit=True, new_frontend_factory=None, slave_frontend_factory=None,
                 connection_frontend_factory=None, parent=None, *, model: Model | None = None):
        super().__init__(app, confirm_exit=confirm_exit, new_frontend_factory=new_frontend_factory,
                         slave_frontend_factory=slave_frontend_factory,
                         connection_frontend_factory=connection_frontend_factory, parent=parent)
        self.model = model if model is not None else Model()
        self._brisel = Brisel(self.model)
        self._fendal = Fendal(self.model)

        self.pages = QtWidgets.QTabWidget()
        self.pages.addTab(self._brisel, self.tr("Property prediction"))
        # The soil-model tab is taller than the window's 600 pixels: it scrolls.
        scroll = QtWidgets.QScrollArea()
        scroll.setWidget(self._fendal)
        scroll.setWidgetResizable(True)
        scroll.setFrameShape(QtWidgets.QFrame.Shape.NoFrame)
        self.pages.addTab(scroll, self.tr("HSS model parameters"))

        # The base made its console tabs the central widget; taken back, not deleted, they go below.
        consoles = self.takeCentralWidget()
        self.splitter = QtWidgets.QSplitter(QtCore.Qt.Orientation.Vertical)
        self.splitter.addWidget(self.pages)
        self.splitter.addWidget(consoles)
        self.splitter.setStretchFactor(0, 3)
        self.splitter.setStretchFactor(1, 1)
        self.splitter.setChildrenCollapsible(False)
        self.setCentralWidget(self.splitter)

    def closeEvent(self, event) -> None:
        super().closeEvent(event)  # asks, and closes the consoles and their kernels on Quit
        if event.isAccepted():
            self.closed.emit()

    def brisel(self) -> Brisel:
        """The query tab."""
        return self._brisel

    def fendal(self) -> Fendal:
        """The soil-model tab."""
        return self._fendal


def install_in_qtconsole() -> None:
    """Make qtconsole's console application build a :class:`TarvikMainWindow`."""
    from qtconsole import qtconsoleapp

    qtconsoleapp.MainWindow = TarvikMainWindow
