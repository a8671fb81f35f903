import numpy as np
import pytest

from tarvik.corr import corr_bootstrap


def correlated(n, k, rho=0.6, seed=0, offset=0.0):
    C = np.full((k, k), rho) + (1 - rho) * np.eye(k)
    return np.random.default_rng(seed).multivariate_normal(np.zeros(k), C, size=n) + offset


def numpy_bootstrap(X, bootstraps, seed=1):
    rng = np.random.default_rng(seed)
    total = np.zeros((X.shape[1], X.shape[1]))
    for _ in range(bootstraps):
        total += np.corrcoef(X[rng.integers(0, len(X), len(X))], rowvar=False)
    return total / bootstraps


@pytest.mark.parametrize("offset", [0.0, 1e6])
def test_agrees_with_a_numpy_bootstrap(offset):
    # Two independent bootstrap means of the same data differ only by resampling noise;
    # the large offset checks that the cross products do not cancel catastrophically.
    X = correlated(300, 5, offset=offset) * np.array([1, 10, 0.1, 3, 1e-3])
    ours = corr_bootstrap(X, bootstraps=2000)
    ref = numpy_bootstrap(X, 2000)
    assert ours.shape == (5, 5) and ours.dtype == np.float64
    np.testing.assert_allclose(ours, ref, atol=0.01)
    np.testing.assert_array_equal(ours, ours.T)
    np.testing.assert_array_equal(np.diag(ours), 1.0)


def test_exact_linear_relations():
    x = np.random.default_rng(3).standard_normal(50)
    X = np.column_stack([x, 2 * x + 1, -0.5 * x + 3])
    R = corr_bootstrap(X, bootstraps=50)
    np.testing.assert_allclose(R, [[1, 1, -1], [1, 1, -1], [-1, -1, 1]], atol=1e-12)
    assert np.abs(R).max() <= 1.0


def test_deterministic_and_independent_of_thread_count():
    X = correlated(997, 7, seed=5)
    first = corr_bootstrap(X, bootstraps=103)
    for threads in (1, 2, 3, 16):
        np.testing.assert_array_equal(corr_bootstrap(X, bootstraps=103, threads=threads), first)
    np.testing.assert_array_equal(corr_bootstrap(X, 103), first)
    # another count draws other resamples (the first 103 are shared, so the means are close)
    other = corr_bootstrap(X, bootstraps=104)
    assert not np.array_equal(other, first) and np.allclose(other, first, atol=0.01)


def test_inputs_that_convert():
    X = correlated(40, 3, seed=2)
    expected = corr_bootstrap(X, 20)
    np.testing.assert_array_equal(corr_bootstrap(X.tolist(), 20), expected)
    np.testing.assert_array_equal(corr_bootstrap(np.asfortranarray(X), 20), expected)
    ints = np.arange(20).reshape(10, 2) ** np.array([1, 2])
    assert corr_bootstrap(ints, 10).dtype == np.float64
    assert corr_bootstrap(np.ones((5, 0))).shape == (0, 0)


def test_constant_column_gives_nan_only_in_its_row_and_column():
    X = correlated(30, 3, seed=4)
    X[:, 1] = 2.0
    R = corr_bootstrap(X, 10)
    assert np.isnan(R[1]).all() and np.isnan(R[:, 1]).all()
    assert np.isfinite(R[[0, 2]][:, [0, 2]]).all()


@pytest.mark.parametrize(
    "X, kwargs, error, match",
    [
        (np.zeros(5), {}, ValueError, "two-dimensional"),
        (np.zeros((3, 2, 2)), {}, ValueError, "two-dimensional"),
        (np.zeros((1, 3)), {}, ValueError, "at least 2 rows"),
        (np.zeros((3, 2), complex), {}, TypeError, "real-valued"),
        ([["a", "b"], ["c", "d"]], {}, TypeError, "real-valued"),
        (np.zeros((3, 2)), {"bootstraps": 0}, ValueError, "at least 1"),
        (np.zeros((3, 2)), {"bootstraps": 2.0}, TypeError, "'bootstraps' must be int, not float"),
        (np.zeros((3, 2)), {"bootstraps": True}, TypeError, "'bootstraps' must be int, not bool"),
        (np.zeros((3, 2)), {"threads": 0}, ValueError, "threads must be at least 1"),
    ],
)
def test_refused_inputs(X, kwargs, error, match):
    with pytest.raises(error, match=match):
        corr_bootstrap(X, **kwargs)
