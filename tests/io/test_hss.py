import math

import pytest

from tarvik.config import DEFAULT_DATABASE
from tarvik.io import TarvikIO, load_database

CLAY, SAND = "黏土", "砂土"


@pytest.fixture(scope="module")
def hss():
    return TarvikIO(DEFAULT_DATABASE).database.hss


def test_tables(hss):
    assert list(hss.parameters) == [CLAY, SAND]
    for item in hss.inputs:
        assert isinstance(item.name, str) and type(item.decimals) is int
        assert item.minimum <= item.default <= item.maximum and item.singleStep > 0
        assert isinstance(item.unit, str)
    decimals = {o.name: o.decimals for o in hss.outputs}
    assert decimals["γ0.7"] == "scientific"
    assert all(type(d) is int for name, d in decimals.items() if name != "γ0.7")
    for soil in hss.parameters:
        assert list(hss.parameters[soil]) == list(decimals)
        assert all(e.source for e in hss.parameters[soil].values())


def test_sand_from_relative_density(hss):
    equations, out = hss.predict(SAND, {"RD": 60.0})
    names = [o.name for o in hss.outputs]
    assert list(out) == names and list(equations) == names
    expected = {
        "E50ref": 36000, "Eoedref": 36000, "Eurref": 108000, "G0ref": 100800, "m": 0.5125, "γ0.7": 1.4e-4,
        "φ'": 35.5, "ψ": 5.5, "Rf": 0.925, "γunsat": 17.4, "γsat": 19.96, "K0nc": 1 - math.sin(math.radians(35.5)),
    }
    assert out == pytest.approx(expected)
    # unset inputs take their defaults: RD 50, pref 100
    assert hss.predict(SAND, {})[1]["E50ref"] == pytest.approx(30000)
    # another reference pressure scales the moduli with the power m
    assert hss.predict(SAND, {"RD": 60.0, "pref": 200.0})[1]["E50ref"] == pytest.approx(36000 * 2**0.5125)


def test_clay_defaults_and_set_inputs(hss):
    # an unset input takes its mean in the samples (as the soil-model tab's row shows it), or its
    # default where the samples do not hold it
    db = TarvikIO(DEFAULT_DATABASE).database
    defaults = {i.name: i.default for i in hss.inputs}
    for name in ("PI", "e0", "Cc", "OCR"):
        defaults[name] = db.describe(name)[0]
    equations, out = hss.predict(CLAY, {})
    eoed = 2.3 * (1 + defaults["e0"]) * defaults["pref"] / defaults["Cc"]
    phi = 43 - 10 * math.log10(defaults["PI"])
    assert out["Eoedref"] == pytest.approx(eoed) and out["E50ref"] == pytest.approx(eoed)
    assert out["Eurref"] == pytest.approx(3 * eoed) and out["φ'"] == pytest.approx(phi)
    assert out["K0nc"] == pytest.approx(1 - math.sin(math.radians(phi)))
    assert 1e-5 < out["γ0.7"] < 1e-3 and 1e4 < out["G0ref"] < 2e5
    assert "φ'" in equations

    # an output that is also a set input carries its value, has no equation, and feeds the others
    equations, out = hss.predict(CLAY, {"φ'": 25.0, "Cc": 0.5, "PI": 60.0})
    assert out["φ'"] == 25.0 and "φ'" not in equations
    assert out["K0nc"] == pytest.approx(1 - math.sin(math.radians(25.0)))
    assert out["Eoedref"] == pytest.approx(2.3 * (1 + defaults["e0"]) * defaults["pref"] / 0.5)
    assert list(equations) == [o.name for o in hss.outputs if o.name != "φ'"]


def test_predict_refuses_unknown_names(hss):
    with pytest.raises(KeyError, match="unknown soil type"):
        hss.predict("peat", {})
    with pytest.raises(KeyError, match="unknown HSS input"):
        hss.predict(SAND, {"Dr": 50.0})


def test_fixture_tables(make_db):
    hss = load_database(make_db()).hss
    assert list(hss.parameters) == ["hard", "soft"]
    assert hss.predict("hard", {}) == ({"y": "x + 1", "z'": "2*y"}, {"y": 3.0, "z'": 6.0})
    assert hss.predict("hard", {"x": 4.0}) == ({"y": "x + 1", "z'": "2*y"}, {"y": 5.0, "z'": 10.0})
    assert hss.predict("hard", {"y": 0.5}) == ({"z'": "2*y"}, {"y": 0.5, "z'": 1.0})
    assert hss.predict("soft", {}) == ({"y": "x - 1", "z'": "y/x"}, {"y": 1.0, "z'": 0.5})
    with pytest.raises(ValueError, match="\"z'\" of soil type 'soft' is not defined for these inputs"):
        hss.predict("soft", {"x": 0.0})


def test_unset_inputs_follow_the_samples(make_db):
    settings = make_db.settings.replace("[hss.inputs.x]\n", '[hss.inputs.b]\nsymbol = "x"\n')
    hss = load_database(make_db(settings=settings)).hss
    mean_b = 0.4375  # of the samples' column b; x is unset
    assert hss.predict("hard", {}) == ({"y": "x + 1", "z'": "2*y"}, {"y": mean_b + 1, "z'": 2 * (mean_b + 1)})
    assert hss.predict("hard", {"b": 4.0})[1]["y"] == 5.0
    assert hss.predict("soft", {})[1]["y"] == mean_b - 1  # y (1.0 by default) is not in the samples: computed


@pytest.mark.parametrize("value", ["50", "nan", b"1", 1j, 10**400, None, [1.0]])
def test_values_are_numbers(make_db, value):
    hss = load_database(make_db()).hss
    with pytest.raises(TypeError, match=r"^HSS input 'x' must be float, not "):
        hss.predict("hard", {"x": value})


def test_numbers_of_other_types(make_db):
    import fractions

    import numpy as np

    hss = load_database(make_db()).hss
    for value in (3, True, np.float32(3.0), np.int64(3), fractions.Fraction(3, 1)):
        assert hss.predict("hard", {"x": value})[1]["y"] == float(value) + 1
