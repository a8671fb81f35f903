import numpy as np
import pytest

from tarvik.models.optimize import ploven
from tarvik.models.optimize.optimizer import registry
from tarvik.models.optimize.ploven import SKOAFSA, SKODE, SKOGA, SKOPSO, SKOSA, SKOOptimizer

ADAPTERS = {"SKO-DE": SKODE, "SKO-GA": SKOGA, "SKO-PSO": SKOPSO, "SKO-SA": SKOSA, "SKO-AFSA": SKOAFSA}
RECORDS = {
    SKODE: ploven.SKODEOptions, SKOGA: ploven.SKOGAOptions, SKOPSO: ploven.SKOPSOOptions,
    SKOSA: ploven.SKOSAOptions, SKOAFSA: ploven.SKOAFSAOptions,
}
# Small searches, so that runs stay fast.
SMALL = {
    SKODE: {"size_pop": 10},
    SKOGA: {"size_pop": 10},
    SKOPSO: {"pop": 10},
    SKOSA: {"L": 20, "max_stay_counter": 10},
    SKOAFSA: {"size_pop": 10, "max_try_num": 10},
}


def defaults(adapter):
    # the integer bounds of the DE and GA records are not of their declared float type
    return RECORDS[adapter]().model_dump(warnings=False)


def bowl(x, centre=0.3):
    return float(np.sum((x - centre) ** 2))


class Stop(Exception):
    pass


def recording(adapter, log, run=None):
    """The adapter, with the real search class subclassed to log the keyword arguments it gets.

    `run(search, real_run)` replaces the search's run; by default the search runs for real."""

    class Recording(adapter):
        @property
        def optimizer(self):
            search = super().optimizer

            class Recorded(search):
                def __init__(self, func, **kwargs):
                    log.append(kwargs)
                    super().__init__(func, **kwargs)

                def run(self):
                    return run(self, super().run) if run else super().run()

            return Recorded

    return Recording


def stop(search, real_run):
    raise Stop


def construct_and_record(adapter, *args, **kwargs):
    log = []
    opt = recording(adapter, log, stop)(bowl, *args, **kwargs)
    with pytest.raises(Stop):
        opt.optimize()
    return opt, log[0]


X0 = np.array([0.5, 2.5])
BOUNDS = np.array([[0.0, 1.0], [2.0, 3.0]])


@pytest.mark.parametrize(
    "adapter, keys",
    [
        (SKODE, "F size_pop max_iter prob_mut lb ub constraint_eq constraint_ueq n_dim"),
        (SKOGA, "size_pop max_iter prob_mut lb ub constraint_eq constraint_ueq precision early_stop n_dim"),
        (SKOPSO, "pop max_iter lb ub w c1 c2 constraint_eq constraint_ueq verbose dim n_dim"),
        (SKOSA, "T_max T_min L max_stay_counter lb ub max_iter x0"),
        (SKOAFSA, "size_pop max_iter max_try_num step visual q delta n_dim"),
    ],
)
def test_keywords_reaching_the_search(adapter, keys):
    opt, kwargs = construct_and_record(adapter, X0, bounds=BOUNDS)
    assert list(kwargs) == keys.split()
    expected = {k: v for k, v in defaults(adapter).items() if k not in ("lb", "ub", "max_iter")}
    assert {k: kwargs[k] for k in expected} == expected
    assert kwargs["max_iter"] == 1000
    if adapter is not SKOAFSA:
        assert (kwargs["lb"], kwargs["ub"]) == ([0.0, 2.0], [1.0, 3.0])
    if adapter is SKOSA:
        assert kwargs["x0"] is opt.x0
    else:
        assert kwargs["n_dim"] == 2
    assert opt.options == kwargs and opt.options is not kwargs
    assert adapter.options == defaults(adapter)


