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
_FLOAT64 = np.dtype(np.float64)
# Types whose values hold no numpy data at their top level: validated as they are. Record and
# distribution types join as they are met (see _holds_no_numpy).
_AS_IS = {str, int, float, bool, type(None), dict}
# Items of a flat float sequence that pydantic converts itself.
_NUMBERS = frozenset({float, int, np.float64})


def _holds_no_numpy(kind: type) -> bool:
    """Whether the validator leaves every value of this type unchanged."""
    return (not issubclass(kind, (np.ndarray, np.generic, list, tuple))
            and not kind.__module__.startswith("pandas"))


def _remember(kind: type) -> None:
    if len(_AS_IS) < 256:  # a few record and distribution types in practice; never unbounded
        _AS_IS.add(kind)


def _plain(value: Any) -> Any:
    """Turn numpy and pandas values into plain Python ones, so that list, tuple and number
    fields take arrays, pairs of arrays, series and numpy scalars with their values kept."""
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, (list, tuple)) and any(isinstance(v, (np.ndarray, np.generic)) for v in value):
        return type(value)(_plain(v) for v in value)
    if type(value).__module__.startswith("pandas"):
        to_list = getattr(value, "tolist", None)
        if to_list is not None:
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
    if depth and isinstance(value, (list, tuple)) and not any(isinstance(v, (np.ndarray, list, tuple)) for v in value):
        return None  # a flat sequence has no axis to drop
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

    # Records that hold long grids or samples set this true in their class body: their float
    # list fields then keep numeric arrays as read-only float64 arrays (8 bytes a value, where a
    # list of floats takes 32), and np.array of such a field gives the values back. Other
    # records store lists.
    __float_arrays__ = False
    __tarvik_plan__ = None  # see _plan

    @field_validator("*", mode="wrap")
    @classmethod
    def _take_numpy(cls, value: Any, handler: ValidatorFunctionWrapHandler, info: ValidationInfo) -> Any:
        # Runs for every field of every record: the common cases first, with few calls.
        kind = type(value)
        if kind in _AS_IS:
            return handler(value)
        plan = cls.__tarvik_plan__
        if plan is None or plan[0] is not cls or info.field_name not in plan[1]:
            plan = _plan(cls)
        depth = plan[1][info.field_name]
        if kind is np.ndarray and depth and value.ndim == depth and value.dtype == _FLOAT64:
            if plan[2]:
                data = value.copy()
                data.flags.writeable = False
                return data
            return value.tolist()  # a float64 array's tolist() is the validated list
        if (kind is tuple or kind is list) and depth != 0 and set(map(type, value)) <= (
                _AS_IS if depth is None else _NUMBERS):
            return handler(value)  # no numpy data inside (numpy floats convert as floats do)
        if depth is None:
            if _holds_no_numpy(kind):
                _remember(kind)
                return handler(value)
            return handler(_plain(value))
        if depth == 0:
            if kind is np.float64:
                return handler(float(value))
            if isinstance(value, np.generic):
                return handler(value.item())
        if depth and plan[2]:
            data = _float_array(value, depth)
            if data is not None:
                return data
        fitted = _fit_depth(value, depth)
        if fitted is not None:
            return handler(fitted)
        if _holds_no_numpy(kind):
            _remember(kind)
        return handler(_plain(value))

    @field_serializer("*", mode="wrap")
    def _dump_arrays(self, value: Any, handler: SerializerFunctionWrapHandler, info: FieldSerializationInfo) -> Any:
        # A read-only array as it is stored (a writable one assigned later is copied, as lists
        # are); JSON gets the values as lists.
        if isinstance(value, np.ndarray):
            if info.mode == "json":
                return value.tolist()
            return value if not value.flags.writeable else value.copy()
        return handler(value)

    def __eq__(self, other: object) -> bool:
        return self is other

    def __hash__(self) -> int:
        return object.__hash__(self)


def _plan(cls: type[HashableBaseModelIO]) -> tuple[type, dict[str, int | None], bool]:
    """What the validator needs of a record class, computed once per class: the float nesting
    depth of each field (None: not a float field) and whether arrays are kept."""
    table = {name: _float_depth(f.annotation) for name, f in cls.model_fields.items()}
    plan = (cls, table, bool(cls.__float_arrays__))
    type.__setattr__(cls, "__tarvik_plan__", plan)
    return plan
