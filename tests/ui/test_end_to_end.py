"""The whole program as a person uses it: the console script on a desktop (Xvfb with openbox),
real pointer clicks and key presses through the X server (xdotool), screenshots of the screen.

The console is the only window into the running program: the test types a command there that
runs a probe, and the probe writes what the test needs to know (where the buttons are, which
figures the figure window holds) into a file.

Set TARVIK_SCREENSHOT to a file name to keep the screenshot of the main window after the
prediction (the README's picture is made so).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest
from qtpy import QtCore, QtGui

import tarvik.ui
from tarvik.io import Database, DatabaseError

PROBE = r'''
import json as _json, pathlib as _pathlib
from qtpy import QtCore as _QtCore, QtWidgets as _QtWidgets
from tarvik.ui.application import TarvikApplication as _App


def _centre(widget):
    point = widget.mapToGlobal(widget.rect().center())
    return [point.x(), point.y()]


def _centre_of_tab(pages, index):
    bar = pages.tabBar()
    point = bar.mapToGlobal(bar.tabRect(index).center())
    return [point.x(), point.y()]


def _probe_state():
    app = _App.instance()
    window = app.window
    tab = window.brisel()
    buttons = {}
    for button in tab.findChildren(_QtWidgets.QPushButton):
        if button.isVisible():
            buttons.setdefault(button.text(), []).append(_centre(button))
    canvases = tab.warbel.sondry.canvases
    figures = {
        label: [[line.get_label(), len(line.get_xdata()), float(max(line.get_ydata(), default=0))]
                for axes in canvas.figure.axes for line in axes.get_lines()]
        for label, canvas in canvases.items()
    }
    return {
        "buttons": buttons,
        "console": _centre(app.widget),
        "combo": _centre(tab.inputPropertyComboBox),
        "current": tab.inputPropertyComboBox.currentText(),
        "output_combo": _centre(tab.ormicOutputPropertyComboBox),
        "output": tab.ormicOutputPropertyComboBox.currentText(),
        "inputs": list(tab.inputKeys),
        "velt": tab.veltOutputListWidget.count(),
        "tabs": [tab.warbel.sondry.tabText(i) for i in range(tab.warbel.sondry.count())],
        "figures": figures,
        "window": int(window.winId()),
        "pages": {window.pages.tabText(i): _centre_of_tab(window.pages, i) for i in range(window.pages.count())},
        "page": window.pages.tabText(window.pages.currentIndex()),
        "soil_combo": _centre(window.fendal().soilTypeComboBox),
        "soil_type": window.fendal().soilTypeComboBox.currentText(),
        "soil_types": [window.fendal().soilTypeComboBox.itemText(i)
                       for i in range(window.fendal().soilTypeComboBox.count())],
        "text": app.widget._control.toPlainText()[-2000:],
    }


def _probe_write():
    target = _pathlib.Path(OUT)
    partial = target.with_suffix(".part")
    partial.write_text(_json.dumps(_probe_state()))
    partial.replace(target)


_probe_timer = _QtCore.QTimer()
_probe_timer.timeout.connect(_probe_write)
_probe_timer.start(200)
_probe_write()
'''


class Session:
    """The running program and the tools a person's hands and eyes stand for."""

    def __init__(self, display, workdir, **env):
        self.workdir = workdir
        self.env = dict(
            os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=str(workdir),
            IPYTHONDIR=str(workdir / "ipython"), JUPYTER_CONFIG_DIR=str(workdir / "jupyter"),
            JUPYTER_RUNTIME_DIR=str(workdir / "runtime"), MPLCONFIGDIR=str(workdir / "mpl"),
            XDG_RUNTIME_DIR=str(workdir / "xdg"), TARVIK_LANGUAGE="en", **env)
        self.env.pop("QT_API", None)
        (workdir / "xdg").mkdir(mode=0o700)
        self.state_file = workdir / "state.json"
        self.probe = workdir / "probe.py"
        self.probe.write_text(f"OUT = {str(self.state_file)!r}\n" + PROBE)
        script = shutil.which("tarvik", path=str(Path(sys.executable).parent))
        assert script, "the console script is not installed beside the interpreter"
        self.log = open(workdir / "tarvik.log", "w")
        self.process = subprocess.Popen([script], env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                        cwd=workdir)

    def x(self, *args, check=True):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True,
                              check=check, timeout=60).stdout

    def windows(self):
        """Visible top-level windows of the program: id -> (x, y, width, height)."""
        found = {}
        for wid in self.x("search", "--onlyvisible", "--pid", self.process.pid, check=False).split():
            info = self.x("getwindowgeometry", "--shell", wid, check=False)
            values = dict(line.split("=") for line in info.split() if "=" in line)
            if values:
                found[int(wid)] = tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        return found

    def stacking(self):
        out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], env=self.env, capture_output=True,
                             text=True).stdout
        return [int(w, 16) for w in out.split("#")[-1].replace(",", " ").split()]

    def screenshot(self, name, window="root"):
        path = self.workdir / name
        subprocess.run(["import", "-window", str(window), str(path)], env=self.env, check=True, timeout=60)
        return path

    def click(self, x, y):
        self.x("mousemove", "--sync", x, y)
        time.sleep(0.1)
        self.x("click", 1)

    def type(self, text):
        self.x("type", "--delay", 15, text)
        self.x("key", "Return")

    def state(self):
        return json.loads(self.state_file.read_text()) if self.state_file.exists() else None

    def wait(self, what, condition, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            assert self.process.poll() is None, f"the program ended ({self.process.returncode}) {self.output()}"
            value = condition()
            if value:
                return value
            time.sleep(0.2)
        pytest.fail(f"timed out waiting for {what}; last state {self.state()}; log:\n{self.output()}")

    def output(self):
        self.log.flush()
        return (self.workdir / "tarvik.log").read_text()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(30)
        self.log.close()


def channels(pixels):
    return pixels.view(np.uint8).reshape(*pixels.shape, 4)[..., :3].astype(float)


def picture(path):
    image = QtGui.QImage(str(path)).convertToFormat(QtGui.QImage.Format.Format_RGB32)
    return np.frombuffer(bytes(image.constBits()), dtype=np.uint32).reshape(image.height(), image.width())


def into_the_console(session, splash, main):
    """Click the splash away and run the probe from the console; the probe's first state."""
    sx, sy, sw, sh = session.windows()[splash]
    session.click(sx + sw // 2, sy + sh // 2)
    session.wait("the splash to go", lambda: splash not in session.windows())
    assert main in session.windows()
    # Type into the console: the probe it runs reports back, so the command ran.
    mx, my, mw, mh = session.windows()[main]
    session.click(mx + mw // 2, my + mh - 40)
    session.type(f'exec(open({str(session.probe)!r}).read())')
    return session.wait("the console to run the probe", session.state)


def quit_from_the_window_manager(session, main):
    """Close the main window as a person does (alt+F4) and answer the question with Quit (the default)."""
    session.x("windowactivate", "--sync", main)
    session.x("key", "--clearmodifiers", "alt+F4")
    box = session.wait("the question", lambda: [w for w in session.windows() if w != main])
    session.x("windowactivate", "--sync", box[0], check=False)
    session.x("key", "Return")


@pytest.fixture
def session(desktop, tmp_path):
    running = Session(desktop, tmp_path)
    yield running
    running.close()


def test_a_prediction_from_start_to_close(session, qapp):
    # The splash comes first, four thirds as wide as the main window, above it.
    windows = session.wait("the splash", lambda: {w: g for w, g in session.windows().items() if g[2] == 1333})
    (splash, (sx, sy, sw, sh)), = windows.items()
    main = session.wait("the main window", lambda: [w for w, g in session.windows().items() if g[2] == 1000])[0]
    time.sleep(0.5)
    stacking = session.stacking()
    assert stacking.index(splash) > stacking.index(main)
    # On the screen, where the splash is, its picture: not covered, not blank.
    screen = picture(session.screenshot("splash.png"))[sy:sy + sh, sx:sx + sw]
    expected = QtGui.QImage(str(Path(tarvik.ui.__file__).parent / "images" / "splash.png")).scaledToWidth(
        1333, QtCore.Qt.TransformationMode.SmoothTransformation)
    expected.save(str(session.workdir / "expected.png"))
    expected = picture(session.workdir / "expected.png")
    assert screen.shape == expected.shape
    difference = np.abs(channels(screen) - channels(expected)).mean()
    assert difference < 8 and len(np.unique(screen)) > 1000

    state = into_the_console(session, splash, main)
    assert "Welcome to Tarvik!" in state["text"]

    def choose(combo, name, key):
        session.click(*state[combo])
        time.sleep(0.5)
        session.x("type", "--delay", 50, name)
        session.x("key", "Return")
        session.wait(f"{name} chosen", lambda: session.state()[key] == name)

    # Two inputs the equation model has an equation for (OCR from LI and sv), picked from the list;
    # the multivariate model gives the undrained strength they imply.
    add = state["buttons"]["Add parameter"][0]
    for name in ("LI", "sv"):
        choose("combo", name, "current")
        session.click(*add)
    state = session.wait("two input rows", lambda: (s := session.state()) and len(s["inputs"]) == 2 and s)
    assert state["inputs"] == ["LI", "sv"]
    choose("output_combo", "su", "output")
    velt, ormic = sorted(state["buttons"]["Predict"])  # the equation model's button is on the left
    session.click(*velt)
    session.click(*ormic)

    def drawn():
        s = session.state()
        if not s or not s["figures"]:
            return None
        lines = next(iter(s["figures"].values()))
        densities = [line for line in lines if line[0] in ("Unconditional PDF", "Conditional PDF")]
        return s if len(densities) == 2 and all(n > 100 and top > 0 for _, n, top in densities) else None

    state = session.wait("a figure with both densities", drawn, timeout=300)
    assert state["tabs"] == list(state["figures"])
    assert state["velt"] > 0
    # a third prediction: a second figure
    session.click(*ormic)
    state = session.wait("a second figure", lambda: (s := session.state()) and len(s["tabs"]) == 2 and s,
                         timeout=300)

    # a person types once the console shows its prompt again (keys pressed while the figure's
    # script still runs go where qtconsole puts them, not into the next command)
    session.wait("the console's prompt", lambda: re.search(r"In \[\d+\]: $", session.state()["text"]))
    session.click(*state["console"])  # the keyboard goes where the pointer clicked last
    session.type("print(6 * 7)")
    session.wait("the console's answer", lambda: "\n42\n" in session.state()["text"])

    time.sleep(1)
    shot = session.screenshot("main-window.png", main)
    pixels = picture(shot)
    assert pixels.shape[1] >= 1000 and len(np.unique(pixels)) > 500
    if os.environ.get("TARVIK_SCREENSHOT"):
        shutil.copy(shot, os.environ["TARVIK_SCREENSHOT"])

    # The soil-model tab: another soil type chosen from its list.
    session.click(*state["pages"]["HSS model parameters"])
    # (where its list is can be told once the page shows)
    state = session.wait("the soil-model tab", lambda: (s := session.state())["page"] == "HSS model parameters" and s)
    time.sleep(0.5)
    state = session.state()
    # (the soil types' names need not be typable: the list is walked with the arrow keys)
    other = state["soil_types"][(state["soil_types"].index(state["soil_type"]) + 1) % len(state["soil_types"])]
    session.click(*state["soil_combo"])
    time.sleep(0.5)
    session.x("key", "Down" if other != state["soil_types"][0] else "Home")
    session.x("key", "Return")
    session.wait(f"{other} chosen", lambda: session.state()["soil_type"] == other)

    # Closing the window asks to stop the kernel; Quit is the default button.
    quit_from_the_window_manager(session, main)
    assert session.process.wait(60) == 0, session.output()
    # a normal session says nothing on the terminal
    assert session.output() == ""


def test_quit_while_the_first_prediction_runs(session):
    splash = session.wait("the splash", lambda: [w for w, g in session.windows().items() if g[2] == 1333])[0]
    main = session.wait("the main window", lambda: [w for w, g in session.windows().items() if g[2] == 1000])[0]
    state = into_the_console(session, splash, main)
    session.click(*max(state["buttons"]["Predict"]))  # the multivariate model's, which calibrates first
    quit_from_the_window_manager(session, main)
    # The prediction lands after the question is answered: nothing shows again, and the program ends.
    deadline = time.monotonic() + 30  # a loaded machine; it takes about two seconds
    gone = False  # the answer takes a moment to close the windows
    while session.process.poll() is None and time.monotonic() < deadline:
        shown = session.windows()
        assert not (gone and shown), "a window showed after Quit"
        gone = gone or not shown
        time.sleep(0.1)
    assert session.process.poll() == 0, session.output()
    assert "Traceback" not in session.output()


def test_a_database_that_does_not_load_is_said_in_a_box(desktop, tmp_path):
    missing = tmp_path / "no-such-database"
    with pytest.raises(DatabaseError) as error:
        Database.load(missing)
    session = Session(desktop, tmp_path, TARVIK_DATABASE=str(missing))
    try:
        box, = session.wait("the message box", lambda: list(session.windows()))
        assert session.x("getwindowname", box).strip() == "Tarvik"
        shot = picture(session.screenshot("box.png", box))
        assert len(np.unique(shot)) > 20  # an icon and a text, not an empty window
        if os.environ.get("TARVIK_SCREENSHOT_BOX"):
            shutil.copy(session.workdir / "box.png", os.environ["TARVIK_SCREENSHOT_BOX"])
        session.x("windowactivate", "--sync", box, check=False)
        session.x("key", "Return")
        assert session.process.wait(30) == 1
        assert session.output() == f"tarvik: {error.value}\n"
    finally:
        session.close()
