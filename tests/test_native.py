"""The native function type against a Python function: binding, copying, pickling, collection, Qt."""

import copy
import gc
import inspect
import pickle
import weakref

import pytest

from tarvik._native import Function, _binding_probe
from tarvik.kelbo import kelbo
from tarvik.models.optimize.drumel import NelderMead
from tarvik.models.optimize.optimizer import Registry, register

SIGNATURES = [
    "()",
    "(a)",
    "(a, b)",
    "(a, b=2)",
    "(a=1, b=2)",
    "(a, b, c)",
    "(a, /)",
    "(a, b, /, c)",
    "(a, b=2, /, c=3, *, d, e=5)",
    "(*args)",
    "(a, *args)",
    "(**kwargs)",
    "(a, **kwargs)",
    "(a, /, **kwargs)",
    "(a, *, b)",
    "(a, *, b, c, d)",
    "(*, a=1)",
    "(a, b=1, *args, c, d=4, **kwargs)",
]

CALLS = [
    ((), {}),
    ((1,), {}),
    ((1, 2), {}),
    ((1, 2, 3), {}),
    ((1, 2, 3, 4), {}),
    ((), {"a": 1}),
    ((), {"a": 1, "b": 2}),
    ((1,), {"a": 1}),
    ((1,), {"b": 2}),
    ((1,), {"b": 2, "c": 3, "d": 4}),
    ((1, 2), {"b": 2}),
    ((1, 2, 3), {"d": 4}),
    ((1, 2, 3), {"zz": 1}),
    ((), {"zz": 1}),
    ((1,), {"zz": 1, "a": 1}),
    ((), {"a": 1, "b": 2, "zz": 3}),
    ((1, 2, 3, 4, 5), {"c": 1, "d": 2}),
    ((), {"\ud800": 1}),
    ((1,), {"d": 4, "\udcff": 5}),
]


def _outcome(function, args, kwargs):
    try:
        return "ok", function(*args, **kwargs)
    except Exception as error:  # the comparison is the point: type and text
        return type(error), str(error)


@pytest.mark.parametrize("text", SIGNATURES)
def test_binding_equals_def(text):
    namespace = {}
    exec(f"def f{text}:\n    return locals()", namespace)
    python = namespace["f"]
    signature = inspect.signature(python)
    native = _binding_probe(signature, "f")
    names = list(signature.parameters)

    def by_name(*args, **kwargs):
        return {names[i]: value for i, value in native(*args, **kwargs).items()}

    for args, kwargs in CALLS:
        assert _outcome(by_name, args, kwargs) == _outcome(python, args, kwargs), (text, args, kwargs)

    code, expected = native.__code__, python.__code__
    for attribute in ("co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_varnames", "co_nlocals"):
        assert getattr(code, attribute) == getattr(expected, attribute), attribute
    assert code.co_flags & 0x0C == expected.co_flags & 0x0C  # *args, **kwargs
    assert native.__defaults__ == python.__defaults__
    assert native.__kwdefaults__ == python.__kwdefaults__
    assert inspect.signature(native) == signature


def test_qualified_name_in_messages():
    with pytest.raises(TypeError, match=r"^OptimizerBase\.__init__\(\) missing 2 required positional arguments: "
                                        r"'objective_function' and 'x0'$"):
        NelderMead()


@pytest.mark.parametrize(
    "value",
    [kelbo, NelderMead.optimize, register, Registry.getName],
    ids=lambda f: f.__qualname__,
)
def test_copies_to_itself_and_pickles_by_name(value):
    assert isinstance(value, Function)
    assert copy.copy(value) is value
    assert copy.deepcopy({"m": value})["m"] is value
    assert pickle.loads(pickle.dumps(value)) is value


def test_local_function_does_not_pickle_but_copies():
    decorator = register("Local")
    assert copy.deepcopy(decorator) is decorator
    with pytest.raises((pickle.PicklingError, AttributeError)):
        pickle.dumps(decorator)


def test_cycle_through_closure_is_collected():
    class D(dict):
        pass

    gc.collect()
    d = D()
    d["dec"] = register("X", saveto=d)
    alive = weakref.ref(d)
    del d
    gc.collect()
    assert alive() is None


def test_surrogate_keywords_reach_kwargs():
    assert kelbo(**{"\ud800": 1}) == kelbo(**{"\ud800": 1})
    registered = register("S", saveto=Registry(), **{"\udc80": 1})
    assert callable(registered)


def test_qt_connects_to_native_methods(qtbot):
    from qtpy import QtWidgets

    from tarvik.ui.widgets import Kavrel

    a, b = Kavrel("a", 1.0), Kavrel("b", 2.0)
    qtbot.addWidget(a)
    qtbot.addWidget(b)
    a.valueChanged.connect(b.setValue)
    a.setValue(5.0)
    assert b.value() == 5.0

    # clicked(bool) into a method that takes only self: Qt trims the argument
    button = QtWidgets.QPushButton()
    qtbot.addWidget(button)
    calls = []
    button.clicked.connect(a.value)
    button.clicked.connect(lambda: calls.append(a.value()))
    button.click()
    assert calls == [5.0]


def test_slots_in_a_fresh_process_end_normally():
    """Connections to native methods outlive the widgets at exit without crashing the interpreter."""
    import subprocess
    import sys

    script = """
from qtpy.QtWidgets import QApplication, QPushButton
app = QApplication([])
from tarvik.ui.widgets import Kavrel
a, b = Kavrel("a", 1.0), Kavrel("b", 2.0)
a.valueChanged.connect(b.setValue)
button = QPushButton()
button.clicked.connect(a.value)
button.clicked.connect(lambda: print("clicked", a.value()))
a.setValue(3.5)
button.click()
print("b", b.value())
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["clicked", "3.5", "b", "3.5"]
