"""Record base of the models and optimizers: a pydantic model that hashes and takes numpy data."""

from __future__ import annotations

from typing import Any

import numpy as np
from pydantic import BaseModel, ConfigDict, field_validator

from tarvik._native import Function


def _plain(value: Any) -> Any:
    """Turn numpy and pandas values into plain Python ones, so that list, tuple and number
    fields take arrays, pairs of arrays, series and numpy scalars with their values kept."""
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, (list, tuple)) and any(isinstance(v, (np.ndarray, np.generic)) for v in value):
        return type(value)(_plain(v) for v in value)
    to_list = getattr(value, "tolist", None)
    if to_list is not None and type(value).__module__.startswith("pandas"):
        return to_list()
    return value


class HashableBaseModelIO(BaseModel):
    """Record with typed fields, built by keywords, hashable by identity."""

    # C++-defined methods are Function objects: they stay class attributes, never fields.
    model_config = ConfigDict(ignored_types=(Function,))

    @field_validator("*", mode="before")
    @classmethod
    def _take_numpy(cls, value: Any) -> Any:
        return _plain(value)

    def __hash__(self) -> int:
        return object.__hash__(self)
