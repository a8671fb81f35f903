"""The soil database of one folder: samples, property settings, model settings, equations, HSS tables.

A folder holds ``database.toml`` (settings, in the order that the application shows them) and the
samples file it names (CSV, one column per property, one row per sample). Everything is read and
checked once, when the folder is first used; afterwards the object is only read.
"""

from __future__ import annotations

import csv
import hashlib
import io
import math
import os
import stat
import tomllib
from dataclasses import dataclass
from pathlib import Path
from types import MappingProxyType
from typing import Any, Callable, Mapping, Sequence

import numpy as np
import pandas as pd

from tarvik.io.formula import CONSTANTS, FUNCTIONS
from tarvik.io.hss import HSS
from tarvik.io.schema import DatabaseError, Reader, number, toml_key

SETTINGS_FILE = "database.toml"

# Texts that a samples file may use for an empty cell; they are refused as missing values.
_MISSING_TEXTS = {"", "na", "nan", "n/a", "null", "none"}

# Keywords the multivariate model gives its optimizer itself.
_RESERVED_OPTIONS = ("method", "objective_function", "x0", "bounds", "args")

# Sizes beyond any real database (the default one has 12 kB of settings and 230 kB of samples):
# a file named by mistake (a device, a disk image) is refused before it is read.
MAX_SETTINGS_BYTES = 1 << 20
MAX_SAMPLES_BYTES = 64 << 20
# Bootstrap samples of the correlation: each costs a pass over the samples, and all are kept.
MAX_BOOTSTRAPS = 100_000


@dataclass(frozen=True)
class Conversion:
    """Map of a property onto the variable of the multivariate model, and back."""

    name: str
    variable: str  # format of the variable name, "{}" being the property name
    forward: Callable[[np.ndarray], np.ndarray]
    inverse: Callable[[np.ndarray], np.ndarray]
    domain: str | None  # what a value must satisfy, None: every number
    accepts: Callable[[np.ndarray], np.ndarray]


CONVERSIONS = {
    "identity": Conversion("identity", "{}", lambda y: y, lambda x: x, None, lambda y: np.ones(np.shape(y), bool)),
    "log": Conversion("log", "ln({})", np.log, np.exp, "a positive value", lambda y: np.asarray(y) > 0),
}


@dataclass(frozen=True)
class Property:
    """One property of the samples: display data and its conversion."""

    name: str
    variable: str
    description: str
    unit: str
    decimals: int
    conversion: str
    source: str


@dataclass(frozen=True)
class Equation:
    """A closed-form equation of an output property."""

    output: str
    inputs: tuple[str, ...]
    equation: str
    source: str


class VELTSettings:
    """Equations of the equation model: output property name -> `Equation`, in file order."""

    def __init__(self, equations: Mapping[str, Equation]) -> None:
        self.equations: Mapping[str, Equation] = MappingProxyType(dict(equations))

    def __repr__(self) -> str:
        return f"VELTSettings(equations={list(self.equations)})"


class ORMICSettings:
    """Settings of the multivariate model. The containers are new copies at each read."""

    def __init__(self, tolerance: float, bootstraps: int, optimizer: str, options: Mapping[str, Any],
                 inputs: Sequence[str]) -> None:
        self.tolerance = tolerance
        self.bootstraps = bootstraps
        self.optimizer = optimizer
        self._options = dict(options)
        self._inputs = tuple(inputs)

    @property
    def optimizer_options(self) -> dict[str, Any]:
        """Further keyword options of the optimizer (never None)."""
        return dict(self._options)

    @property
    def inputs(self) -> list[str]:
        """Variable names of the model, in the column order of `Database.df_ormic`."""
        return list(self._inputs)

    def __repr__(self) -> str:
        return (f"ORMICSettings(tolerance={self.tolerance!r}, bootstraps={self.bootstraps!r}, "
                f"optimizer={self.optimizer!r}, optimizer_options={self._options!r}, inputs={list(self._inputs)!r})")


