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


def shortened(text: str) -> str:
    """A text as a message shows it: in quotes, a long one cut."""
    return repr(text) if len(text) <= 80 else repr(text[:60]) + f"... ({len(text)} characters)"


def _piece(text: str, node: ast.AST) -> str:
    segment = ast.get_source_segment(text, node)
    return shortened(segment) if segment else type(node).__name__


# Bounds on the work a formula may ask of sympy, which parses it again for every new prediction on
# the GUI thread. Today's formulas stay far below them (at most 341 characters, 99 parts, nesting 8,
# 2 arguments, 7 digits, one exponential).
MAX_LENGTH = 5000  # characters
MAX_NODES = 400  # numbers, names, operators and calls
MAX_DEPTH = 32  # brackets and calls inside each other; a chain of + - (or of * /) is one level
MAX_ARGUMENTS = 8  # of a Min or Max, counting those of a Min or Max directly inside it
MAX_DIGITS = 30  # per number
MAX_EXPONENTIALS = 2  # exp, sinh, cosh and powers with a variable exponent inside each other
MAX_TANH = 1  # sympy's work on a tanh inside a tanh triples with each level
# sympy works out a power of constants exactly: 10**10**10 would take longer than anyone waits.
MAX_CONSTANT_EXPONENT = 1000

# Functions that grow like an exponential, and those whose cost grows with the size of their
# argument once it holds such a growth (an exact integer of that many digits, or a reduction
# modulo pi to that many digits).
_GROWING = frozenset({"exp", "sinh", "cosh"})
_CHEAP = frozenset({"log", "sqrt", "Abs", "sign", "Min", "Max"})
_SAME_LEVEL = ((ast.Add, ast.Sub), (ast.Mult, ast.Div))


def _family(node: ast.AST) -> int:
    if isinstance(node, ast.BinOp):
        for i, ops in enumerate(_SAME_LEVEL, 1):
            if isinstance(node.op, ops):
                return i
    return 0


def parse(text: object) -> ast.Expression:
    """The checked syntax tree of a formula text; `FormulaError` names the offending piece or
    the bound it passes."""
    if not isinstance(text, str):
        raise FormulaError(f"a formula must be a text, not {type(text).__name__}")
    if not text.strip():
        raise FormulaError("the formula is empty")
    source = text.strip()
    if len(source) > MAX_LENGTH:
        raise FormulaError(f"the formula has {len(source)} characters, more than the {MAX_LENGTH} allowed")
    try:
        tree = ast.parse(source, mode="eval")
    except SyntaxError as error:
        raise FormulaError(f"not a valid expression ({error.msg}, column {error.offset})") from None
    except ValueError as error:  # a null character, before Python 3.12
        raise FormulaError(f"not a valid expression ({error})") from None
    except (RecursionError, MemoryError):
        raise FormulaError(f"the formula is nested too deeply to be read (at most {MAX_DEPTH} levels "
                           f"are allowed)") from None
    _check(tree, source)
    return tree


