"""User text that is not valid UTF-8 (a lone surrogate) reaches the messages as the
interpreter would put it there, instead of failing to convert."""

import numpy as np
import pytest

from tarvik.corr import corr_bootstrap
from tarvik.kelbo import kelbo
from tarvik.models.johnson import Johnson
from tarvik.models.optimize.optimizer import Registry

LONE = "\ud800"


class Shown:
    """Formats as text holding a lone surrogate."""

    __hash__ = None  # unhashable, for kelbo's assertion

    def __format__(self, spec):
        return f"<{LONE}>"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: Registry().getName(Shown()), ValueError, f"Model <{LONE}> is not registered"),
        (lambda: Johnson.Y2X(1.0, f"s{LONE}", 1.0, 0.0, 1.0, 0.0), ValueError, f"Unknown type: s{LONE}"),
        (lambda: Johnson.dist(f"s{LONE}", 1.0, 0.0, 1.0, 0.0), ValueError, f"Unknown type: s{LONE}"),
        (lambda: kelbo(Shown()), AssertionError, f"Argument <{LONE}> is not hashable."),
        (lambda: corr_bootstrap(np.zeros((3, 2), dtype=[(LONE, "f8")])), TypeError,
         "corr_bootstrap() argument 'X' must be a real-valued array, not an array of dtype "
         f"{np.dtype([(LONE, 'f8')])}"),
    ],
    ids=["getName", "Y2X", "dist", "kelbo", "corr_bootstrap"],
)
def test_messages_keep_the_text(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message
