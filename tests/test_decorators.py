import logging
import warnings

import cachetools

from tarvik.decorators import timing
from tarvik.kelbo import kelbo


class Memo:
    cache = cachetools.LRUCache(maxsize=4)
    calls = 0

    @timing
    @cachetools.cachedmethod(lambda self: self.cache, key=kelbo)
    def square(self, x):
        type(self).calls += 1
        return x * x


def test_timing_over_cachedmethod(caplog):
    # the models' stack: works on every cachetools the package allows, and warns of nothing
    caplog.set_level(logging.DEBUG, logger="tarvik.timing")
    memo = Memo()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert (memo.square(3), memo.square(3), memo.square(x=4)) == (9, 9, 16)
    assert Memo.calls == 2 and len(Memo.cache) == 2
    assert [r.getMessage().split()[0] for r in caplog.records] == ["Memo.square"] * 3
