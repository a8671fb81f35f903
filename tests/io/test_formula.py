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
