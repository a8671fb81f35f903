"""Bootstrap correlation: tarvik.corr.corr_bootstrap against a numpy loop of np.corrcoef on
resampled rows, on the converted data of the default database at its bootstrap count."""

from __future__ import annotations

import sys
import time

import numpy as np

from tarvik.corr import corr_bootstrap
from tarvik.io import TarvikIO


def numpy_bootstrap(X: np.ndarray, bootstraps: int) -> np.ndarray:
    rng = np.random.default_rng(0)
    total = np.zeros((X.shape[1], X.shape[1]))
    for _ in range(bootstraps):
        total += np.corrcoef(X[rng.integers(0, len(X), len(X))], rowvar=False)
    return total / bootstraps


def best(f, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> int:
    database = TarvikIO().database
    X = database.df_ormic.to_numpy()
    X = (X - X.mean(axis=0)) / X.std(axis=0)
    bootstraps = database.ormic.bootstraps
    corr_bootstrap(X, bootstraps=bootstraps)  # warm-up
    ours = best(lambda: corr_bootstrap(X, bootstraps=bootstraps), 7)
    ours_1 = best(lambda: corr_bootstrap(X, bootstraps=bootstraps, threads=1), 3)
    base = best(lambda: numpy_bootstrap(X, bootstraps), 3)
    diff = np.abs(corr_bootstrap(X, bootstraps=bootstraps) - numpy_bootstrap(X, bootstraps)).max()
    ratio = base / ours
    print(f"data {X.shape[0]} x {X.shape[1]}, {bootstraps} resamples")
    print(f"numpy loop           {base * 1e3:9.2f} ms")
    print(f"corr_bootstrap       {ours * 1e3:9.2f} ms   ratio {ratio:6.1f}x (target >= 30x)")
    print(f"corr_bootstrap 1 thr {ours_1 * 1e3:9.2f} ms   ratio {base / ours_1:6.1f}x")
    print(f"largest difference between the two estimates {diff:.4f} (resampling noise)")
    return 0 if ratio >= 30 else 1


if __name__ == "__main__":
    sys.exit(main())
