"""Launcher: ``python -m tarvik`` and the console script ``tarvik``.

What the application itself leaves to its launcher, all of it process-wide:

* ``--help`` and ``--version`` are answered here, without a display and without the application;
* without a display, or with a soil database that cannot be read, the program says so in one
  message and ends (exit status 1) before the application is built;
* the modules that do not need Qt are imported before it: once PySide6 is loaded, its import
  hook takes part in every later import, which made the start a second slower;
* matplotlib draws through ``tarvik.ui.frelm``, so the figures a script shows open as tabs of the
  query tab's figure window, on the same Qt binding as the rest of the program;
* an exception that leaves a Qt slot is reported in a message box and the program carries on;
* scipy's "Unknown solver options" warning, which every calibration triggers by design (one set of
  options serves several methods), stays out of the user's console;
* qtconsole's application builds the Tarvik main window;
* after Quit, predictions still queued are dropped and a running one is abandoned.
"""

from __future__ import annotations

import atexit
import importlib
import os
import sys
import warnings
from typing import Sequence

BACKEND = "module://tarvik.ui.frelm"
QUIT_GRACE = 2.0  # seconds a running prediction is given after Quit
DESCRIPTION = "estimates the engineering properties of a partly measured soil from a database of soil samples."

# The options of qtconsole's application that mean something here: the console's kernel runs in
# this process, so the options that connect to another kernel do not apply, and neither does
# --plain, which would replace the console that the query tab drives.
CONSOLE_OPTIONS = (
    ("--no-confirm-exit", "quit without asking whether to stop the console's kernel"),
    ("--confirm-exit", "ask before quitting (the default)"),
    ("--no-banner", "start the console without IPython's banner"),
    ("--banner", "start the console with IPython's banner (the default)"),
    ("--style=<name>", "the console's syntax highlighting style (a Pygments style)"),
    ("--stylesheet=<file>", "a Qt style sheet for the console"),
    ("--editor=<command>", "the editor the console's %edit opens"),
    ("--paging=<mode>", "where long output is paged: inside, hsplit, vsplit, custom or none"),
    ("--gui-completion=<kind>", "how completions are shown: plain, droplist or ncurses"),
    ("--config=<file>", "a Jupyter configuration file for the console application"),
    ("--log-level=<level>", "how much the console application logs (--debug: everything)"),
)


def environment_variables() -> list[tuple[str, str]]:
    """The configuration's environment variables and what each sets, as its module documents them."""
    import tarvik.config

    found = []
    for line in (tarvik.config.__doc__ or "").splitlines():
        if line.startswith("``TARVIK_"):
            name, _, text = line[2:].partition("``")
            found.append((name, text.strip()))
    return found


def help_text() -> str:
    from tarvik.version import __version__

    def table(rows: Sequence[tuple[str, str]]) -> list[str]:
        width = max(len(name) for name, _ in rows)
        return [f"  {name:<{width}}  {text}" for name, text in rows]

    return "\n".join([
        f"Tarvik {__version__}: {DESCRIPTION}",
        "",
        "Usage: tarvik [options]",
        "",
        "Environment variables:",
        *table(environment_variables()),
        "",
        "Console options (of the Jupyter Qt console underneath):",
        *table([*CONSOLE_OPTIONS, ("--help, -h", "this text"), ("--version, -V", "the version")]),
    ])


def answer_at_once(argv: Sequence[str]) -> str | None:
    """The answer to ``--help`` or ``--version``, as qtconsole's application would find them; else None."""
    argv = list(argv)
    if argv[:1] == ["help"]:
        argv = ["--help"]
    interpreted = argv[: argv.index("--")] if "--" in argv else argv  # what follows "--" is not ours
    if any(option in interpreted for option in ("-h", "--help", "--help-all")):
        return help_text()
    if any(option in interpreted for option in ("-V", "--version")):
        from tarvik.version import __version__

        return f"Tarvik {__version__}"
    return None


def display_problem() -> str | None:
    """Why Qt would find no display to show the program on (it would abort), or None.

    Only X is checked, by connecting to it as Qt's xcb platform would; any other platform that
    is asked for, or a Wayland session, is left to Qt.
    """
    if not sys.platform.startswith("linux"):
        return None
    platform = os.environ.get("QT_QPA_PLATFORM", "").split(":")[0].split(";")[0].strip()
    if platform not in ("", "xcb") or (not platform and os.environ.get("WAYLAND_DISPLAY")):
        return None
    hint = "(for scripts without a screen, QT_QPA_PLATFORM=offscreen runs it without showing anything)"
    display = os.environ.get("DISPLAY", "")
    if not display:
        return f"no display: the program needs a graphical display, and DISPLAY is not set {hint}"
    import ctypes

    try:
        xcb = ctypes.CDLL("libxcb.so.1")
    except OSError:
        return None  # Qt's xcb platform cannot load either, and says why
    xcb.xcb_connect.restype = ctypes.c_void_p
    xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    xcb.xcb_connection_has_error.argtypes = [ctypes.c_void_p]
    xcb.xcb_disconnect.argtypes = [ctypes.c_void_p]
    connection = xcb.xcb_connect(display.encode(), None)
    failed = xcb.xcb_connection_has_error(connection)
    xcb.xcb_disconnect(connection)
    if failed:
        return f"no display: the program needs a graphical display, and display {display} cannot be opened {hint}"
    return None


# What the program loads anyway and can load without Qt: the models with the scientific stack,
# pyplot (the figure window's module loads it; the back-end is chosen first, so pyplot loads no
# Qt), and the in-process kernel with IPython and its debugger.
BEFORE_QT = (
    "tarvik.models", "tarvik.models.ormic", "tarvik.models.optimize", "tarvik.figure", "sympy",
    "matplotlib.pyplot", "IPython", "ipykernel.inprocess.ipkernel", "ipykernel.inprocess.manager",
    "ipykernel.inprocess.blocking", "ipykernel.debugger", "jupyter_client.consoleapp", "pygments.lexers",
)


def import_before_qt() -> None:
    for name in BEFORE_QT:
        importlib.import_module(name)


def read_database() -> None:
    """Read the configured database now: a broken one stops the start before the application is built."""
    from tarvik.config import config
    from tarvik.io import load_database

    load_database(config.database)


def refuse_to_start(error: BaseException) -> int:
    """Tell the person why the program cannot start: on standard error and, with a display, in a message box."""
    print(f"tarvik: {error}", file=sys.stderr)
    from qtpy import QtWidgets

    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication(["tarvik"])
    if QtWidgets.QApplication.platformName() not in ("offscreen", "minimal"):  # nobody would see it there
        QtWidgets.QMessageBox.critical(None, "Tarvik", str(error))
    del app
    return 1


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
    answer = answer_at_once(sys.argv[1:] if argv is None else argv)
    if answer is not None:
        print(answer)
        return 0
    problem = display_problem()
    if problem is not None:
        print(f"tarvik: {problem}", file=sys.stderr)
        return 1
    # The kernel loads the debugger, whose start-up notice about frozen modules is not for users.
    os.environ.setdefault("PYDEVD_DISABLE_FILE_VALIDATION", "1")
    configure_plotting()
    silence_solver_options()
    from tarvik.io import DatabaseError  # with numpy and pandas, which the database read needs

    try:
        read_database()  # first: a broken database is told in a second, not after the whole start
    except DatabaseError as error:
        return refuse_to_start(error)
    import_before_qt()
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
    except DatabaseError as error:  # a part of the database read only while the window is built
        return refuse_to_start(error)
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
