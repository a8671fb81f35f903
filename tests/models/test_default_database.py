"""The default database answers what an engineer types: its samples lie inside their fitted
ranges, ordinary inputs are predicted, textbook clays land on the relations the samples were
drawn from, and fresh samples of its generator fall inside the 95 % bands as often as they
should."""

import importlib.util
import math
import shutil
from pathlib import Path

import numpy as np
import pytest

from tarvik.config import DEFAULT_DATABASE, config
from tarvik.io import TarvikIO
from tarvik.models import Model

TOOL = Path(__file__).resolve().parents[2] / "tools" / "make_database.py"


@pytest.fixture(scope="module")
def tool():
    spec = importlib.util.spec_from_file_location("make_database", TOOL)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def quiet():
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(config, "verbose", False)
        yield


@pytest.fixture(scope="module")
def ormic(quiet):
    return Model(TarvikIO(DEFAULT_DATABASE)).ormic


def support(fitted, name):
    family = fitted[name].unconditioning
    return family.rv.support(*family.args, **family.kwargs)


def refused(ormic, inputs):
    """The inputs that the query tab names as outside their fitted families: a converted value not
    strictly inside the family's support, with a finite end to tell."""
    database = ormic.io.database
    fitted = ormic.predict()
    names = []
    for name, value in inputs.items():
        variable = database.Y(name)
        score = database.Ys(**{name: value})[variable]
        lower, upper = support(fitted, name)
        ends = database.Xs(**{variable: (lower, upper)})[name]
        if not lower < score < upper and np.isfinite(ends).any():
            names.append(name)
    return names


def finite(distribution):
    values = [distribution.lb, distribution.ub, distribution.mean, *distribution.pdf]
    return bool(np.isfinite(values).all())


def median(ormic, key, **inputs):
    return ormic.predict(**inputs)[key].conditioning.mean


@pytest.mark.parametrize("seed", [None, 1, 2, 3, 4])
def test_every_sample_lies_inside_its_fitted_range(tool, quiet, tmp_path, seed):
    # None: the shipped samples; the others are what the generator draws with other seeds
    folder = DEFAULT_DATABASE
    if seed is not None:
        folder = tmp_path / "db"
        folder.mkdir()
        shutil.copy(Path(DEFAULT_DATABASE) / "database.toml", folder)
        tool.write_samples(folder / "samples.csv", tool.make_samples(seed))
    ormic = Model(TarvikIO(folder)).ormic
    database = ormic.io.database
    fitted = ormic.predict()
    for name in database.keys:
        y = database.df_ormic[database.Y(name)].to_numpy()
        lower, upper = support(fitted, name)
        margin = 0.05 * (y.max() - y.min())
        assert lower <= y.min() - margin and upper >= y.max() + margin, (name, lower, upper, y.min(), y.max())


def grid(size, seed=20261219):
    """What an engineer types: LL 15-150 %, PI between half the A-line and the U-line with PL at
    least 5 % (and PI at least 3 %), LI 0-2, sigma'v 10-500 kPa, OCR 1-10."""
    rng = np.random.default_rng(seed)
    ll = np.exp(rng.uniform(math.log(15.0), math.log(150.0), size))
    pi = rng.uniform(np.maximum(0.5 * 0.73 * (ll - 20.0), 3.0), np.minimum(0.9 * (ll - 8.0), ll - 5.0))
    li = rng.uniform(0.0, 2.0, size)
    sv = np.exp(rng.uniform(math.log(10.0), math.log(500.0), size))
    ocr = np.exp(rng.uniform(0.0, math.log(10.0), size))
    return [dict(LL=float(a), PI=float(b), LI=float(c), sv=float(d), OCR=float(e))
            for a, b, c, d, e in zip(ll, pi, li, sv, ocr)]


@pytest.fixture(scope="module")
def answers(ormic):
    """For every point of the grid: whether every other property was predicted, whether the query
    tab would name an input as out of range, and the medians checked against physical limits
    (the strength being the model's own median at the point)."""
    rows = []
    for inputs in grid(250):
        result = ormic.predict(**inputs)
        row = {"answered": all(finite(r.conditioning) and finite(r.unconditioning) for r in result.values())}
        row["refused"] = bool(refused(ormic, inputs)) if not row["answered"] else False
        if row["answered"]:
            su = result["su"].conditioning.mean
            row["OCR"] = median(ormic, "OCR", LI=inputs["LI"], sv=inputs["sv"]) < 1.0
            row["St"] = median(ormic, "St", su=su, LI=inputs["LI"]) < 1.0
            row["qt"] = median(ormic, "qt", su=su, sv=inputs["sv"]) < inputs["sv"]
        rows.append(row)
    return rows


def test_the_inputs_of_an_engineer_are_answered(answers):
    assert sum(row["answered"] for row in answers) >= 0.95 * len(answers)
    # the rest are refused with the out-of-range message, never a silent NaN
    assert all(row["answered"] or row["refused"] for row in answers)


@pytest.mark.parametrize("key", ["OCR", "St", "qt"])
def test_predicted_medians_below_a_physical_limit_are_rare(answers, key):
    # OCR below 1 from LI and sigma'v; St below 1 from su and LI; qt below sigma'v from su and sigma'v
    assert sum(row.get(key, False) for row in answers) <= 0.02 * len(answers)


