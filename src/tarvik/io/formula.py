"""Formula texts of a database: checked before anything parses them, and evaluated safely.

sympy's parser evaluates Python code, and a database may come from anyone, so every formula
text is first read by Python's own parser and refused unless it is made only of numbers,
names, arithmetic operators and calls of the mathematical functions below.
"""

from __future__ import annotations

import ast
import math
import operator
from typing import Callable, Mapping

# Functions a formula may call: their sympy meaning and a float rendering of it.
FUNCTIONS: dict[str, Callable[..., float]] = {
    "exp": math.exp,
    "log": lambda x, base=None: math.log(x) if base is None else math.log(x) / math.log(base),
    "sqrt": math.sqrt,
    "sin": math.sin,
    "cos": math.cos,
    "tan": math.tan,
    "asin": math.asin,
    "acos": math.acos,
    "atan": math.atan,
    "sinh": math.sinh,
    "cosh": math.cosh,
    "tanh": math.tanh,
    "asinh": math.asinh,
    "acosh": math.acosh,
    "atanh": math.atanh,
    "Abs": abs,
    "Min": min,
    "Max": max,
    "sign": lambda x: math.copysign(1.0, x) if x else 0.0,
    "floor": math.floor,
    "ceiling": math.ceil,
}
ARITY: dict[str, tuple[int, int | None]] = {name: (1, 1) for name in FUNCTIONS}
ARITY.update(log=(1, 2), Min=(1, None), Max=(1, None))

# Names a formula may use without declaring them.
CONSTANTS: dict[str, float] = {"pi": math.pi, "E": math.e}

_BINARY = {
    ast.Add: operator.add,
    ast.Sub: operator.sub,
    ast.Mult: operator.mul,
    ast.Div: operator.truediv,
    ast.Pow: operator.pow,
}
_UNARY = {ast.UAdd: operator.pos, ast.USub: operator.neg}
_OPERATOR_TEXT = {
    ast.BitXor: "^ (write powers as **)",
    ast.FloorDiv: "//",
    ast.Mod: "%",
    ast.MatMult: "@",
    ast.LShift: "<<",
    ast.RShift: ">>",
    ast.BitOr: "|",
    ast.BitAnd: "&",
    ast.Invert: "~",
    ast.Not: "not",
}


class FormulaError(ValueError):
    """A formula text that is not a plain arithmetic expression."""


def _piece(text: str, node: ast.AST) -> str:
    segment = ast.get_source_segment(text, node)
    return repr(segment) if segment else type(node).__name__


def parse(text: object) -> ast.Expression:
    """The checked syntax tree of a formula text; `FormulaError` names the offending piece."""
    if not isinstance(text, str):
        raise FormulaError(f"a formula must be a text, not {type(text).__name__}")
    if not text.strip():
        raise FormulaError("the formula is empty")
    try:
        tree = ast.parse(text.strip(), mode="eval")
    except SyntaxError as error:
        raise FormulaError(f"not a valid expression ({error.msg}, column {error.offset})") from None
    source = text.strip()
    for node in ast.walk(tree):
        if isinstance(node, (ast.Expression, ast.Load, ast.operator, ast.unaryop)):
            continue  # operators are judged with the expression that holds them
        if isinstance(node, ast.BinOp):
            if type(node.op) not in _BINARY:
                raise FormulaError(f"operator {_OPERATOR_TEXT.get(type(node.op), '?')} is not allowed "
                                   f"in {_piece(source, node)}")
        elif isinstance(node, ast.UnaryOp):
            if type(node.op) not in _UNARY:
                raise FormulaError(f"operator {_OPERATOR_TEXT.get(type(node.op), '?')} is not allowed "
                                   f"in {_piece(source, node)}")
        elif isinstance(node, ast.Constant):
            if type(node.value) not in (int, float):
                raise FormulaError(f"only numbers may appear as constants, not {_piece(source, node)}")
        elif isinstance(node, ast.Name):
            if node.id.startswith("_"):
                raise FormulaError(f"names starting with an underscore are not allowed: {node.id!r}")
        elif isinstance(node, ast.Call):
            if not isinstance(node.func, ast.Name) or node.func.id not in FUNCTIONS:
                allowed = ", ".join(FUNCTIONS)
                raise FormulaError(f"call of {_piece(source, node.func)} is not allowed in "
                                   f"{_piece(source, node)} (allowed functions: {allowed})")
            if node.keywords:
                raise FormulaError(f"keyword arguments are not allowed in {_piece(source, node)}")
            if any(isinstance(a, ast.Starred) for a in node.args):
                raise FormulaError(f"starred arguments are not allowed in {_piece(source, node)}")
            low, high = ARITY[node.func.id]
            if len(node.args) < low or (high is not None and len(node.args) > high):
                raise FormulaError(f"{node.func.id} takes {low if low == high else f'{low} or more'} "
                                   f"argument{'s' if (high or 2) > 1 else ''}, not {len(node.args)}, "
                                   f"in {_piece(source, node)}")
        else:
            raise FormulaError(f"{_describe(node)} is not allowed: {_piece(source, node)}")
    _check_powers(tree, source)
    return tree


