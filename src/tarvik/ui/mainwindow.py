"""The application's main window.

The contract the rest of the package relies on, and all that this class promises so far:

* ``TarvikMainWindow`` is a top-level ``QMainWindow``; the plotting back-end
  (``tarvik.ui.frelm``) finds it among the application's top-level widgets by class
  (subclasses count).
* ``brisel()`` returns the query tab, an object whose attribute ``warbel`` is the figure
  window (a ``tarvik.ui.widgets.Warbel``), or ``None`` while the window has none; figures
  then open in matplotlib's own window.

The query tab is handed to the constructor and becomes the central widget. The application
builds on this class (tabs, console, menus); whatever it adds must keep the two points above.
"""

from __future__ import annotations

from typing import Optional

from qtpy import QtWidgets


class TarvikMainWindow(QtWidgets.QMainWindow):
    """Main window of the application, holding the query tab."""

    def __init__(self, brisel: Optional[QtWidgets.QWidget] = None) -> None:
        super().__init__()
        self._brisel = brisel
        if brisel is not None:
            self.setCentralWidget(brisel)

    def brisel(self) -> Optional[QtWidgets.QWidget]:
        """Return the query tab, or None when the window has none."""
        return self._brisel
