import inspect
import io
import re
import shutil
import sys
import warnings
from types import SimpleNamespace

import cachetools
import numpy as np
import pandas as pd
import pytest
from scipy.stats import johnsonsb, johnsonsu, lognorm

import tarvik.models.ormic as ormic
from tarvik.config import config
from tarvik.corr import corr_bootstrap
from tarvik.io import TarvikIO
from tarvik.models.johnson import Johnson
from tarvik.models.ormic import (
    ORMIC,
    DistributionResult,
    ORMICDistributionalResult,
    ORMICDistributionalResults,
)
from tarvik.models.optimize import registry

# The known model: standard normal scores with correlation R, mapped to the converted data by
# one Johnson parameter set of each family; A is stored in property units as exp of its variable.
R = np.array([[1.0, 0.6, -0.4], [0.6, 1.0, 0.3], [-0.4, 0.3, 1.0]])
TRUE = {
    "A": ("su", 1.5, 0.5, 0.5, 3.0),
    "B": ("sb", 0.8, -0.3, 40.0, 5.0),
    "C": ("sl", 4.0, -4.0, 0.0, 1.0),
}
LOG = {"A": True, "B": False, "C": False}
Z975 = 1.959963984540054


def x2y(X, type, aX, bX, aY, bY):
    if type == "su":
        return bY + aY * np.sinh((X - bX) / aX)
    if type == "sb":
        return bY + aY / (1 + np.exp(-(X - bX) / aX))
    return bY + np.exp((X - bX) / aX)


def y2x(Y, type, aX, bX, aY, bY):
    if type == "su":
        return aX * np.arcsinh((Y - bY) / aY) + bX
    if type == "sb":
        u = (Y - bY) / aY
        return aX * np.log(u / (1 - u)) + bX
    return aX * np.log(Y - bY) + bX


def to_property(key, y):
    return np.exp(y) if LOG[key] else y


def from_property(key, v):
    return np.log(v) if LOG[key] else v


def write_database(folder, n, seed, outlier=False):
    Z = np.random.default_rng(seed).multivariate_normal(np.zeros(3), R, size=n)
    columns = {k: to_property(k, x2y(Z[:, i], *TRUE[k])) for i, k in enumerate(TRUE)}
    df = pd.DataFrame(columns)
    if outlier:  # far outside the bounded family of B: its normal score is not a number
        df.loc[len(df)] = [df.A.median(), 1000.0, df.C.median()]
    folder.mkdir()
    df.to_csv(folder / "samples.csv", index=False, float_format="%.17g")
    (folder / "database.toml").write_text(
        '[database]\nname = "known"\nsamples = "samples.csv"\n\n'
        '[properties.A]\nconversion = "log"\n\n[properties.B]\n\n[properties.C]\n\n'
        '[ormic]\ntolerance = 0.002\nbootstraps = 200\noptimizer = "Scipy-NelderMead"\n'
    )
    return folder


@pytest.fixture(scope="module")
def small_folder(tmp_path_factory):
    return write_database(tmp_path_factory.mktemp("db") / "small", 800, 1, outlier=True)


@pytest.fixture(scope="module")
def large_folder(tmp_path_factory):
    return write_database(tmp_path_factory.mktemp("db") / "large", 20000, 2)


@pytest.fixture(autouse=True)
def empty_caches():
    # The caches are class-level and shared by every instance: start and end each test empty.
    for cache in ORMIC.caches.values():
        cache.clear()
    yield
    for cache in ORMIC.caches.values():
        cache.clear()


@pytest.fixture
def quiet(monkeypatch):
    monkeypatch.setattr(config, "verbose", False)


@pytest.fixture
def model(small_folder, quiet):
    return ORMIC(io=TarvikIO(small_folder))


def sizes():
    return {name: len(cache) for name, cache in ORMIC.caches.items()}


# ----------------------------------------------------------------- module and class surface


