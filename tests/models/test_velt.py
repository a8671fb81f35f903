import inspect
import math
from types import SimpleNamespace

import numpy as np
import pytest
import sympy as sp

from tarvik.config import DEFAULT_DATABASE
from tarvik.io import TarvikIO
from tarvik.io.formula import compile_formula, parse
from tarvik.models import VELT


def model(*equations):
    """A VELT over an equations table of (output, inputs, formula text) rows."""
    table = {out: SimpleNamespace(inputs=inputs, equation=text) for out, inputs, text in equations}
    return VELT(io=SimpleNamespace(database=SimpleNamespace(velt=SimpleNamespace(equations=table))))


def test_class_surface():
    import tarvik.models.velt as module

    names = [n for n in vars(module) if not n.startswith("__")]
    assert names == ["ClassVar", "Dict", "cachetools", "sp", "timing", "kelbo", "PredictionBase", "VELT"]
    assert VELT.__doc__ == "Artificial Neural Network (VELT) model."
    assert VELT.__annotations__ == {"cache": "ClassVar[cachetools.LRUCache]"}
    assert type(VELT.cache).__name__ == "LRUCache" and VELT.cache.maxsize == 128
    assert "cache" not in VELT.model_fields
    assert str(inspect.signature(VELT.predict)) == "(self, **inputs: 'float') -> 'Dict[str, float]'"
    assert VELT.predict.__doc__ is None
    with pytest.raises(TypeError):
        model().predict(1.0)


def test_no_inputs():
    assert model(("a", [], "2*3"), ("b", ["x"], "x")).predict() == {"a": 6}
    assert model(("b", ["x"], "x")).predict() == {}


def test_given_outputs_and_missing_inputs_are_skipped():
    m = model(("a", ["x"], "x + 1"), ("b", ["x", "y"], "x*y"), ("c", ["z"], "z"))
    assert m.predict(x=2.0, a=7.0) == {}  # a is given; b lacks y; c lacks z
    assert m.predict(x=2.0, y=3.0) == {"a": 3.0, "b": 6.0}


def test_names_sympy_knows_are_symbols_when_they_are_inputs():
    result = model(("M", ["E", "I"], "E*I"), ("S", ["N"], "N + 1")).predict(E=2.0, I=3.0, N=1.0)
    assert result == {"M": 6.0, "S": 2.0}
    assert all(isinstance(v, sp.Number) for v in result.values())


def test_every_given_value_is_substituted():
    m = model(("a", ["x"], "x + y"))
    assert m.predict(x=1.0, y=2.0) == {"a": 3.0}
    (left,) = m.predict(x=1.0).values()
    assert left == 1.0 + sp.Symbol("y")


def test_cache_returns_the_stored_dictionary():
    m = model(("a", ["x"], "x*2"), ("b", ["x", "y"], "x - y"))
    first = m.predict(x=1.0, y=2.0)
    assert m.predict(y=2.0, x=1.0) is first
    first["extra"] = 0
    assert m.predict(x=1.0, y=2.0)["extra"] == 0
    assert m.predict(x=1.0, y=3.0) is not first
    # the cache is the class's and holds at most 128 results
    assert VELT.cache.currsize <= 128 and VELT.cache is m.cache


def test_result_order_is_the_equations_order():
    m = model(("c", ["x"], "x"), ("a", ["y"], "y"), ("b", ["x", "y"], "x + y"))
    assert list(m.predict(y=1.0, x=2.0)) == ["c", "a", "b"]


def test_failed_parse_stores_nothing():
    m = model(("a", ["x"], "x +* 1"))
    before = VELT.cache.currsize
    with pytest.raises(sp.SympifyError):
        m.predict(x=1.0)
    assert VELT.cache.currsize == before


def test_default_equations():
    db = TarvikIO(DEFAULT_DATABASE).database
    velt = VELT(io=TarvikIO(DEFAULT_DATABASE))
    medians = {k: float(np.median(db.df[k])) for k in db.keys}
    given = {k: medians[k] for k in ("LL", "PI", "LI", "e0", "sv", "OCR")}
    first = velt.predict(**given)
    second = velt.predict(**{k: medians[k] for k in ("su", "sv", "LI")})
    assert list(first) == ["su", "Cc"] and list(second) == ["OCR", "St", "qt"]
    for key, value in {**first, **second}.items():
        _, low, high, _, _ = db.describe(key)
        assert low <= float(value) <= high, key
    # the equations follow the samples they were trained on
    for output, equation in db.velt.equations.items():
        evaluate = compile_formula(parse(equation.equation))
        rows = db.df.iloc[:400]
        predicted = np.array([evaluate(row) for row in rows[list(equation.inputs)].to_dict("records")])
        to_model = np.log if db.inputs[output].conversion == "log" else (lambda v: v)
        r = np.corrcoef(to_model(predicted), to_model(rows[output].to_numpy()))[0, 1]
        assert r > 0.7, output
        assert math.isfinite(float(sp.sympify(equation.equation).subs(rows.iloc[0].to_dict())))


NOT_NUMBERS = ["50", "nan", "__import__('os').getcwd()", b"1", 1j, np.complex64(1), 10**400, None, {}, sp.Symbol("a")]


@pytest.mark.parametrize("value", NOT_NUMBERS, ids=repr)
def test_values_are_numbers(value):
    m = model(("a", ["x"], "x*2"), ("b", ["y"], "y"))
    before = VELT.cache.currsize
    with pytest.raises(TypeError, match=r"^predict\(\) argument 'x' must be float, not "):
        m.predict(x=value, y=1.0)  # refused also where no equation reads it
    with pytest.raises(TypeError, match=r"argument 'x' must be float"):
        m.predict(y=1.0, x=value)
    assert VELT.cache.currsize == before


def test_text_never_reaches_sympy(tmp_path):
    marker = tmp_path / "marker"
    m = model(("qt", ["su"], "su*10"))
    with pytest.raises(TypeError, match="argument 'su' must be float, not str"):
        m.predict(su=f"__import__('os').system('touch {marker}')")
    assert not marker.exists()


def test_numbers_of_other_types():
    import fractions
    from decimal import Decimal

    m = model(("a", ["x"], "x*2"))
    for value in (3, True, np.float32(1.5), np.int64(3), fractions.Fraction(3, 2), Decimal("1.5"), float("nan")):
        (result,) = m.predict(x=value).values()
        assert isinstance(result, sp.Number)
        assert float(result) == 2 * float(value) or math.isnan(float(value))


def test_instances_over_one_database_share_the_answers(tmp_path):
    def folder(name, equation):
        path = tmp_path / name
        path.mkdir()
        (path / "database.toml").write_text(
            f'[properties.a]\n[properties.b]\n[velt.equations.b]\ninputs = ["a"]\nequation = "{equation}"\n')
        (path / "samples.csv").write_text("a,b\n1,2\n2,4\n3,5\n")
        return path

    one, same, other = folder("one", "2*a"), folder("same", "2*a"), folder("other", "3*a")
    first = VELT(io=TarvikIO(one)).predict(a=1.5)
    assert VELT(io=TarvikIO(one)).predict(a=1.5) is first
    assert VELT(io=TarvikIO(same)).predict(a=1.5) is first  # equal content: equal answers
    assert VELT(io=TarvikIO(other)).predict(a=1.5) == {"b": 4.5}
    # a model over an object that is not a loaded database shares with models over that object only
    assert model(("b", ["a"], "2*a")).predict(a=1.5) is not first
