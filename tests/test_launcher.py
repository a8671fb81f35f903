import inspect
import json
import os
import re
import shutil
import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest
from qtpy import QtWidgets
from scipy.optimize import OptimizeWarning, minimize

import tarvik.__main__ as launcher
import tarvik.config as config_module
from tarvik.decorators import UserError
from tarvik.config import DEFAULT_DATABASE
from tarvik.io import Database, DatabaseError
from tarvik.version import __version__
from qtconsole.qtconsoleapp import JupyterQtConsoleApp


def run(code, *args, **env):
    env = {**os.environ, "QT_QPA_PLATFORM": "offscreen", **env}
    env = {name: value for name, value in env.items() if value is not None}  # None: not set
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, env=env, timeout=120)


def test_solver_option_warning_stays_out_and_others_stay_in():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        launcher.silence_solver_options()
        minimize(lambda x: float(np.sum(x ** 2)), [1.0], method="Nelder-Mead", options={"maxfun": 50})
        warnings.warn("the tolerance was not reached", OptimizeWarning)
    assert [str(w.message) for w in caught] == ["the tolerance was not reached"]


def test_matplotlib_draws_through_the_figure_window_backend():
    result = run("import tarvik.__main__ as m; m.configure_plotting(); import matplotlib.pyplot as plt;"
                 "from matplotlib.backends import qt_compat; print(plt.get_backend(), qt_compat.QT_API)")
    assert result.stdout.split() == ["module://tarvik.ui.frelm", "PySide6"], result.stderr


def test_an_exception_leaving_a_slot_is_reported_and_the_program_goes_on(qtbot, boxes, monkeypatch, capsys):
    monkeypatch.setattr(sys, "excepthook", launcher.report_uncaught)
    button = QtWidgets.QPushButton()
    qtbot.addWidget(button)
    clicks = []

    def slot():
        clicks.append(1)
        raise ValueError(f"bad value {len(clicks)}")

    button.clicked.connect(slot)
    button.click()
    qtbot.waitUntil(lambda: len(boxes()) == 1)
    assert "ValueError: bad value 1" in boxes()[0].text()
    boxes()[0].close()
    button.click()  # still connected, still running
    qtbot.waitUntil(lambda: len(boxes()) == 1 and "bad value 2" in boxes()[0].text())
    assert "Traceback" in capsys.readouterr().err


def test_a_user_error_leaving_a_slot_is_shown_and_not_printed(qtbot, boxes, monkeypatch, capsys):
    monkeypatch.setattr(sys, "excepthook", launcher.report_uncaught)
    button = QtWidgets.QPushButton()
    qtbot.addWidget(button)

    def slot():
        raise UserError("LL = 5 %: the database covers LL from about 23 %")

    button.clicked.connect(slot)
    button.click()
    qtbot.waitUntil(lambda: len(boxes()) == 1)
    assert boxes()[0].text() == "LL = 5 %: the database covers LL from about 23 %"
    boxes()[0].close()
    assert capsys.readouterr().err == ""


@pytest.mark.parametrize("missing, expected", [
    ("qtconsole.inprocess", "ModuleNotFoundError: import of qtconsole.inprocess halted"),
    ("tarvik.ui.application", "the graphical application is not built"),
])
def test_import_errors_say_what_is_missing(missing, expected):
    result = run(f"import sys; sys.modules[{missing!r}] = None; import tarvik.__main__ as m; sys.exit(m.main([]))")
    assert result.returncode == 1
    assert expected in result.stderr
    assert ("not built" in result.stderr) == (missing == "tarvik.ui.application")


# ---------------------------------------------------------------- quitting

# The launcher in a fresh interpreter (offscreen): once the main window is up, the query tab's
# multivariate Predict is pressed (after a long native computation on the prediction thread, for
# the "slow" case; beside another window that refuses to close, for the "stubborn" one), the
# window is closed at once and the question answered with Quit (first with Cancel, for "cancel"). What it saw is printed at exit,
# whichever way the process ends.
QUIT_RUN = r"""
import atexit, json, sys, time
import numpy as np
from qtpy import QtCore, QtWidgets
import tarvik.__main__ as launcher
import tarvik.config as config_module
from tarvik.decorators import UserError
from tarvik.config import DEFAULT_DATABASE
from tarvik.io import Database, DatabaseError
from tarvik.version import __version__
from qtconsole.qtconsoleapp import JupyterQtConsoleApp
from tarvik.decorators import execute_in_thread

seen = {"shown": 0}
atexit.register(lambda: print("SEEN", json.dumps(seen), flush=True))
ended = launcher.end_predictions
launcher.end_predictions = lambda *a: seen.update(returned=time.monotonic() - seen["quit"]) or ended(*a)


class Shows(QtCore.QObject):
    def eventFilter(self, watched, event):
        if event.type() == QtCore.QEvent.Type.Show and "quit" in seen:
            seen["shown"] += 1
        return False


@execute_in_thread
def slow():
    from tarvik.corr import corr_bootstrap

    return lambda: corr_bootstrap(np.random.default_rng(0).random((2000, 8)), 10 ** 8, threads=1)


answers = ["Cancel", "Quit"] if sys.argv[1] == "cancel" else ["Quit"]


def answer():
    for box in QtWidgets.QApplication.topLevelWidgets():
        if isinstance(box, QtWidgets.QMessageBox) and box.isVisible():
            word = answers.pop(0)
            if word == "Quit":
                seen["quit"] = time.monotonic()
            next(b for b in box.buttons() if word in b.text()).click()
            if answers:  # Cancel: the program goes on, and the person closes the window again
                QtCore.QTimer.singleShot(300, lambda: seen.update(kept=window.isVisible()) or ask())
            return
    QtCore.QTimer.singleShot(10, answer)


def ask():
    QtCore.QTimer.singleShot(0, answer)
    window.close()


def poll():
    global window
    from tarvik.ui.application import TarvikApplication

    window = getattr(TarvikApplication.instance(), "window", None) if TarvikApplication.initialized() else None
    if window is None or not window.isVisible():
        return
    timer.stop()
    for widget in QtWidgets.QApplication.topLevelWidgets():
        widget.installEventFilter(shows)
    if sys.argv[1] == "slow":
        slow()
    elif sys.argv[1] == "stubborn":  # a window that refuses to close, as the figure window does
        global stubborn
        stubborn = QtWidgets.QWidget()
        stubborn.closeEvent = lambda event: event.ignore()
        stubborn.show()
    for _ in range(int(sys.argv[2])):
        window.brisel().predictORMIC()
    ask()


app = QtWidgets.QApplication(["tarvik"])
shows = Shows()
timer = QtCore.QTimer()
timer.timeout.connect(poll)
timer.start(50)
sys.exit(launcher.main([]))
"""