def test_options_stay_with_each_optimizer():
    seen = [construct_and_record(SKODE, X0, bounds=BOUNDS, size_pop=10)[1]]
    seen.append(construct_and_record(SKODE, X0)[1])
    seen.append(construct_and_record(SKODE, np.zeros((2, 3)), max_iter=5)[1])
    seen.append(construct_and_record(SKODE, X0, maxiter=7, max_iter=5)[1])
    assert [s["size_pop"] for s in seen] == [10, 50, 50, 50]
    lb, ub = seen[1]["lb"], seen[1]["ub"]
    assert (lb, ub) == (-1, 1) and type(lb) is int and type(ub) is int
    assert [s["max_iter"] for s in seen] == [1000, 1000, 1000, 7]
    assert [s["n_dim"] for s in seen] == [2, 2, 6, 2]
    assert SKODE.options == defaults(SKODE)


def test_pso_defaults_pass_dim_and_n_dim():
    _, kwargs = construct_and_record(SKOPSO, X0)
    assert kwargs["dim"] is None and kwargs["n_dim"] == 2
    assert (kwargs["lb"], kwargs["ub"]) == (-100000.0, 100000.0)


@pytest.mark.parametrize("name", ADAPTERS)
def test_minimises_bounded_objective(name):
    calls = []
    cls = registry[name]
    assert cls is ADAPTERS[name]
    opt = cls(objective_function=bowl, x0=np.array([0.5]), bounds=np.array([[0.01, 1.0]]), maxiter=20,
              callback=calls.append, **SMALL[cls])
    result = opt.optimize()
    assert type(result) is cls.ResultType
    assert isinstance(result.x, list) and len(result.x) == 1 and isinstance(result.y, float)
    assert result.x[0] == pytest.approx(0.3, abs=0.05)
    assert result.y == pytest.approx(bowl(np.array(result.x)))
    assert (result.best_x, result.best_y) == (result.x, result.y)
    assert set(result.model_dump()) == set(cls.ResultType.model_fields)
    assert calls == []  # the searches are not given the callback
    own = {"max_iter", "x0"} if name == "SKO-SA" else {"n_dim"}
    assert own <= set(opt.options)
    assert cls.options == defaults(cls)


@pytest.mark.parametrize("adapter", ADAPTERS.values())
def test_record_takes_x_and_y_from_run(adapter):
    log = []

    def swapped(search, real_run):
        real_run()
        return np.array([0.9]), 42.0

    result = recording(adapter, log, swapped)(bowl, np.array([0.5]), maxiter=5, **SMALL[adapter]).optimize()
    assert (result.x, result.y) == ([0.9], 42.0)
    assert result.best_x != [0.9] and result.best_y != 42.0


def test_objective_gets_args():
    seen = []

    def objective(x, centre, tag):
        seen.append(tag)
        return bowl(x, centre)

    result = SKOPSO(objective, np.array([0.5]), args=(0.6, "t"), bounds=np.array([[0.0, 1.0]]), maxiter=20,
                    pop=10).optimize()
    assert result.x[0] == pytest.approx(0.6, abs=0.05)
    assert set(seen) == {"t"}


def test_base_has_no_search():
    opt = SKOOptimizer(bowl, np.array([0.5]))
    assert opt.options == {"max_iter": 1000}
    with pytest.raises(NotImplementedError) as info:
        opt.optimizer
    assert info.value.args == ()

    class NoSearch(SKOOptimizer):
        method = "DE"

    opt = NoSearch(bowl, np.array([0.5]))
    with pytest.raises(NotImplementedError):
        opt.optimize()
    assert opt.options == {"max_iter": 1000, "n_dim": 1}


@pytest.mark.parametrize(
    "run, error, message",
    [
        (lambda search, real: (1, 2, 3), ValueError, "too many values to unpack"),
        (lambda search, real: (1,), ValueError, "not enough values to unpack"),
        (lambda search, real: 5, TypeError, "cannot unpack non-iterable int object"),
    ],
)
def test_run_must_give_a_pair(run, error, message):
    with pytest.raises(error, match=message):
        recording(SKOSA, [], run)(bowl, np.array([0.5])).optimize()


def test_errors_pass_through():
    with pytest.raises(IndexError):
        SKODE(bowl, np.array([0.5]), bounds=np.array([0.0, 1.0]))
    assert SKOAFSA(bowl, np.array([0.5]), bounds=np.array([0.0, 1.0])).options["max_iter"] == 1000

    def failing(x):
        raise Stop

    with pytest.raises(Stop):
        SKOSA(failing, np.array([0.5])).optimize()
