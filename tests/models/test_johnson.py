import inspect
import math
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
import scipy.stats as st

import tarvik.models.johnson as jm
from tarvik.models.johnson import Johnson
from tarvik.pydantic import HashableBaseModelIO

from . import reference as ref

Z = np.array([0.5])
P = st.norm.cdf([-1.5, -0.5, 0.5, 1.5])  # the fit's four probabilities at z = 0.5


def blocks(ya, yb, yc, yd, n=1000):
    """A sample whose percentiles at z = 0.5 are exactly ya, yb, yc, yd (each percentile
    position falls inside a run of equal values)."""
    return np.repeat([ya, yb, yc, yd], [n // 5, 3 * n // 10, 3 * n // 10, n - n // 5 - 6 * n // 10]).astype(float)


def outcome(fn):
    """Result or exception, with the warnings raised on the way, for comparing two renderings."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value = ("value", fn())
        except Exception as e:  # noqa: BLE001
            value = ("error", type(e), str(e))
    return value, [(w.category, str(w.message)) for w in caught]


# --------------------------------------------------------------------------------------------
# Module and class surface


def test_module_binds_its_imports_in_order():
    names = [k for k in vars(jm) if not k.startswith("__")]
    assert names == ["math", "Number", "Dict", "Literal", "Sequence", "Tuple", "np", "npt", "pd", "johnsonsb",
                     "johnsonsu", "kstest", "johnsonsl", "norm", "rv_continuous", "HashableBaseModelIO", "Johnson"]
    assert jm.johnsonsl is st.lognorm and jm.np is np and jm.__doc__ is None


def test_class_record_and_methods():
    assert Johnson.__bases__ == (HashableBaseModelIO,)
    assert Johnson.__doc__ == "Johnson distribution model."
    assert Johnson().tolerance == 0.001 and list(Johnson.model_fields) == ["tolerance"]
    j = Johnson(tolerance=0.01)
    assert j.tolerance == 0.01 and hash(j) != hash(Johnson(tolerance=0.01))
    methods = [k for k, v in vars(Johnson).items()
               if callable(getattr(v, "__func__", v)) and k in {"__call__", "fitness", "kstest_statistic",
                                                               "kstest_pvalue", "fit", "Y2X", "X2Y", "normalize",
                                                               "dist"}]
    assert methods == ["__call__", "fitness", "kstest_statistic", "kstest_pvalue", "fit", "Y2X", "X2Y", "normalize",
                       "dist"]
    for name in ("Y2X", "X2Y", "dist"):
        assert isinstance(vars(Johnson)[name], classmethod)


@pytest.mark.parametrize("name, signature, doc", [
    ("__call__", "(self, z: 'Sequence[float]', data: 'npt.ArrayLike') -> 'float'",
     "Calculate the fitness of the Johnson distribution."),
    ("fitness", "(self, z: 'Sequence[float]', data: 'npt.ArrayLike') -> 'float'",
     "Calculate the fitness of the Johnson distribution."),
    ("kstest_statistic", "(self, z: 'Sequence[float]', data: 'npt.ArrayLike') -> 'float'",
     "Calculate the statistic of the Johnson distribution."),
    ("kstest_pvalue", "(self, z: 'Sequence[float]', data: 'npt.ArrayLike') -> 'float'",
     "Calculate the p-value of the Johnson distribution."),
    ("fit", "(self, data: 'npt.ArrayLike', z: 'float') -> \"Tuple[Literal['su', 'sb', 'sl'], float, float, float, float]\"",
     "Fit the Johnson distribution to the data."),
    ("Y2X", "(cls, Y: 'npt.ArrayLike | Number', type: \"Literal['su', 'sb', 'sl']\", aX: 'float', bX: 'float', "
     "aY: 'float', bY: 'float') -> 'np.ndarray | Number'", "Normalize the data to the Johnson distribution."),
    ("X2Y", "(cls, X: 'npt.ArrayLike | Number', type: \"Literal['su', 'sb', 'sl']\", aX: 'float', bX: 'float', "
     "aY: 'float', bY: 'float') -> 'np.ndarray | Number'", "Denormalize the data from the Johnson distribution."),
    ("normalize", "(self, Y: 'pd.DataFrame', zs: 'Dict[str, float]') -> 'pd.DataFrame'", None),
    ("dist", "(cls, type: \"Literal['su', 'sb', 'sl']\", aX: 'float', bX: 'float', aY: 'float', bY: 'float', "
     "mu: 'float' = 0.0, sigma: 'float' = 1.0) -> 'Tuple[rv_continuous, Tuple, Dict[str, ...]]'",
     "Get the distribution object and distribution parameters."),
])
def test_signatures_and_docs(name, signature, doc):
    fn = vars(Johnson)[name]
    fn = getattr(fn, "__func__", fn)
    assert str(inspect.signature(fn)) == signature
    assert fn.__doc__ == doc


# --------------------------------------------------------------------------------------------
# Transforms and distributions


def test_y2x_number_and_sequence():
    r = Johnson.Y2X(3, "su", 1.0, 0.0, 1.0, 0.0)
    assert type(r) is np.float64 and r == pytest.approx(math.asinh(3), rel=1e-15)
    a = Johnson().Y2X([3], "su", 1.0, 0.0, 1.0, 0.0)
    assert isinstance(a, np.ndarray) and a.shape == (1,)
    s = Johnson.Y2X(pd.Series([1.0, 2.0, 3.0], index=[5, 6, 7]), "sl", 1.0, 0.0, 0.0, 0.0)
    assert type(s) is np.ndarray and s.shape == (3,)
    assert Johnson.Y2X(np.float32([1, 2]), "su", 1.0, 0.0, 1.0, 0.0).dtype == np.float32
    assert Johnson.X2Y(np.float32([1, 2]), "sb", 1.0, 0.0, 1.0, 0.0).dtype == np.float32


@pytest.mark.parametrize("call, error, message", [
    (lambda: Johnson.Y2X(1.0, "SU", 1.0, 0.0, 1.0, 0.0), ValueError, "Unknown type: SU"),
    (lambda: Johnson.X2Y([1.0], "normal", 1.0, 0.0, 1.0, 0.0), ValueError, "Unknown type: normal"),
    (lambda: Johnson.dist(None, 1.0, 0.0, 1.0, 0.0), ValueError, "Unknown type: None"),
    (lambda: Johnson.Y2X(1.0, "nope", "x", 0.0, 1.0, 0.0), TypeError, "aX"),
    (lambda: Johnson.dist("nope", 1.0, 0.0, 1.0, 0.0, sigma="s"), TypeError, "sigma"),
    (lambda: Johnson.dist("sl", 0.0, 1.0, 0.0, 5.0), ZeroDivisionError, "float division"),
    (lambda: Johnson.Y2X(1.0, "su", 1.0, 0.0, 0.0, 0.0), ZeroDivisionError, "division"),
    (lambda: Johnson.Y2X(1.0, "sb", 1.0, 0.0, 1.0, 0.0), ZeroDivisionError, "division"),
    (lambda: Johnson.X2Y(1.0, "su", 0.0, 0.0, 1.0, 0.0), ZeroDivisionError, "division"),
    (lambda: Johnson.Y2X(["a"], "su", 1.0, 0.0, 1.0, 0.0), TypeError, "subtract"),
])
def test_transform_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("params, y", [
    (("su", 1.3, -0.4, 2.1, 4.8), np.linspace(-50, 60, 201)),
    (("sb", 0.7, 0.2, 4.0, -1.0), np.linspace(-0.99, 2.99, 201)),
    (("sl", 1.1, 0.3, 0.0, 2.0), np.linspace(2.01, 40, 201)),
])
def test_round_trip_and_numpy_agreement(params, y):
    x = Johnson.Y2X(y, *params)
    np.testing.assert_array_max_ulp(x, ref.y2x(y, *params), maxulp=8)
    np.testing.assert_array_max_ulp(Johnson.X2Y(x, *params), ref.x2y(x, *params), maxulp=8)
    np.testing.assert_allclose(Johnson.X2Y(x, *params), y, rtol=1e-12, atol=1e-12)
    assert Johnson.Y2X(y.reshape(3, 67), *params).shape == (3, 67)


def test_range_edges():
    with np.errstate(all="ignore"):
        sb = Johnson.Y2X(np.array([-1.5, -1.0, 1.0, 3.0, 3.5]), "sb", 1.0, 0.0, 4.0, -1.0)
        sl = Johnson.Y2X(np.array([1.0, 2.0, 3.0]), "sl", 2.0, 1.0, 0.0, 2.0)
    assert np.isnan(sb[0]) and sb[1] == -np.inf and sb[3] == np.inf and np.isnan(sb[4]) and np.isfinite(sb[2])
    assert np.isnan(sl[0]) and sl[1] == -np.inf and sl[2] == 1.0


@pytest.mark.parametrize("setting", ["ignore", "warn", "raise"])
@pytest.mark.parametrize("name, args", [
    ("Y2X", (np.array([-1.0, 0.0, 0.5, 1.0, 2.0]), "sb", 1.0, 0.0, 1.0, 0.0)),
    ("Y2X", (np.array([1e200, -1e200, 3.0]), "su", 1.0, 0.0, 1e-200, 0.0)),
    ("Y2X", (np.array([0.0, -1.0, 2.0]), "sl", 1.0, 0.0, 0.0, 0.0)),
    ("X2Y", (np.array([1e5, -1e5, 0.0]), "su", 1.0, 0.0, 1.0, 0.0)),
    ("X2Y", (np.array([1e5, -1e5, 0.0]), "sb", 1.0, 0.0, 1.0, 0.0)),
    ("Y2X", (np.float64(0.0), "sl", 1.0, 0.0, 0.0, 0.0)),
    ("Y2X", (0.0, "sl", 1.0, 0.0, 0.0, 0.0)),
])
def test_numpy_error_settings(setting, name, args):
    fn = getattr(Johnson, name)
    oracle = ref.y2x if name == "Y2X" else ref.x2y
    with np.errstate(all=setting):
        ours, ours_w = outcome(lambda: fn(*args))
        theirs, theirs_w = outcome(lambda: oracle(*args))
    assert ours_w == theirs_w
    assert ours[0] == theirs[0]
    if ours[0] == "value":
        np.testing.assert_array_equal(ours[1], theirs[1])
    else:
        assert ours[1:] == theirs[1:]


@pytest.mark.parametrize("args, expected", [
    (("su", 2.0, 1.0, 3.0, 5.0), (st.johnsonsu, (1.0, 2.0), {"loc": 5.0, "scale": 3.0})),
    (("sb", 2.0, 1.0, 3.0, 5.0), (st.johnsonsb, (1.0, 2.0), {"loc": 5.0, "scale": 3.0})),
    (("sl", 2.0, 1.0, 0.0, 5.0), (st.lognorm, (0.5,), {"loc": 5.0, "scale": math.exp(-0.5)})),
    (("sl", 2.0, 1.0, 0.0, 5.0, 1.0, 4.0), (st.lognorm, (1.0,), {"loc": 5.0, "scale": 1.0})),
    (("su", 2.0, 1.0, 3.0, 5.0, 1.0, 4.0), (st.johnsonsu, (0.0, 1.0), {"loc": 5.0, "scale": 3.0})),
    (("su", 0.0, 1.0, 1.0, 0.0), (st.johnsonsu, (1.0, 0.0), {"loc": 0.0, "scale": 1.0})),
])
def test_dist(args, expected):
    rv, shapes, kwargs = Johnson().dist(*args)
    assert rv is expected[0] and list(kwargs) == ["loc", "scale"]
    assert shapes == pytest.approx(expected[1], rel=1e-15) and kwargs == pytest.approx(expected[2], rel=1e-15)


@pytest.mark.parametrize("params, y", [
    (("su", 1.3, -0.4, 2.1, 4.8), np.linspace(-20, 30, 41)),
    (("sb", 0.7, 0.2, 4.0, -1.0), np.linspace(-0.9, 2.9, 41)),
    (("sl", 1.1, 0.3, 0.0, 2.0), np.linspace(2.1, 40, 41)),
])
@pytest.mark.parametrize("mu, sigma", [(0.0, 1.0), (0.7, 2.5), (-1.0, 0.3)])
def test_dist_cdf_is_normal_cdf_of_standardised_y2x(params, y, mu, sigma):
    rv, shapes, kwargs = Johnson.dist(*params, mu=mu, sigma=sigma)
    expected = st.norm.cdf((Johnson.Y2X(y, *params) - mu) / math.sqrt(sigma))
    np.testing.assert_allclose(rv.cdf(y, *shapes, **kwargs), expected, rtol=1e-9, atol=1e-12)


# --------------------------------------------------------------------------------------------
# Percentile fit


def test_worked_percentile_examples():
    fam, aX, bX, aY, bY = Johnson().fit(blocks(0, 1, 2, 5), 0.5)
    assert fam == "su"
    assert (aX, bX, aY, bY) == pytest.approx((1 / math.acosh(2), -0.5, 1 / math.sqrt(3), 1.0), rel=1e-12)
    sb = Johnson().fit(pd.Series(blocks(0, 1.5, 3.5, 4)), 0.5)
    assert sb[0] == "sb"
    assert sb[1:] == pytest.approx((0.442908, -0.342249, 4.365003, -0.297886), abs=1e-6)
    for data, params in ((blocks(0, 1, 2, 5), ("su", aX, bX, aY, bY)), (blocks(0, 1.5, 3.5, 4), sb)):
        np.testing.assert_allclose(Johnson.Y2X(np.array([data[0], data[300], data[600], data[-1]]), *params),
                                   [-1.5, -0.5, 0.5, 1.5], atol=1e-12)


@pytest.mark.parametrize("z", [0.05, 0.5, 1.0])
def test_lognormal_percentiles_give_sl(z):
    mu, sigma, c = 0.7, 0.4, 3.0
    n = 2000
    probs = st.norm.cdf([-3 * z, -z, z, 3 * z])
    # Runs of equal values around each percentile position carry the law's own quantiles.
    values = c + np.exp(mu + sigma * np.array([-3 * z, -z, z, 3 * z]))
    edges = np.concatenate(([0], ((probs[:-1] + probs[1:]) / 2 * (n - 1)).astype(int) + 1, [n]))
    data = np.repeat(values, np.diff(edges))
    assert [np.percentile(data, p * 100) for p in probs] == pytest.approx(values, rel=1e-15)
    fam, aX, bX, aY, bY = Johnson().fit(data, z)
    assert (fam, aY) == ("sl", 0.0)
    assert (aX, bX, bY) == pytest.approx((1 / sigma, -mu / sigma, c), rel=1e-9)
    np.testing.assert_allclose(Johnson.Y2X(values, fam, aX, bX, aY, bY), [-3 * z, -z, z, 3 * z], atol=1e-9)


@pytest.mark.parametrize("data, z, message", [
    (blocks(0, 1, 2, 5), 0.0, "m, n, and p must be positive"),
    (blocks(0, 1, 2, 5), -0.5, "m, n, and p must be positive"),
    (np.append(blocks(0, 1, 2, 5), np.nan), 0.5, "m, n, and p must be positive"),
    (blocks(0, 1, 2, 3), 0.5, r"m / p > 1 and m >= 0 must be true"),
    (np.linspace(0, 1, 1001), 0.01, r"m / p > 1 and m >= 0 must be true"),
])
def test_fit_failures_and_fallbacks(data, z, message):
    j = Johnson()
    with pytest.raises(AssertionError, match=message):
        j.fit(data, z)
    assert j.kstest_statistic([z], data) == 1.0 and j.fitness([z], data) == 1.0 and j([z], data) == 1.0
    assert j.kstest_pvalue([z], data) == 0.0


def test_evenly_spaced_sample_is_sb_at_half():
    assert Johnson().fit(np.linspace(0, 1, 1001), 0.5)[0] == "sb"


@pytest.mark.parametrize("quartet, shift, family", [
    ((0, 1, 2, 3.1), 0.0, "sl"),      # D - 1 equal to the tolerance
    ((0, 1, 2, 3.1), -1e-12, "su"),
    ((0, 0.75, 1.75, 2.95), 0.0, "sl"),  # D - 1 equal to minus the tolerance
    ((0, 0.75, 1.75, 2.95), -1e-12, "sb"),
])
def test_tolerance_band_edges(quartet, shift, family):
    ya, yb, yc, yd = (np.float64(v) for v in quartet)
    D = ((yd - yc) * (yb - ya)) / (yc - yb) ** 2
    j = Johnson(tolerance=float(abs(D - 1)) + shift)
    assert j.fit(blocks(*quartet), 0.5)[0] == family


def test_zero_tolerance_keeps_sl_for_exact_one():
    j = Johnson(tolerance=0.0)
    assert j.fit(blocks(0, 0.5, 1.5, 3.5), 0.5)[0] == "sl"  # D == 1 exactly
    assert j.fit(blocks(0, 1, 2, 3.1), 0.5)[0] == "su"
    j.tolerance = 0.5
    assert j.fit(blocks(0, 1, 2, 3.1), 0.5)[0] == "sl"  # read anew at every call


def test_fit_refuses_text_z_before_converting_data():
    class Spy:
        touched = False

        def __array__(self, *a, **k):
            Spy.touched = True
            return np.arange(10.0)

    with pytest.raises(TypeError, match="'z'"):
        Johnson().fit(Spy(), "0.5")
    assert not Spy.touched
    assert Johnson().fit(Spy(), 0.5)[0] in ("su", "sb", "sl") and Spy.touched


# --------------------------------------------------------------------------------------------
# Agreement with numpy/scipy

rng = np.random.default_rng(7)
SAMPLES = {
    "sinh-normal": np.sinh(rng.standard_normal(20000) * 0.8 + 0.3) * 2 + 5,
    "lognormal": np.exp(rng.standard_normal(5000)) + 1,
    "uniform": rng.uniform(0, 1, 3000),
    "cauchy": rng.standard_cauchy(20000),
    "gamma": rng.gamma(2.0, size=1000),
    "ties": np.round(rng.standard_normal(4000), 1),
    "with inf": np.append(rng.standard_normal(500), [np.inf, np.inf]),
    "tiny": rng.standard_normal(6),
    "one": np.array([1.5]),
    "matrix": rng.standard_normal((40, 25)),
    "float32": rng.standard_normal(700).astype(np.float32),
    "integers": rng.integers(0, 50, 900),
}


@pytest.mark.parametrize("name", SAMPLES)
@pytest.mark.parametrize("z", [0.02, 0.3, 0.7, 1.0])
def test_agrees_with_numpy_and_scipy(name, z):
    data = SAMPLES[name]
    j = Johnson()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            expected = ref.fit(data, z)
        except (AssertionError, ValueError) as e:
            expected = type(e)
        if isinstance(expected, tuple):
            got = j.fit(pd.Series(data.ravel()) if data.ndim == 1 else data, z)
            assert got[0] == expected[0]
            assert got[1:] == pytest.approx(expected[1:], rel=1e-12, abs=1e-300)
        stat, pval = j.kstest_statistic([z], data), j.kstest_pvalue(np.array([z]), data)
        assert abs(stat - ref.statistic([z], data)) <= 1e-12
        assert pval == pytest.approx(ref.pvalue([z], data), rel=1e-9, abs=1e-300)


@pytest.mark.parametrize("setting", ["ignore", "warn", "raise"])
@pytest.mark.parametrize("data", [
    np.exp(np.random.default_rng(3).standard_normal(800)) + 1,  # "sb": values outside the bounds
    np.append(np.random.default_rng(4).standard_normal(300), [-np.inf, np.inf, np.inf]),
    np.append(np.random.default_rng(5).standard_normal(300), [np.inf] * 100),  # a percentile between infinities
])
def test_goodness_of_fit_under_error_settings(setting, data):
    j = Johnson()
    with np.errstate(all=setting):
        ours = [outcome(lambda: j.kstest_statistic([0.4], data)), outcome(lambda: j.kstest_pvalue([0.4], data))]
        theirs = [outcome(lambda: ref.statistic([0.4], data)), outcome(lambda: ref.pvalue([0.4], data))]
    for (value, caught), (expected, expected_caught) in zip(ours, theirs):
        assert caught == expected_caught
        assert value[0] == expected[0]
        if value[0] == "value":
            assert value[1] == pytest.approx(expected[1], rel=1e-9, abs=1e-12)
        else:
            assert value[1:] == expected[1:]


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_statistic_types_and_empty_z():
    data = SAMPLES["gamma"]
    assert type(Johnson().kstest_statistic([0.5], data)) is np.float64
    with pytest.raises(IndexError):
        Johnson().kstest_statistic([], data)
    with pytest.raises(TypeError):
        Johnson().kstest_statistic(["x"], data)


# --------------------------------------------------------------------------------------------
# Lookups through the instance and normal scores of a frame


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_subclass_overrides_are_reached():
    calls = []

    class Traced(Johnson):
        def fit(self, data, z):
            calls.append("fit")
            return super().fit(data, z)

        @classmethod
        def Y2X(cls, Y, type, aX, bX, aY, bY):
            calls.append("Y2X")
            return ref.y2x(Y, type, aX, bX, aY, bY)

    data = SAMPLES["gamma"]
    t = Traced()
    assert t([0.5], data) == pytest.approx(Johnson()([0.5], data), abs=1e-15)
    assert calls == ["fit", "Y2X"]

    class Constant(Johnson):
        def kstest_statistic(self, z, data):
            return 0.25

    assert Constant()([0.5], data) == 0.25 and Constant().fitness([0.5], data) == 0.25

    class Short(Johnson):
        def fit(self, data, z):
            return ("su", 1.0, 0.0, 1.0)

    assert Short().kstest_statistic([0.5], data) == 1.0 and Short().kstest_pvalue([0.5], data) == 0.0

    class Broken(Johnson):
        def fit(self, data, z):
            raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="boom"):
        Broken().kstest_statistic([0.5], data)


def test_normalize():
    frame = pd.DataFrame({"a": SAMPLES["gamma"][:500], "b": SAMPLES["lognormal"][:500]})
    original = frame.copy()
    j = Johnson()
    result = j.normalize(frame, {"a": 0.5, "b": 0.7, "unused": 1.0})
    assert result is frame and list(frame.columns) == ["a", "b"]
    for col, z in (("a", 0.5), ("b", 0.7)):
        np.testing.assert_array_equal(frame[col], j.Y2X(original[col], *j.fit(original[col], z)))

    empty = pd.DataFrame()
    assert j.normalize(empty, {}) is empty

    frame = original.copy()
    with pytest.raises(KeyError, match="b"):
        j.normalize(frame, {"a": 0.5})
    assert not frame["a"].equals(original["a"]) and frame["b"].equals(original["b"])

    class Zs(dict):
        pass

    frame = original.copy()
    for zs in (Zs(a=0.5, b=0.5), None):
        with pytest.raises(TypeError, match="zs"):
            j.normalize(frame, zs)
    assert frame.equals(original)


def test_checks_follow_debug_read_at_load():
    """Under `python -O` the fit makes no checks: z = 0 divides 0 by 0 and "sl" with m = p
    divides by log(1) = 0, as the unchecked numpy rendering does."""
    script = (
        "import warnings, numpy as np\n"
        "from tarvik.models.johnson import Johnson\n"
        "warnings.simplefilter('ignore')\n"
        "def blocks(*v):\n"
        "    return np.repeat(v, [200, 300, 300, 200]).astype(float)\n"
        "print(Johnson().fit(blocks(0, 1, 2, 5), 0.0)[0])\n"
        "try:\n"
        "    Johnson().fit(blocks(0, 1, 2, 3), 0.5)\n"
        "except ZeroDivisionError as e:\n"
        "    print(type(e).__name__)\n"
    )
    out = subprocess.run([sys.executable, "-O", "-c", script], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["sl", "ZeroDivisionError"]


@pytest.mark.parametrize("setting", ["ignore", "warn", "raise"])
@pytest.mark.parametrize("quartet", [(0, 1e-150, 2e-150, 1e160), (-1e308, 0, 1, 1e308)])
def test_fit_scalar_steps_under_error_settings(setting, quartet):
    data = blocks(*quartet)
    with np.errstate(all=setting):
        ours = outcome(lambda: Johnson().fit(data, 0.5))
        theirs = outcome(lambda: ref.fit(data, 0.5))
    assert ours[1] == theirs[1]
    assert ours[0][0] == theirs[0][0]
    if ours[0][0] == "value":
        assert ours[0][1][0] == theirs[0][1][0]
        np.testing.assert_allclose(np.array(ours[0][1][1:], float), np.array(theirs[0][1][1:], float), rtol=1e-12)
    else:
        assert ours[0][1:] == theirs[0][1:]


def random_small_samples(count, seed=11):
    """Small samples of several shapes (rounded, skewed, flat, heavy-tailed) with z-values across
    the calibration's range."""
    rng = np.random.default_rng(seed)
    for k in range(count):
        n = int(rng.integers(4, 40))
        data = [np.round(rng.normal(-5, 5, n), 2), rng.lognormal(0, 1, n), rng.uniform(-10, 10, n),
                np.round(rng.standard_cauchy(n) * 3, 3)][k % 4]
        yield data, float(rng.uniform(0.01, 1.0))


def bits(values):
    return np.array(values, dtype=float).view(np.int64).tolist()


def test_fit_equals_numpy_bit_for_bit_on_random_small_samples():
    """The scalar steps square as numpy's scalars do, through the C library's pow, whose last
    bit can differ from x * x; about one fit in a thousand shows it. A wide tolerance on every
    other sample makes "sl" common too."""
    cases = [(np.array([-14.94, -1.5, -6.97, -2.29, -10.32]), 0.5), *random_small_samples(3000)]
    families, differ = set(), []
    for k, (data, z) in enumerate(cases):
        tolerance = 0.001 if k % 2 else 0.1
        j = Johnson(tolerance=tolerance)
        try:
            expected = ref.fit(data, z, tolerance)
        except AssertionError as e:
            with pytest.raises(AssertionError, match=str(e)):
                j.fit(data, z)
            continue
        got = j.fit(data, z)
        families.add(expected[0])
        if got[0] != expected[0] or bits(got[1:]) != bits(expected[1:]):
            differ.append((data.tolist(), z, tolerance, got, expected))
    assert differ == []
    assert families == {"su", "sb", "sl"}
    assert Johnson().fit(cases[0][0], 0.5)[3] == 13.023312674299262


def minus_inf_below(z, n):
    """A sample whose lowest percentile of the fit at z has -inf as its lower neighbour."""
    position = (n - 1) * st.norm.cdf(-3 * z)
    data = np.sort(np.random.default_rng(12).standard_normal(n))
    data[: int(position) + 1] = -np.inf
    return data, position - int(position)


@pytest.mark.parametrize("setting", ["ignore", "warn", "raise"])
@pytest.mark.parametrize("z, n, upper_half", [(0.5, 101, True), (0.4, 60, True), (0.4, 40, False)])
def test_minus_inf_neighbour_of_a_percentile_warns_as_numpy(setting, z, n, upper_half):
    data, weight = minus_inf_below(z, n)
    assert (weight >= 0.5) == upper_half
    with np.errstate(all=setting):
        ours = [outcome(lambda: Johnson().fit(data, z)), outcome(lambda: Johnson().kstest_statistic([z], data))]
        theirs = [outcome(lambda: ref.fit(data, z)), outcome(lambda: ref.statistic([z], data))]
    for (value, caught), (expected, expected_caught) in zip(ours, theirs):
        assert caught == expected_caught
        if setting == "warn":
            assert caught[0] == (RuntimeWarning, "invalid value encountered in add")
        if value[0] == "error":
            assert value == expected
        else:
            np.testing.assert_array_equal(np.array(value[1][1:] if isinstance(value[1], tuple) else value[1], float),
                                          np.array(expected[1][1:] if isinstance(expected[1], tuple) else expected[1],
                                                   float))
    if setting == "raise":
        assert ours[0][0] == ("error", FloatingPointError, "invalid value encountered in add")


NDTR_PROBE = """
import numpy as np
from scipy import stats
from scipy.special import cython_special

capi = cython_special.__pyx_capi__
capi["__pyx_fuse_1ndtr"] = capi[{capsule!r}]  # what the module finds under the name it looks up
calls = []
cdf = stats.norm.cdf
stats.norm.cdf = lambda *args, **kwargs: (calls.append(1), cdf(*args, **kwargs))[1]
from tarvik.models.johnson import Johnson

data = np.random.default_rng(3).lognormal(size=300)
johnson = Johnson()
fit = johnson.fit(data, 0.5)
print(fit[0], *map(float, fit[1:]), float(johnson.kstest_statistic([0.5], data)), len(calls))
"""


def test_normal_cdf_capsule_used_only_with_its_signature():
    # The double version has the signature the kernels call; the complex one must not be called
    # through that pointer: the fit then takes the generic path through norm.cdf.
    runs = [subprocess.Popen([sys.executable, "-c", NDTR_PROBE.format(capsule=capsule)], stdout=subprocess.PIPE,
                             text=True) for capsule in ("__pyx_fuse_1ndtr", "__pyx_fuse_0ndtr")]
    fast, generic = (run.communicate()[0] for run in runs)
    assert [run.returncode for run in runs] == [0, 0]
    assert fast.split()[-1] == "0" and generic.split()[-1] != "0"
    assert fast.rsplit(maxsplit=1)[0] == generic.rsplit(maxsplit=1)[0]
