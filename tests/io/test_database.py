import os
import threading

import numpy as np
import pandas as pd
import pytest
from scipy.stats import norm

from tarvik.config import DEFAULT_DATABASE, Config, config
from tarvik.io import DatabaseError, TarvikIO, load_database
from tarvik.io.database import MAX_SAMPLES_BYTES


@pytest.fixture(scope="module")
def db():
    return TarvikIO(DEFAULT_DATABASE).database


def test_default_database_members(db):
    assert db.keys == ["LL", "PI", "LI", "e0", "sv", "OCR", "su", "St", "Cc", "qt"]
    assert db.df.shape == (3200, 10)
    assert not db.df.isna().any().any() and not db.df_ormic.isna().any().any()
    assert db.ormic.tolerance == 0.001 and db.ormic.bootstraps == 1000
    assert db.ormic.optimizer == "Scipy-NelderMead" and db.ormic.optimizer_options == {}
    for key in db.keys:
        info = db.inputs[key]
        assert type(info.decimals) is int and isinstance(info.unit, str)
    for output, equation in db.velt.equations.items():
        assert output in db.keys and set(equation.inputs) <= set(db.keys)
        assert isinstance(equation.equation, str)
    assert TarvikIO().database is db  # the configured folder is the shipped one


def test_orders_coincide(db):
    inputs = db.ormic.inputs
    assert list(db.df_ormic.columns) == inputs and len(inputs) == len(db.keys)
    for i, key in enumerate(db.keys):
        assert db.Y(key) == db.df_ormic.columns[i] == inputs[i]
        assert db.X(db.Y(key)) == key
        assert key in db.df.columns
    assert inputs.index(db.Y("su")) == db.keys.index("su")


def test_every_variable_has_a_percentile_fit_at_the_start_point(db):
    # the multivariate model starts every calibration at z = 0.43 and refuses a column whose
    # fit fails there (no positive spreads, or D in the log-normal band where the fit fails)
    probabilities = norm.cdf([-3 * 0.43, -0.43, 0.43, 3 * 0.43]) * 100
    for column in db.df_ormic.columns:
        ya, yb, yc, yd = (np.percentile(db.df_ormic[column], p) for p in probabilities)
        m, n, p = yd - yc, yb - ya, yc - yb
        assert m > 0 and n > 0 and p > 0, column
        assert abs(m * n / p**2 - 1) > db.ormic.tolerance, column


def test_converted_values_and_round_trips(db):
    values = {"su": 25.0, "LI": 0.8, "OCR": 1.5}
    converted = db.Ys(**values)
    assert list(converted) == ["ln(su)", "LI", "ln(OCR)"]  # order of the call
    assert converted["ln(su)"] == pytest.approx(np.log(25.0)) and converted["LI"] == 0.8
    assert set(converted) <= set(db.ormic.inputs)
    for key in db.keys:
        key1 = db.Y(key)
        column = db.df_ormic[key1].to_numpy()[:50]
        back = db.Xs(**{key1: column})
        assert list(back) == [key]
        np.testing.assert_allclose(back[key], db.df[key].to_numpy()[:50], rtol=1e-12)
        assert db.Ys(**{key: back[key][7]})[key1] == pytest.approx(column[7], rel=1e-12)
    assert db.Xs(**{"ln(su)": []})["su"].shape == (0,)
    # outside the log's domain a value still converts, to a score that is not finite
    with np.errstate(all="raise"):
        assert db.Ys(su=0.0) == {"ln(su)": -np.inf}
        assert np.isnan(db.Ys(su=-2.0)["ln(su)"])


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda db: db.Ys(nope=1.0), KeyError),
        (lambda db: db.Xs(), TypeError),
        (lambda db: db.Xs(**{"ln(su)": [1.0], "LI": [1.0]}), TypeError),
        (lambda db: db.Xs(su=[1.0]), KeyError),  # a property name is not a variable name
        (lambda db: db.Y("nope"), KeyError),
        (lambda db: db.X("su"), KeyError),
        (lambda db: db.describe("nope"), KeyError),
        (lambda db: db.inputs["nope"], KeyError),
    ],
)
def test_names_and_values_refused(db, call, error):
    with pytest.raises(error):
        call(db)


def test_describe(db):
    column = db.df["su"]
    mean, minimum, maximum, std, cov = db.describe("su")
    assert (mean, minimum, maximum) == (column.mean(), column.min(), column.max())
    assert std == pytest.approx(column.std()) and cov == pytest.approx(column.std() / column.mean())
    assert all(type(v) is float for v in db.describe("LI"))


