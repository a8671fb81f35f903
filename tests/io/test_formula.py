import math

import pytest
import sympy as sp

from tarvik.io.formula import FormulaError, compile_formula, names, parse

REFUSED = [
    ("__import__('os').system('x')", "__import__"),
    ("exec('1')", "call of 'exec'"),
    ("x.__class__", "attribute access"),
    ("exp.__globals__", "attribute access"),
    ("(lambda: 1)()", "lambda"),
    ("[x for x in y]", "comprehension"),
    ("sum(x for x in y)", "call of 'sum'"),
    ("x[0]", "subscript"),
    ("'text'", "only numbers"),
    ("b'x'", "only numbers"),
    ("f'{x}'", "string"),
    ("exp(x=1)", "keyword arguments"),
    ("exp(*x)", "starred"),
    ("x if y else 1", "conditional"),
    ("x < 1", "comparison"),
    ("x and y", "boolean"),
    ("(y := 2)", "assignment"),
    ("x ^ 2", "write powers as **"),
    ("x % 2", "%"),
    ("True + x", "only numbers"),
    ("1j * x", "only numbers"),
    ("__builtins__", "underscore"),
    ("log(x, 2, 3)", "log takes 1 or more"),
    ("x = 1", "not a valid expression"),
    ("", "empty"),
    ("x\0", "not a valid expression"),
    # sympy would work these powers out exactly, for as long as that takes
    ("sv*10**10**10", "the exponent of '10**10**10' is larger than 1000 in magnitude"),
    ("x**(9**9)", "the exponent of 'x**(9**9)' is larger than 1000"),
    ("x**-(10**4)", "the exponent of 'x**-(10**4)' is larger than 1000"),
    ("x**exp(7)", "the exponent of 'x**exp(7)' is larger than 1000"),
    ("x*((10**300)**300)**300", "the power '(10**300)**300' is too large for a floating-point number"),
]


@pytest.mark.parametrize("text, piece", REFUSED)
def test_refused(text, piece):
    with pytest.raises(FormulaError, match=None) as info:
        parse(text)
    assert piece in str(info.value)


ACCEPTED = [
    ("exp(-x)*sqrt(y) + log(x, 10) - 2**-1", {"x": 2.0, "y": 9.0}),
    ("Abs(x - y) + Min(x, y, 1) - Max(x, y) + sign(x - y)", {"x": 2.0, "y": 9.0}),
    ("tanh(0.5 - 1.5*log(x))/cosh(y/10) + asinh(x) + atan(y)", {"x": 2.0, "y": 9.0}),
    ("1 - sin(x*pi/180) + E", {"x": 30.0}),
    ("E*I", {"E": 2.0, "I": 3.0}),  # declared names win over sympy's constants
    ("floor(x) + ceiling(y/4) + 3/4", {"x": 2.5, "y": 9.0}),
    ("x**(2*500) + x**-1000 + y**0.3246 + 2**3**2 + y**x**3", {"x": 1.5, "y": 9.0}),  # exponents up to 1000
]


@pytest.mark.parametrize("text, values", ACCEPTED)
def test_accepted_and_evaluated_as_sympy_does(text, values):
    tree = parse(text)
    assert set(names(tree)) <= set(values) | {"pi", "E"}
    expected = sp.sympify(text, locals={n: sp.Symbol(n) for n in values}).subs(
        {sp.Symbol(n): v for n, v in values.items()})
    assert compile_formula(tree)(values) == pytest.approx(float(expected), rel=1e-12)


def test_domain_errors_surface():
    with pytest.raises(ValueError):
        compile_formula(parse("log(x)"))({"x": -1.0})
    with pytest.raises(ValueError, match="not a real number"):
        compile_formula(parse("x**0.5"))({"x": -1.0})
    with pytest.raises(ZeroDivisionError):
        compile_formula(parse("1/x"))({"x": 0.0})
    assert math.isclose(compile_formula(parse("pi"))({}), math.pi)


# ---------------------------------------------------------------- bounds on the work of a formula

from tarvik.io import DatabaseError, TarvikIO, load_database  # noqa: E402
from tarvik.io import formula  # noqa: E402
from tarvik.models import VELT  # noqa: E402


def _nest(function, times, inner="a"):
    return f"{function}(" * times + inner + ")" * times


