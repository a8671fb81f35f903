import gc
import json
import os
import subprocess
import sys
import types
from pathlib import Path

import pytest
from jupyter_core.application import NoStart
from qtconsole.inprocess import QtInProcessKernelClient, QtInProcessKernelManager
from qtconsole.qtconsoleapp import JupyterQtConsoleApp
from qtpy import QtCore, QtGui, QtWidgets

import tarvik.ui.application as application
from tarvik.config import config
from tarvik.ui.application import TarvikApplication
from tarvik.ui.mainwindow import TarvikMainWindow
from tarvik.ui.widgets import Caskel, Glimt
from tarvik.version import __version__


@pytest.fixture
def fresh(qapp):
    TarvikApplication.clear_instance()
    yield
    TarvikApplication.clear_instance()


def splashes():
    gc.collect()
    return [w for w in QtWidgets.QApplication.topLevelWidgets() if isinstance(w, Glimt)]


def test_class():
    cls = TarvikApplication
    assert cls.__bases__ == (JupyterQtConsoleApp,)
    assert cls.__doc__ == "Jupyter Qt Console Application with pre-defined contexts"
    assert (cls.kernel_manager_class, cls.kernel_client_class, cls.widget_factory) == (
        QtInProcessKernelManager, QtInProcessKernelClient, Caskel)
    assert cls.__annotations__ == {"widget": "Caskel", "window": "TarvikMainWindow"}
    own = [name for name in cls.__dict__ if callable(getattr(cls, name)) and not name.startswith("_")
           and name not in ("kernel_manager_class", "kernel_client_class", "widget_factory")]
    assert own == ["init_context_variables", "new_frontend_master", "new_frontend_connection",
                   "new_frontend_slave", "init_qt_app", "launch_instance", "init_qt_elements"]
    assert isinstance(cls.__dict__["launch_instance"], classmethod)
    assert cls.init_context_variables.__doc__ == "Initialize the context variables for the widget."
    assert application.TarvikMainWindow is TarvikMainWindow and application.NoStart is NoStart


class Window(QtWidgets.QWidget):
    closed = QtCore.Signal()


class Steps:
    """The base's initialize and start replaced: what launch_instance does between and around them."""

    def __init__(self, monkeypatch, width=1000, fail_in=None):
        self.calls, self.seen = [], {}
        self.width, self.fail_in = width, fail_in
        monkeypatch.setattr(JupyterQtConsoleApp, "initialize", lambda app, argv=None: self.initialize(app, argv))
        monkeypatch.setattr(JupyterQtConsoleApp, "start", lambda app: self.start(app))

    def initialize(self, app, argv=None):
        self.calls.append(("initialize", argv))
        if self.fail_in == "initialize":
            raise NoStart()
        app.window = Window()
        app.window.resize(self.width, 600)

    def start(self, app):
        self.calls.append(("start",))
        shown = [s for s in splashes() if s.isVisible()]
        self.seen["splashes"] = len(shown)
        splash = shown[0]
        self.seen["size"] = (splash.pixmap().width(), splash.pixmap().height())
        self.seen["on top"] = bool(splash.windowFlags() & QtCore.Qt.WindowType.WindowStaysOnTopHint)
        first, app.window = app.window, Window()  # the slot looks the window up when it runs
        splash.finished.emit()
        self.seen["shown"] = (first.isVisible(), app.window.isVisible())
        app.window.close()
        del splash, shown
        if self.fail_in == "start":
            raise NoStart()


@pytest.mark.parametrize("width, scaled", [(1000, 1333), (1001, 1334), (1002, 1336)])
def test_splash_is_four_thirds_of_the_window(fresh, monkeypatch, width, scaled):
    steps = Steps(monkeypatch, width)
    assert TarvikApplication.launch_instance([]) is None
    picture = QtGui.QPixmap(str(Path(application.__file__).parent / "images" / "splash.png"))
    assert steps.seen == {"splashes": 1, "size": (scaled, round(picture.height() * scaled / picture.width())),
                          "on top": True, "shown": (False, True)}
    assert steps.calls == [("initialize", []), ("start",)]
    assert not splashes()  # the splash went with the call


