"""Base of the prediction models."""

from __future__ import annotations

from typing import Any

import numpy as np
from pydantic import Field, ValidationError

from tarvik.pydantic import HashableBaseModelIO


def _default_io() -> Any:
    from tarvik.io import TarvikIO

    return TarvikIO()


def _database_error(error: ValidationError) -> Exception | None:
    """The database error that pydantic wrapped, if one did: the record's post-init reads the
    database, and pydantic turns a ValueError raised there into a validation error."""
    from tarvik.io import DatabaseError

    for detail in error.errors():
        cause = detail.get("ctx", {}).get("error")
        if isinstance(cause, DatabaseError):
            return cause
    return None


class _Same:
    """An object compared by identity (kept alive while it is compared)."""

    __slots__ = ("value",)

    def __init__(self, value: Any) -> None:
        self.value = value

    def __eq__(self, other: object) -> bool:
        return isinstance(other, _Same) and other.value is self.value

    def __hash__(self) -> int:
        return id(self.value)


_FIELD_NAMES: dict[type, tuple[str, ...]] = {}


def _field_names(kind: type) -> tuple[str, ...]:
    """A record class's field names (fixed once the class exists; pydantic's own look-up is slow)."""
    names = _FIELD_NAMES.get(kind)
    if names is None:
        names = _FIELD_NAMES[kind] = tuple(kind.model_fields)  # type: ignore[attr-defined]
    return names


def _value(value: Any) -> Any:
    """A hashable stand-in of a field's value that compares by content where the content is known."""
    kind = type(value)
    if kind in (float, int, str, bool, type(None)):
        return value
    if isinstance(value, HashableBaseModelIO):
        return kind, tuple([(name, _value(getattr(value, name))) for name in _field_names(kind)])
    if kind in (list, tuple):
        return kind, tuple(map(_value, value))
    if kind is dict:
        return kind, tuple((k, _value(v)) for k, v in value.items())
    if isinstance(value, np.ndarray):
        return np.ndarray, value.dtype.str, value.shape, value.tobytes()
    return _Same(value)


def _database(io: Any) -> Any:
    database = io.database
    fingerprint = getattr(database, "fingerprint", None)
    return ("content", fingerprint) if isinstance(fingerprint, str) else _Same(database)


class PredictionBase(HashableBaseModelIO, arbitrary_types_allowed=True):
    """A model that reads the soil database through its data layer ``io``.

    A database that cannot be used is reported by its own `DatabaseError`, also when the model
    is being constructed.

    Models compare and hash by what their answers depend on: their class, the content of the
    database that they read now, and their other fields. The memoised methods key their
    class-level caches by the instance, so every instance over the same database finds the
    answers of the others, and an instance over another database never does.
    """

    io: Any = Field(default_factory=_default_io)

    def _answers_depend_on(self) -> tuple[Any, ...]:
        kind = type(self)
        return (kind, _database(self.io),
                tuple([(name, _value(getattr(self, name))) for name in _field_names(kind) if name != "io"]))

    def __eq__(self, other: object) -> bool:
        if self is other:
            return True
        if type(other) is not type(self):
            return False
        try:
            return self._answers_depend_on() == other._answers_depend_on()  # type: ignore[attr-defined]
        except Exception:  # a database that cannot be read: the call itself reports it
            return False

    def __hash__(self) -> int:
        try:
            return hash(self._answers_depend_on())
        except Exception:
            return object.__hash__(self)

    def __init__(self, /, **data: Any) -> None:
        try:
            super().__init__(**data)
        except ValidationError as error:
            cause = _database_error(error)
            if cause is None:
                raise
            raise cause from None

    @classmethod
    def model_validate(cls, obj: Any, *args: Any, **kwargs: Any) -> Any:
        try:
            return super().model_validate(obj, *args, **kwargs)
        except ValidationError as error:
            cause = _database_error(error)
            if cause is None:
                raise
            raise cause from None
