import subprocess
import sys
import textwrap

import numpy as np
import pytest

from tarvik.models.optimize import optimizer
from tarvik.models.optimize.optimizer import OptimizerBase, OptimizerResult, Registry, register


def objective(x):
    return float(np.sum((x - 0.3) ** 2))


@pytest.fixture
def default_registry(monkeypatch):
    """A fresh default registry, so registrations of a test stay out of the real one."""
    fresh = Registry()
    monkeypatch.setattr(optimizer, "registry", fresh)
    return fresh


def run_python(code, *flags):
    out = subprocess.run([sys.executable, *flags, "-c", textwrap.dedent(code)], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    return out.stdout.strip().splitlines()


# --- register -----------------------------------------------------------------------------


def _decorate_positional():
    @register("Foo")
    class Foo(OptimizerBase):
        pass

    return Foo


def _decorate_keyword():
    @register(name="Foo")
    class Foo(OptimizerBase):
        pass

    return Foo


def _direct():
    class Foo(OptimizerBase):
        pass

    assert register(Foo, "Foo") is Foo
    return Foo


@pytest.mark.parametrize("form", [_decorate_positional, _decorate_keyword, _direct])
def test_register_call_forms_store_the_class_itself(default_registry, form):
    Foo = form()
    assert isinstance(Foo, type) and Foo.__name__ == "Foo"
    assert list(default_registry) == ["Foo"]
    assert default_registry["Foo"] is Foo


def test_decorator_uses_the_registry_bound_when_register_was_called(default_registry, monkeypatch):
    decorator = register("Foo")
    later = Registry()
    monkeypatch.setattr(optimizer, "registry", later)

    class Foo(OptimizerBase):
        pass

    assert decorator(Foo) is Foo
    assert default_registry["Foo"] is Foo
    assert "Foo" not in later


def test_saveto_stores_only_there(default_registry):
    target = Registry()

    @register("Foo", saveto=target)
    class Foo(OptimizerBase):
        pass

    class Bar(OptimizerBase):
        pass

    assert register(Bar, "Bar", saveto=target) is Bar
    assert dict(target) == {"Foo": Foo, "Bar": Bar}
    assert len(default_registry) == 0


def test_extra_keywords_become_attributes_before_storing():
    seen = []

    class Watching(Registry):
        def __setitem__(self, key, value):
            seen.append((key, value.greet(None), value.twice(None, 4)))
            super().__setitem__(key, value)

    target = Watching()
    decorator = register("Foo", saveto=target, greet=lambda self: "hello", twice=lambda self, v: 2 * v)

    class Foo(OptimizerBase):
        pass

    assert not hasattr(Foo, "greet")  # set when the decorator is applied
    decorator(Foo)
    assert seen == [("Foo", "hello", 8)]
    assert Foo.__new__(Foo).greet() == "hello"


def test_replacing_a_name_keeps_its_place():
    target = Registry()
    A, B, C = (type(n, (OptimizerBase,), {}) for n in "ABC")
    register(A, "a", saveto=target)
    register(B, "b", saveto=target)
    assert register(C, "a", saveto=target) is C
    assert list(target.items()) == [("a", C), ("b", B)]


def test_failed_numba_import_stores_nothing_but_keeps_attributes():
    try:
        import numba  # noqa: F401
    except ImportError:
        pass
    else:
        pytest.skip("numba is installed")
    target = Registry()

    class Foo(OptimizerBase):
        pass

    with pytest.raises(ImportError):
        register(Foo, "Foo", jitclass=True, saveto=target, greet=lambda self: 1)
    assert len(target) == 0
    assert hasattr(Foo, "greet")


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: register(OptimizerBase), "name of the model is required"),
        (lambda: register(), "name of the model is required"),
        (lambda: register(cls_or_name=OptimizerBase, saveto=Registry()), "name of the model is required"),
        (lambda: register(42), "name of the model must be a string"),
    ],
)
def test_register_assertions(default_registry, call, message):
    with pytest.raises(AssertionError) as info:
        call()
    assert str(info.value) == message
    assert len(default_registry) == 0


def test_register_assertions_off_under_O():
    lines = run_python(
        """
        from tarvik.models.optimize.optimizer import OptimizerBase, Registry, register
        target = Registry()
        print(callable(register(42, saveto=target)), callable(register(saveto=target)))
        register(OptimizerBase, saveto=target)
        class Foo(OptimizerBase):
            pass
        register(42, saveto=target)(Foo)
        print(list(target))
        """,
        "-O",
    )
    assert lines == ["True True", "[None, 42]"]


# --- Registry -----------------------------------------------------------------------------


class Plain(OptimizerBase):
    def setup(self):
        pass


class Derived(Plain):
    pass


@pytest.mark.parametrize(
    "entries, expected",
    [
        ([("plain", Plain), ("derived", Derived)], "plain"),
        ([("derived", Derived), ("plain", Plain)], "derived"),
    ],
)
def test_getname_takes_the_first_matching_entry(entries, expected):
    target = Registry()
    for name, cls in entries:
        register(cls, name, saveto=target)
    assert target.getName(Derived(objective, np.zeros(1))) == expected
    assert target.getName(Plain(objective, np.zeros(1))) == "plain"


