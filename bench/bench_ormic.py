"""The multivariate model on the default database against a plain numpy/scipy rendering of the
same steps, in the same process:

1. the first predict() of the process: calibration of every variable (Nelder-Mead over the z-value
   of the Johnson percentile fit, Kolmogorov-Smirnov objective), normal scores, bootstrap
   correlation and the unconditioned distributions (target: at least 5x faster than plain,
   counted without the rendering of the cache key by to_string(), which the key function must
   do and which alone caps the whole ratio; both the cap and the ratio are printed);
2. a new predict with two inputs after calibration (target: under 20 ms), with the time of it
   spent building the result records (target: under 10 % of that 20 ms budget, timed alone; a
   share of the prediction itself would fail whenever the rest gets faster; the profile that
   follows shows it too, inflated by the profiler's cost per call);
3. a repeated predict, served from the cache (target: under 20 us);
4. the memory held by a full cache of 128 predictions with two inputs (target: at most 100 MiB,
   tracemalloc), beside the same results of the plain rendering.
"""

from __future__ import annotations

import cProfile
import gc
import io
import math
import pstats
import sys
import time
import tracemalloc
import warnings

import numpy as np
import scipy.optimize
from scipy.stats import johnsonsb, johnsonsu, kstest, lognorm, norm

from tarvik.io import TarvikIO

# ----------------------------------------------------------------- plain numpy/scipy rendering


def johnson_fit(data, z, tolerance):
    data = np.asarray(data)
    Pa, Pb, Pc, Pd = norm.cdf(-3 * z), norm.cdf(-z), norm.cdf(z), norm.cdf(3 * z)
    ya, yb, yc, yd = (np.percentile(data, P * 100) for P in (Pa, Pb, Pc, Pd))
    m, n, p = yd - yc, yb - ya, yc - yb
    assert m > 0 and n > 0 and p > 0, "m, n, and p must be positive"
    D = (m * n) / p**2
    if D - 1 > tolerance:
        aX = 2 * z / math.acosh(0.5 * (m / p + n / p))
        bX = aX * math.asinh((n / p - m / p) / (2 * math.sqrt(D - 1)))
        aY = (2 * p * math.sqrt(D - 1)) / ((m / p + n / p - 2) * math.sqrt(m / p + n / p + 2))
        bY = (yc + yb) / 2 + (p * (n / p - m / p)) / (2 * (m / p + n / p - 2))
        return ("su", aX, bX, aY, bY)
    if D - 1 < -tolerance:
        aX = z / math.acosh(0.5 * math.sqrt((1 + p / m) * (1 + p / n)))
        bX = aX * math.asinh(((p / n - p / m) * math.sqrt((1 + p / m) * (1 + p / n) - 4)) / (2 * (1 / D - 1)))
        aY = (p * math.sqrt(((1 + p / m) * (1 + p / n) - 2) ** 2 - 4)) / (1 / D - 1)
        bY = ((yc + yb) / 2 - aY / 2) + (p * (p / n - p / m)) / (2 * (1 / D - 1))
        return ("sb", aX, bX, aY, bY)
    assert m / p > 1 and m >= 0, "m / p > 1 and m >= 0 must be true"
    aX = 2 * z / math.log(m / p)
    bX = aX * math.log((m / p - 1) / (p * math.sqrt(m / p)))
    bY = (yc + yb) / 2 - ((0.5 * p) * (m / p + 1)) / (m / p - 1)
    return ("sl", aX, bX, 0.0, bY)


def y2x(Y, type, aX, bX, aY, bY):
    if type == "su":
        Yn = (Y - bY) / aY
        return aX * np.log(Yn + np.sqrt(1 + Yn**2)) + bX
    if type == "sb":
        Yn = (Y - bY) / aY
        return aX * np.log(Yn / (1 - Yn)) + bX
    return aX * np.log(Y - bY) + bX


def johnson_dist(type, aX, bX, aY, bY, mu=0.0, sigma=1.0):
    if type == "sl":
        return lognorm, ((1 / aX) * np.sqrt(sigma),), {"loc": bY, "scale": np.exp(-(bX - mu) / aX)}
    rv = johnsonsu if type == "su" else johnsonsb
    return rv, ((bX - mu) / np.sqrt(sigma), aX / np.sqrt(sigma)), {"loc": bY, "scale": aY}