class Database:
    """The soil database: samples in property units and converted, and the settings groups.

    Property names (``keys``, columns of ``df``) are the properties as the user knows them; variable
    names (columns of ``df_ormic``, ``ormic.inputs``) are the converted variables of the multivariate
    model; ``Y`` and ``X`` map between them. The i-th key, the i-th column of ``df_ormic`` and the i-th
    name of ``ormic.inputs`` belong to the same property.
    """

    def __init__(self, folder: Path, name: str, description: str, properties: Mapping[str, Property],
                 keys: Sequence[str], df: pd.DataFrame, ormic: ORMICSettings, velt: VELTSettings,
                 hss: HSS, fingerprint: str | None = None) -> None:
        self.folder = folder
        # Digest of the files' contents: models over databases with equal contents share answers.
        self.fingerprint = fingerprint
        self.name = name
        self.description = description
        self._properties = MappingProxyType(dict(properties))
        self._keys = tuple(keys)
        self._df = df
        self._df_ormic = pd.DataFrame(
            {properties[k].variable: CONVERSIONS[properties[k].conversion].forward(df[k].to_numpy()) for k in keys},
            index=df.index,
        )
        self._variables = {p.variable: p.name for p in properties.values()}
        self.ormic = ormic
        self.velt = velt
        self.hss = hss
        hss.use_statistics(self.describe)
        stats = {}
        for key in df.columns:
            column = df[key]
            mean, std = float(column.mean()), float(column.std())
            stats[key] = (mean, float(column.min()), float(column.max()), std, std / mean if mean else math.nan)
        self._describe = stats

    def __repr__(self) -> str:
        return f"Database({str(self.folder)!r}, keys={list(self._keys)}, samples={len(self._df)})"

    # property names, data frames -------------------------------------------------------------

    @property
    def keys(self) -> list[str]:
        """Property names of the model variables, in database order."""
        return list(self._keys)

    @property
    def df(self) -> pd.DataFrame:
        """Samples in property units, one column per property (a view: changes to it stay local)."""
        return self._df.copy(deep=False)

    @property
    def df_ormic(self) -> pd.DataFrame:
        """Converted samples, one column per model variable in the order of ``ormic.inputs``."""
        return self._df_ormic.copy(deep=False)

    @property
    def inputs(self) -> Mapping[str, Property]:
        """Display data by property name: ``decimals``, ``unit``, ``description``..."""
        return self._properties

    @property
    def properties(self) -> Mapping[str, Property]:
        """Every property of the samples, by name, in database order."""
        return self._properties

    # names and values ----------------------------------------------------------------------

    def Y(self, key: str) -> str:
        """Variable name of a property name."""
        try:
            return self._properties[key].variable
        except KeyError:
            raise KeyError(key) from None

    def X(self, key1: str) -> str:
        """Property name of a variable name."""
        try:
            return self._variables[key1]
        except KeyError:
            raise KeyError(key1) from None

    def Ys(self, **values: float) -> dict[str, float]:
        """Values in property units by property name -> values in converted units by variable name."""
        result = {}
        for key, value in values.items():
            if key not in self._keys:
                self._not_a_variable(key)
            prop = self._properties[key]
            converted = number(value, f"argument {key!r}")
            # Every value is a valid query: outside a conversion's domain it gives a score
            # that is not finite (log of zero: -inf; of a negative number: nan), no error.
            with np.errstate(divide="ignore", invalid="ignore"):
                result[prop.variable] = float(CONVERSIONS[prop.conversion].forward(np.float64(converted)))
        return result

    def Xs(self, **values: Any) -> dict[str, np.ndarray]:
        """One variable name -> values in converted units; gives the property name -> property units."""
        if len(values) != 1:
            raise TypeError(f"Xs() takes exactly one keyword argument ({len(values)} given)")
        (key1, data), = values.items()
        key = self.X(key1)
        conversion = CONVERSIONS[self._properties[key].conversion]
        return {key: conversion.inverse(np.array(data, dtype=float))}

    def describe(self, key: str) -> tuple[float, float, float, float, float]:
        """Mean, minimum, maximum, standard deviation and coefficient of variation of a property."""
        try:
            return self._describe[key]
        except KeyError:
            raise KeyError(key) from None

    def _not_a_variable(self, key: str) -> None:
        if key in self._properties:
            raise KeyError(f"{key!r} is not a variable of the multivariate model")
        raise KeyError(key)

    # loading -----------------------------------------------------------------------------------

    @classmethod
    def load(cls, folder: Path) -> Database:
        """Read and check the database of a folder; `DatabaseError` says what is wrong and where."""
        folder = Path(folder)
        if not folder.is_dir():
            raise DatabaseError(f"database folder {folder} does not exist")
        file = folder / SETTINGS_FILE
        content = _read_file(file, MAX_SETTINGS_BYTES, "settings file")
        try:
            settings = tomllib.loads(content.decode("utf-8-sig"))
        except UnicodeDecodeError as error:
            raise DatabaseError(f"{file}: not UTF-8 text: {error}") from None
        except tomllib.TOMLDecodeError as error:
            raise DatabaseError(f"{file}: not valid TOML: {error}") from None
        except (RecursionError, MemoryError):
            raise DatabaseError(f"{file}: arrays or tables are nested too deeply to be read") from None
        except ValueError as error:  # e.g. an integer of more digits than Python converts
            raise DatabaseError(f"{file}: not valid TOML: {error}") from None

        root = Reader(file, settings, "")
        root.only(["database", "properties", "ormic", "velt", "hss"])
        head = root.sub("database", required=False)
        head.only(["name", "description", "samples"])
        name = head.text("name", "")
        description = head.text("description", "")
        samples_file = folder / head.text("samples", "samples.csv", empty=False)

        properties = _read_properties(root)
        samples = _read_file(samples_file, MAX_SAMPLES_BYTES, "samples file", f" (named in {file})")
        df = _read_samples(samples_file, samples, file, properties)
        keys, ormic = _read_ormic(root, properties)
        velt = _read_velt(root, properties)
        hss = HSS.read(root.sub("hss", required=False))
        digest = hashlib.sha256()
        for part in (content, samples):
            digest.update(len(part).to_bytes(8, "little"))
            digest.update(part)
        return cls(folder, name, description, properties, keys, df, ormic, velt, hss, digest.hexdigest())