def test_getname_errors():
    class Shown:
        def __format__(self, spec):
            return f"<shown {spec!r}>"

    target = Registry()
    register(Plain, "plain", saveto=target)
    with pytest.raises(ValueError) as info:
        target.getName(Shown())
    assert str(info.value) == "Model <shown ''> is not registered"

    class Other(OptimizerBase):
        pass

    target[7] = Other  # only a direct store can give a name that is not text
    with pytest.raises(TypeError):
        target.getName(Other(objective, np.zeros(1)))
    with pytest.raises(KeyError):
        target["missing"]


# --- OptimizerBase ------------------------------------------------------------------------


def test_base_constructs_but_does_not_optimize():
    opt = OptimizerBase(objective, np.array([0.5]))
    assert (opt.args, opt.bounds, opt.maxiter, opt.maxfun, opt.user_callback) == ((), None, 1000, 10000, None)
    assert opt.options == {} and opt.options is not OptimizerBase.options
    with pytest.raises(NotImplementedError):
        opt.optimize()
    with pytest.raises(NotImplementedError):
        OptimizerBase.fmin(objective, np.array([0.5]))


def test_init_stores_everything_before_setup():
    seen = {}

    class Probe(OptimizerBase):
        options = {"a": 1}

        def setup(self):
            seen.update(vars(self))

    x0, bounds, cb = np.array([0.1]), np.array([[0.0, 1.0]]), print
    Probe(objective, x0, args=(1, 2), bounds=bounds, callback=cb, maxiter=5, maxfun=6, b=2)
    assert list(seen) == ["objective_function", "x0", "bounds", "maxiter", "maxfun", "user_callback", "args",
                          "options"]
    assert seen["x0"] is x0 and seen["bounds"] is bounds and seen["user_callback"] is cb
    assert (seen["args"], seen["maxiter"], seen["maxfun"], seen["options"]) == ((1, 2), 5, 6, {"a": 1, "b": 2})


@pytest.mark.parametrize(
    "kwargs, argument, expected, given",
    [
        ({"args": [1]}, "args", "tuple", "list"),
        ({"maxiter": 10.0}, "maxiter", "int", "float"),
        ({"maxiter": True}, "maxiter", "int", "bool"),
        ({"maxfun": None}, "maxfun", "int", "NoneType"),
        ({"args": [1], "maxiter": 1.5}, "args", "tuple", "list"),
    ],
)
def test_init_argument_types(kwargs, argument, expected, given):
    opt = OptimizerBase.__new__(OptimizerBase)
    with pytest.raises(TypeError) as info:
        opt.__init__(objective, np.zeros(1), **kwargs)
    message = str(info.value)
    assert f"'{argument}'" in message and expected in message and given in message
    assert vars(opt) == {}


def test_callback():
    calls = []
    assert OptimizerBase(objective, np.zeros(1)).callback(np.ones(1)) is None
    opt = OptimizerBase(objective, np.zeros(1), callback=lambda x: calls.append(x) or "ignored")
    point = np.ones(2)
    assert opt.callback(point) is None
    assert len(calls) == 1 and calls[0] is point

    def failing(x):
        raise RuntimeError("stop")

    with pytest.raises(RuntimeError, match="stop"):
        OptimizerBase(objective, np.zeros(1), callback=failing).callback(point)


def test_options_are_per_optimizer():
    class WithDefaults(OptimizerBase):
        options = {"a": 1, "b": 2}

    first = WithDefaults(objective, np.zeros(1), b=3)
    second = WithDefaults(objective, np.zeros(1), c=4)
    first.options["d"] = 5
    assert first.options == {"a": 1, "b": 3, "d": 5}
    assert second.options == {"a": 1, "b": 2, "c": 4}
    assert WithDefaults.options == {"a": 1, "b": 2}
    assert OptimizerBase.options == {}


def test_result_record_requires_x_and_y():
    record = OptimizerResult(x=np.array([0.1, 0.2]), y=np.float64(1.5))
    assert record.x == [0.1, 0.2] and record.y == 1.5
    with pytest.raises(ValueError):
        OptimizerResult(x=[0.1])


def test_loading_imports_no_solver():
    lines = run_python(
        """
        import sys
        import numpy as np
        import tarvik.models.optimize
        from tarvik.models.optimize.optimizer import registry
        print(list(registry))
        print(sorted(m for m in ("scipy.optimize", "sko", "numba") if m in sys.modules))
        registry["Scipy-NelderMead"](lambda x: float(x[0] ** 2), np.array([1.0])).optimize()
        print(sorted(m for m in ("scipy.optimize", "sko", "numba") if m in sys.modules))
        registry["SKO-DE"](lambda x: float(x[0] ** 2), np.array([1.0]), maxiter=2, size_pop=4).optimize()
        print(sorted(m for m in ("scipy.optimize", "sko", "numba") if m in sys.modules))
        """,
        "-W",
        "ignore",
    )
    assert lines == [
        "['Scipy-LBFGSB', 'Scipy-NelderMead', 'Scipy-Powell', 'Scipy-TNC', "
        "'SKO-DE', 'SKO-GA', 'SKO-PSO', 'SKO-SA', 'SKO-AFSA']",
        "[]",
        "['scipy.optimize']",
        "['scipy.optimize', 'sko']",
    ]