# sympy works out a power of constants exactly: 10**10**10 would take longer than anyone waits.
MAX_CONSTANT_EXPONENT = 1000


def _constant_value(node: ast.AST) -> float | None:
    """The float value of a part of a formula that reads no name; None when it reads one or
    has no real value. A value beyond the floating-point range is infinite."""
    if any(isinstance(n, ast.Name) and not _is_called(node, n) for n in ast.walk(node)):
        return None
    try:
        return compile_formula(ast.Expression(body=node))({})
    except OverflowError:
        return math.inf
    except (ValueError, ZeroDivisionError):
        return None


def _is_called(root: ast.AST, name: ast.Name) -> bool:
    return any(isinstance(n, ast.Call) and n.func is name for n in ast.walk(root))


def _check_powers(tree: ast.Expression, source: str) -> None:
    for node in ast.walk(tree):
        if not (isinstance(node, ast.BinOp) and isinstance(node.op, ast.Pow)):
            continue
        exponent = _constant_value(node.right)
        if exponent is not None and abs(exponent) > MAX_CONSTANT_EXPONENT:
            raise FormulaError(f"the exponent of {_piece(source, node)} is larger than "
                               f"{MAX_CONSTANT_EXPONENT} in magnitude")
        if exponent is not None and _constant_value(node) == math.inf:
            raise FormulaError(f"the power {_piece(source, node)} is too large for a floating-point number")


def _describe(node: ast.AST) -> str:
    names = {
        ast.Attribute: "attribute access",
        ast.Subscript: "subscript",
        ast.Lambda: "lambda",
        ast.ListComp: "comprehension",
        ast.SetComp: "comprehension",
        ast.DictComp: "comprehension",
        ast.GeneratorExp: "comprehension",
        ast.Compare: "comparison",
        ast.BoolOp: "boolean operator",
        ast.IfExp: "conditional expression",
        ast.NamedExpr: "assignment",
        ast.JoinedStr: "string",
        ast.List: "list",
        ast.Tuple: "tuple",
        ast.Dict: "dictionary",
        ast.Set: "set",
        ast.Starred: "starred expression",
        ast.Await: "await",
        ast.Yield: "yield",
        ast.Slice: "slice",
    }
    return names.get(type(node), type(node).__name__)


def names(tree: ast.Expression) -> list[str]:
    """Names a formula reads as values (not the functions it calls), in order of appearance."""
    called = {id(node.func) for node in ast.walk(tree) if isinstance(node, ast.Call)}
    seen: dict[str, None] = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Name) and id(node) not in called:
            seen.setdefault(node.id)
    return list(seen)


def compile_formula(tree: ast.Expression) -> Callable[[Mapping[str, float]], float]:
    """A float evaluator of a checked tree; names are looked up in the mapping, then in CONSTANTS."""

    def build(node: ast.AST) -> Callable[[Mapping[str, float]], float]:
        if isinstance(node, ast.Expression):
            return build(node.body)
        if isinstance(node, ast.Constant):
            value = float(node.value)
            return lambda env: value
        if isinstance(node, ast.Name):
            name = node.id
            if name in CONSTANTS:
                constant = CONSTANTS[name]
                return lambda env: env[name] if name in env else constant
            return lambda env: env[name]
        if isinstance(node, ast.BinOp):
            op, left, right = _BINARY[type(node.op)], build(node.left), build(node.right)
            return lambda env: op(left(env), right(env))
        if isinstance(node, ast.UnaryOp):
            op, operand = _UNARY[type(node.op)], build(node.operand)
            return lambda env: op(operand(env))
        if isinstance(node, ast.Call):
            func = FUNCTIONS[node.func.id]  # type: ignore[union-attr]
            args = [build(a) for a in node.args]
            return lambda env: func(*(a(env) for a in args))
        raise FormulaError(f"{type(node).__name__} cannot be evaluated")  # parse() refused it already

    evaluate = build(tree)

    def run(env: Mapping[str, float]) -> float:
        value = evaluate(env)
        if isinstance(value, complex):
            raise ValueError("the result is not a real number")
        return float(value)

    return run
