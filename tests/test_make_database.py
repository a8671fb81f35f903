import importlib.util
from pathlib import Path

import numpy as np

from tarvik.config import DEFAULT_DATABASE
from tarvik.io import TarvikIO

TOOL = Path(__file__).resolve().parents[1] / "tools" / "make_database.py"


def test_shipped_samples_are_what_the_generator_draws():
    spec = importlib.util.spec_from_file_location("make_database", TOOL)
    tool = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(tool)
    samples = tool.make_samples()
    db = TarvikIO(DEFAULT_DATABASE).database
    assert list(samples) == list(db.df.columns) == list(tool.PROPERTIES)
    for key, values in samples.items():
        np.testing.assert_array_equal(values, db.df[key].to_numpy(), err_msg=key)
        assert db.inputs[key].conversion == tool.PROPERTIES[key]["conversion"]
