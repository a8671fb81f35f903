import os
import subprocess
import sys

import pytest
from qtpy import QtCore, QtGui, QtWidgets

from tarvik.ui.widgets import Glimt

Button = QtCore.Qt.MouseButton
ON_TOP = QtCore.Qt.WindowType.WindowStaysOnTopHint


@pytest.fixture
def picture(qapp):
    pixmap = QtGui.QPixmap(120, 80)
    pixmap.fill(QtGui.QColor("navy"))
    painter = QtGui.QPainter(pixmap)
    painter.fillRect(10, 10, 50, 30, QtGui.QColor("gold"))
    painter.end()
    return pixmap


@pytest.fixture
def splash(qtbot, picture):
    screen = Glimt(picture, ON_TOP)
    qtbot.addWidget(screen)
    return screen


def count(splash):
    emitted = []
    splash.finished.connect(lambda: emitted.append(True))
    return emitted


def test_every_release_emits_once(splash, qtbot):
    emitted = count(splash)
    qtbot.mousePress(splash, Button.LeftButton)
    assert emitted == []
    qtbot.mouseRelease(splash, Button.LeftButton)
    assert len(emitted) == 1
    for button in (Button.LeftButton, Button.RightButton, Button.MiddleButton):
        qtbot.mouseClick(splash, button)
    assert len(emitted) == 4


def test_base_handles_the_release_first(qtbot, picture):
    order = []

    class Recording(QtWidgets.QSplashScreen):
        def mouseReleaseEvent(self, event):
            order.append(("base", event.button()))
            super().mouseReleaseEvent(event)

    class Splash(Glimt, Recording):
        pass

    splash = Splash(picture)
    qtbot.addWidget(splash)
    splash.finished.connect(lambda: order.append("finished"))
    qtbot.mouseClick(splash, Button.RightButton)
    assert order == [("base", Button.RightButton), "finished"]


def test_otherwise_a_qt_splash_screen(splash, picture, qtbot):
    plain = QtWidgets.QSplashScreen(picture, ON_TOP)
    qtbot.addWidget(plain)
    assert splash.windowFlags() == plain.windowFlags()
    assert splash.pixmap().toImage() == plain.pixmap().toImage()
    splash.showMessage("Loading")
    assert splash.message() == "Loading"
    # Qt's splash screen hides itself on a press: here once the press's release has come, so
    # that the release reaches the handler under a real window system too
    splash.show()
    emitted = count(splash)
    qtbot.mousePress(splash, Button.LeftButton)
    assert splash.isVisible() and emitted == []
    qtbot.mouseRelease(splash, Button.LeftButton)
    assert not splash.isVisible() and len(emitted) == 1


def test_handler_takes_exactly_the_event(splash):
    with pytest.raises(TypeError):
        splash.mouseReleaseEvent()


def test_picture(splash, assert_picture):
    assert_picture(splash)


SHOW_SPLASH = """
import sys
from qtpy import QtCore, QtGui, QtWidgets
app = QtWidgets.QApplication(sys.argv)
from tarvik.ui.widgets import Glimt

pixmap = QtGui.QPixmap(200, 150)
pixmap.fill(QtGui.QColor("navy"))
splash = Glimt(pixmap, QtCore.Qt.WindowType.WindowStaysOnTopHint)
emitted = []
splash.finished.connect(lambda: emitted.append(True))
splash.finished.connect(lambda: QtCore.QTimer.singleShot(500, app.quit))  # time for a second one
QtCore.QTimer.singleShot(20000, app.quit)
splash.show()
while not splash.windowHandle().isExposed():
    app.processEvents(QtCore.QEventLoop.ProcessEventsFlag.WaitForMoreEvents, 100)
centre = splash.geometry().center()
print("shown", centre.x(), centre.y(), flush=True)
app.exec()
print("emitted", len(emitted), "visible", splash.isVisible(), flush=True)
"""


def test_real_click_finishes_once(xvfb):
    # Press and release through the X server: the release must still find the splash screen.
    env = dict(os.environ, DISPLAY=xvfb, QT_QPA_PLATFORM="xcb")
    child = subprocess.Popen([sys.executable, "-c", SHOW_SPLASH], env=env, stdout=subprocess.PIPE, text=True)
    try:
        shown = child.stdout.readline().split()
        assert shown[0] == "shown", shown
        subprocess.run(["xdotool", "mousemove", "--sync", shown[1], shown[2], "click", "1"], env=env, check=True,
                       timeout=30)
        out, _ = child.communicate(timeout=60)
    finally:
        child.kill()
    assert out.split() == ["emitted", "1", "visible", "False"]
