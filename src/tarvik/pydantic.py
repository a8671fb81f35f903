"""Record base of the models and optimizers: a pydantic model that hashes and takes numpy data."""

from __future__ import annotations

from functools import lru_cache
from typing import Any, get_args, get_origin

import numpy as np
from pydantic import (
    BaseModel,
    ConfigDict,
    FieldSerializationInfo,
    SerializerFunctionWrapHandler,
    ValidationInfo,
    ValidatorFunctionWrapHandler,
    field_serializer,
    field_validator,
)

from tarvik._native import Function

# Element kinds whose values a float field takes as they are (floats, signed and unsigned integers).
_NUMERIC_KINDS = frozenset("fiu")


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


def _squeezed_shape(shape: tuple[int, ...], depth: int) -> list[int] | None:
    """The shape without unit axes, dropped from the last, until `depth` axes remain; None when
    that cannot be reached."""
    kept = list(shape)
    for axis in range(len(kept) - 1, -1, -1):
        if len(kept) <= depth:
            break
        if kept[axis] == 1:
            del kept[axis]
    return kept if len(kept) == depth else None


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
    shape = _squeezed_shape(data.shape, depth)
    return None if shape is None else data.reshape(shape).tolist()


def _float_array(value: Any, depth: int) -> np.ndarray | None:
    """Numeric array data (a numpy array or a pandas series or frame) for a float list field of
    `depth` levels, as a read-only float64 array that the record owns; None for other values.

    A record keeps its own copy: the caller's array stays writable and unchanged, and a record
    handed out by a cache cannot be changed in place through its fields."""
    if not isinstance(value, np.ndarray):
        if not type(value).__module__.startswith("pandas") or not hasattr(value, "to_numpy"):
            return None
        value = value.to_numpy()
    if value.dtype.kind not in _NUMERIC_KINDS or value.ndim < depth:
        return None
    shape = _squeezed_shape(value.shape, depth)
    if shape is None:
        return None
    data = np.array(value, dtype=np.float64, order="C").reshape(shape)
    data.flags.writeable = False
    return data


class HashableBaseModelIO(BaseModel):
    """Record with typed fields, built by keywords.

    Equality and hash are both by identity: fields may be assigned and dictionaries filled after
    construction, so a hash of the values could change while the record is a key, and array
    fields have no single truth value to compare by."""

    # C++-defined methods are Function objects: they stay class attributes, never fields.
    model_config = ConfigDict(ignored_types=(Function,))

    # Records that hold long grids or samples set this true: their float list fields then keep
    # numeric arrays as read-only float64 arrays (8 bytes a value, where a list of floats takes
    # 32), and np.array of such a field gives the values back. Other records store lists.
    __float_arrays__ = False

    @field_validator("*", mode="wrap")
    @classmethod
    def _take_numpy(cls, value: Any, handler: ValidatorFunctionWrapHandler, info: ValidationInfo) -> Any:
        depth = _field_depths(cls).get(info.field_name)
        if depth is not None:
            if depth and cls.__float_arrays__:
                data = _float_array(value, depth)
                if data is not None:
                    return data
            elif isinstance(value, np.ndarray) and value.dtype == np.float64 and value.ndim == depth:
                # already what the field holds: a float64 array's tolist() is the validated list
                return value.tolist()
            fitted = _fit_depth(value, depth)
            if fitted is not None:
                return handler(fitted)
        return handler(_plain(value))

    @field_serializer("*", mode="wrap")
    def _dump_arrays(self, value: Any, handler: SerializerFunctionWrapHandler, info: FieldSerializationInfo) -> Any:
        # The stored read-only array itself; JSON gets its values as lists.
        if isinstance(value, np.ndarray):
            return value.tolist() if info.mode == "json" else value
        return handler(value)

    def __eq__(self, other: object) -> bool:
        return self is other

    def __hash__(self) -> int:
        return object.__hash__(self)


def _field_depths(cls: type[BaseModel]) -> dict[str, int]:
    """Float nesting depth of each float field of a record class, computed once per class."""
    depths = cls.__dict__.get("_tarvik_float_depths")
    if depths is None or depths[0] is not cls.model_fields:
        fields = cls.model_fields
        table = {name: d for name, f in fields.items() if (d := _float_depth(f.annotation)) is not None}
        depths = (fields, table)
        type.__setattr__(cls, "_tarvik_float_depths", depths)
    return depths[1]