@pytest.mark.parametrize("kind, predictions", [("first", 1), ("first", 5), ("slow", 1), ("stubborn", 1),
                                               ("cancel", 1)])
def test_quit_during_a_prediction_ends_the_program(kind, predictions):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", PYDEVD_DISABLE_FILE_VALIDATION="1")
    result = subprocess.run([sys.executable, "-c", QUIT_RUN, kind, str(predictions)], capture_output=True, text=True,
                            env=env, timeout=120)
    lines = [line for line in result.stdout.splitlines() if line.startswith("SEEN ")]
    assert result.returncode == 0 and lines, result.stdout + result.stderr
    seen = json.loads(lines[-1][5:])
    assert "returned" in seen, seen  # launch_instance returned
    assert seen["shown"] == 0
    assert seen.get("kept") is (True if kind == "cancel" else None)  # Cancel kept the window and the program
    assert "Traceback" not in result.stderr


# ---------------------------------------------------------------- what the launcher says

NO_DISPLAY = {"DISPLAY": None, "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None}
MAIN = "import sys, tarvik.__main__ as m; code = m.main(sys.argv[1:]); print('LOADED', sorted({n.split('.')[0] for n in sys.modules} & {'PySide6', 'qtconsole', 'numpy'})); sys.exit(code)"


@pytest.mark.parametrize("argv", [["--help"], ["-h"], ["help"], ["--help-all"], ["--no-banner", "--help"]])
def test_help_without_a_display_or_the_application(argv):
    result = run(MAIN, *argv, **NO_DISPLAY)
    assert result.returncode == 0 and result.stderr == ""
    lines = result.stdout.splitlines()
    assert lines[0] == f"Tarvik {__version__}: {launcher.DESCRIPTION}"
    assert lines[-1] == "LOADED []"
    named = re.findall(r"TARVIK_[A-Z_]+", inspect.getsource(config_module))
    assert named and all(re.search(rf"^  {name}  +\S", result.stdout, re.M) for name in set(named))
    options = [line.split()[0] for line in lines if line.startswith("  --")]
    assert options[-2:] == ["--help,", "--version,"]
    # every console option shown is one the console application takes
    app = JupyterQtConsoleApp()
    for option in options[:-2]:
        name = option[2:].split("=")[0]
        assert name in (app.aliases if "=" in option else app.flags), option


@pytest.mark.parametrize("argv", [["--version"], ["-V"]])
def test_version_without_a_display_or_the_application(argv):
    result = run(MAIN, *argv, **NO_DISPLAY)
    assert (result.returncode, result.stdout, result.stderr) == (0, f"Tarvik {__version__}\nLOADED []\n", "")


def test_what_follows_a_double_dash_is_not_the_launchers():
    assert launcher.answer_at_once(["--", "--help"]) is None and launcher.answer_at_once([]) is None


def closed_display():
    return next(f":{n}" for n in range(4000, 5000) if not Path(f"/tmp/.X11-unix/X{n}").exists())


@pytest.mark.parametrize("display", [None, "closed"])
def test_without_a_display_one_line_and_exit_1(display):
    env = dict(NO_DISPLAY, DISPLAY=closed_display() if display else None)
    result = run(MAIN, **env)
    assert result.returncode == 1 and result.stdout == "LOADED []\n"
    line, = result.stderr.splitlines()
    assert line.startswith("tarvik: no display: the program needs a graphical display")
    assert "QT_QPA_PLATFORM=offscreen" in line


def broken_databases(tmp_path):
    """Name -> a database folder that does not load: missing, a broken CSV cell, broken TOML."""
    cell, toml = tmp_path / "cell", tmp_path / "toml"
    for folder in (cell, toml):
        shutil.copytree(DEFAULT_DATABASE, folder)
    lines = (cell / "samples.csv").read_text(encoding="utf-8").splitlines(keepends=True)
    lines[1] = "not a number," + lines[1].split(",", 1)[1]
    (cell / "samples.csv").write_text("".join(lines), encoding="utf-8")
    with open(toml / "database.toml", "a", encoding="utf-8") as settings:
        settings.write("\n[[[broken\n")
    return {"missing": tmp_path / "missing", "cell": cell, "toml": toml}


@pytest.mark.parametrize("kind", ["missing", "cell", "toml"])
def test_a_broken_database_is_one_message_before_the_application(tmp_path, kind):
    folder = broken_databases(tmp_path)[kind]
    with pytest.raises(DatabaseError) as error:
        Database.load(folder)
    result = run(MAIN, TARVIK_DATABASE=str(folder))
    assert result.returncode == 1
    assert result.stderr == f"tarvik: {error.value}\n"
    assert result.stdout == "LOADED ['PySide6', 'numpy']\n"  # the console application was never imported
