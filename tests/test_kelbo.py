import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from cachetools.keys import _HashedTuple, _kwmark

from tarvik.kelbo import kelbo


def test_key_type_and_doc():
    key = kelbo(1, "a")
    assert type(key) is _HashedTuple
    assert hash(key) == hash(kelbo(1, "a"))
    assert kelbo.__doc__.startswith("Return a cache key for the specified hashable arguments")


@pytest.mark.parametrize(
    "left, right, equal",
    [
        ((), (), True),
        ((7,), (7,), True),
        (((), {"a": 1, "b": 2}), ((), {"b": 2, "a": 1}), True),
        (((1, 2), {}), ((1,), {"b": 2}), False),
        (((1,), {}), ((1,), {}), True),
        ((({"a": 1, "b": 2},), {}), (({"b": 2, "a": 1},), {}), True),
        ((([[1, 2], [3, 4]],), {}), ((((1, 2), (3, 4)),), {}), True),
        ((([[1, 2], [3, 4]],), {}), ((np.array([[1, 2], [3, 4]]),), {}), True),
    ],
)
def test_key_equality(left, right, equal):
    def call(spec):
        if len(spec) == 2 and isinstance(spec[1], dict):
            return kelbo(*spec[0], **spec[1])
        return kelbo(*spec)

    assert (call(left) == call(right)) is equal


def test_keyword_layout():
    assert tuple(kelbo(7, b=2, a=3)) == (7, *_kwmark, "a", 3, "b", 2)
    assert tuple(kelbo(x=0.0)) == (*_kwmark, "x", 0.0)
    assert tuple(kelbo(1, **{})) == (1,)
    assert tuple(kelbo(0, 0.0, False, "")) == (0, 0.0, False, "")


def test_conversions():
    assert tuple(kelbo(["ab", "c"])) == ((("a", "b"), ("c",)),)
    frame = pd.DataFrame({"a": [1.0, 2.0]})
    assert tuple(kelbo(frame)) == (frame.to_string(),)
    other = pd.DataFrame({"a": [1.0, 2.0]}, index=pd.Index([0, 1], dtype="int32"))
    assert kelbo(frame) == kelbo(other)
    assert tuple(kelbo(pd.Series([1, 2]))) == (pd.Series([1, 2]).to_string(),)


def test_instance_tests_follow_isinstance():
    # an object whose __class__ reports dict or list is converted like one
    from unittest.mock import MagicMock

    mapping = MagicMock(spec=dict)
    mapping.items.return_value = [("a", 1)]
    rows = MagicMock(spec=list)
    rows.__iter__.return_value = iter([[1, 2]])
    assert tuple(kelbo(mapping, rows)) == (frozenset({("a", 1)}), ((1, 2),))

    class Rows(list):
        pass

    assert kelbo(Rows([[1, 2]])) == kelbo([[1, 2]])


@pytest.mark.parametrize("bad", [[1, 2], np.array([1, 2])])
def test_flat_rows_refused(bad):
    with pytest.raises(TypeError, match="not iterable"):
        kelbo(bad)


def test_unhashable_values():
    with pytest.raises(AssertionError, match=r"^Argument \{1, 2\} is not hashable\.$"):
        kelbo({1, 2})
    with pytest.raises(TypeError):
        kelbo({"a": [1]})  # frozenset hashes the pairs
    with pytest.raises(AssertionError):
        kelbo(([1],))
    deep = kelbo([[[1]]])  # one level only: the key itself cannot be hashed
    with pytest.raises(TypeError):
        hash(deep)


def test_assertions_disabled():
    # with python -O the set goes into the key unchanged; hashing the key fails later
    code = (
        "from tarvik.kelbo import kelbo\n"
        "k = kelbo({1, 2})\n"
        "try:\n    hash(k)\nexcept TypeError:\n    print('late')\n"
    )
    out = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True)
    assert out.stdout.strip() == "late", out.stderr
