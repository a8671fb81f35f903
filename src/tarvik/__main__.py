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

import atexit
import os
import sys
import warnings
from typing import Sequence

BACKEND = "module://tarvik.ui.frelm"
QUIT_GRACE = 2.0  # seconds a running prediction is given after Quit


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
    end_predictions()
    return 0


def end_predictions(grace: float = QUIT_GRACE) -> None:
    """After the event loop: drop the predictions still queued and give the running one `grace` seconds.

    A calibration that is still running is abandoned (it writes nothing): the interpreter's own
    shutdown would stop its thread inside native code and abort the process, so the process ends
    here, after the exit handlers and with its output flushed.
    """
    from tarvik.decorators import stop_work

    if stop_work(grace):
        return
    atexit._run_exitfuncs()
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (OSError, ValueError):
            pass
    os._exit(0)


if __name__ == "__main__":
    raise SystemExit(main())