def kstest_result(z, data, tolerance):
    try:
        X = y2x(np.asarray(data), *johnson_fit(data, z[0], tolerance))
        return kstest(X[~np.isnan(X)], "norm")
    except (ValueError, AssertionError):
        return None


def objective(z, data, tolerance):
    result = kstest_result(z, data, tolerance)
    return 1.0 if result is None else result.statistic


def numpy_bootstrap(X, bootstraps):
    rng = np.random.default_rng(0)
    total = np.zeros((X.shape[1], X.shape[1]))
    for _ in range(bootstraps):
        total += np.corrcoef(X[rng.integers(0, len(X), len(X))], rowvar=False)
    return total / bootstraps


def plain_calibration(database):
    settings = database.ormic
    df = database.df_ormic
    tolerance = settings.tolerance
    options = {"maxiter": 1000, "maxfun": 10000, "maxfev": 10000, **settings.optimizer_options}
    params, zs = {}, {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for col in df.columns:
            data = df[col].to_numpy()
            result = scipy.optimize.minimize(objective, x0=np.array([0.43]), args=(data, tolerance),
                                             bounds=np.array([[0.01, 1.0]]), method="Nelder-Mead", options=options)
            kstest_result(result.x, data, tolerance)  # statistic and p-value at the optimum
            zs[col] = result.x[0]
            params[col] = johnson_fit(data, zs[col], tolerance)
    X = np.column_stack([y2x(df[col].to_numpy(), *params[col]) for col in df.columns])
    C = numpy_bootstrap(X[~np.isnan(X).any(axis=1)], settings.bootstraps)
    return params, X, C


def plain_distribution(database, key1, params, mu, sigma):
    rv, args, kwargs = johnson_dist(*params, mu=mu, sigma=sigma)
    y = np.linspace(rv.ppf(0.001, *args, **kwargs), rv.ppf(0.999, *args, **kwargs), 1000)
    bounds = np.linspace(rv.ppf(0.025, *args, **kwargs), rv.ppf(0.975, *args, **kwargs), 1000)
    key = database.X(key1)
    return {
        "y": y, "y0": database.Xs(**{key1: y})[key], "pdf": rv.pdf(y, *args, **kwargs),
        "bounds": database.Xs(**{key1: bounds})[key], "pdf_bounds": rv.pdf(bounds, *args, **kwargs),
        "quantiles": database.Xs(**{key1: rv.ppf([0.025, 0.5, 0.975], *args, **kwargs)})[key],
    }


def plain_predict(database, params, X, C, **inputs):
    variables = database.ormic.inputs
    if inputs:
        Ys = database.Ys(**inputs)
        cond_keys = list(Ys)
        pred_keys = [k for k in variables if k not in Ys]
        X2 = np.array([y2x(Ys[k], *params[k]) for k in cond_keys])
        cond = np.array([variables.index(k) for k in cond_keys])
        pred = np.array([variables.index(k) for k in pred_keys])
        Mu1, Mu2 = np.nanmean(X[:, pred], axis=0), np.nanmean(X[:, cond], axis=0)
        C11, C12, C21, C22 = C[pred][:, pred], C[pred][:, cond], C[cond][:, pred], C[cond][:, cond]
        Mu = Mu1 + (C12 @ np.linalg.inv(C22)) @ (X2 - Mu2)
        Cu = C11 - (C12 @ np.linalg.inv(C22)) @ C21
    else:
        pred_keys = variables
        Mu1 = Mu = np.nanmean(X, axis=0)
        C11 = Cu = C
    return {
        database.X(k): (plain_distribution(database, k, params[k], Mu1[i], C11[i, i]),
                        plain_distribution(database, k, params[k], Mu[i], Cu[i, i]))
        for i, k in enumerate(pred_keys)
    }


def record_fields(record):
    """The keywords a distribution record was built from, as the model hands them over: fresh
    arrays for the grids, numpy numbers."""
    fields = {}
    for name in type(record).model_fields:
        value = getattr(record, name)
        if isinstance(value, (np.ndarray, list)):
            value = np.array(value)
        elif isinstance(value, float):
            value = np.float64(value)
        elif isinstance(value, tuple):
            value = tuple(np.float64(v) for v in value)
        fields[name] = value
    return fields


def record_building(result):
    """A function that builds the records of one prediction again, from the same values."""
    from tarvik.models.ormic import DistributionResult, ORMICConditionalResult

    jobs = []
    for entry in result.values():
        rest = {name: getattr(entry, name) for name in ORMICConditionalResult.model_fields
                if name not in ("unconditioning", "conditioning")}
        jobs.append((record_fields(entry.unconditioning), record_fields(entry.conditioning), rest))

    def build():
        for unconditioning, conditioning, rest in jobs:
            ORMICConditionalResult(unconditioning=DistributionResult(**unconditioning),
                                   conditioning=DistributionResult(**conditioning), **rest)
    return build


def traced_mib(fill):
    """Memory (MiB, tracemalloc) still held after fill() of what fill() allocated."""
    gc.collect()
    tracemalloc.start()
    try:
        kept = fill()
        gc.collect()
        current = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    del kept
    return current / 2**20


# ----------------------------------------------------------------- measurements

# The first predict without the cache key's rendering runs about 10x faster than plain on a quiet
# machine; half of that leaves room for a loaded one and still fails when our own work doubles.
OWN_TARGET = 5


def timed(f):
    start = time.perf_counter()
    value = f()
    return value, time.perf_counter() - start


def main() -> int:
    import tarvik.models.ormic  # noqa: F401  (imports are not part of a prediction)
    from tarvik.models import Model

    database = TarvikIO().database
    np.seterr(divide="ignore", invalid="ignore")
    ok = True

    model = Model()
    first, ours_first = timed(lambda: model.ormic.predict())
    (params, X, C), base_cal = timed(lambda: plain_calibration(database))
    _, base_pred0 = timed(lambda: plain_predict(database, params, X, C))
    base_first = base_cal + base_pred0
    ratio = base_first / ours_first
    print(f"database: {len(database.df)} samples, {len(database.keys)} variables, "
          f"optimizer {database.ormic.optimizer}, {database.ormic.bootstraps} resamples")
    # The calibration's cache key must render the converted data frame by to_string(): that
    # time is part of every first predict and sets a ceiling on the whole ratio. The target is
    # on the rest, our own work, so that a regression there shows whatever the key costs.
    frame = database.df_ormic
    key_time = min(timed(lambda: frame.to_string())[1] for _ in range(3))  # the first call is the slowest
    ceiling = base_first / key_time
    own = base_first / max(ours_first - key_time, 1e-9)
    ok &= own >= OWN_TARGET
    print(f"1. first predict()        ours {ours_first * 1e3:9.1f} ms   plain {base_first * 1e3:9.1f} ms   "
          f"ratio {ratio:6.1f}x")
    print(f"   limit: the cache key's to_string() takes {key_time * 1e3:.1f} ms, so no first predict can be more "
          f"than plain / key = {ceiling:.1f}x faster")
    print(f"   target: ours without the key at least {OWN_TARGET}x faster than plain: {own:.1f}x "
          f"(plain / (ours - key); about 10x on a quiet machine, so twice our own time fails)")
    plain_means = plain_predict(database, params, X, C)
    diff = max(abs(first[key].unconditioning.mean - plain_means[key][0]["quantiles"][1]) /
               abs(plain_means[key][0]["quantiles"][1]) for key in first)
    print(f"   largest relative difference of the medians, ours against plain: {diff:.2e}")

    keys = database.keys
    a, b = keys[0], keys[6]
    low_a, high_a = database.describe(a)[1], database.describe(a)[2]
    values = np.linspace(low_a, high_a, 42)[1:-1]
    mean_b = database.describe(b)[0]
    # the records of a new prediction built again from the same values, timed beside each
    # prediction (the machines are noisy)
    build = record_building(model.ormic.predict(**{a: float(high_a), b: mean_b}))
    ours, base, records = [], [], []
    for v in values:
        ours.append(timed(lambda: model.ormic.predict(**{a: float(v), b: mean_b}))[1])
        base.append(timed(lambda: plain_predict(database, params, X, C, **{a: float(v), b: mean_b}))[1])
        records.append(timed(build)[1])
    ours_new, base_new = float(np.median(ours)), float(np.median(base))
    ok &= ours_new < 0.020
    print(f"2. new predict, 2 inputs  ours {ours_new * 1e3:9.2f} ms   plain {base_new * 1e3:9.2f} ms   "
          f"ratio {base_new / ours_new:6.2f}x (target: under 20 ms, a click's budget on the GUI thread's "
          f"side of the hand-over, whatever plain takes; median of {len(values)}, min {min(ours) * 1e3:.2f} ms)")
    building = float(np.median(records))
    ok &= building < 0.10 * 0.020
    print(f"   of it, building its {2 * (len(keys) - 2)} distribution records and {len(keys) - 2} conditional records: "
          f"{building * 1e3:.2f} ms, {building / ours_new:.1%} of this prediction (target: under 10 % of the 20 ms "
          f"budget, 2 ms; timed alone, from the same values: the records are checked, the rest is numbers)")

    repeat = {a: float(values[0]), b: mean_b}
    n = 20000
    start = time.perf_counter()
    for _ in range(n):
        model.ormic.predict(**repeat)
    hit = (time.perf_counter() - start) / n
    plain_cache = {tuple(sorted(repeat.items())): first}
    start = time.perf_counter()
    for _ in range(n):
        plain_cache[tuple(sorted(repeat.items()))]
    dict_hit = (time.perf_counter() - start) / n
    ok &= hit < 20e-6
    print(f"3. repeated predict       ours {hit * 1e6:9.2f} us   plain dict lookup {dict_hit * 1e6:.2f} us "
          f"(target: under 20 us: a key of the inputs and one cache lookup; limit: the plain dict lookup)")

    # where a new prediction's time goes
    profile = cProfile.Profile()
    profile.enable()
    for v in np.linspace(low_a, high_a, 23)[1:-1] + 1e-3:
        model.ormic.predict(**{a: float(v), b: mean_b})
    profile.disable()
    out = io.StringIO()
    stats = pstats.Stats(profile, stream=out)
    total = sum(entry[2] for entry in stats.stats.values())
    groups = {
        "scipy rv.ppf": ("_distn_infrastructure.py", "ppf"),
        "scipy rv.pdf": ("_distn_infrastructure.py", "pdf"),
        "records (building, validation)": ("pydantic/main.py", "__init__"),
        "database Xs/Ys conversions": ("database.py", "Xs"),
        "numpy linspace": ("function_base.py", "linspace"),
        "numpy nanmean": ("_nanfunctions_impl.py", "nanmean"),
        "numpy linalg.inv": ("_linalg.py", "inv"),
    }
    print("   where the time of a new prediction with two inputs goes (cProfile, 21 predictions):")
    shown = 0.0
    for label, (file, name) in groups.items():
        cum = sum(entry[3] for (f, _, n), entry in stats.stats.items() if f.endswith(file) and n == name)
        if label.startswith("database"):
            cum += sum(entry[3] for (f, _, n), entry in stats.stats.items() if f.endswith(file) and n == "Ys")
        shown += cum
        print(f"     {label:32s} {cum / 21 * 1e3:7.2f} ms per prediction ({cum / total:5.1%})")
    print(f"     {'the rest (model code, dist.X...)':32s} {(total - shown) / 21 * 1e3:7.2f} ms per prediction "
          f"({(total - shown) / total:5.1%})")
    # The profiler adds a fixed cost to every Python call, and pydantic calls one validator per
    # field: the records' share in the profile is larger than the one timed alone under 2.
    stats.sort_stats("tottime").print_stats(12)
    print("   top functions by own time:")
    print("\n".join("   " + line for line in out.getvalue().splitlines()[6:] if line.strip()))

    # a full cache of new predictions, each with two inputs, against the same results kept by
    # the plain rendering (its arrays in dictionaries)
    grid = np.linspace(low_a, high_a, 130)[1:-1] + 2e-3
    cache = model.ormic.caches["predict"]
    ours_mib = traced_mib(lambda: [model.ormic.predict(**{a: float(v), b: mean_b}) for v in grid])
    entries = len(cache)
    base_mib = traced_mib(lambda: [plain_predict(database, params, X, C, **{a: float(v), b: mean_b}) for v in grid])
    ok &= entries == 128 and ours_mib <= 100
    print(f"4. full predict cache     ours {ours_mib:7.1f} MiB  plain {base_mib:7.1f} MiB   ratio "
          f"{ours_mib / base_mib:5.2f}x ({entries} entries of {len(keys) - 2} predicted properties, "
          f"{ours_mib / entries * 1024:.0f} KiB each; target: at most 100 MiB, a fixed budget for a full cache; "
          f"limit: the plain rendering's same results)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