def test_module_surface():
    assert ormic.distributions == {"su": johnsonsu, "sb": johnsonsb, "sl": lognorm}
    assert ormic.johnsonsl is lognorm and ormic.registry is registry
    for name in ("inspect", "time", "Any", "ClassVar", "Dict", "List", "Tuple", "cachetools", "np", "pd",
                 "rv_continuous", "Literal", "config", "corr_bootstrap", "timing", "kelbo",
                 "HashableBaseModelIO", "PredictionBase", "Johnson", "Optimizers"):
        assert hasattr(ormic, name), name
    assert list(DistributionResult.model_fields) == [
        "rv", "args", "kwargs", "y", "y0", "pdf", "bounds", "pdf_bounds", "lb", "ub", "mean"]
    assert list(ORMICDistributionalResult.model_fields) == [
        "variable", "statistic", "pvalue", "rv", "args", "kwargs", "type", "aX", "bX", "aY", "bY", "Y0", "Y", "X"]
    assert list(ormic.ORMICConditionalResult.model_fields) == [
        "unconditioning", "conditioning", "conditioned_variables", "conditioned_values", "predicted_variables"]
    assert DistributionResult.__doc__ == "Result of a distribution prediction."
    assert ORMIC.__doc__ == "Multivariate Distribution (ORMIC) model."
    assert list(ORMIC.model_fields) == ["io", "johnson"]
    assert list(ORMIC.caches) == ["optimize", "corr_bootstrap", "fit", "dist", "predict"]
    assert all(type(c) is cachetools.LRUCache and c.maxsize == 128 for c in ORMIC.caches.values())

    signatures = {
        "optimize": "(self, df: 'pd.DataFrame', *, method: 'Optimizers', **kwargs)",
        "corr_bootstrap": "(self, X: 'np.ndarray') -> 'np.ndarray'",
        "fit": "(self)",
        "dist": "(self) -> 'ORMICDistributionalResults'",
        "predict": "(self, **inputs: 'float') -> 'Dict[str, ORMICConditionalResult]'",
        "model_post_init": "(self, __context: 'Any') -> 'None'",
    }
    for name, text in signatures.items():
        assert str(inspect.signature(getattr(ORMIC, name))) == text, name
    assert ORMIC.fit.__doc__.splitlines()[2:4] == ["Returns", "-------"]
    assert ORMIC.predict.__doc__ is None
    # timing outermost, the memoising wrapper inside it
    timing_code = ormic.timing(len).__code__
    cached_code = cachetools.cachedmethod(lambda self: None)(lambda self: None).__code__
    for name in ("optimize", "corr_bootstrap", "fit", "dist", "predict"):
        method = getattr(ORMIC, name)
        assert method.__code__ is timing_code and method.__wrapped__.__code__ is cached_code, name


def test_record_properties():
    fields = dict(rv=johnsonsu, args=(0.1, 2.0), kwargs={"loc": 0.0, "scale": 1.0}, y=[1.0], y0=[1.0], pdf=[1.0],
                  bounds=[1.0], pdf_bounds=[1.0], lb=0.0, ub=2.0, mean=1.0)
    result = DistributionResult(**fields)
    first = result.exclude
    first.add("other")
    assert first is not result.exclude and result.exclude == {"distribution"}

    def variable(k, values):
        return ORMICDistributionalResult(variable=k, statistic=0.1, pvalue=0.5, rv=lognorm, args=(1.0,),
                                         kwargs={"loc": 0.0, "scale": 1.0}, type="sl", aX=2.0, bX=1.0, aY=0.0,
                                         bY=3.0, Y0=values, Y=values * 2, X=values * 3)

    assert variable("a", np.zeros(1)).dist == ("sl", 2.0, 1.0, 0.0, 3.0)
    records = ORMICDistributionalResults(dists={}, corr=[[1.0, 0.5], [0.5, 1.0]])
    assert records.C.shape == (2, 2) and records.C.dtype == float
    assert records.X.shape == records.Y0.shape == (0,)
    for j, k in enumerate("abc"):
        records.dists[k] = variable(k, np.arange(5.0) + 10 * j)
    assert records.Y0.shape == records.Y.shape == records.X.shape == (5, 3)
    np.testing.assert_array_equal(records.Y0[:, 0], np.arange(5.0))
    np.testing.assert_array_equal(records.X[:, 2], 3 * (np.arange(5.0) + 20))


def test_tolerance_comes_from_the_database(model):
    assert model.johnson.tolerance == 0.002 == model.io.database.ormic.tolerance


# ----------------------------------------------------------------- calibration


def column(model, key="B"):
    return model.io.database.df_ormic[key].to_numpy()