@pytest.mark.parametrize("argv", [None, [], ["--no-confirm-exit"]])
def test_argv_is_passed_as_received(fresh, monkeypatch, argv):
    steps = Steps(monkeypatch)
    TarvikApplication.launch_instance(argv)
    assert steps.calls[0] == ("initialize", argv)


@pytest.mark.parametrize("argv, given", [(("--help",), "tuple"), ("--help", "str")])
def test_argv_must_be_a_list(fresh, monkeypatch, argv, given):
    steps = Steps(monkeypatch)
    with pytest.raises(TypeError) as error:
        TarvikApplication.launch_instance(argv)
    assert str(error.value) == f"TarvikApplication.launch_instance() argument 'argv' must be list or None, not {given}"
    assert steps.calls == [] and not TarvikApplication.initialized()


@pytest.mark.parametrize("fail_in, calls", [
    ("initialize", [("initialize", [])]),
    ("start", [("initialize", []), ("start",)]),
])
def test_no_start_returns_quietly(fresh, monkeypatch, capsys, fail_in, calls):
    steps = Steps(monkeypatch, fail_in=fail_in)
    assert TarvikApplication.launch_instance([]) is None
    assert steps.calls == calls
    assert ("splashes" in steps.seen) == (fail_in == "start")
    assert not splashes()
    assert capsys.readouterr().err == ""


def test_other_errors_pass_through(fresh, monkeypatch):
    def broken(app, argv=None):
        raise RuntimeError("no display")

    monkeypatch.setattr(JupyterQtConsoleApp, "initialize", broken)
    with pytest.raises(RuntimeError, match="no display"):
        TarvikApplication.launch_instance([])


# ---------------------------------------------------------------- translators

def qm(lrelease, folder, name, context, source, text):
    folder.mkdir(parents=True, exist_ok=True)
    ts = folder / f"{name}.ts"
    ts.write_text(f'<?xml version="1.0" encoding="utf-8"?><!DOCTYPE TS><TS version="2.1" language="de">'
                  f'<context><name>{context}</name><message><source>{source}</source>'
                  f'<translation>{text}</translation></message></context></TS>', encoding="utf-8")
    subprocess.run([lrelease, "-silent", str(ts), "-qm", str(folder / f"{name}.qm")], check=True)
    ts.unlink()


class QtCoreElsewhere:
    """qtpy's QtCore with Qt's translations directory moved."""

    def __init__(self, directory):
        info = types.SimpleNamespace(LibraryPath=QtCore.QLibraryInfo.LibraryPath, location=lambda _: str(directory))
        self.QLibraryInfo = info

    def __getattr__(self, name):
        return getattr(QtCore, name)


@pytest.mark.parametrize("files, installed", [
    ({"qtbase", "tarvik"}, ["qtbase", "tarvik"]),
    ({"tarvik"}, ["tarvik"]),
    ({"qtbase"}, ["qtbase"]),
    (set(), []),
])
def test_translators_for_each_combination_of_files(fresh, qapp, monkeypatch, tmp_path, lrelease, files, installed):
    qt_dir, package = tmp_path / "qt", tmp_path / "tarvik"
    for name in files:
        # both translate the same text, so the translation in force tells which was installed last
        qm(lrelease, qt_dir if name == "qtbase" else package / "locales", f"{name}_de", "Probe", "Cancel", name)
    (package / "ui").mkdir(parents=True)
    monkeypatch.setattr(application, "__file__", str(package / "ui" / "application.so"))
    monkeypatch.setattr(application, "QtCore", QtCoreElsewhere(qt_dir))
    monkeypatch.setattr(config, "language", "de_DE")
    done = []
    monkeypatch.setattr(qapp, "installTranslator", lambda t: done.append(t) or QtCore.QCoreApplication.installTranslator(t))
    try:
        TarvikApplication.instance().init_qt_app()
        assert [t.translate("Probe", "Cancel") for t in done] == installed
        assert all(t.parent() is qapp for t in done)
        assert QtCore.QCoreApplication.translate("Probe", "Cancel") == (installed[-1] if installed else "Cancel")
    finally:
        for translator in done:
            QtCore.QCoreApplication.removeTranslator(translator)