def test_readers_cannot_change_the_shared_database(db):
    df, df_ormic, keys, inputs, options = db.df, db.df_ormic, db.keys, db.ormic.inputs, db.ormic.optimizer_options
    first = db.df["su"].iloc[0]
    df["su"] = -1.0
    df_ormic.iloc[0, 0] = np.nan
    keys.append("x"), inputs.clear(), options.update(method="x")
    assert db.df["su"].iloc[0] == first and not db.df_ormic.isna().any().any()
    assert len(db.keys) == 10 and len(db.ormic.inputs) == 10 and db.ormic.optimizer_options == {}
    with pytest.raises(TypeError):
        db.velt.equations["x"] = None


def test_fixture_database_selected_by_config(make_db, monkeypatch):
    folder = make_db()
    monkeypatch.setattr(config, "database", folder)
    d = TarvikIO().database
    assert d.name == "fixture"
    assert d.keys == ["a", "c"]  # the model's properties, in database order
    assert list(d.df.columns) == ["a", "b", "c"]  # every declared property; the text column is left out
    assert d.ormic.inputs == ["ln(a)", "ln(c)"] and list(d.df_ormic.columns) == ["ln(a)", "ln(c)"]
    np.testing.assert_allclose(d.df_ormic["ln(c)"], np.log([2, 4, 8, 16]))
    assert (d.ormic.tolerance, d.ormic.bootstraps, d.ormic.optimizer) == (0.01, 10, "Scipy-Powell")
    assert d.ormic.optimizer_options == {"maxiter": 5}
    std = pd.Series([0.5, 0.25, -1.0, 2.0]).std()
    assert d.describe("b") == pytest.approx((0.4375, -1.0, 2.0, std, std / 0.4375))
    assert (d.inputs["a"].unit, d.inputs["a"].decimals, d.inputs["c"].unit, d.inputs["c"].decimals) == ("kPa", 1, "", 2)
    assert d.Y("b") == "b" and d.X("b") == "b"
    with pytest.raises(KeyError, match="not a variable of the multivariate model"):
        d.Ys(b=1.0)
    (equation,) = d.velt.equations.values()
    assert (equation.output, equation.inputs, equation.equation) == ("c", ("a", "b"), "a*exp(b)")
    # TarvikIO reads the configured folder at each use, and shares one database per folder
    io = TarvikIO()
    monkeypatch.setattr(config, "database", DEFAULT_DATABASE)
    assert io.database is TarvikIO(DEFAULT_DATABASE).database
    assert TarvikIO(folder).database is d


