"""Base of the prediction models."""

from __future__ import annotations

from typing import Any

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


class PredictionBase(HashableBaseModelIO, arbitrary_types_allowed=True):
    """A model that reads the soil database through its data layer ``io``.

    A database that cannot be used is reported by its own `DatabaseError`, also when the model
    is being constructed.
    """

    io: Any = Field(default_factory=_default_io)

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
