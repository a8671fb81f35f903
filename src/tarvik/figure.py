"""Texts of the figure that the plotting script draws for a multivariate prediction."""

from __future__ import annotations

from tarvik.pydantic import HashableBaseModelIO


class FigureProperties(HashableBaseModelIO):
    """Axis labels and legend entries of a density figure: for each of the two distributions
    (without and with the given inputs) its density, its 95 % interval and its mean.
    An empty text gives no legend entry."""

    xlabel: str
    ylabel: str
    label_unconditional_pdf: str
    label_unconditional_bounds: str
    label_unconditional_mean: str
    label_conditional_pdf: str
    label_conditional_bounds: str
    label_conditional_mean: str