def test_first_load_from_many_threads(make_db):
    folder = make_db()
    barrier = threading.Barrier(8)
    seen = []

    def read():
        barrier.wait()
        seen.append(load_database(folder))

    threads = [threading.Thread(target=read) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(seen) == 8 and all(d is seen[0] for d in seen)


def test_config_from_environment(monkeypatch, tmp_path):
    monkeypatch.setenv("TARVIK_DATABASE", str(tmp_path))
    monkeypatch.setenv("TARVIK_VERBOSE", "yes")
    monkeypatch.setenv("TARVIK_LANGUAGE", "zh_CN")
    c = Config()
    assert (c.database, c.verbose, c.language) == (tmp_path, True, "zh_CN")
    for name in ("TARVIK_DATABASE", "TARVIK_VERBOSE", "TARVIK_LANGUAGE"):
        monkeypatch.delenv(name)
    c = Config()
    assert (c.database, c.verbose, c.language) == (DEFAULT_DATABASE, False, "en")


def _replace(old, new):
    return lambda text: text.replace(old, new, 1)


def _append(extra):
    return lambda text: text + extra


BAD_SETTINGS = [
    (_replace('[database]', '[database'), "not valid TOML"),
    (_replace('decimals = 1\n', 'decimals = 1.5\n'), "[properties.a] decimals: expected an integer, got float 1.5"),
    (_replace('decimals = 1\n', 'decimal = 1\n'), "[properties.a]: unknown key 'decimal'"),
    (_replace('conversion = "log"', 'conversion = "sqrt"'), "[properties.a] conversion: unknown conversion 'sqrt'"),
    (_replace('properties = ["c", "a"]', 'properties = ["c", "zz"]'), "[ormic] properties: unknown property 'zz'"),
    (_replace('maxiter = 5', 'method = "x"'), "[ormic.optimizer_options]: the option 'method'"),
    (_replace('bootstraps = 10', 'bootstraps = 0'), "[ormic] bootstraps: must be from 1 to 100000, got 0"),
    (_replace('bootstraps = 10', 'bootstraps = 1000000000000'),
     "[ormic] bootstraps: must be from 1 to 100000, got 1000000000000"),
    (_replace('optimizer = "Scipy-Powell"', 'optimizer = "No-Such"'),
     "[ormic] optimizer: unknown optimizer 'No-Such' (expected one of 'Scipy-LBFGSB', "),
    (_replace('decimals = 1\n', 'decimals = 1000000000000000000\n'),
     "[properties.a] decimals: must be from 0 to 15, got 1000000000000000000"),
    (_replace('decimals = 1\n', 'decimals = -1\n'), "[properties.a] decimals: must be from 0 to 15, got -1"),
    (_replace('decimals = 1\nunit = "kPa"', 'decimals = 16\nunit = "kPa"'),
     "[hss.inputs.x] decimals: must be from 0 to 15, got 16"),
    (_replace('decimals = 2\n', 'decimals = 1000000000000000000\n'),
     "[hss.outputs.y] decimals: must be from 0 to 15, got 1000000000000000000"),
    (_replace('bootstraps = 10', 'bootstraps = 1' + '0' * 5000), "not valid TOML"),
    (_append('\nx = ' + '[' * 100_000 + ']' * 100_000 + '\n'), "nested too deeply"),
    (_append('\nx = ' + '{a = ' * 5000 + '1' + '}' * 5000 + '\n'), "nested too deeply"),
    (_replace('inputs = ["a", "b"]', 'inputs = ["a", "zz"]'), "[velt.equations.c] inputs: unknown property 'zz'"),
    (_replace('[velt.equations.c]', '[velt.equations.zz]'), "[velt.equations.zz]: unknown property 'zz'"),
    (_replace('inputs = ["a", "b"]', 'inputs = ["a", "c"]'), "the output 'c' is among its own inputs"),
    (_replace('equation = "a*exp(b)"', 'equation = "a*exp(d)"'), "uses 'd', which is not one of its inputs"),
    (_replace('equation = "a*exp(b)"', 'equation = "a.real"'),
     "[velt.equations.c] equation: refused formula 'a.real': attribute access is not allowed: 'a.real'"),
    (_replace('equation = "a*exp(b)"', 'equation = ""'), "[velt.equations.c] equation: must not be empty"),
    (_replace('equation = "a*exp(b)"', 'equation = "a*10**10**10"'),
     "[velt.equations.c] equation: refused formula 'a*10**10**10': the exponent of '10**10**10' is larger than 1000"),
    (_replace('"z\'" = { equation = "y/x" }', ''), "[hss.parameters.soft]: no equation for the output \"z'\""),
    (_replace('y = { equation = "x - 1" }', 'y = { equation = "z + 1" }'), "in a circle: y -> z' -> y"),
    (_replace('symbol = "z"', 'symbol = "z z"'), "'z z' cannot stand for a value in a formula"),
    (_replace('default = 2.0', 'default = 20.0'), "[hss.inputs.x]: default 20.0 lies outside"),
    (_replace('decimals = "scientific"', 'decimals = "Scientific"'),
     "[hss.outputs.\"z'\"] decimals: expected an integer or \"scientific\", got str 'Scientific'"),
    (_replace('[properties.c]\nconversion = "log"', '[properties.c]\nconversion = "log"\n[properties."ln(c)"]'),
     "its variable name 'ln(c)' is also that of property 'c'"),
    (_append('\n[database.x]\n'), "[database]: unknown key 'x'"),
    (lambda text: "\ufeff" + text.replace("[database", "[databse"), "unknown key 'databse'"),  # read past a BOM
]


@pytest.mark.parametrize("change, message", BAD_SETTINGS)
def test_bad_settings_file(make_db, change, message):
    folder = make_db(settings=change(make_db.settings))
    with pytest.raises(DatabaseError) as info:
        load_database(folder)
    assert str(info.value).startswith(f"{folder / 'database.toml'}: ")
    assert message in str(info.value)


BAD_SAMPLES = [
    (_replace("2,0.25,4,s2", "2,abc,4,s2"), "line 3, column 'b': 'abc' is not a number"),
    (_replace("2,0.25,4,s2", "2,,4,s2"), "line 3, column 'b': missing value"),
    (_replace("2,0.25,4,s2", "2,NaN,4,s2"), "line 3, column 'b': missing value 'NaN'"),
    (_replace("2,0.25,4,s2", "2,inf,4,s2"), "line 3, column 'b': 'inf' is not a finite number"),
    (_replace("4,-1,8,s3", "4,-1,0,s3"),
     "line 4, column 'c': 0.0 cannot be converted by log (declared in"),
    (_replace("4,-1,8,s3\n", "\n4,-1,8,s3\n"), None),  # a blank line is no sample
    (_replace("4,-1,8,s3", "-4,-1,8,s3"), "line 4, column 'a': -4.0 cannot be converted by log"),
    (_replace("2,0.25,4,s2", "2,0.25,4"), "line 3: 3 fields, the header has 4"),
    (_replace("a,b,c,id", "a,b,id"), "line 1: no column for property 'c' (declared as [properties.c]"),
    (_replace("a,b,c,id", "a,b,c,a"), "line 1: column 'a' appears twice"),
    (lambda text: text.replace(",", ";"), "; fields must be separated by commas"),
    (lambda text: "\ufeff" + text, None),  # a byte order mark, as some editors write
    (lambda text: text.splitlines()[0] + "\n", "no samples below the header line"),
    (lambda text: "", "the file is empty"),
]


@pytest.mark.parametrize("change, message", BAD_SAMPLES)
def test_bad_samples_file(make_db, change, message):
    folder = make_db(samples=change(make_db.samples))
    if message is None:
        assert load_database(folder).df.shape == (4, 3)
        return
    with pytest.raises(DatabaseError) as info:
        load_database(folder)
    assert str(info.value).startswith(f"{folder / 'samples.csv'}: ")
    assert message in str(info.value)


def test_samples_must_be_a_regular_file_of_bounded_size(make_db, tmp_path):
    settings = make_db.settings.replace('name = "fixture"', 'name = "fixture"\nsamples = "/dev/zero"')
    with pytest.raises(DatabaseError, match=r"^/dev/zero: the samples file \(named in .*\) is not a regular file"):
        load_database(make_db(settings=settings, name="zero"))
    folder = make_db(samples=None, name="fifo")
    os.mkfifo(folder / "samples.csv")
    with pytest.raises(DatabaseError, match="samples.csv: the samples file .* is not a regular file"):
        load_database(folder)
    folder = make_db(samples=None, name="large")
    with open(folder / "samples.csv", "wb") as stream:
        stream.truncate(MAX_SAMPLES_BYTES + 1)  # sparse: nothing is written
    with pytest.raises(DatabaseError, match=f"samples.csv: the samples file has {MAX_SAMPLES_BYTES + 1} bytes, "
                                            f"more than the {MAX_SAMPLES_BYTES} allowed"):
        load_database(folder)
    folder = make_db(settings=None, name="settings-fifo")
    os.mkfifo(folder / "database.toml")
    with pytest.raises(DatabaseError, match="database.toml: the settings file is not a regular file"):
        load_database(folder)


def test_missing_files(make_db, tmp_path):
    with pytest.raises(DatabaseError, match="does not exist"):
        load_database(tmp_path / "nowhere")
    with pytest.raises(DatabaseError, match="database.toml: settings file not found"):
        load_database(make_db(settings=None, name="no-settings"))
    folder = make_db(samples=None, name="no-samples")
    with pytest.raises(DatabaseError, match=r"samples.csv: samples file not found \(named in .*database.toml\)"):
        load_database(folder)
    # a failed load is not remembered: the repaired folder loads
    (folder / "samples.csv").write_text(make_db.samples)
    assert load_database(folder).keys == ["a", "c"]


def test_formula_payload_is_refused_before_anything_parses_it(make_db, tmp_path):
    marker = tmp_path / "marker"
    payload = f"__import__('os').system('touch {marker}')"
    folder = make_db(settings=make_db.settings.replace('"a*exp(b)"', f'"{payload}"'))
    with pytest.raises(DatabaseError) as info:
        load_database(folder)
    text = str(info.value)
    assert "database.toml: [velt.equations.c] equation: refused formula" in text
    assert "call of \"__import__('os').system\" is not allowed" in text
    assert not marker.exists()
