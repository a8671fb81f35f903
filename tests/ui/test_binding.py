"""The Qt binding runs the libraries the user interface is built on, offscreen."""
import pytest
import qtpy
from qtpy import QtWidgets


def test_binding_is_pyside6():
    assert qtpy.API_NAME == "PySide6"


# ipykernel's own notice about its in-process history handler
@pytest.mark.filterwarnings("ignore:For consistency across implementations:PendingDeprecationWarning")
def test_inprocess_console_executes_code(qtbot):
    from qtconsole.inprocess import QtInProcessKernelManager
    from qtconsole.rich_jupyter_widget import RichJupyterWidget

    manager = QtInProcessKernelManager()
    manager.start_kernel(show_banner=False)
    client = manager.client()
    client.start_channels()
    console = RichJupyterWidget()
    qtbot.addWidget(console)
    console.kernel_manager = manager
    console.kernel_client = client
    try:
        console.execute("answer = 6 * 7")
        qtbot.waitUntil(lambda: manager.kernel.shell.user_ns.get("answer") == 42, timeout=10000)
    finally:
        client.stop_channels()
        manager.shutdown_kernel()


def test_matplotlib_qtagg_canvas_draws(qtbot, assert_picture):
    from matplotlib.backends.backend_qtagg import FigureCanvasQTAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(3, 2))
    figure.add_subplot().plot([0, 1, 2], [2, 0, 1])
    canvas = FigureCanvasQTAgg(figure)
    qtbot.addWidget(canvas)
    canvas.resize(300, 200)
    canvas.draw()
    assert_picture(canvas)


def test_pyqtgraph_table_widget(qtbot, assert_picture):
    import pyqtgraph

    table = pyqtgraph.TableWidget()
    qtbot.addWidget(table)
    table.setData([[35.0, 14.2], [48.5, 25.0]])
    assert (table.rowCount(), table.columnCount()) == (2, 2)
    assert table.item(1, 0).text() == "48.5"
    assert isinstance(table, QtWidgets.QTableWidget)
    table.resize(200, 100)
    assert_picture(table)
