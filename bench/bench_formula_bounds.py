"""Equation-model predictions of formulas at the bounds that the data layer sets at load, against
the largest formula of the default database: each new prediction parses the formula again.

For every formula: a model over a database holding it alone; sympy's cache emptied; predictions at
the database means and at both ends of each input's range (5 calls, "cold"), then 5 more with other
values ("new values"). Target: each formula at the bounds within 6x the default formula (the size
bound is 4x the largest default formula; sympy's work grows about linearly with size), and the
load-time check of a formula at the size bound within 20x of one a tenth of its size (linear).
"""

import random
import sys
import tempfile
import time
from pathlib import Path

import sympy
from sympy.core.cache import clear_cache

from tarvik.config import DEFAULT_DATABASE
from tarvik.io import TarvikIO, formula, load_database
from tarvik.models import VELT

N, D, A, G = formula.MAX_NODES, formula.MAX_DEPTH, formula.MAX_ARGUMENTS, formula.MAX_DIGITS


def network(units):
    rng = random.Random(units)
    r = lambda: f"{rng.uniform(-3, 3):.6f}"  # noqa: E731
    return f"exp({r()}" + "".join(f" + {r()}*tanh({r()} + {r()}*log(a) - {r()}*b)" for _ in range(units)) + ")"


def largest_network():
    """The network formula with the most tanh units that the size bound admits."""
    units = 1
    while True:
        try:
            formula.parse(network(units + 1))
        except formula.FormulaError:
            return network(units)
        units += 1


AT_BOUNDS = {
    "size: sum": "-a" + " + b" * (N // 2 - 1),
    "size: network": None,  # filled in main()
    "depth: sqrt": "sqrt(" * (D - 1) + "a" + ")" * (D - 1),
    "depth: + and * in turn": "(" * 15 + "a" + "+b)*a" * 15,
    "arguments: Max": "Max(" + ", ".join(f"{i}*a + b" for i in range(A)) + ")",
    "arguments: Max of Min": "Max(" + ", ".join(f"Min(a, {i}*b)" for i in range(A // 2)) + ")",
    "digits": "a*1." + "0" * (G - 1) + " + b*1e" + "9" * (G - 2),
    "exponentials": "exp(exp(a)) + a**b**a + sin(exp(b)) + floor(exp(b))",
    "tanh": "tanh(a)*tanh(b) + exp(tanh(a - log(a)))",
}
SAMPLES = "a,b\n" + "".join(f"{1 + 19 * i / 99:.4f},{-1 + 4 * ((i * 37) % 100) / 99:.4f}\n" for i in range(100))


def folder_with(root, name, text):
    path = Path(root) / name
    path.mkdir()
    (path / "database.toml").write_text('[properties.a]\nconversion = "log"\n[properties.b]\n[properties.c]\n'
                                        f'[velt.equations.c]\ninputs = ["a", "b"]\nequation = "{text}"\n')
    (path / "samples.csv").write_text(SAMPLES.replace("\n", ",1\n").replace("a,b,1", "a,b,c"))
    return path


def points(db, inputs):
    means = {k: db.describe(k)[0] for k in inputs}
    ends = [{**means, k: db.describe(k)[i]} for k in inputs for i in (1, 2)]
    shifted = [{k: v * 0.9 + db.describe(k)[0] * 0.1 for k, v in p.items()} for p in [means] + ends]
    return [means] + ends, shifted


def timed(velt, first, second):
    clear_cache()
    velt.cache.clear()
    start = time.perf_counter()
    for p in first:
        velt.predict(**p)
    cold = time.perf_counter() - start
    start = time.perf_counter()
    for p in second:
        velt.predict(**p)
    return cold, time.perf_counter() - start


def main():
    AT_BOUNDS["size: network"] = largest_network()
    db = load_database(DEFAULT_DATABASE)
    name, equation = max(db.velt.equations.items(), key=lambda item: len(item[1].equation))
    velt = VELT(io=TarvikIO(DEFAULT_DATABASE))
    reference = timed(velt, *points(db, equation.inputs))
    # the default formula alone: the other equations need other inputs
    print(f"sympy {sympy.__version__}; default formula {name} ({len(equation.equation)} characters): "
          f"cold {reference[0] * 1e3:.0f} ms, new values {reference[1] * 1e3:.0f} ms")
    failed = False
    with tempfile.TemporaryDirectory() as root:
        for i, (label, text) in enumerate(AT_BOUNDS.items()):
            folder = folder_with(root, f"f{i}", text)
            fdb = load_database(folder)
            cold, new = timed(VELT(io=TarvikIO(folder)), *points(fdb, ["a", "b"]))
            ratio = cold / reference[0]
            failed |= ratio > 6
            print(f"{label:24s} {len(text):5d} characters: cold {cold * 1e3:6.0f} ms, new values {new * 1e3:6.0f} ms, "
                  f"{ratio:4.1f}x the default formula (target <= 6x)")
    small, large = "a" + " + b**2" * (N // 40), "a" + " + b**2" * (N // 4 - 1)

    def check(text):
        best = float("inf")
        for _ in range(20):
            start = time.perf_counter()
            formula.parse(text)
            best = min(best, time.perf_counter() - start)
        return best

    ratio = check(large) / check(small)
    failed |= ratio > 20
    print(f"load-time check: {N} parts / {N // 10} parts: {ratio:.1f}x (target <= 20x: linear)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
