import gc
import subprocess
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
from tarvik.ui.mainwindow import TarvikMainWindow, install_in_qtconsole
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


class Steps:
    """The base's initialize and start replaced: what launch_instance does between and around them."""

    def __init__(self, monkeypatch, width=1000, fail_in=None):
        self.calls, self.seen = [], {}
        self.width, self.fail_in = width, fail_in
        monkeypatch.setattr(JupyterQtConsoleApp, "initialize", self.initialize)
        monkeypatch.setattr(JupyterQtConsoleApp, "start", self.start)

    def initialize(self, app, argv=None):
        self.calls.append(("initialize", argv))
        if self.fail_in == "initialize":
            raise NoStart()
        app.window = QtWidgets.QWidget()
        app.window.resize(self.width, 600)

    def start(self, app):
        self.calls.append(("start",))
        shown = [s for s in splashes() if s.isVisible()]
        self.seen["splashes"] = len(shown)
        splash = shown[0]
        self.seen["size"] = (splash.pixmap().width(), splash.pixmap().height())
        self.seen["on top"] = bool(splash.windowFlags() & QtCore.Qt.WindowType.WindowStaysOnTopHint)
        first, app.window = app.window, QtWidgets.QWidget()  # the slot looks the window up when it runs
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


# ---------------------------------------------------------------- one real run

class Run:
    """The application started in this process on its in-process kernel; `during` runs once the
    main window is up, then the application quits."""

    def __init__(self, during):
        self.during, self.error = during, None
        self.timer = QtCore.QTimer()
        self.timer.setInterval(50)
        self.timer.timeout.connect(self.poll)

    def poll(self):
        app = TarvikApplication.instance() if TarvikApplication.initialized() else None
        if app is None or getattr(app, "window", None) is None or not app.window.isVisible():
            return
        self.timer.stop()
        try:
            self.during(app)
        except BaseException as exc:
            self.error = exc
        finally:
            app.window.close()
            QtWidgets.QApplication.quit()

    def __call__(self):
        self.timer.start()
        TarvikApplication.launch_instance(["--no-confirm-exit"])
        if self.error is not None:
            raise self.error


def wait(condition, timeout=20.0):
    deadline = QtCore.QDeadlineTimer(int(timeout * 1000))
    while not condition():
        assert not deadline.hasExpired(), "timed out"
        QtCore.QCoreApplication.processEvents(QtCore.QEventLoop.ProcessEventsFlag.AllEvents, 50)


def welcomes(widget):
    return widget._control.toPlainText().splitlines().count("Welcome to Tarvik!")


@pytest.fixture(scope="module")
def started(qapp):
    # Everything observed in one run: starting the kernel is the slow part.
    from tarvik.ui.widgets import Warbel

    seen = {}
    draws = []
    patch = pytest.MonkeyPatch()
    original = Warbel.draw
    patch.setattr(Warbel, "draw", lambda self: draws.append(len(draws)) or original(self))
    install_in_qtconsole()

    def during(app):
        widget, window = app.widget, app.window
        wait(lambda: welcomes(widget) == 1)
        seen.update(title=window.windowTitle(), size=(window.width(), window.height()),
                    icon=sorted(s.width() for s in window.windowIcon().availableSizes()),
                    window=type(window), widget=type(widget), draws_after_welcome=len(draws),
                    splash=[s.pixmap().width() for s in splashes()])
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
        seen["variables"] = dict(widget.variables)

        later = app.new_frontend_slave(widget)
        window.add_tab_with_frontend(later)
        wait(lambda: welcomes(later) == 1)
        tab.codeAwaited.emit("routed = 'first console'")
        wait(lambda: shell.user_ns.get("routed") == "first console")
        seen["slave"] = (type(later), welcomes(later), "routed" in later._control.toPlainText(),
                         "routed" in widget._control.toPlainText())
        master = app.new_frontend_master()
        window.add_tab_with_frontend(master)
        wait(lambda: welcomes(master) == 1)
        seen["master"] = (type(master), welcomes(master))
        wait(lambda: True, 0.5)
        seen["first_welcomes"] = welcomes(widget)

    try:
        TarvikApplication.clear_instance()
        Run(during)()
    finally:
        patch.undo()
        TarvikApplication.clear_instance()
    return seen


def test_window_title_icon_and_size(started):
    assert started["window"] is TarvikMainWindow and started["widget"] is Caskel
    assert started["title"] == f"Tarvik {__version__}"
    assert started["size"] == (1000, 600)
    assert started["icon"] and started["icon"][-1] == 256
    assert started["splash"] == [1333]


def test_welcome_line_once_per_console_and_not_redrawn(started):
    assert started["first_welcomes"] == 1
    assert started["draws_after_welcome"] == 0
    assert started["slave"][:2] == (Caskel, 1) and started["master"] == (Caskel, 1)


def test_every_execution_of_the_first_console_redraws(started):
    assert started["draws_after_two"] == 2
    assert started["draws_after_script"] == 3
    assert started["variables"] == {"pushed": 41}


def test_later_consoles_are_not_wired_to_the_query_tab(started):
    _, _, later_saw, first_saw = started["slave"]
    assert (later_saw, first_saw) == (False, True)


def test_a_window_without_the_query_tab_stops_the_start(fresh, monkeypatch):
    from qtconsole import qtconsoleapp
    from qtconsole.mainwindow import MainWindow

    monkeypatch.setattr(qtconsoleapp, "MainWindow", MainWindow)
    with pytest.raises(AttributeError, match="brisel"):
        TarvikApplication.launch_instance(["--no-confirm-exit"])
    assert not splashes()
