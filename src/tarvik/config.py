"""Configuration read from the environment when the package is first imported.

``TARVIK_LANGUAGE``  interface language, the suffix of the translation files ("en": built-in texts)
``TARVIK_VERBOSE``   "1", "true", "yes" or "on": the multivariate model prints its calibration progress
``TARVIK_DATABASE``  folder of the soil database (default: the database shipped with the package)
"""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from pathlib import Path

DEFAULT_DATABASE = Path(__file__).resolve().parent / "data"


def _flag(text: str | None) -> bool:
    return (text or "").strip().lower() in {"1", "true", "yes", "on"}


@dataclass
class Config:
    """Settings of one process; attributes may be changed at run time."""

    language: str = field(default_factory=lambda: os.environ.get("TARVIK_LANGUAGE", "en"))
    verbose: bool = field(default_factory=lambda: _flag(os.environ.get("TARVIK_VERBOSE")))
    database: Path = field(
        default_factory=lambda: Path(os.environ.get("TARVIK_DATABASE") or DEFAULT_DATABASE).expanduser()
    )


config = Config()
