"""Record base of the models and optimizers: a pydantic model that hashes and takes numpy data."""

from __future__ import annotations

from functools import lru_cache
from typing import Any, get_args, get_origin

import numpy as np
from pydantic import BaseModel, ConfigDict, ValidationInfo, ValidatorFunctionWrapHandler, field_validator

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


@lru_cache(maxsize=None)
def _float_depth(annotation: Any) -> int | None:
    """Nesting depth of a float field (float: 0, List[float]: 1, List[List[float]]: 2), else None."""
    if annotation is float:
        return 0
    args = get_args(annotation)
    origin = get_origin(annotation)
    if origin is list and len(args) == 1 or origin is tuple and len(args) == 2 and args[1] is Ellipsis:
        inner = _float_depth(args[0])
        return None if inner is None else inner + 1
    return None


def _fit_depth(value: Any, depth: int) -> Any:
    """Drop unit axes of array data deeper than the field: searches report a best value as an
    array of one element, and histories of such values as columns."""
    if not isinstance(value, (np.ndarray, np.generic, list, tuple)):
        return None
    try:
        data = np.asarray(value, dtype=float)
    except (TypeError, ValueError):
        return None
    if data.ndim <= depth:
        return None
    shape = list(data.shape)
    for axis in range(len(shape) - 1, -1, -1):
        if len(shape) == depth:
            break
        if shape[axis] == 1:
            del shape[axis]
    if len(shape) != depth:
        return None
    return data.reshape(shape).tolist()


class HashableBaseModelIO(BaseModel):
    """Record with typed fields, built by keywords, hashable by identity."""

    # C++-defined methods are Function objects: they stay class attributes, never fields.
    model_config = ConfigDict(ignored_types=(Function,))

    @field_validator("*", mode="wrap")
    @classmethod
    def _take_numpy(cls, value: Any, handler: ValidatorFunctionWrapHandler, info: ValidationInfo) -> Any:
        field = cls.model_fields.get(info.field_name) if info.field_name else None
        depth = _float_depth(field.annotation) if field is not None else None
        if depth is not None:
            if (isinstance(value, np.ndarray) and value.dtype == np.float64 and value.ndim == depth):
                # already what the field holds: a float64 array's tolist() is the validated list
                return value.tolist()
            fitted = _fit_depth(value, depth)
            if fitted is not None:
                return handler(fitted)
        return handler(_plain(value))

    def __hash__(self) -> int:
        return object.__hash__(self)
