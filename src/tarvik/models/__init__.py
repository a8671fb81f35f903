"""Prediction models: the equation model `VELT`, the multivariate model `ORMIC` and the bundle `Model`."""

from __future__ import annotations

from tarvik.io import TarvikIO
from tarvik.models.ormic import ORMIC
from tarvik.models.velt import VELT


class Model:
    """The data layer and the two models built on it, as the tabs reach them."""

    def __init__(self, io: TarvikIO | None = None) -> None:
        self.io = io if io is not None else TarvikIO()
        self.velt = VELT(io=self.io)
        self.ormic = ORMIC(io=self.io)

    def __repr__(self) -> str:
        return f"Model(io={self.io!r})"


__all__ = ["Model", "ORMIC", "VELT"]
