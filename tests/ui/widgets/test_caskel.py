import collections
import re

import pytest
from qtconsole.inprocess import QtInProcessKernelManager
from qtpy import QtCore

from tarvik.ui.widgets import Caskel

# ipykernel's own notice about its in-process history handler
pytestmark = pytest.mark.filterwarnings("ignore:For consistency across implementations:PendingDeprecationWarning")


def running_kernel():
    manager = QtInProcessKernelManager()
    manager.start_kernel(show_banner=False)
    client = manager.client()
    client.start_channels()
    return manager, client


@pytest.fixture(scope="module")
def kernel(qapp):
    manager, client = running_kernel()
    yield manager, client
    client.stop_channels()
    manager.shutdown_kernel()


@pytest.fixture
def console(qtbot, kernel):
    widget = Caskel()
    qtbot.addWidget(widget)
    widget.kernel_manager, widget.kernel_client = kernel
    return widget


def user_ns(console):
    return console.kernel_manager.kernel.shell.user_ns


def emissions(console):
    """(value, the kernel's `answer` then) for every `executed` of the console."""
    seen = []
    console.executed.connect(lambda value: seen.append((value, user_ns(console).get("answer"))))
    return seen


def emissions_of(widget):
    seen = []
    widget.executed.connect(seen.append)
    return seen


def test_class(qtbot):
    assert Caskel.__annotations__ == {"executed": "ClassVar[QtCore.SignalInstance]", "variables": "dict[str, ...]"}
    doc = Caskel.push.__doc__
    assert doc.startswith("Push variables to the kernel.")
    assert "The context to push to the kernel." in doc and "The variables to push to the kernel." in doc
    widget = Caskel()
    qtbot.addWidget(widget)
    assert widget.variables == {}


def test_constructor_hands_its_arguments_to_the_base(qtbot):
    widget = Caskel(gui_completion="droplist", kind="rich")
    qtbot.addWidget(widget)
    assert (widget.gui_completion, widget.kind) == ("droplist", "rich")


def test_push_puts_variables_into_the_kernel(console):
    before = dict(user_ns(console))
    console.push()
    assert dict(user_ns(console)) == before and console.variables == {}

    context = {"a": 1, "c": [1, 2]}
    console.push(context, a=2)
    assert context == {"a": 1, "c": [1, 2]}
    assert (user_ns(console)["a"], console.variables) == (2, {"a": 2, "c": [1, 2]})
    assert user_ns(console)["c"] is context["c"] is console.variables["c"]

    console.push(None, b=3)
    console.push(context={"d": 4})
    console.push(b=5)
    assert {k: user_ns(console)[k] for k in "abcd"} == {"a": 2, "b": 5, "c": [1, 2], "d": 4}
    assert console.variables == {"a": 2, "c": [1, 2], "b": 5, "d": 4}


@pytest.mark.parametrize("context", [[1, 2], collections.OrderedDict(a=1), "a"])
def test_push_takes_a_dictionary_only(console, context):
    with pytest.raises(TypeError, match="'context' must be dict or None, not"):
        console.push(context, e=1)
    assert "e" not in user_ns(console) and console.variables == {}


def test_push_records_nothing_the_kernel_did_not_take(qtbot):
    widget = Caskel()
    qtbot.addWidget(widget)
    widget.kernel_manager = QtInProcessKernelManager()  # its kernel is not running
    with pytest.raises(AttributeError):
        widget.push(f=1)
    assert widget.variables == {}


def finished(qtbot, console):
    # the console takes the kernel's reply in the event loop
    qtbot.waitUntil(lambda: not console._executing, timeout=5000)


def test_execute_announces_each_call_once_after_it_ran(console, qtbot, capfd):
    seen = emissions(console)
    console.execute("answer = 6 * 7")
    assert seen == [(True, 42)]
    finished(qtbot, console)
    console.input_buffer = "answer = 43"
    console.execute()
    finished(qtbot, console)
    console.execute("answer = 44", True)  # hidden: not shown in the console
    qtbot.wait(50)
    # the base's own announcement of each reply reaches neither the signal nor the terminal
    assert seen == [(True, 42), (True, 43), (True, 44)]
    text = console._control.toPlainText()
    assert "answer = 43" in text and "answer = 44" not in text
    assert "_pythonToCppCopy" not in capfd.readouterr().err


def type_in(qtbot, console, text):
    qtbot.keyClicks(console._control, text)
    qtbot.keyClick(console._control, QtCore.Qt.Key.Key_Return)


def test_typed_input_is_announced_once_it_has_run(console, qtbot):
    seen = emissions(console)
    # interactive input runs once the kernel has said it is complete: after the call returned
    console.execute("answer = 45", False, True)
    assert seen == []
    qtbot.waitUntil(lambda: seen == [(True, 45)], timeout=5000)
    finished(qtbot, console)
    # typed: Enter asks for interactive execution
    type_in(qtbot, console, "answer = 46")
    qtbot.waitUntil(lambda: len(seen) == 2, timeout=5000)
    finished(qtbot, console)
    qtbot.wait(50)
    assert seen == [(True, 45), (True, 46)]


def test_a_typed_command_is_drawn(console, qtbot, frelm, registries):
    """What a typed command changes is on the figure once `executed` has redrawn it."""
    from tarvik.ui.widgets import Warbel

    warbel = Warbel()  # not closed at the end: it would ask whether to close all figures
    warbel.show()
    figure = frelm.figure(1)
    axes = figure.add_subplot()
    axes.plot([0, 5], [0, 1])
    warbel.sondry.addFigureTab(figure.canvas.manager.window, figure.canvas)
    console.executed.connect(warbel.draw)
    console.push(ax=axes)
    qtbot.wait(100)
    drawn = []
    figure.canvas.mpl_connect("draw_event", lambda event: drawn.append(tuple(event.canvas.figure.axes[0].get_xlim())))
    type_in(qtbot, console, "ax.set_xlim(2, 3)")
    qtbot.waitUntil(lambda: len(drawn) > 0, timeout=5000)
    finished(qtbot, console)
    qtbot.wait(50)
    warbel.hide()
    warbel.deleteLater()
    assert drawn == [(2.0, 3.0)]


def test_restarted_kernel_shows_every_output(qtbot):
    manager, client = running_kernel()
    widget = Caskel()
    qtbot.addWidget(widget)
    widget.kernel_manager, widget.kernel_client = manager, client
    widget.confirm_restart = False
    try:
        old = manager.kernel
        widget.restart_kernel("Restart?")
        assert manager.kernel is not old and client.kernel is manager.kernel
        assert client in manager.kernel.frontends and client not in old.frontends
        widget.execute("print('alive', 1+1); print('second line'); 6*7")
        finished(qtbot, widget)
        qtbot.waitUntil(lambda: re.search(r"Out\[\d+\]: 42", widget._control.toPlainText()) is not None, timeout=5000)
        assert "alive 2\nsecond line\n" in widget._control.toPlainText()
        # what the query tab pushes reaches the kernel the console now runs in
        widget.push(pushed=41)
        widget.execute("answer = pushed + 1", True)
        assert manager.kernel.shell.user_ns["answer"] == 42
    finally:
        client.stop_channels()
        manager.shutdown_kernel()


def test_a_failed_execute_emits_nothing(qtbot):
    widget = Caskel()  # no kernel client to execute with
    qtbot.addWidget(widget)
    seen = emissions_of(widget)
    with pytest.raises(AttributeError):
        widget.execute("1", hidden=True)
    assert seen == []
