"""Draw the picture of the soil-model tab, src/tarvik/ui/images/hss.png.

    python tools/make_hss_picture.py [output file]

It shows what the HSS parameters mean, for a sand of the default database at its default inputs
(the data layer's own HSS predictor gives the numbers): above, the small-strain stiffness
degradation G/G0 against the shear strain with G0 and the threshold strain gamma0.7; below, the
hyperbolic stress-strain curve of a drained triaxial test at the reference pressure, with the
secant modulus E50, the unloading-reloading modulus Eur and the failure line.

The tab scales the picture to the width of its input list (about 256 pixels), so it is drawn
narrow and tall, with few, large labels. Needs matplotlib and the installed package.
"""

from __future__ import annotations

import math
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from tarvik.config import DEFAULT_DATABASE  # noqa: E402
from tarvik.io import TarvikIO  # noqa: E402

OUT = Path(__file__).resolve().parents[1] / "src" / "tarvik" / "ui" / "images" / "hss.png"
SOIL = "砂土"  # sand: every stiffness of its table follows from the relative density
A = 0.385  # G/G0 = 1 / (1 + A gamma / gamma0.7) gives 0.722 at gamma0.7 (Hardin-Drnevich, as in HSS)
WIDTH, HEIGHT, DPI = 2.56, 3.8, 200  # inches: 512 x 760 pixels, shown at half size


def parameters() -> dict[str, float]:
    """HSS outputs of the default database's sand at the default inputs."""
    _, outputs = TarvikIO(DEFAULT_DATABASE).database.hss.predict(SOIL, {})
    pref = next(i.default for i in TarvikIO(DEFAULT_DATABASE).database.hss.inputs if i.name == "pref")
    return {**outputs, "pref": pref}


def degradation(ax, p: dict[str, float]) -> None:
    g07 = p["γ0.7"]
    gamma = np.logspace(-6, -2, 200)
    ax.semilogx(gamma, 1 / (1 + A * gamma / g07), color="tab:blue", lw=1.6)
    ax.axhline(1.0, color="0.4", lw=0.8, ls="--")
    ax.text(1.3e-6, 1.03, "$G_0$", fontsize=10, va="bottom")
    ax.plot([g07, g07], [0, 0.722], color="tab:red", lw=0.8, ls=":")
    ax.plot([1e-6, g07], [0.722, 0.722], color="tab:red", lw=0.8, ls=":")
    ax.plot([g07], [0.722], "o", color="tab:red", ms=3.5)
    ax.annotate(r"$\gamma_{0.7}$", (g07, 0.722), xytext=(g07 * 4, 0.80), fontsize=10, color="tab:red")
    ax.text(1.3e-6, 0.66, "0.722", fontsize=8, color="tab:red", va="top")
    ax.set_xlim(1e-6, 1e-2)
    ax.set_ylim(0, 1.2)
    ax.set_xlabel(r"shear strain $\gamma$", fontsize=9, labelpad=1)
    ax.set_ylabel(r"$G\,/\,G_0$", fontsize=9, labelpad=1)


def stress_strain(ax, p: dict[str, float]) -> None:
    # drained triaxial compression of a cohesionless soil at sigma3 = pref, where E50 = E50ref
    sigma3, e50, eur, rf = p["pref"], p["E50ref"], p["Eurref"], p["Rf"]
    sin_phi = math.sin(math.radians(p["φ'"]))
    qf = 2 * sin_phi / (1 - sin_phi) * sigma3
    qa = qf / rf
    ei = 2 * e50 / (2 - rf)

    def strain(q):
        return q / (ei * (1 - q / qa))

    q = np.linspace(0, qf, 300)
    eps = strain(q) * 100  # %
    ax.plot(eps, q, color="tab:blue", lw=1.6)
    end = eps[-1] * 1.25
    ax.plot([0, end], [qf, qf], color="k", lw=1.0)
    ax.annotate("failure line $q_f$", (end * 0.85, qf), xytext=(end * 0.98, qf * 0.68), fontsize=9, ha="right",
                arrowprops=dict(arrowstyle="-", color="k", lw=0.6))
    ax.plot([0, end], [qa, qa], color="0.4", lw=0.8, ls="--")
    ax.text(end * 0.98, qa * 1.03, "$q_a = q_f / R_f$", fontsize=8, ha="right", va="bottom", color="0.3")

    # E50: the secant through half the failure deviator
    e_half = strain(qf / 2) * 100
    ax.plot([0, e_half * 1.9], [0, qf * 0.95], color="tab:green", lw=0.9, ls="--")
    ax.plot([e_half], [qf / 2], "o", color="tab:green", ms=3)
    ax.annotate("$E_{50}$", (e_half * 0.55, qf * 0.275), xytext=(e_half * 2.6, qf * 0.2), fontsize=10,
                color="tab:green", arrowprops=dict(arrowstyle="-", color="tab:green", lw=0.6))
    ax.text(e_half * 1.5, qf / 2, "$q_f / 2$", fontsize=8, ha="left", va="top", color="tab:green")

    # Eur: unloading from 0.9 qf and reloading, on one line of slope Eur
    q_turn = 0.9 * qf
    e_turn = strain(q_turn) * 100
    e_back = e_turn - q_turn / eur * 100
    ax.plot([e_turn, e_back], [q_turn, 0], color="tab:purple", lw=1.1)
    ax.annotate("$E_{ur}$", (e_back + (e_turn - e_back) * 0.4, q_turn * 0.4), xytext=(e_turn * 1.12, q_turn * 0.3),
                fontsize=10, color="tab:purple", arrowprops=dict(arrowstyle="-", color="tab:purple", lw=0.6))

    ax.set_xlim(0, end)
    ax.set_ylim(0, qa * 1.22)
    ax.set_xlabel(r"axial strain $\varepsilon_1$ (%)", fontsize=9, labelpad=1)
    ax.set_ylabel("deviatoric stress $q$ (kPa)", fontsize=9, labelpad=1)


def draw(out: Path = OUT) -> Path:
    p = parameters()
    with plt.rc_context({"font.family": "DejaVu Sans", "mathtext.fontset": "dejavusans", "xtick.labelsize": 7.5,
                         "ytick.labelsize": 7.5, "axes.linewidth": 0.6}):
        fig, (top, bottom) = plt.subplots(2, 1, figsize=(WIDTH, HEIGHT), dpi=DPI)
        degradation(top, p)
        stress_strain(bottom, p)
        for ax in (top, bottom):
            ax.tick_params(width=0.6, length=2, pad=1.5)
        fig.tight_layout(pad=0.4, h_pad=0.8)
        out.parent.mkdir(parents=True, exist_ok=True)
        # no time stamp or version in the file, so that a rerun gives the same bytes
        fig.savefig(out, dpi=DPI, metadata={"Software": None})
        plt.close(fig)
    return out


def main(argv: list[str]) -> None:
    out = draw(Path(argv[1]) if len(argv) > 1 else OUT)
    print(f"wrote {out}")


if __name__ == "__main__":
    main(sys.argv)
