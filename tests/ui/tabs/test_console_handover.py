import numpy as np
import pytest
from qtconsole.inprocess import QtInProcessKernelManager
from qtpy import QtCore, QtGui, QtWidgets

from tarvik.decorators import wait_idle
from tarvik.io import TarvikIO
from tarvik.models import Model
from tarvik.ui.tabs.brisel import Brisel
from tarvik.ui.widgets import Caskel

# ipykernel's own notice about its in-process history handler
pytestmark = pytest.mark.filterwarnings("ignore:For consistency across implementations:PendingDeprecationWarning")


@pytest.fixture
def console(qtbot):
    manager = QtInProcessKernelManager()
    manager.start_kernel(show_banner=False)
    client = manager.client()
    client.start_channels()
    widget = Caskel()
    widget.kernel_manager, widget.kernel_client = manager, client
    qtbot.addWidget(widget)
    yield widget
    client.stop_channels()
    manager.shutdown_kernel()


def click(qtbot, tab, text, half):
    found, = [b for b in tab.findChildren(QtWidgets.QPushButton) if b.text() == text and b.parent() is half.parent()]
    qtbot.mouseClick(found, QtCore.Qt.MouseButton.LeftButton)


def test_both_predictions_with_the_default_database_reach_the_console(fresh_models, console, frelm, qtbot,
                                                                       tmp_path):
    plt = frelm
    tab = Brisel(Model(TarvikIO()))
    qtbot.addWidget(tab)
    # wired as the application wires its first console
    tab.codeAwaited.connect(console.execute)
    tab.contextAwaited.connect(console.push)
    console.executed.connect(tab.warbel.draw)
    executed = []
    console.executed.connect(executed.append)
    shell = console.kernel_manager.kernel.shell

    for name in ("LL", "e0"):
        tab.inputPropertyComboBox.setCurrentText(name)
        click(qtbot, tab, "Add parameter", tab.inputListWidget)
    click(qtbot, tab, "Predict", tab.veltOutputListWidget)
    row, = [tab.veltOutputListWidget.itemWidget(tab.veltOutputListWidget.item(0))]
    assert row.name == "Cc" and row.valueSpinBox.isReadOnly() and 0 < row.value() < 5

    tab.ormicOutputPropertyComboBox.setCurrentText("su")
    click(qtbot, tab, "Predict", tab.ormicOutputPropertyComboBox)
    assert wait_idle(60)
    qtbot.waitUntil(lambda: "fig" in shell.user_ns, timeout=20000)
    result, props, fig = shell.user_ns["result"], shell.user_ns["props"], shell.user_ns["fig"]
    assert console.variables["result"] is result is tab.ormic.predict(**tab.inputs())["su"]
    assert console.variables["props"] is props and executed == [True]
    assert props.xlabel == "su (kPa)" and props.label_conditional_bounds.startswith("Conditional 95% CI \n(lb=")
    assert plt.get_fignums() == [fig.number]

    canvas = fig.canvas
    assert isinstance(canvas, QtWidgets.QWidget) and canvas.isVisible()
    qtbot.waitUntil(lambda: canvas.width() > 100)
    canvas.draw()
    picture = canvas.grab().toImage()
    path = tmp_path / "handover.png"
    assert picture.save(str(path))
    image = picture.convertToFormat(QtGui.QImage.Format.Format_RGB32)
    pixels = np.frombuffer(bytes(image.constBits()), np.uint8).reshape(image.height(), -1)[:, : 4 * image.width()]
    colours = pixels.reshape(image.height(), image.width(), 4)[..., :3]
    # both densities: the unconditional curve in blue, the conditional one in red
    blue = ((colours[..., 0] > 150) & (colours[..., 2] < 120)).sum()  # BGRA: blue channel first
    red = ((colours[..., 2] > 180) & (colours[..., 0] < 120)).sum()
    assert blue > 200 and red > 200
