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
import warnings
from typing import Sequence

BACKEND = "module://tarvik.ui.frelm"


def configure_plotting() -> None:
    os.environ.setdefault("QT_API", "pyside6")  # matplotlib's Qt binding, the one qtpy uses
    import matplotlib

    matplotlib.use(BACKEND)


def silence_solver_options() -> None:
    warnings.filterwarnings("ignore", message=r"Unknown solver options", category=Warning)


def report_uncaught(exc_type, exc, tb) -> None:
    """``sys.excepthook``: an exception that left a Qt slot is reported and the program carries on."""
    if issubclass(exc_type, (KeyboardInterrupt, SystemExit)):
        sys.__excepthook__(exc_type, exc, tb)
        return
    from tarvik.decorators import report_exception

    report_exception(exc if exc.__traceback__ is not None else exc.with_traceback(tb))


def main(argv: Sequence[str] | None = None) -> int:
    # The kernel loads the debugger, whose start-up notice about frozen modules is not for users.
    os.environ.setdefault("PYDEVD_DISABLE_FILE_VALIDATION", "1")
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
    previous, sys.excepthook = sys.excepthook, report_uncaught
    try:
        TarvikApplication.launch_instance(list(argv) if argv is not None else None)
    finally:
        sys.excepthook = previous
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