def test_verbose_heading_and_summary(model, monkeypatch, capsys):
    monkeypatch.setattr(config, "verbose", True)
    frame = pd.DataFrame({"a": column(model)})
    calibration = model.optimize(frame, method="Scipy-NelderMead")
    results, statistics, pvalues = calibration
    out = capsys.readouterr().out
    assert model.optimize(frame, method="Scipy-NelderMead") is calibration  # a hit prints nothing
    assert capsys.readouterr().out == ""
    lines = out.split("\n")
    x0, bounds = np.array([0.43]), np.array([[0.01, 1.0]])
    reference = registry["Scipy-NelderMead"](objective_function=model.johnson, x0=x0, bounds=bounds,
                                             args=(frame["a"],))
    options = ", ".join(f"{k}={v}" for k, v in reference.options.items())
    assert lines[:9] == [
        "\\",
        "=" * 92,
        "Calibrating the z-value of the Johnson distribution for variable a, this may take a while...",
        "=" * 92,
        "Method: Scipy-NelderMead",
        "Initials: [0.43]",
        "Bounds: [[0.01 1.  ]]",
        f"Initial objective: {model.johnson(x0, frame['a']):.4f}",
        f"Options: {options}",
    ]
    assert len(lines[2]) == 92
    z = f"{results['a'].x[0]:.4f}"
    assert re.fullmatch(rf"Optimized z-value = {z} for a, objective = \d\.\d{{4}}, statistic = "
                        rf"{statistics['a']:.4f}, p = {pvalues['a']:.4f}, took \d+\.\d{{4}} seconds\.", lines[9])
    assert lines[10:] == ["", ""]  # an empty line after the summary

    # quiet: nothing printed, the same calibration
    ORMIC.caches["optimize"].clear()
    monkeypatch.setattr(config, "verbose", False)
    again = model.optimize(frame, method="Scipy-NelderMead")
    assert capsys.readouterr().out == ""
    assert again[0]["a"].x == results["a"].x and again[1] == statistics


def test_column_names_kept_as_text(model, monkeypatch):
    # a lone surrogate is valid Python text: heading and summary carry it as they are
    monkeypatch.setattr(config, "verbose", True)
    out = io.StringIO()
    monkeypatch.setattr(sys, "stdout", out)
    name = "a\ud800"
    results = model.optimize(pd.DataFrame({name: column(model)}), method="Scipy-NelderMead")[0]
    assert f"for variable {name}, this may take" in out.getvalue()
    assert f"Optimized z-value = {results[name].x[0]:.4f} for {name}," in out.getvalue()
    bad = column(model).copy()
    bad[3] = np.nan
    with pytest.raises(AssertionError) as info:
        model.optimize(pd.DataFrame({name: bad}), method="Scipy-NelderMead")
    assert str(info.value) == f"Initial guess is not a valid Johnson distribution for {name}"


def test_frame_without_columns(model, capsys):
    assert model.optimize(pd.DataFrame(), method="Scipy-Powell") == ({}, {}, {})
    assert capsys.readouterr().out == ""


def test_column_failing_at_the_initial_guess(model):
    good = column(model)
    bad = good.copy()
    bad[3] = np.nan
    with pytest.raises(AssertionError, match="^Initial guess is not a valid Johnson distribution for b$"):
        model.optimize(pd.DataFrame({"a": good, "b": bad}), method="Scipy-NelderMead")
    assert sizes()["optimize"] == 0


@pytest.mark.parametrize(
    "options, message",
    [
        ({"method": "Scipy-Powell"}, "got multiple values for keyword argument 'method'"),
        ({1: 2}, "keywords must be strings"),
        (None, r"argument after \*\* must be a mapping, not NoneType"),
        ({"bounds": None}, "got multiple values for keyword argument 'bounds'"),
    ],
)
def test_bad_optimizer_options(model, monkeypatch, options, message):
    settings = model.io.database.ormic
    monkeypatch.setattr(model.io.database, "ormic", SimpleNamespace(
        tolerance=settings.tolerance, bootstraps=settings.bootstraps, optimizer=settings.optimizer,
        optimizer_options=options, inputs=settings.inputs))
    with pytest.raises(TypeError, match=message):
        model.predict()
    assert sum(sizes().values()) == 0


def test_unknown_optimizer(model):
    with pytest.raises(KeyError):
        model.optimize(pd.DataFrame({"a": column(model)}), method="No-Such")


# ----------------------------------------------------------------- distributions