def _read_properties(root: Reader) -> dict[str, Property]:
    table = root.sub("properties")
    if not table.table:
        table.fail("no property is declared")
    properties: dict[str, Property] = {}
    variables: dict[str, str] = {}
    for name, spec in table.items():
        spec.only(["description", "unit", "decimals", "conversion", "source"])
        if name != name.strip() or not name:
            spec.fail("a property name must not be empty or start or end with blanks")
        conversion = spec.text("conversion", "identity")
        if conversion not in CONVERSIONS:
            spec.fail(f"unknown conversion {conversion!r} (expected {' or '.join(map(repr, CONVERSIONS))})",
                      "conversion")
        variable = CONVERSIONS[conversion].variable.format(name)
        if variable in variables:
            spec.fail(f"its variable name {variable!r} is also that of property {variables[variable]!r}")
        variables[variable] = name
        properties[name] = Property(
            name=name,
            variable=variable,
            description=spec.text("description", ""),
            unit=spec.text("unit", ""),
            decimals=spec.decimals("decimals", 2),
            conversion=conversion,
            source=spec.text("source", ""),
        )
    return properties


def _read_file(path: Path, limit: int, what: str, note: str = "") -> bytes:
    """The bytes of a regular file of at most `limit` bytes. Opened without blocking, so that a
    pipe is refused rather than waited on."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0))
    except FileNotFoundError:
        raise DatabaseError(f"{path}: {what} not found{note}") from None
    except OSError as error:
        raise DatabaseError(f"{path}: {what} cannot be read: {error.strerror or error}") from None
    with os.fdopen(fd, "rb") as stream:
        try:
            info = os.fstat(fd)
            if not stat.S_ISREG(info.st_mode):
                raise DatabaseError(f"{path}: the {what}{note} is not a regular file")
            if info.st_size > limit:
                raise DatabaseError(f"{path}: the {what} has {info.st_size} bytes, more than the {limit} allowed")
            data = stream.read(limit + 1)
        except OSError as error:
            raise DatabaseError(f"{path}: {what} cannot be read: {error.strerror or error}") from None
    if len(data) > limit:
        raise DatabaseError(f"{path}: the {what} has more than the {limit} bytes allowed")
    return data


def _read_samples(path: Path, content: bytes, settings: Path, properties: Mapping[str, Property]) -> pd.DataFrame:
    try:
        stream = io.StringIO(content.decode("utf-8-sig"), newline="")
    except UnicodeDecodeError as error:
        raise DatabaseError(f"{path}: not UTF-8 text: {error}") from None
    columns: dict[str, list[float]] = {name: [] for name in properties}
    lines: list[int] = []
    with stream:
        try:
            reader = csv.reader(stream)
            header = next(reader, None)
            if not header:
                raise DatabaseError(f"{path}: the file is empty (expected a header line of property names)")
            header = [h.strip() for h in header]
            for i, h in enumerate(header):
                if h in header[:i]:
                    raise DatabaseError(f"{path}: line 1: column {h!r} appears twice")
            for name in properties:
                if name not in header:
                    hint = "; fields must be separated by commas" if len(header) == 1 and ";" in header[0] else ""
                    raise DatabaseError(f"{path}: line 1: no column for property {name!r} "
                                        f"(declared as [properties.{toml_key(name)}] in {settings}){hint}")
            positions = [(name, header.index(name)) for name in properties]
            for row in reader:
                if not row:
                    continue
                line = reader.line_num
                if len(row) != len(header):
                    raise DatabaseError(f"{path}: line {line}: {len(row)} fields, the header has {len(header)}")
                for name, i in positions:
                    cell = row[i].strip()
                    if cell.lower() in _MISSING_TEXTS:
                        raise DatabaseError(f"{path}: line {line}, column {name!r}: missing value"
                                            + (f" {row[i]!r}" if cell else ""))
                    try:
                        value = float(cell)
                    except ValueError:
                        raise DatabaseError(f"{path}: line {line}, column {name!r}: {row[i]!r} is not a number") \
                            from None
                    if not math.isfinite(value):
                        raise DatabaseError(f"{path}: line {line}, column {name!r}: {row[i]!r} is not a finite number")
                    columns[name].append(value)
                lines.append(line)
        except csv.Error as error:
            raise DatabaseError(f"{path}: line {reader.line_num}: {error}") from None
    df = pd.DataFrame({name: np.array(values, dtype=float) for name, values in columns.items()})
    if df.empty:
        raise DatabaseError(f"{path}: no samples below the header line")
    for name, prop in properties.items():
        conversion = CONVERSIONS[prop.conversion]
        bad = ~conversion.accepts(df[name].to_numpy())
        if bad.any():
            i = int(np.argmax(bad))
            raise DatabaseError(
                f"{path}: line {lines[i]}, column {name!r}: {float(df[name].iloc[i])!r} cannot be converted by "
                f"{prop.conversion} (declared in {settings}), which needs {conversion.domain}; "
                f"{int(bad.sum())} such value(s) in this column")
    return df


def _read_ormic(root: Reader, properties: Mapping[str, Property]) -> tuple[list[str], ORMICSettings]:
    spec = root.sub("ormic", required=False)
    spec.only(["tolerance", "bootstraps", "optimizer", "optimizer_options", "properties"])
    tolerance = spec.number("tolerance", 0.001)
    if tolerance < 0:
        spec.fail(f"must not be negative, got {tolerance}", "tolerance")
    bootstraps = spec.integer("bootstraps", 1000, minimum=1, maximum=MAX_BOOTSTRAPS)
    optimizer = spec.text("optimizer", "Scipy-NelderMead", empty=False)
    from tarvik.models.optimize import registry  # the models' package reads this one

    if optimizer not in registry:
        spec.fail(f"unknown optimizer {optimizer!r} (expected one of {', '.join(map(repr, registry))})", "optimizer")
    options = spec.sub("optimizer_options", required=False)
    for key in options.table:
        if key in _RESERVED_OPTIONS:
            options.fail(f"the option {key!r} is set by the model itself and cannot be given")
    selected = spec.names("properties", properties, "property", default=list(properties))
    if not selected:
        spec.fail("lists no property", "properties")
    keys = [name for name in properties if name in selected]
    return keys, ORMICSettings(tolerance, bootstraps, optimizer, options.table,
                               [properties[k].variable for k in keys])


def _read_velt(root: Reader, properties: Mapping[str, Property]) -> VELTSettings:
    equations: dict[str, Equation] = {}
    velt = root.sub("velt", required=False)
    velt.only(["equations"])
    for output, spec in velt.sub("equations", required=False).items():
        spec.only(["inputs", "equation", "source"])
        if output not in properties:
            spec.fail(f"unknown property {output!r}: an equation's output must be a declared property")
        inputs = spec.names("inputs", properties, "property")
        if output in inputs:
            spec.fail(f"the output {output!r} is among its own inputs", "inputs")
        for name in inputs:
            if name in FUNCTIONS:
                spec.fail(f"the input {name!r} has the name of a function and cannot be used in a formula",
                          "inputs")
        text, _, _ = spec.formula("equation", inputs, "inputs")
        equations[output] = Equation(output, tuple(inputs), text, spec.text("source", ""))
    return VELTSettings(equations)


__all__ = [
    "CONSTANTS",
    "CONVERSIONS",
    "Database",
    "DatabaseError",
    "Equation",
    "MAX_BOOTSTRAPS",
    "MAX_SAMPLES_BYTES",
    "MAX_SETTINGS_BYTES",
    "ORMICSettings",
    "Property",
    "SETTINGS_FILE",
    "VELTSettings",
]
