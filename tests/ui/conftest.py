import os
import shutil
import subprocess
import time
from pathlib import Path
from xml.sax.saxutils import escape

import numpy as np
import pytest
from qtpy import QtCore, QtGui


def _lrelease():
    import PySide6

    for candidate in (Path(PySide6.__file__).parent / "lrelease", shutil.which("pyside6-lrelease")):
        if candidate and Path(candidate).exists():
            return str(candidate)
    pytest.skip("Qt's lrelease is not available")


@pytest.fixture
def translation(qapp, tmp_path):
    """Install a translation built from {context: {source: text}} on the application."""
    installed = []

    def install(messages):
        lines = ['<?xml version="1.0" encoding="utf-8"?>', '<!DOCTYPE TS>', '<TS version="2.1" language="xx">']
        for context, pairs in messages.items():
            lines.append(f"<context><name>{escape(context)}</name>")
            for source, text in pairs.items():
                lines.append(f"<message><source>{escape(source)}</source>"
                             f"<translation>{escape(text)}</translation></message>")
            lines.append("</context>")
        lines.append("</TS>")
        ts = tmp_path / f"tarvik_xx{len(installed)}.ts"
        qm = ts.with_suffix(".qm")
        ts.write_text("\n".join(lines), encoding="utf-8")
        subprocess.run([_lrelease(), "-silent", str(ts), "-qm", str(qm)], check=True)
        translator = QtCore.QTranslator()
        assert translator.load(str(qm))
        assert QtCore.QCoreApplication.installTranslator(translator)
        installed.append(translator)
        return translator

    yield install
    for translator in installed:
        QtCore.QCoreApplication.removeTranslator(translator)


def _assert_picture(widget):
    image = widget.grab().toImage().convertToFormat(QtGui.QImage.Format.Format_ARGB32)
    assert image.width() > 0 and image.height() > 0
    pixels = np.frombuffer(bytes(image.constBits()), dtype=np.uint32)
    assert len(np.unique(pixels)) > 1


@pytest.fixture
def assert_picture(qapp):
    """Check that a widget renders to a picture of more than one colour."""
    return _assert_picture


def _start_xvfb(screen):
    """Start Xvfb with one screen ("WxHxD"); the server and its display name."""
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed")
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as numbers:
        number = numbers.readline().strip()  # written once the server accepts clients
    if not number:
        server.kill()
        pytest.fail("Xvfb did not start")
    return server, f":{number}"


def _stop(process):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


@pytest.fixture(scope="session")
def xvfb():
    """A real X server (Xvfb) for tests with real pointer and key events; its display name.
    Skips where Xvfb or xdotool is not installed (.ci/run installs both)."""
    server, display = _start_xvfb("1024x768x24")
    yield display
    _stop(server)


@pytest.fixture(scope="session")
def desktop():
    """A desktop as a user has one: a 1600 x 1000 X server with a window manager (openbox) that
    stacks, focuses and decorates windows; its display name. Skips where a tool is missing."""
    for tool in ("openbox", "xprop", "import"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed")
    server, display = _start_xvfb("1600x1000x24")
    env = dict(os.environ, DISPLAY=display)
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while b"window id" not in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                                 capture_output=True).stdout:
            if time.monotonic() > deadline or manager.poll() is not None:
                pytest.fail("openbox did not start")
            time.sleep(0.05)
        yield display
    finally:
        _stop(manager)
        _stop(server)


@pytest.fixture
def frelm(qapp):
    """matplotlib told to use the plotting back-end; pyplot, given back as it was afterwards."""
    import matplotlib
    import matplotlib.pyplot as plt

    previous = matplotlib.get_backend()
    plt.switch_backend("module://tarvik.ui.frelm")
    yield plt
    plt.close("all")
    plt.switch_backend(previous)


@pytest.fixture
def registries():
    """The tab container's registries, empty before and after the test (they are process-wide)."""
    from tarvik.ui.widgets.sondry import Sondry

    Sondry.tabs.clear()
    Sondry.canvases.clear()
    yield Sondry
    Sondry.tabs.clear()
    Sondry.canvases.clear()


@pytest.fixture
def answer_box(qapp):
    """answer_box(button): click `button` of the next message box shown; gives back what it saw."""
    from qtpy import QtWidgets

    seen = []

    def answer(button):
        tries = []

        def click():
            boxes = [w for w in QtWidgets.QApplication.topLevelWidgets()
                     if isinstance(w, QtWidgets.QMessageBox) and w.isVisible()]
            if not boxes:
                tries.append(1)
                if len(tries) < 500:
                    QtCore.QTimer.singleShot(10, click)
                return
            box = boxes[0]
            seen.append({"text": box.text(), "buttons": box.standardButtons(),
                         "default": box.standardButton(box.defaultButton()), "parent": box.parent()})
            box.button(button).click()

        QtCore.QTimer.singleShot(0, click)
        return seen

    return answer


def _stand_in_main_window(tab=None):
    """A main window as the plotting back-end sees one (of the class it looks for), holding `tab`
    as its query tab (None: no query tab) in place of the real tabs, which need a model."""
    from qtpy import QtWidgets

    from tarvik.ui.mainwindow import TarvikMainWindow

    from qtconsole.mainwindow import MainWindow

    window = TarvikMainWindow.__new__(TarvikMainWindow)
    MainWindow.__init__(window, QtWidgets.QApplication.instance())  # qtconsole's window, without consoles
    window._brisel = tab
    if tab is not None:
        # qtconsole's console tabs stay, hidden: its close handler reads them
        consoles = window.takeCentralWidget()
        consoles.setParent(window)
        consoles.hide()
        window.setCentralWidget(tab)
    return window


@pytest.fixture
def stand_in_main_window(qapp):
    return _stand_in_main_window


@pytest.fixture
def lrelease():
    """Qt's lrelease, the compiler of translation files."""
    return _lrelease()


@pytest.fixture
def no_main_window(qtbot):
    """No main window left: those of earlier tests are closed, and deleted once the event loop runs."""
    from tarvik.ui.frelm import getTarvikMainWindow

    qtbot.waitUntil(lambda: getTarvikMainWindow() is None, timeout=2000)


@pytest.fixture
def main_window(qtbot, no_main_window):
    """A main window holding a stand-in query tab with a figure window, shown."""
    from qtpy import QtWidgets

    from tarvik.ui.widgets import Warbel

    tab = QtWidgets.QWidget()
    tab.warbel = Warbel()
    QtWidgets.QVBoxLayout(tab).addWidget(tab.warbel)
    window = _stand_in_main_window(tab)
    qtbot.addWidget(window)
    window.resize(800, 600)
    window.show()
    return window
