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
    # Qt's splash screen hides itself on a press; the release still reaches the handler
    splash.show()
    emitted = count(splash)
    qtbot.mouseClick(splash, Button.LeftButton)
    assert not splash.isVisible() and len(emitted) == 1


def test_handler_takes_exactly_the_event(splash):
    with pytest.raises(TypeError):
        splash.mouseReleaseEvent()


def test_picture(splash, assert_picture):
    assert_picture(splash)