# ---------------------------------------------------------------- real runs

# One application per process, as in use: each run is a fresh interpreter (offscreen) that
# starts the application on its in-process kernel, looks at it once the main window is up,
# quits, and prints what it saw as JSON.
RUN = r"""
import json, sys
import pytest
from qtpy import QtCore, QtWidgets
from qtconsole.qtconsoleapp import JupyterQtConsoleApp
from tarvik.ui.application import TarvikApplication
from tarvik.ui.mainwindow import install_in_qtconsole
from tarvik.ui.widgets import Caskel, Glimt, Warbel

seen, draws, executed = {}, [], []
draw, execute = Warbel.draw, Caskel.execute
Warbel.draw = lambda self: draws.append(len(draws)) or draw(self)
Caskel.execute = lambda self, *a, **k: executed.append((self, a, k)) or execute(self, *a, **k)


def greeted(console):
    return sum(c is console and a == ('print("Welcome to Tarvik!")',) and not k for c, a, k in executed)


def wait(condition, timeout=30.0):
    deadline = QtCore.QDeadlineTimer(int(timeout * 1000))
    while not condition():
        assert not deadline.hasExpired(), "timed out"
        QtCore.QCoreApplication.processEvents(QtCore.QEventLoop.ProcessEventsFlag.AllEvents, 50)


def text(console):
    return console._control.toPlainText()


def during(app):
    widget, window = app.widget, app.window
    wait(lambda: "Welcome to Tarvik!" in text(widget).splitlines())
    seen.update(title=window.windowTitle(), size=[window.width(), window.height()],
                icon=sorted(s.width() for s in window.windowIcon().availableSizes()),
                window=type(window).__name__, widget=type(widget).__name__, draws_after_welcome=len(draws),
                splash=[s.pixmap().width() for s in QtWidgets.QApplication.topLevelWidgets() if isinstance(s, Glimt)])
    shell = widget.kernel_manager.kernel.shell
    widget.execute("first = 1")
    widget.execute("second = 2")
    wait(lambda: "second" in shell.user_ns)
    seen["draws_after_two"] = len(draws)

    tab = window.brisel()
    tab.contextAwaited.emit({"pushed": 41})
    tab.codeAwaited.emit("answer = pushed + 1")
    wait(lambda: shell.user_ns.get("answer") == 42)
    seen["draws_after_script"] = len(draws)
    seen["variables"] = sorted(widget.variables.items())

    # hand-overs that arrive together run one by one, with the event loop's timers between them
    import gc
    runs, beats = [], []
    beat = QtCore.QTimer()
    beat.timeout.connect(lambda: beats.append(len(runs)))
    beat.start(0)
    widget.push({"runs": runs})  # directly: a signal's dictionary arrives as a copy
    for n in range(3):
        tab.contextAwaited.emit({"n": n})
        tab.codeAwaited.emit("runs.append(n)")
    wait(lambda: len(runs) == 3)
    seen["frozen"] = gc.get_freeze_count() > 0
    wait(lambda: gc.isenabled())
    beat.stop()
    seen["paced"] = [runs, sorted(set(beats))]

    # The base's slave and connection consoles read a connection file, which an in-process
    # kernel has not: their stand-ins attach a console to the same kernel, as they would.
    base_args = []

    def same_kernel(base_app, *args):
        console = Caskel()
        console.kernel_manager = widget.kernel_manager
        console.kernel_client = widget.kernel_manager.client()
        console.kernel_client.start_channels()
        console._existing, console._may_close, console._confirm_exit = True, False, False
        base_args.append([a is widget or a for a in args])
        return console

    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(JupyterQtConsoleApp, "new_frontend_slave", same_kernel)
        patch.setattr(JupyterQtConsoleApp, "new_frontend_connection", same_kernel)
        later = [app.new_frontend_slave(widget), app.new_frontend_connection(connection_file="kernel-1.json")]
    master = app.new_frontend_master()
    for console in [*later, master]:
        window.add_tab_with_frontend(console)
    wait(lambda: all("Welcome to Tarvik!" in text(c).splitlines() for c in [*later, master]))
    tab.codeAwaited.emit("routed = 'first console'")
    wait(lambda: shell.user_ns.get("routed") == "first console" and "routed" in text(widget))
    seen["later"] = [[type(c).__name__, greeted(c), "routed" in text(c)] for c in [*later, master]]
    seen["base_args"] = base_args
    seen["own_kernel"] = master.kernel_manager is not widget.kernel_manager
    seen["first_greeted"] = greeted(widget)


def poll():
    app = TarvikApplication.instance() if TarvikApplication.initialized() else None
    if app is None or getattr(app, "window", None) is None or not app.window.isVisible():
        return
    timer.stop()
    try:
        during(app)
    except BaseException as exc:
        seen["error"] = repr(exc)
    QtWidgets.QApplication.quit()


if sys.argv[1] == "plain":
    from qtconsole import qtconsoleapp
    from qtconsole.mainwindow import MainWindow
    qtconsoleapp.MainWindow = MainWindow
else:
    install_in_qtconsole()
app = QtWidgets.QApplication(["tarvik"])
timer = QtCore.QTimer()
timer.timeout.connect(poll)
timer.start(50)
try:
    TarvikApplication.launch_instance(["--no-confirm-exit"])
except Exception as exc:
    seen["raised"] = [type(exc).__name__, str(exc)]
seen["splashes_left"] = sum(isinstance(s, Glimt) for s in QtWidgets.QApplication.topLevelWidgets())
import gc
seen["frozen_after"] = gc.get_freeze_count()
seen["collecting_after"] = gc.isenabled()
print("SEEN", json.dumps(seen))
"""


