"""Objective call Johnson()(z, series) against the plain numpy/scipy rendering of its steps
(four np.percentile calls, the numpy Y2X, the NaN filter, scipy.stats.kstest)."""

import math
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "models"))
import reference  # noqa: E402

from tarvik.models.johnson import Johnson  # noqa: E402


def best_time(fn, budget=0.5):
    fn()
    runs, best, start = 0, math.inf, time.perf_counter()
    while time.perf_counter() - start < budget or runs < 5:
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
        runs += 1
    return best


def main():
    rng = np.random.default_rng(2024)
    model = Johnson()
    z = np.array([0.5])
    print("Johnson objective call vs numpy/scipy rendering")
    for n in (1_000, 10_000, 100_000):
        series = pd.Series(np.sinh(rng.standard_normal(n) * 0.8 + 0.3) * 2.0 + 5.0)
        ours = model(z, series)
        theirs = reference.statistic(z, series)
        assert abs(ours - theirs) <= 1e-12, (ours, theirs)
        t_ours = best_time(lambda: model(z, series))
        t_ref = best_time(lambda: reference.statistic(z, series))
        print(f"  n={n:>7}: ours {t_ours * 1e6:9.1f} us, numpy/scipy {t_ref * 1e6:9.1f} us, ratio {t_ref / t_ours:6.1f}x")


if __name__ == "__main__":
    main()
