"""Reading the settings file: typed values with messages that name the file, the table and the key."""

from __future__ import annotations

import keyword
import numbers
from pathlib import Path
from typing import Any, Iterable

from tarvik.io.formula import FUNCTIONS, FormulaError, parse, shortened

_MISSING = object()

# A double holds about 16 significant digits: more decimals show nothing more.
MAX_DECIMALS = 15


class DatabaseError(ValueError):
    """A database folder whose files cannot be used; the message names the file and the place."""


def number(value: Any, what: str) -> float:
    """A value given as a number, as a float. Text is refused even where it reads as a number
    ("50", "nan"), and so are complex numbers and integers beyond the floating-point range."""
    if type(value) is float:
        return value
    if isinstance(value, (str, bytes, bytearray)) or (
            isinstance(value, numbers.Complex) and not isinstance(value, numbers.Real)):
        raise TypeError(f"{what} must be float, not {type(value).__name__}")
    try:
        return float(value)
    except OverflowError:
        raise TypeError(f"{what} must be float, not {type(value).__name__} (too large to convert to float)") \
            from None
    except (TypeError, ValueError):
        raise TypeError(f"{what} must be float, not {type(value).__name__}") from None


def toml_key(key: str) -> str:
    """A key as it is written in a TOML header (quoted unless it is a bare key)."""
    bare = key and all(c.isascii() and (c.isalnum() or c in "_-") for c in key)
    return key if bare else '"' + key.replace("\\", "\\\\").replace('"', '\\"') + '"'


def is_symbol(name: str) -> bool:
    """Whether a name can stand for a value in a formula text."""
    return name.isidentifier() and not keyword.iskeyword(name) and not name.startswith("_") and name not in FUNCTIONS


class Reader:
    """Typed access to one table of the settings file."""

    def __init__(self, file: Path, table: Any, where: str) -> None:
        self.file = file
        self.where = where
        if not isinstance(table, dict):
            self.fail(f"expected a table, got {_shown(table)}")
        self.table: dict[str, Any] = table

    def fail(self, message: str, key: str | None = None) -> None:
        place = self.where if key is None else f"{self.where} {key}"
        raise DatabaseError(f"{self.file}: {place}: {message}" if place else f"{self.file}: {message}")

    def only(self, allowed: Iterable[str]) -> None:
        allowed = list(allowed)
        for key in self.table:
            if key not in allowed:
                self.fail(f"unknown key {key!r} (expected {', '.join(allowed)})")

    def get(self, key: str, default: Any = _MISSING) -> Any:
        if key in self.table:
            return self.table[key]
        if default is _MISSING:
            self.fail(f"the key {key!r} is missing")
        return default

    def sub(self, key: str, required: bool = True) -> Reader:
        where = f"[{self.where.strip('[]')}.{toml_key(key)}]" if self.where else f"[{toml_key(key)}]"
        value = self.get(key) if required else self.table.get(key, {})
        return Reader(self.file, value, where)

    def items(self) -> Iterable[tuple[str, Reader]]:
        for key in self.table:
            yield key, self.sub(key)

    def text(self, key: str, default: Any = _MISSING, empty: bool = True) -> str:
        value = self.get(key, default)
        if not isinstance(value, str):
            self.fail(f"expected a text, got {_shown(value)}", key)
        if not empty and not value.strip():
            self.fail("must not be empty", key)
        return value

    def number(self, key: str, default: Any = _MISSING) -> float:
        value = self.get(key, default)
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            self.fail(f"expected a number, got {_shown(value)}", key)
        if value != value or value in (float("inf"), float("-inf")):
            self.fail(f"expected a finite number, got {value}", key)
        return float(value)

    def integer(self, key: str, default: Any = _MISSING, minimum: int | None = None,
                maximum: int | None = None) -> int:
        value = self.get(key, default)
        if isinstance(value, bool) or not isinstance(value, int):
            self.fail(f"expected an integer, got {_shown(value)}", key)
        if minimum is not None and value < minimum or maximum is not None and value > maximum:
            bounds = (f"from {minimum} to {maximum}" if minimum is not None and maximum is not None
                      else f"at least {minimum}" if minimum is not None else f"at most {maximum}")
            self.fail(f"must be {bounds}, got {_shown_number(value)}", key)
        return value

    def decimals(self, key: str, default: Any = _MISSING) -> int:
        """A number of decimals that a spin box can show."""
        return self.integer(key, default, minimum=0, maximum=MAX_DECIMALS)

    def names(self, key: str, known: Iterable[str], what: str, default: Any = _MISSING) -> list[str]:
        """A list of distinct names, each one of `known`."""
        value = self.get(key, default)
        if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
            self.fail(f"expected a list of texts, got {_shown(value)}", key)
        known = set(known)
        for name in value:
            if name not in known:
                self.fail(f"unknown {what} {name!r}", key)
        for i, name in enumerate(value):
            if name in value[:i]:
                self.fail(f"{name!r} is listed twice", key)
        return list(value)

    def formula(self, key: str, allowed: Iterable[str], what: str) -> tuple[str, Any, list[str]]:
        """A checked formula text: its text, syntax tree and the names it reads."""
        from tarvik.io.formula import CONSTANTS, names

        text = self.text(key, empty=False).strip()
        try:
            tree = parse(text)
        except FormulaError as error:
            self.fail(f"refused formula {shortened(text)}: {error}", key)
        allowed = set(allowed)
        used = names(tree)
        for name in used:
            if name not in allowed and name not in CONSTANTS:
                self.fail(f"the formula {shortened(text)} uses {name!r}, which is not one of its {what}", key)
        return text, tree, used


def _shown_number(value: int) -> str:
    text = str(value) if abs(value) < 10**30 else f"an integer of {len(str(abs(value)))} digits"
    return text


def _shown(value: Any) -> str:
    text = repr(value)
    if len(text) > 60:
        text = text[:57] + "..."
    return f"{type(value).__name__} {text}"