def run_application(kind="tarvik"):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", PYDEVD_DISABLE_FILE_VALIDATION="1")
    result = subprocess.run([sys.executable, "-c", RUN, kind], capture_output=True, text=True, env=env, timeout=300)
    lines = [line for line in result.stdout.splitlines() if line.startswith("SEEN ")]
    assert lines, result.stdout + result.stderr
    return json.loads(lines[-1][5:])


@pytest.fixture(scope="module")
def started():
    seen = run_application()
    assert "error" not in seen and "raised" not in seen, seen
    return seen


def test_window_title_icon_and_size(started):
    assert (started["window"], started["widget"]) == ("TarvikMainWindow", "Caskel")
    assert started["title"] == f"Tarvik {__version__}"
    assert started["size"] == [1000, 600]
    assert started["icon"] and started["icon"][-1] == 256
    assert started["splash"] == [1333]


def test_welcome_line_once_per_console_and_not_redrawn(started):
    assert started["first_greeted"] == 1
    assert started["draws_after_welcome"] == 0
    assert [console[:2] for console in started["later"]] == [["Caskel", 1]] * 3
    assert started["base_args"] == [[True], ["kernel-1.json"]]
    assert started["own_kernel"]


def test_every_execution_of_the_first_console_redraws(started):
    assert started["draws_after_two"] == 2
    assert started["draws_after_script"] == 3
    assert started["variables"] == [["pushed", 41]]


def test_hand_overs_take_turns_with_the_event_loop(started):
    runs, beats = started["paced"]
    assert runs == [0, 1, 2]  # in order, each script after its own push
    assert {1, 2} <= set(beats)  # timers ran between two scripts
    # what the start built is kept out of full collections while the loop runs, and given back
    assert started["frozen"] and started["frozen_after"] == 0 and started["collecting_after"]


def test_later_consoles_are_not_wired_to_the_query_tab(started):
    assert [console[2] for console in started["later"]] == [False] * 3


def test_a_window_without_the_query_tab_stops_the_start():
    seen = run_application("plain")
    assert seen["raised"][0] == "AttributeError" and "brisel" in seen["raised"][1]
    assert seen["splashes_left"] == 0 and "title" not in seen
