"""A database that cannot be used is reported as `DatabaseError` by every way into it."""

import shutil

import pytest

from tarvik.config import DEFAULT_DATABASE, config
from tarvik.io import DatabaseError, TarvikIO
from tarvik.models import ORMIC, VELT, Model


@pytest.fixture
def bad_database(tmp_path, monkeypatch):
    folder = tmp_path / "bad"
    shutil.copytree(DEFAULT_DATABASE, folder)
    samples = folder / "samples.csv"
    lines = samples.read_text(encoding="utf-8").splitlines()
    cells = lines[1].split(",")
    cells[1] = "abc"
    lines[1] = ",".join(cells)
    samples.write_text("\n".join(lines) + "\n", encoding="utf-8")
    monkeypatch.setattr(config, "database", folder)
    return folder


@pytest.mark.parametrize(
    "way_in",
    [
        lambda: TarvikIO().database,
        Model,
        lambda: Model(TarvikIO()),
        ORMIC,
        lambda: ORMIC.model_validate({"io": TarvikIO()}),
        lambda: VELT().predict(LL=50.0),
    ],
    ids=["TarvikIO", "Model", "Model(io)", "ORMIC", "ORMIC.model_validate", "VELT.predict"],
)
def test_database_error_itself(bad_database, way_in):
    with pytest.raises(DatabaseError) as info:
        way_in()
    assert type(info.value) is DatabaseError
    assert str(info.value).startswith(f"{bad_database / 'samples.csv'}: line 2, column ")
    assert str(info.value).endswith("'abc' is not a number")


def test_other_validation_errors_stay(bad_database):
    from pydantic import ValidationError

    with pytest.raises(ValidationError):
        ORMIC(johnson=42)
