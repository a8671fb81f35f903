"""Base of the prediction models."""

from __future__ import annotations

from typing import Any

from pydantic import Field

from tarvik.pydantic import HashableBaseModelIO


def _default_io() -> Any:
    from tarvik.io import TarvikIO

    return TarvikIO()


class PredictionBase(HashableBaseModelIO, arbitrary_types_allowed=True):
    """A model that reads the soil database through its data layer ``io``."""

    io: Any = Field(default_factory=_default_io)