@pytest.mark.parametrize("inputs", [dict(LL=20.0), dict(LI=0.1), dict(sv=400.0), dict(qt=3500.0), dict(LI=-0.2),
                                    dict(OCR=20.0)])
def test_ordinary_values_at_the_ends_are_answered(ormic, inputs):
    result = ormic.predict(**inputs)
    assert all(finite(r.conditioning) for r in result.values())


def shansep(sv, OCR, PI):
    return (0.11 + 0.0037 * PI) * sv * OCR**0.8


def terzaghi_peck(LL):
    return 0.009 * (LL - 10.0)


def phase(LL, PI, LI):
    return 2.70 * (LL - PI + LI * PI) / 100.0


RELATIONS = {"su": shansep, "Cc": terzaghi_peck, "e0": phase}


@pytest.mark.parametrize("inputs", [
    dict(LL=60.0, PI=35.0, LI=1.0, sv=30.0, OCR=1.3),  # soft clay
    dict(LL=28.0, PI=10.0, LI=0.8, sv=60.0, OCR=1.5),  # lean clay
    dict(LL=18.0, PI=4.0, LI=0.5, sv=40.0, OCR=2.0),  # lean clay below LL 20
    dict(LL=60.0, PI=35.0, sv=300.0, OCR=1.05),  # deep normally consolidated clay
    dict(sv=200.0, OCR=4.0, PI=45.0),  # London-type stiff clay
    dict(LL=70.0, PI=45.0, LI=0.3, sv=150.0, OCR=6.0),  # stiff clay
    dict(LL=120.0, PI=80.0, LI=1.3, sv=15.0, OCR=2.5),  # very plastic soft clay
])
def test_textbook_clays_land_on_the_relations_they_were_drawn_from(ormic, inputs):
    result = ormic.predict(**inputs)
    checked = 0
    for key, relation in RELATIONS.items():
        names = relation.__code__.co_varnames[: relation.__code__.co_argcount]
        if key in inputs or not set(names) <= set(inputs):
            continue
        expected = relation(**{n: inputs[n] for n in names})
        band = result[key].conditioning
        assert band.lb <= expected <= band.ub, (key, expected, band.lb, band.mean, band.ub)
        checked += 1
    assert checked


def test_overconsolidation_of_a_dry_crust(tool, ormic):
    # LI 0.1 at sigma'v 10 kPa: a stiff crust, heavily overconsolidated. The liquidity relation
    # puts sigma'p at su,re(LI) St / S for the database's median sensitivity and plasticity; the
    # band holds it and stays within the hundreds instead of spanning six orders of magnitude.
    db = ormic.io.database
    st, pi = (float(np.median(db.df[k])) for k in ("St", "PI"))
    expected = float(tool.remoulded_strength(np.array(0.1))) * st / tool.shansep(1.0, 1.0, pi) / 10.0
    band = ormic.predict(LI=0.1, sv=10.0)["OCR"].conditioning
    assert 1.0 < band.lb < expected < band.ub < 1000.0, (expected, band.lb, band.mean, band.ub)


# Each property from two or three others, as an engineer knows them, and the tails of the
# inputs, whose coverage counts on its own.
HELD_OUT = {
    "LL": ("PI", "Cc"),
    "PI": ("LL", "Cc"),
    "LI": ("e0", "LL"),
    "e0": ("LL", "LI"),
    "sv": ("su", "OCR"),
    "OCR": ("LI", "sv"),
    "su": ("sv", "OCR", "PI"),
    "St": ("su", "LI"),
    "Cc": ("LL", "e0"),
    "qt": ("su", "sv"),
}
TAILS = {
    "sv": lambda value: value >= 250.0,
    "OCR": lambda value: value >= 3.0,
    "LL": lambda value: value <= 32.0,
    "LI": lambda value: value >= 1.1,
}


@pytest.fixture(scope="module")
def held_out(tool, ormic):
    """Whether each fresh sample of the generator (another seed) lies inside the 95 % band of each
    prediction: on the first 150 samples overall, and on up to 40 further samples in each tail,
    chosen by the inputs of each prediction, never by the predicted value."""
    drawn = tool.make_samples(7)
    rows = [{k: float(v[i]) for k, v in drawn.items()} for i in range(len(drawn["LL"]))]

    def covered(sample, key, inputs):
        band = ormic.predict(**{k: sample[k] for k in inputs})[key].conditioning
        return band.lb <= sample[key] <= band.ub

    overall = [covered(row, key, inputs) for row in rows[:150] for key, inputs in HELD_OUT.items()]
    tails = {}
    for variable, chosen in TAILS.items():
        tail_rows = [row for row in rows[150:] if chosen(row[variable])][:40]
        tails[variable] = [covered(row, key, inputs) for key, inputs in HELD_OUT.items() if variable in inputs
                           for row in tail_rows]
    return overall, tails


def test_fresh_samples_are_covered_at_the_stated_rate(held_out):
    overall, _ = held_out
    assert 0.93 <= np.mean(overall) <= 0.97


@pytest.mark.parametrize("variable", ["sv", "OCR", "LL", "LI"])
def test_fresh_samples_in_the_tails_of_the_inputs_are_covered(held_out, variable):
    hits = held_out[1][variable]
    assert np.mean(hits) >= 0.90, (np.mean(hits), len(hits))
