"""Data layer: the soil database that the models and the tabs read.

``TarvikIO().database`` is the database of the folder that ``tarvik.config.config.database`` names
(or of the folder given to ``TarvikIO``). Each folder is read and checked once, on first use, and
the loaded database is shared by every ``TarvikIO`` of that folder and only read afterwards, so
threads may read it at the same time.
"""

from __future__ import annotations

import os
import threading
from pathlib import Path

from tarvik.config import config
from tarvik.io.database import Database, Equation, ORMICSettings, Property, VELTSettings
from tarvik.io.formula import FormulaError
from tarvik.io.hss import HSS, HSSEquation, HSSInput, HSSOutput
from tarvik.io.schema import DatabaseError

_lock = threading.Lock()
_databases: dict[Path, Database] = {}  # by resolved folder
_named: dict[Path, Database] = {}  # by the folder as it was named, to skip resolving it again


def load_database(folder: str | os.PathLike[str]) -> Database:
    """The database of a folder, read on the first call for that folder and shared afterwards."""
    named = folder if isinstance(folder, Path) else Path(folder)  # the models ask on every call
    database = _named.get(named)
    if database is not None:
        return database
    path = named.expanduser().resolve()
    with _lock:
        database = _databases.get(path)
        if database is None:
            database = Database.load(path)
            _databases[path] = database
        if named.is_absolute() and not str(named).startswith("~"):
            _named[named] = database  # a relative name depends on the working folder
    return database


class TarvikIO:
    """Access to the soil database; cheap to make, the database is loaded when first read."""

    __slots__ = ("_folder",)

    def __init__(self, folder: str | os.PathLike[str] | None = None) -> None:
        self._folder = None if folder is None else Path(folder)

    @property
    def folder(self) -> Path:
        """The database folder: the one given, else the configured one (read at each use)."""
        if self._folder is not None:
            return self._folder
        folder = config.database
        return folder if isinstance(folder, Path) else Path(folder)

    @property
    def database(self) -> Database:
        """The database of `folder`."""
        return load_database(self.folder)

    def __repr__(self) -> str:
        return f"TarvikIO({str(self.folder)!r})"


__all__ = [
    "Database",
    "DatabaseError",
    "Equation",
    "FormulaError",
    "HSS",
    "HSSEquation",
    "HSSInput",
    "HSSOutput",
    "ORMICSettings",
    "Property",
    "TarvikIO",
    "VELTSettings",
    "load_database",
]
