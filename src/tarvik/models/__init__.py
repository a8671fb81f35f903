"""Prediction models: the equation model `VELT` (and, with their modules, `ORMIC` and the bundle `Model`)."""

from tarvik.models.velt import VELT

__all__ = ["VELT"]
