"""Optimizers by registry name; importing the package registers all nine."""

from typing import Literal

from tarvik.models.optimize import drumel, ploven  # noqa: F401  (registration on import)
from tarvik.models.optimize.optimizer import registry

Optimizers = Literal[
    "Scipy-LBFGSB",
    "Scipy-NelderMead",
    "Scipy-Powell",
    "Scipy-TNC",
    "SKO-DE",
    "SKO-GA",
    "SKO-PSO",
    "SKO-SA",
    "SKO-AFSA",
]

__all__ = ["Optimizers", "registry"]
