"""Prediction models: the equation model `VELT`, the multivariate model `ORMIC` and the bundle `Model`.

`ORMIC` is imported on first use: its module loads scipy.stats (and with it scipy.optimize), which
importing the optimizer package alone must not do.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from tarvik.io import TarvikIO
from tarvik.models.velt import VELT

if TYPE_CHECKING:
    from tarvik.models.ormic import ORMIC


class Model:
    """The data layer and the two models built on it, as the tabs reach them."""

    def __init__(self, io: TarvikIO | None = None) -> None:
        from tarvik.models.ormic import ORMIC

        self.io = io if io is not None else TarvikIO()
        self.velt = VELT(io=self.io)
        self.ormic = ORMIC(io=self.io)

    def __repr__(self) -> str:
        return f"Model(io={self.io!r})"


def __getattr__(name: str) -> Any:
    if name == "ORMIC":
        from tarvik.models.ormic import ORMIC

        return ORMIC
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | {"ORMIC"})


__all__ = ["Model", "ORMIC", "VELT"]
