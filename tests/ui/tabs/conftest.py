import numpy as np
import pandas as pd
import pytest

from tarvik import decorators
from tarvik.config import config
from tarvik.models import ORMIC

# Three correlated properties: A positive (log-converted, unit kPa), B around -0.35
# (identity, no unit), C positive (log, unit %); the equation model gives C from A and B.
SETTINGS = """
[database]
name = "query fixture"

[properties.A]
unit = "kPa"
decimals = 1
conversion = "log"

[properties.B]
decimals = 2
conversion = "identity"

[properties.C]
unit = "%"
decimals = 3
conversion = "log"

[ormic]
tolerance = 0.01
bootstraps = 50
optimizer = "Scipy-NelderMead"

[velt.equations.C]
inputs = ["A", "B"]
equation = "A*exp(B)/2000"
"""


@pytest.fixture(scope="session")
def query_folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("query")
    R = np.array([[1.0, 0.5, 0.6], [0.5, 1.0, 0.2], [0.6, 0.2, 1.0]])
    z = np.random.default_rng(7).multivariate_normal(np.zeros(3), R, size=300)
    pd.DataFrame({
        "A": np.exp(np.log(1850.0) + 0.3 * z[:, 0]),
        "B": -0.35 + 0.1 * z[:, 1],
        "C": np.exp(np.log(0.85) + 0.2 * z[:, 2]),
    }).to_csv(folder / "samples.csv", index=False, float_format="%.10g")
    (folder / "database.toml").write_text(SETTINGS, encoding="utf-8")
    return folder


@pytest.fixture
def fresh_models(monkeypatch):
    # The model caches and the tab's list of chosen names are held by the classes: every test
    # starts with empty ones, and the work of a test has ended before the next one begins.
    from tarvik.ui.tabs.brisel import Brisel

    monkeypatch.setattr(config, "verbose", False)
    for cache in ORMIC.caches.values():
        cache.clear()
    Brisel.inputKeys.clear()
    yield
    assert decorators.wait_idle(60)
    Brisel.inputKeys.clear()
    for cache in ORMIC.caches.values():
        cache.clear()
