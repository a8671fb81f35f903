import numpy as np
import pytest

from tarvik.models.optimize import drumel
from tarvik.models.optimize.drumel import LBFGSB, TNC, Drumel, NelderMead, Powell, ScipyResult
from tarvik.models.optimize.optimizer import registry

# The adapters hand every option to every method; scipy warns about the ones a method ignores.
pytestmark = pytest.mark.filterwarnings("ignore::scipy.optimize.OptimizeWarning")

NAMES = {"Scipy-LBFGSB": LBFGSB, "Scipy-NelderMead": NelderMead, "Scipy-Powell": Powell, "Scipy-TNC": TNC}
BOUNDS = np.array([[0.01, 1.0]])


def bowl(x, centre=0.3):
    return float(np.sum((x - centre) ** 2))


def test_registry_names_the_adapters():
    assert {name: registry[name] for name in NAMES} == NAMES
    assert [cls.method for cls in NAMES.values()] == ["L-BFGS-B", "Nelder-Mead", "Powell", "TNC"]


@pytest.mark.parametrize(
    "cls, kwargs, expected",
    [
        (NelderMead, {"maxfun": 500}, {"maxiter": 1000, "maxfun": 500, "maxfev": 500}),
        (NelderMead, {"maxfev": 50}, {"maxfev": 10000, "maxiter": 1000, "maxfun": 10000}),
        (Powell, {"maxiter": 3, "maxfun": 300}, {"maxiter": 3, "maxfun": 300, "maxfev": 300}),
        (LBFGSB, {"maxfev": 50}, {"maxfev": 50, "maxiter": 1000, "maxfun": 50}),
        (TNC, {"maxfev": 50, "maxfun": 7}, {"maxfev": 50, "maxiter": 1000, "maxfun": 50}),
        (LBFGSB, {}, {"maxiter": 1000, "maxfun": 10000}),
        (TNC, {"maxiter": 5, "maxfun": 7, "eta": 0.5}, {"eta": 0.5, "maxiter": 5, "maxfun": 7}),
    ],
)
def test_setup_maps_evaluation_limits(cls, kwargs, expected):
    opt = cls(bowl, np.array([0.5]), **kwargs)
    assert opt.options == expected
    assert list(opt.options) == list(expected)


def test_drumel_itself_has_no_method():
    with pytest.raises(AttributeError):
        Drumel(bowl, np.array([0.5]))


@pytest.mark.parametrize("name", NAMES)
def test_minimises_bounded_objective(name):
    result = registry[name](objective_function=bowl, x0=np.array([0.5]), bounds=BOUNDS).optimize()
    assert type(result) is ScipyResult
    assert isinstance(result.x, list) and len(result.x) == 1 and isinstance(result.x[0], float)
    assert result.x[0] == pytest.approx(0.3, abs=1e-4)
    assert result.y == bowl(np.array(result.x))
    assert registry[name].options == {}


@pytest.mark.parametrize(
    "cls, reported",
    [
        (NelderMead, {"final_simplex"}),
        (Powell, {"direc"}),
        (LBFGSB, {"jac"}),
        (TNC, {"jac"}),
    ],
)
def test_fields_not_reported_keep_defaults(cls, reported):
    result = cls(bowl, np.array([0.5, 0.9]), args=(0.2,)).optimize()
    assert np.allclose(result.x, 0.2, atol=1e-4) and len(result.x) == 2
    assert result.success is True and isinstance(result.status, int) and result.message
    assert result.nfev > 0 and result.nit > 0
    empty = {"direc": [], "final_simplex": ([], []), "jac": []}
    for field, default in empty.items():
        value = getattr(result, field)
        if field in reported:
            assert value != default
        else:
            assert value == default
    if cls is NelderMead:
        vertices, values = result.final_simplex
        assert np.array(vertices).shape == (3, 2) and len(values) == 3
    if cls is Powell:
        assert np.array(result.direc).shape == (2, 2)


def test_callback_gets_each_point_and_objective_gets_args():
    points, seen_args = [], []

    def objective(x, a, b):
        seen_args.append((a, b))
        return bowl(x, a)

    result = NelderMead.fmin(objective, np.array([0.5]), args=(0.4, "b"), callback=lambda x: points.append(x.copy()))
    assert result.x[0] == pytest.approx(0.4, abs=1e-4)
    assert set(seen_args) == {(0.4, "b")}
    assert len(points) >= result.nit - 1 > 0 and all(p.shape == (1,) for p in points)
    assert points[-1][0] == pytest.approx(result.x[0], abs=1e-3)


def test_objective_errors_pass_through():
    class Boom(Exception):
        pass

    def objective(x):
        raise Boom

    with pytest.raises(Boom):
        Powell(objective, np.array([0.5])).optimize()


def test_option_records():
    assert drumel.ScipyOptions().model_dump() == {"maxiter": 100, "maxfun": 1000, "maxfev": 1000, "disp": None}
    assert list(drumel.NelderMeadOptions.model_fields)[:4] == ["maxiter", "maxfun", "maxfev", "disp"]
    assert drumel.NelderMeadOptions.model_fields["maxfev"].is_required()
    assert ScipyResult(x=[1.0], y=2.0, fun=2.0).model_dump() == {
        "x": [1.0], "y": 2.0, "direc": [], "final_simplex": ([], []), "jac": [], "message": "",
        "success": False, "status": -1, "nit": -1, "njev": -1, "nfev": -1,
    }
