"""The ranges a prediction covers, as a Markdown table for the README.

    python tools/database_ranges.py [database folder]

For every property of the database: the range of its samples, the middle 95 % of them, and the
values its distribution (the Johnson family the multivariate model fits) covers. An input
outside that last range cannot be conditioned on; the query tab says so instead of predicting.
Runs the model's calibration (a few seconds on the default database).
"""

from __future__ import annotations

import math
import sys

import numpy as np


def _number(value: float, decimals: int) -> str:
    if math.isinf(value):
        return "∞" if value > 0 else "−∞"
    return f"{value:.{decimals}f}"


def table(folder=None) -> str:
    from tarvik.io import TarvikIO
    from tarvik.models import Model

    model = Model(TarvikIO(folder))
    database = model.io.database
    fitted = model.ormic.predict()  # no inputs: every property's fitted distribution
    rows = ["| Property | Unit | Samples: min – max | Middle 95 % of samples | Distribution covers |",
            "|---|---|---|---|---|"]
    for name in database.keys:
        display = database.inputs[name]
        samples = database.df[name].to_numpy(dtype=float)
        low, high = np.percentile(samples, [2.5, 97.5])
        family = fitted[name].unconditioning
        lower, upper = family.rv.support(*family.args, **family.kwargs)
        ends = database.Xs(**{database.Y(name): (lower, upper)})[name]
        digits = display.decimals
        rows.append(
            f"| {name} ({display.description}) | {display.unit or '–'} "
            f"| {_number(samples.min(), digits)} – {_number(samples.max(), digits)} "
            f"| {_number(low, digits)} – {_number(high, digits)} "
            f"| {_number(float(ends[0]), digits)} – {_number(float(ends[1]), digits)} |")
    return "\n".join(rows)


if __name__ == "__main__":
    print(table(sys.argv[1] if len(sys.argv) > 1 else None))
