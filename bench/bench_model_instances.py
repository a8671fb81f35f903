"""A prediction through a new model bundle, as a script writing `Model().ormic.predict(...)` in a loop
does, against the same prediction through the bundle that calibrated: every instance over one
database shares the class-level caches. Target: a new instance's call within 50x a repeated call
on the first instance (a cache hit plus building the bundle), and under 1 % of the calibration."""

import statistics
import sys
import time

from tarvik.config import config
from tarvik.models import Model


def median_ms(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e3


def main():
    config.verbose = False
    start = time.perf_counter()
    first = Model()
    first.ormic.predict(LL=50.0)
    calibration = (time.perf_counter() - start) * 1e3
    first.velt.predict(LL=50.0, e0=1.0)
    failed = False
    print(f"first prediction (calibration): {calibration:.0f} ms")
    for label, new, same in (
        ("ORMIC", lambda: Model().ormic.predict(LL=50.0), lambda: first.ormic.predict(LL=50.0)),
        ("VELT", lambda: Model().velt.predict(LL=50.0, e0=1.0), lambda: first.velt.predict(LL=50.0, e0=1.0)),
    ):
        t_new, t_same = median_ms(new, 20), median_ms(same, 200)
        ratio = t_new / t_same
        failed |= ratio > 50 or t_new > calibration / 100
        print(f"{label}: new instance {t_new:.3f} ms, same instance {t_same:.3f} ms, {ratio:.1f}x "
              f"(target <= 50x and < 1 % of the calibration)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
