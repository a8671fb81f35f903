"""Launcher: ``python -m tarvik`` and the console script ``tarvik``.

What the application itself leaves to its launcher, all of it process-wide:

* matplotlib draws through ``tarvik.ui.frelm``, so the figures a script shows open as tabs of the
  query tab's figure window, on the same Qt binding as the rest of the program;
* an exception that leaves a Qt slot is reported in a message box and the program carries on;
* scipy's "Unknown solver options" warning, which every calibration triggers by design (one set of
  options serves several methods), stays out of the user's console;
* qtconsole's application builds the Tarvik main window.
"""

from __future__ import annotations

import os
import sys
import traceback
import warnings
from typing import Sequence

BACKEND = "module://tarvik.ui.frelm"


def configure_plotting() -> None:
    os.environ.setdefault("QT_API", "pyside6")  # matplotlib's Qt binding, the one qtpy uses
    import matplotlib

    matplotlib.use(BACKEND)


def silence_solver_options() -> None:
    warnings.filterwarnings("ignore", message=r"Unknown solver options", category=Warning)


def _make_reporter():
    from qtpy import QtCore, QtWidgets

    class ErrorReporter(QtCore.QObject):
        """Shows uncaught exceptions in a message box, one at a time, on the GUI thread."""

        raised = QtCore.Signal(str, str)

        def __init__(self) -> None:
            super().__init__()
            self.pending: list[tuple[str, str]] = []
            self.showing = False
            self.raised.connect(self.report)  # queued to the GUI thread when raised elsewhere

        def report(self, summary: str, details: str) -> None:
            if (summary, details) not in self.pending:
                self.pending.append((summary, details))
            if self.showing:  # a box is open: this one follows when it closes
                return
            self.showing = True
            try:
                while self.pending:
                    summary, details = self.pending.pop(0)
                    box = QtWidgets.QMessageBox(QtWidgets.QApplication.activeWindow())
                    box.setIcon(QtWidgets.QMessageBox.Icon.Critical)
                    box.setWindowTitle(self.tr("Error"))
                    box.setText(summary)
                    box.setInformativeText(self.tr("The operation was stopped. Tarvik keeps running."))
                    box.setDetailedText(details)
                    box.exec()
            finally:
                self.showing = False

    return ErrorReporter()


class ExceptionHook:
    """``sys.excepthook`` that prints the traceback and reports it in a message box."""

    def __init__(self) -> None:
        self.previous = sys.excepthook
        # Made here, on the GUI thread: reports raised on other threads are queued to it.
        self.reporter = _make_reporter()

    def __call__(self, exc_type, exc, tb) -> None:
        if issubclass(exc_type, (KeyboardInterrupt, SystemExit)):
            self.previous(exc_type, exc, tb)
            return
        details = "".join(traceback.format_exception(exc_type, exc, tb))
        sys.stderr.write(details)
        from qtpy import QtWidgets

        if QtWidgets.QApplication.instance() is None:
            return  # no interface yet: the terminal has it
        summary = "".join(traceback.format_exception_only(exc_type, exc)).strip()
        self.reporter.raised.emit(summary, details)


def main(argv: Sequence[str] | None = None) -> int:
    configure_plotting()
    silence_solver_options()
    try:
        from tarvik.ui.application import TarvikApplication
    except ModuleNotFoundError as exc:
        if exc.name != "tarvik.ui.application":
            raise  # something the application needs is missing: say what
        print(f"tarvik: the graphical application is not built in this installation ({exc})", file=sys.stderr)
        return 1
    from tarvik.ui.mainwindow import install_in_qtconsole

    install_in_qtconsole()
    hook = ExceptionHook()
    sys.excepthook = hook
    try:
        TarvikApplication.launch_instance(list(argv) if argv is not None else None)
    finally:
        sys.excepthook = hook.previous
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