def _check(tree: ast.Expression, source: str) -> None:
    """One pass over the tree, children before parents: what may appear, and the bounds."""
    nodes = [n for n in ast.walk(tree.body) if not isinstance(n, (ast.Load, ast.operator, ast.unaryop))]
    for node in nodes:  # parents first: a refused call is named before its arguments
        _allowed(node, source)
    if len(nodes) > MAX_NODES:
        raise FormulaError(f"the formula has {len(nodes)} parts (numbers, names, operators, calls), more than "
                           f"the {MAX_NODES} allowed")
    line_starts = _line_starts(source)
    encoded = source.encode("utf-8")
    # per node: nesting depth, exponential level, tanh level, Min/Max arguments, constant value
    info: dict[int, tuple[int, int, int, int, float | None]] = {}
    for node in reversed(nodes):  # breadth-first order reversed: children come first
        kids = [k for k in ast.iter_child_nodes(node) if not isinstance(k, (ast.Load, ast.operator, ast.unaryop))]
        if isinstance(node, ast.Call):
            kids = list(node.args)
        below = [info[id(k)] for k in kids]
        family = _family(node)
        depth = max((d - (1 if family and _family(k) == family else 0) for k, (d, *_) in zip(kids, below)),
                    default=0) + 1
        growth = max((b[1] for b in below), default=0)
        tanh = max((b[2] for b in below), default=0)
        arguments = 0
        value: float | None = None
        if isinstance(node, ast.Constant):
            digits = _digits(encoded, line_starts, node)
            if digits > MAX_DIGITS:
                raise FormulaError(f"the number {_piece(source, node)} has {digits} digits, more than the "
                                   f"{MAX_DIGITS} allowed")
            value = float(node.value)
        elif isinstance(node, ast.Name):
            value = None  # a declared input may take a constant's name
        elif isinstance(node, ast.Call):
            name = node.func.id  # type: ignore[union-attr]
            if name in _GROWING or (growth and name not in _CHEAP):
                growth += 1
            if name == "tanh":
                tanh += 1
            if name in ("Min", "Max"):
                arguments = sum(b[3] if isinstance(k, ast.Call) and k.func.id in ("Min", "Max") else 1  # type: ignore
                                for k, b in zip(kids, below))
                if arguments > MAX_ARGUMENTS:
                    raise FormulaError(f"{name} has {arguments} arguments in {_piece(source, node)}, more than "
                                       f"the {MAX_ARGUMENTS} allowed")
            value = _fold(lambda: FUNCTIONS[name](*(b[4] for b in below)), below)
        elif isinstance(node, ast.UnaryOp):
            value = _fold(lambda: _UNARY[type(node.op)](below[0][4]), below)
        elif isinstance(node, ast.BinOp):
            (_, lgrowth, _, _, left), (_, rgrowth, _, _, right) = below
            if isinstance(node.op, ast.Pow):
                if right is None:
                    growth = max(lgrowth, rgrowth) + 1  # a variable exponent grows like exp
                elif abs(right) > MAX_CONSTANT_EXPONENT:
                    raise FormulaError(f"the exponent of {_piece(source, node)} is larger than "
                                       f"{MAX_CONSTANT_EXPONENT} in magnitude")
            value = _fold(lambda: _BINARY[type(node.op)](left, right), below)
            if isinstance(node.op, ast.Pow) and value == math.inf:
                raise FormulaError(f"the power {_piece(source, node)} is too large for a floating-point number")
        if depth > MAX_DEPTH:
            raise FormulaError(f"{_piece(source, node)} is nested {depth} levels deep, more than the "
                               f"{MAX_DEPTH} allowed")
        if growth > MAX_EXPONENTIALS:
            raise FormulaError(f"{_piece(source, node)} nests {growth} exponentials or powers with a variable "
                               f"exponent, more than the {MAX_EXPONENTIALS} allowed")
        if tanh > MAX_TANH:
            raise FormulaError(f"{_piece(source, node)} has a tanh inside a tanh; at most {MAX_TANH} level "
                               f"of tanh is allowed")
        info[id(node)] = (depth, growth, tanh, arguments, value)


def _fold(compute: Callable[[], float], below: list[tuple]) -> float | None:
    """The float value of a part that reads no name (None when it reads one or has no real value);
    a value beyond the floating-point range is infinite."""
    if any(b[4] is None for b in below):
        return None
    try:
        value = compute()
    except OverflowError:
        return math.inf
    except (ValueError, ZeroDivisionError, TypeError):
        return None
    if isinstance(value, complex):
        return None
    return float(value)


def _allowed(node: ast.AST, source: str) -> None:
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


def _line_starts(source: str) -> list[int]:
    starts, offset = [0], 0
    for line in source.encode("utf-8").splitlines(keepends=True):
        offset += len(line)
        starts.append(offset)
    return starts


def _digits(encoded: bytes, line_starts: list[int], node: ast.AST) -> int:
    """Digits of a number as written (the syntax tree keeps byte offsets per line)."""
    start = line_starts[node.lineno - 1] + node.col_offset  # type: ignore[attr-defined]
    end = line_starts[node.end_lineno - 1] + node.end_col_offset  # type: ignore[attr-defined]
    return sum(48 <= c <= 57 for c in encoded[start:end])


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
