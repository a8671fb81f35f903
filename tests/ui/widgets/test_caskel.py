import collections

import pytest
from qtconsole.inprocess import QtInProcessKernelManager

from tarvik.ui.widgets import Caskel

# ipykernel's own notice about its in-process history handler
pytestmark = pytest.mark.filterwarnings("ignore:For consistency across implementations:PendingDeprecationWarning")


@pytest.fixture(scope="module")
def kernel(qapp):
    manager = QtInProcessKernelManager()
    manager.start_kernel(show_banner=False)
    client = manager.client()
    client.start_channels()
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


def announced(seen):
    # The base widget announces each reply to visible input it has processed through a signal
    # of the same name, which the console's own replaces: that emission does not carry True.
    return [entry for entry in seen if entry[0] is True]


def test_execute_announces_each_call_after_it_ran(console, qtbot):
    seen = emissions(console)
    console.execute("answer = 6 * 7")
    assert seen == [(True, 42)]
    finished(qtbot, console)
    console.input_buffer = "answer = 43"
    console.execute()
    assert announced(seen) == [(True, 42), (True, 43)]
    finished(qtbot, console)
    console.execute("answer = 44", True)  # hidden: not shown in the console
    assert announced(seen) == [(True, 42), (True, 43), (True, 44)]
    text = console._control.toPlainText()
    assert "answer = 43" in text and "answer = 44" not in text


def test_execute_passes_interactive_on(console, qtbot):
    seen = emissions(console)
    # interactive input runs once the kernel has said it is complete: after the call returned
    console.execute("answer = 45", False, True)
    assert len(seen) == 1 and seen[0][0] is True and seen[0][1] != 45
    qtbot.waitUntil(lambda: user_ns(console).get("answer") == 45, timeout=5000)
    assert len(announced(seen)) == 1


def test_a_failed_execute_emits_nothing(qtbot):
    widget = Caskel()  # no kernel client to execute with
    qtbot.addWidget(widget)
    seen = emissions_of(widget)
    with pytest.raises(AttributeError):
        widget.execute("1", hidden=True)
    assert seen == []