L, N, D, A, G = formula.MAX_LENGTH, formula.MAX_NODES, formula.MAX_DEPTH, formula.MAX_ARGUMENTS, formula.MAX_DIGITS
# (formula, None when it loads, else a piece of the refusal)
BOUNDS = [
    ("a" + " " * (L - 3) + "+b", None),
    ("a" + " " * (L - 2) + "+b", f"the formula has {L + 1} characters, more than the {L} allowed"),
    ("a+" * 500_000 + "a", f"more than the {L} allowed"),  # 1 MB
    ("-a" + " + b" * (N // 2 - 1), None),  # exactly N parts
    ("a" + " + b" * (N // 2), f"the formula has {N + 1} parts (numbers, names, operators, calls), more than"),
    ("a+" * 2400 + "a", f"more than the {N} allowed"),  # a sum of 2401 terms
    ("-" * (L - 1) + "a", "nested too deeply to be read"),
    (_nest("sqrt", D - 1), None),
    (_nest("sqrt", D), f"is nested {D + 1} levels deep, more than the {D} allowed"),
    ("(" * 15 + "a" + "+b)*a" * 15, None),  # + and * in turn: each is a level, 31 with the name
    ("(" * 16 + "a" + "+b)*a" * 16, f"is nested {D + 1} levels deep"),
    ("a" + " + b*a/2" * 40, None),  # a chain of + (or of * and /) is one level
    ("**".join(["a"] * 2000), "more than the"),  # a tower of powers
    ("Max(" + ", ".join(f"{i}*a + b" for i in range(A)) + ")", None),
    ("Max(" + ", ".join(f"{i}*a + b" for i in range(A + 1)) + ")", f"Max has {A + 1} arguments in"),
    ("Max(Max(a, b, 1, 2), Min(a, b, 3, 4, 5))", f"Max has 9 arguments in 'Max(Max(a, b, 1, 2), Min(a, b, 3, 4, 5))'"),
    ("Max(" + ", ".join(f"Min(a, {i}*b)" for i in range(A // 2)) + ")", None),
    ("a*1." + "0" * (G - 1), None),
    ("a*1." + "0" * G, f"has {G + 1} digits, more than the {G} allowed"),
    ("a*1e" + "9" * (G - 2), None),
    ("a*" + "1" * 100_000, "characters, more than"),
    ("exp(exp(a))", None),
    ("exp(exp(exp(a)))", "'exp(exp(exp(a)))' nests 3 exponentials or powers with a variable exponent"),
    ("a**b**a", None),
    ("a**a**a**a", "nests 3 exponentials"),
    ("exp(-b*exp(-a)) + cosh(sinh(b))", None),  # Gompertz
    ("sin(exp(a)) + floor(exp(b)) + log(exp(exp(b)))", None),
    ("tanh(exp(exp(a)))", "nests 3 exponentials"),
    ("floor(exp(exp(a)))", "nests 3 exponentials"),
    ("tanh(a)*tanh(b) + exp(tanh(a - log(a)))", None),
    ("tanh(a + tanh(b))", "has a tanh inside a tanh; at most 1 level of tanh is allowed"),
    ("10**10**10", "the exponent of '10**10**10' is larger than 1000"),
]


@pytest.mark.parametrize("text, refusal", BOUNDS, ids=lambda v: v[:40] if isinstance(v, str) else repr(v))
def test_bounded_formulas(make_db, text, refusal):
    folder = make_db(settings=make_db.settings.replace('"a*exp(b)"', f'"{text}"'))
    if refusal is not None:
        with pytest.raises(DatabaseError) as info:
            load_database(folder)
        message = str(info.value)
        assert message.startswith(f"{folder / 'database.toml'}: [velt.equations.c] equation: refused formula ")
        assert refusal in message
        assert len(message) < 400  # the formula is shown shortened
        return
    db = load_database(folder)
    velt = VELT(io=TarvikIO(folder))
    means = {k: db.describe(k)[0] for k in "ab"}
    points = [means] + [{**means, k: db.describe(k)[i]} for k in "ab" for i in (1, 2)]
    for point in points:
        value = velt.predict(**point)["c"]
        assert not value.free_symbols, point
        if value.is_finite and value.is_real:
            expected = sp.sympify(text, locals={"a": sp.Symbol("a"), "b": sp.Symbol("b")}).subs(point)
            assert value == expected


def test_bounded_hss_formulas(make_db):
    folder = make_db(settings=make_db.settings.replace('{ equation = "x + 1" }', '{ equation = "' + "-" * 4000 + 'x" }'))
    with pytest.raises(DatabaseError, match=r"\[hss.parameters.hard.y\] equation: refused formula '-----.*\.\.\. "
                                            r"\(4001 characters\): the formula is nested too deeply to be read"):
        load_database(folder)