def test_dist(model):
    database = model.io.database
    before = database.df_ormic.copy()
    d = model.dist()
    assert d is model.dist() and model.fit() is model.fit()
    assert sizes() == {"optimize": 1, "corr_bootstrap": 1, "fit": 1, "dist": 1, "predict": 0}
    assert list(d.dists) == database.keys == ["A", "B", "C"]
    assert [r.variable for r in d.dists.values()] == database.ormic.inputs == ["ln(A)", "B", "C"]
    pd.testing.assert_frame_equal(database.df_ormic, before)

    dists, results, statistics, _ = model.fit()
    zs = {k: r.x[0] for k, r in results.items()}
    johnson = Johnson(tolerance=0.002)
    X = johnson.normalize(before.copy(), zs).to_numpy()
    np.testing.assert_array_equal(d.X, X)
    np.testing.assert_array_equal(d.Y0, database.df.to_numpy())
    complete = ~np.isnan(X).any(axis=1)
    assert not complete.all()  # the outlier of B lies outside its fitted bounded family
    np.testing.assert_array_equal(d.C, corr_bootstrap(X[complete], bootstraps=200))
    for held in (d.corr, *(getattr(r, name) for r in d.dists.values() for name in ("Y0", "Y", "X"))):
        assert type(held) is np.ndarray and held.dtype == np.float64 and not held.flags.writeable
    for key1, record in zip(database.ormic.inputs, d.dists.values()):
        assert record.dist == tuple(dists[key1]) and record.statistic == statistics[key1]
        rv, args, kwargs = johnson.dist(*dists[key1])
        assert record.rv is rv and record.args == tuple(args) and record.kwargs == kwargs


def expected_moments(model, inputs):
    """The conditional normal moments, by numpy from the model's own description."""
    database = model.io.database
    d = model.dist()
    variables = database.ormic.inputs
    Ys = database.Ys(**inputs)
    cond = [variables.index(k) for k in Ys]
    pred = [i for i in range(len(variables)) if variables[i] not in Ys]
    X, C = d.X, d.C
    records = {database.Y(k): v for k, v in d.dists.items()}
    X2 = np.array([Johnson.Y2X(v, *records[k].dist) for k, v in Ys.items()])
    Mu1, Mu2 = np.nanmean(X[:, pred], axis=0), np.nanmean(X[:, cond], axis=0)
    A = C[np.ix_(pred, cond)] @ np.linalg.inv(C[np.ix_(cond, cond)])
    Mu = Mu1 + A @ (X2 - Mu2)
    Cu = C[np.ix_(pred, pred)] - A @ C[np.ix_(cond, pred)]
    keys = [variables[i] for i in pred]
    return {k: (records[k], Mu1[j], C[pred[j], pred[j]], Mu[j], Cu[j, j]) for j, k in enumerate(keys)}


def check_distribution(result, record, mu, sigma):
    rv, args, kwargs = Johnson.dist(*record.dist, mu=mu, sigma=sigma)
    assert result.rv is rv
    np.testing.assert_allclose(result.args, args, rtol=1e-12)
    np.testing.assert_allclose(list(result.kwargs.values()), list(kwargs.values()), rtol=1e-12)
    return rv, args, kwargs


def assert_same_values(a, b):
    """Two records hold equal values field by field (arrays element by element, NaN included)."""
    da, db = a.model_dump(), b.model_dump()
    assert list(da) == list(db)
    for name, value in da.items():
        if isinstance(value, (np.ndarray, float)):
            np.testing.assert_array_equal(value, db[name], err_msg=name)
        else:
            assert value == db[name], name


def test_no_inputs(model):
    database = model.io.database
    result = model.predict()
    assert list(result) == database.keys
    moments = expected_moments(model, {})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        dumped = result["A"].model_dump()
    assert list(dumped) == ["unconditioning", "conditioning", "conditioned_variables", "conditioned_values",
                            "predicted_variables"]
    assert dumped["conditioning"]["pdf"] is result["A"].conditioning.pdf
    for key, entry in result.items():
        assert entry.conditioned_variables == [] and entry.conditioned_values == {}
        assert entry.predicted_variables == database.ormic.inputs
        assert_same_values(entry.unconditioning, entry.conditioning)
        record, mu1, c11, _, _ = moments[database.Y(key)]
        check_distribution(entry.unconditioning, record, mu1, c11)


