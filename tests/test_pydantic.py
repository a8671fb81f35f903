import warnings
from typing import Dict, List, Tuple

import numpy as np
import pandas as pd
import pytest

from tarvik.kelbo import kelbo
from tarvik.pydantic import HashableBaseModelIO


class Grid(HashableBaseModelIO):
    __float_arrays__ = True

    y: List[float]
    m: List[List[float]] = []
    t: Tuple[float, ...] = ()
    x: float = 0.0
    names: List[str] = []


class Plain(HashableBaseModelIO):
    y: List[float]
    m: List[List[float]] = []
    x: float = 0.0


@pytest.mark.parametrize("field, value, expected", [
    ("y", np.array([1.0, np.nan, -np.inf]), [1.0, np.nan, -np.inf]),
    ("y", np.array([1.5, 2.5], dtype=np.float32), [1.5, 2.5]),
    ("y", np.arange(3), [0.0, 1.0, 2.0]),
    ("y", np.array([[1.0], [2.0]]), [1.0, 2.0]),  # a column of values, its unit axis dropped
    ("y", pd.Series([3.0, 4.0], index=[7, 9]), [3.0, 4.0]),
    ("m", np.eye(2), [[1.0, 0.0], [0.0, 1.0]]),
    ("m", pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]}), [[1.0, 3.0], [2.0, 4.0]]),
    ("t", np.array([0.5, 2.0]), [0.5, 2.0]),
])
def test_array_records_keep_read_only_float64_copies(field, value, expected):
    given = value.copy()
    record = Grid(**{"y": [0.0], field: value})
    stored = getattr(record, field)
    assert type(stored) is np.ndarray and stored.dtype == np.float64 and not stored.flags.writeable
    np.testing.assert_array_equal(np.array(stored), expected)
    # the caller's data is neither shared nor changed
    assert not np.shares_memory(stored, np.asarray(value))
    if isinstance(value, np.ndarray):
        assert value.flags.writeable
    np.testing.assert_array_equal(np.asarray(value), np.asarray(given))
    with pytest.raises(ValueError, match="read-only"):
        stored[0] = 1.0


def test_array_records_store_other_values_as_before():
    record = Grid(y=[1, 2.5], t=(np.float64(1.0), 2), x=np.array([3.0]), names=np.array(["a", "b"]))
    assert record.y == [1.0, 2.5] and record.t == (1.0, 2.0) and record.x == 3.0 and record.names == ["a", "b"]
    assert type(record.x) is float and type(record.t[0]) is float
    for best in ([4.0], np.float32(4.0), [np.array([4.0])]):  # a search's best value, one element
        assert Grid(y=[], x=best).x == 4.0
    with pytest.raises(ValueError):
        Grid(y=np.array(["a", "b"]))
    with pytest.raises(ValueError):
        Grid(y=np.zeros((2, 2)))


def test_other_records_store_lists():
    record = Plain(y=np.array([1.0, np.nan]), m=[np.array([1.0, 2.0]), np.array([3.0, 4.0])], x=np.float64(2.0))
    assert type(record.y) is list and record.y[0] == 1.0 and np.isnan(record.y[1])
    assert record.m == [[1.0, 2.0], [3.0, 4.0]] and type(record.x) is float


def test_dump_and_validate_from_attributes_without_warnings():
    record = Grid(y=np.linspace(0.0, 1.0, 5), m=np.eye(2), t=(1.0,), x=2.0, names=["a"])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        dumped = record.model_dump()
        assert list(dumped) == ["y", "m", "t", "x", "names"]
        assert dumped["y"] is record.y and dumped["t"] == (1.0,)
        assert record.model_dump(mode="json")["m"] == [[1.0, 0.0], [0.0, 1.0]]
        assert '"y":[0.0,0.25,0.5,0.75,1.0]' in record.model_dump_json()
        copy = Grid.model_validate(record, from_attributes=True)
        plain = Plain.model_validate(record, from_attributes=True)
    np.testing.assert_array_equal(copy.y, record.y)
    assert plain.y == [0.0, 0.25, 0.5, 0.75, 1.0] and plain.m == [[1.0, 0.0], [0.0, 1.0]]
    # an array assigned later to a list record's field is dumped as a copy, without a warning
    plain.y = np.zeros(2)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        dumped = plain.model_dump()["y"]
    assert dumped is not plain.y and dumped.tolist() == [0.0, 0.0]


def test_equality_and_hash_are_by_identity():
    class Nested(HashableBaseModelIO):
        grid: Grid
        values: Dict[str, float] = {}

    a = Grid(y=np.arange(3.0))
    twin = Grid(y=np.arange(3.0))
    lists, lists_twin = Plain(y=[1.0]), Plain(y=[1.0])
    outer = Nested(grid=a)
    for record, other in ((a, twin), (lists, lists_twin), (outer, Nested(grid=a))):
        assert record == record and not record != record and hash(record) == hash(record)
        assert record != other and not record == other
        assert record != 1 and record != None  # noqa: E711
    assert len({a, twin, a, lists, lists_twin}) == 4
    table = {a: "a", twin: "twin"}
    assert table[a] == "a" and table[twin] == "twin"

    # a record stays one key while its fields change
    before = hash(outer)
    outer.values["k"] = 1.0
    outer.grid = twin
    assert hash(outer) == before and outer in {outer}

    # as the first item of a cache key
    assert kelbo(a, 1.0, b=2) == kelbo(a, 1.0, b=2) and hash(kelbo(a, 1.0, b=2)) == hash(kelbo(a, 1.0, b=2))
    assert kelbo(a, 1.0) != kelbo(twin, 1.0)