@pytest.mark.parametrize("inputs", [{"A": 20.0}, {"C": 3.0, "B": 30.0}, {"B": 0.0}])
def test_conditioning(model, inputs):
    database = model.io.database
    plain = model.predict()
    result = model.predict(**inputs)
    moments = expected_moments(model, inputs)
    cond_keys = list(database.Ys(**inputs))
    assert sorted(result) == sorted(set(database.keys) - set(inputs))
    for key, entry in result.items():
        key1 = database.Y(key)
        record, mu1, c11, mu, cu = moments[key1]
        # the unconditioned distribution does not depend on the inputs
        assert_same_values(entry.unconditioning, plain[key].unconditioning)
        assert entry.conditioned_variables == cond_keys and entry.conditioned_values == inputs
        assert sorted(entry.predicted_variables) == sorted(moments)
        if not np.isfinite(mu):  # B = 0 lies outside its fitted family: no finite score
            assert np.isnan(entry.conditioning.mean)
            continue
        rv, args, kwargs = check_distribution(entry.conditioning, record, mu, cu)
        assert cu <= c11
        c = entry.conditioning
        assert len(c.y) == len(c.y0) == len(c.pdf) == len(c.bounds) == len(c.pdf_bounds) == 1000
        # the grids are kept as read-only arrays: a cached result cannot be changed in place
        for grid in (c.y, c.y0, c.pdf, c.bounds, c.pdf_bounds):
            assert type(grid) is np.ndarray and grid.dtype == np.float64 and not grid.flags.writeable
        assert (c.bounds[0], c.bounds[-1]) == (c.lb, c.ub)
        np.testing.assert_allclose([c.y[0], c.y[-1]], rv.ppf([0.001, 0.999], *args, **kwargs), rtol=1e-12)
        np.testing.assert_allclose(c.y0, to_property(key, np.array(c.y)), rtol=1e-12)
        np.testing.assert_allclose(c.pdf, rv.pdf(c.y, *args, **kwargs), rtol=1e-12)
        grid = from_property(key, np.array(c.bounds))
        np.testing.assert_allclose(c.pdf_bounds, rv.pdf(grid, *args, **kwargs), rtol=1e-9)
        assert rv.cdf(from_property(key, c.mean), *args, **kwargs) == pytest.approx(0.5, abs=1e-9)


def test_one_input_variance_and_the_mean_score(model):
    database = model.io.database
    d = model.dist()
    C = d.C
    # B given at the value whose normal score is its column mean: the conditioned medians are
    # the unconditioned ones, and the intervals narrow by the one-input variance formula
    value = float(x2y(np.nanmean(d.X[:, 1]), *d.dists["B"].dist))
    result = model.predict(B=value)
    plain = model.predict()
    moments = expected_moments(model, {"B": value})
    for j, key in ((0, "A"), (2, "C")):
        entry, cu = result[key], moments[database.Y(key)][4]
        assert cu == pytest.approx(C[j, j] - C[j, 1] * C[1, j] / C[1, 1], rel=1e-12)
        assert cu < C[j, j]
        assert entry.conditioning.mean == pytest.approx(plain[key].conditioning.mean, rel=1e-9)
        assert entry.conditioning.ub - entry.conditioning.lb < plain[key].conditioning.ub - plain[key].conditioning.lb


# ----------------------------------------------------------------- memoisation and failures


def test_cache_hits_return_the_stored_objects(model):
    first = model.predict(A=20.0, B=30.0)
    assert model.predict(B=30.0, A=20.0) is first
    assert model.predict(A=20.0, B=30.0) is first
    assert list(first["C"].conditioned_values) == ["A", "B"]
    assert sizes()["predict"] == 1



def test_instances_over_one_database_share_the_answers(model, small_folder, tmp_path):
    first = model.predict(A=20.0, B=30.0)
    calibrated = sizes()
    # another instance, another data layer object, a folder of the same content: the same answers
    copy = tmp_path / "copy"
    shutil.copytree(small_folder, copy)
    for io in (model.io, TarvikIO(small_folder), TarvikIO(copy)):
        other = ORMIC(io=io)
        assert other == model and hash(other) == hash(model)
        assert other.predict(A=20.0, B=30.0) is first
    assert sizes() == calibrated
    # a database of other content, or another field value, is another model
    changed = tmp_path / "changed"
    shutil.copytree(small_folder, changed)
    lines = (changed / "samples.csv").read_text().splitlines()
    lines[1] = lines[2]
    (changed / "samples.csv").write_text("\n".join(lines) + "\n")
    assert ORMIC(io=TarvikIO(changed)) != model
    tolerant = ORMIC(io=model.io, johnson=Johnson())
    tolerant.johnson.tolerance = 0.5
    assert tolerant != model and model.johnson.tolerance == 0.002
    other = ORMIC(io=TarvikIO(changed)).predict(A=20.0, B=30.0)
    assert other is not first and other["C"].conditioning.mean != first["C"].conditioning.mean


@pytest.mark.parametrize("value", ["20", "nan", 1j, 10**400, None])
def test_values_are_numbers(model, value):
    with pytest.raises(TypeError, match=r"argument 'A' must be float, not "):
        model.predict(A=value)
    assert sizes()["predict"] == 0
    result = model.predict(A=20)  # an integer is a number; the record keeps what was passed
    assert result["B"].conditioned_values == {"A": 20}


def test_every_variable_given(model):
    model.predict()
    with pytest.raises(IndexError):
        model.predict(A=20.0, B=30.0, C=3.0)
    assert sizes()["predict"] == 1


def test_unknown_property(model):
    with pytest.raises(KeyError):
        model.predict(D=1.0)
    assert sizes()["predict"] == 0


def test_least_recently_used_entry_is_dropped(model):
    values = np.linspace(10.0, 40.0, 129)
    first = model.predict(B=float(values[0]))
    second = model.predict(B=float(values[1]))
    for v in values[2:128]:
        model.predict(B=float(v))
    assert model.predict(B=float(values[0])) is first  # now the most recently used
    model.predict(B=float(values[128]))  # the 129th: drops values[1]
    assert sizes()["predict"] == 128
    assert model.predict(B=float(values[0])) is first
    again = model.predict(B=float(values[1]))
    assert again is not second
    assert_same_values(again["A"].conditioning, second["A"].conditioning)


# ----------------------------------------------------------------- agreement with the known model


def analytic(given):
    """Median and 95 % bounds, in property units, of every variable not given."""
    keys = list(TRUE)
    cond = [keys.index(k) for k in given]
    z = np.array([y2x(from_property(k, v), *TRUE[k]) for k, v in given.items()])
    out = {}
    for j, key in enumerate(keys):
        if key in given:
            continue
        if cond:
            a = R[j, cond] @ np.linalg.inv(R[np.ix_(cond, cond)])
            mu, sd = a @ z, np.sqrt(1 - a @ R[cond, j])
        else:
            mu, sd = 0.0, 1.0
        out[key] = (mu, sd)
    return out


def test_agrees_with_the_known_model(large_folder, quiet):
    model = ORMIC(io=TarvikIO(large_folder))
    given_cases = [
        {},
        {"A": float(to_property("A", x2y(1.0, *TRUE["A"])))},
        {"A": float(to_property("A", x2y(1.0, *TRUE["A"]))), "B": float(x2y(-0.5, *TRUE["B"]))},
        {"C": float(x2y(-1.5, *TRUE["C"]))},
    ]
    for given in given_cases:
        result = model.predict(**given)
        for key, (mu, sd) in analytic(given).items():
            targets = {
                "conditioning": {"lb": mu - Z975 * sd, "mean": mu, "ub": mu + Z975 * sd},
                "unconditioning": {"lb": -Z975, "mean": 0.0, "ub": Z975},
            }
            # Compared on the normal scale of the true model, where errors are of one size: the
            # standard error of a median there is about 0.01 at this sample size, of a 2.5 %
            # quantile about 0.02; the bounds also carry the error of a four-percentile fit in
            # the tails (the true log-normal C is fitted as a bounded law, for instance).
            for which, quantiles in targets.items():
                for name, target in quantiles.items():
                    value = getattr(getattr(result[key], which), name)
                    z = y2x(from_property(key, value), *TRUE[key])
                    tolerance = 0.04 if name == "mean" else 0.1
                    assert z == pytest.approx(target, abs=tolerance), (given, key, which, name)


def test_model_bundle(small_folder, quiet):
    from tarvik.models import VELT, Model

    bundle = Model(TarvikIO(small_folder))
    assert isinstance(bundle.ormic, ORMIC) and isinstance(bundle.velt, VELT)
    assert bundle.ormic.io is bundle.io and bundle.velt.io is bundle.io
    assert list(bundle.ormic.predict(A=20.0)) == ["B", "C"]
    assert type(Model().io) is TarvikIO
