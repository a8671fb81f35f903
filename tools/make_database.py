"""Generate the default soil database shipped in src/tarvik/data/.

    python tools/make_database.py [output folder]

The samples are synthetic: a clay profile is drawn from published transformation models, each
multiplied by a heavy-tailed error of the spread its authors report, with a fixed seed, so the
files are the same on every run; make_samples(seed) draws them with another seed. The same run trains the small neural networks whose
closed-form equations the settings file holds, and writes the HSS tables. Needs numpy and
scipy only (sympy, when installed, is used to check the equation texts).

Dimensions: LL, PI in %, stresses in kPa, unit weights in kN/m3.
"""

from __future__ import annotations

import json
import math
import sys
from pathlib import Path

import numpy as np
from scipy import optimize, stats

SEED = 20240521
SAMPLES = 3200
GAMMA_W = 9.81  # unit weight of water, kN/m3

OUT = Path(__file__).resolve().parents[1] / "src" / "tarvik" / "data"

# ---------------------------------------------------------------------------------------------
# Samples

# The drawn quantities are laid out on their converted scales by a Johnson SU law: a little
# heavier-tailed than normal, so that the percentile fit of the multivariate model chooses the
# unbounded family for them and for what follows from them, with the named range at normal
# scores -3.5 and 3.5. Relation errors are heavy-tailed too (residuals of transformation models
# have outliers), each of median 1 so that the relation is the median.
TAIL = 2.0  # shape delta of the relation errors; a normal law is the limit of large delta

PROPERTIES = {
    "LL": dict(
        description="Liquid limit", unit="%", decimals=1, conversion="log",
        source="Drawn: ln LL Johnson SU (delta 2), LL 13-250 % at normal scores -3.5 and 3.5: silts and "
               "lean clays to clays of very high plasticity, median 57 %.",
    ),
    "PI": dict(
        description="Plasticity index", unit="%", decimals=1, conversion="log",
        source="The larger of Casagrande's (1948) A-line, PI = 0.73 (LL - 20), and half his U-line, "
               "PI = 0.45 (LL - 8), which carries lean soils below LL 20 (about 3 % at LL 15); times a "
               "heavy-tailed error exp(e), e Johnson SU (delta 2) of median 0 and standard deviation "
               "0.2.",
    ),
    "LI": dict(
        description="Liquidity index", unit="", decimals=3, conversion="identity",
        source="From the remoulded strength su,re = S sigma'p / St (the SHANSEP strength of the clay "
               "normally consolidated under sigma'p, lowered by its sensitivity), times a heavy-tailed "
               "error of standard deviation 0.39 on ln su,re (COV 0.4), by inverting Wroth & Wood "
               "(1978), su,re = 170 exp(-4.6 LI) kPa, which holds across the range of LI, zero and "
               "below included.",
    ),
    "e0": dict(
        description="Initial void ratio", unit="", decimals=3, conversion="log",
        source="Phase relation of a saturated soil, e0 = Gs w / 100 with w = PL + LI PI, Gs normal "
               "(2.70, 0.04), times a heavy-tailed error of standard deviation 0.05 on ln e0.",
    ),
    "sv": dict(
        description="Vertical effective stress sigma'v", unit="kPa", decimals=1, conversion="log",
        source="Drawn: ln sigma'v Johnson SU (delta 1.5), 3-1500 kPa at normal scores -3.5 and 3.5; "
               "depth sigma'v / gamma' with the submerged unit weight gamma' uniform in 6-9 kN/m3, "
               "water table at the surface.",
    ),
    "OCR": dict(
        description="Overconsolidation ratio sigma'p / sigma'v", unit="", decimals=3, conversion="log",
        source="Constant pre-overburden pressure profile aged by delayed compression, sigma'p = a "
               "(sigma'v + POP): ln POP Johnson SU (delta 1.5), POP 3-800 kPa at normal scores -3.5 and "
               "3.5 (median 49 kPa); the ageing ratio a of Bjerrum (1967), near 1 for young clays and "
               "up to about 1.8 for clays thousands of years old, ln a log-normal of median 0.2 and "
               "standard deviation 0.5 on ln ln a (a 1.08-1.72 at normal scores -2 and 2).",
    ),
    "su": dict(
        description="Undrained shear strength", unit="kPa", decimals=2, conversion="log",
        source="SHANSEP, Ladd & Foott (1974): su / sigma'v = S OCR^0.8 with S = 0.11 + 0.0037 PI "
               "(Skempton 1957), times a heavy-tailed error of standard deviation 0.29 on ln su "
               "(COV 0.3).",
    ),
    "St": dict(
        description="Sensitivity su / su,re", unit="", decimals=2, conversion="log",
        source="Drawn: ln(ln St) Johnson SU (delta 3), St 1.1-2000 at normal scores -3.5 and 3.5 "
               "(median 2.3): insensitive stiff clays to quick clays (Rosenqvist 1953).",
    ),
    "Cc": dict(
        description="Compression index", unit="", decimals=3, conversion="log",
        source="Terzaghi & Peck (1967), Cc = 0.009 (LL - 10), times a heavy-tailed error of standard "
               "deviation 0.29 on ln Cc (COV 0.3).",
    ),
    "qt": dict(
        description="Corrected cone resistance", unit="kPa", decimals=0, conversion="log",
        source="qt = sigma_v + Nkt su with Nkt of median 14 times a heavy-tailed error of standard "
               "deviation 0.25 on ln Nkt, Lunne, Robertson & Powell (1997).",
    ),
}

# Records outside the range of the transformation models are drawn again: a plastic limit
# below 5 %, a water content or a compression index that is not positive (LL below 10 %).
VALID = "PL >= 5, w > 0, Cc > 0"


def johnson_su(rng: np.random.Generator, low: float, high: float, delta: float, size: int) -> np.ndarray:
    """Symmetric Johnson SU law whose normal scores -3.5 and 3.5 fall on low and high."""
    half = 0.5 * (high - low) / math.sinh(3.5 / delta)
    return 0.5 * (low + high) + half * np.sinh(rng.standard_normal(size) / delta)


def heavy_error(rng: np.random.Generator, sd: float, size: int) -> np.ndarray:
    """Multiplicative error exp(e) of median 1, e Johnson SU of shape TAIL and standard deviation sd."""
    w = math.exp(1.0 / TAIL**2)
    scale = sd * math.sqrt(2.0 / (w * w - 1.0))
    return np.exp(scale * np.sinh(rng.standard_normal(size) / TAIL))


def log_sd(cov: float) -> float:
    return math.sqrt(math.log(1.0 + cov * cov))


def remoulded_strength(li: np.ndarray) -> np.ndarray:
    """su,re in kPa: Wroth & Wood (1978). Not blended with the power law of Locat & Demers (1988)
    above LI 1: its LI grows as a power of 1 / su,re, so the sensitive clays would draw an LI tail
    far heavier than any fitted family follows, and the model would extrapolate there."""
    return 170.0 * np.exp(-4.6 * li)


def liquidity_index(su_re: np.ndarray) -> np.ndarray:
    """The inverse of remoulded_strength."""
    return np.log(170.0 / su_re) / 4.6


def shansep(sv, ocr, pi):
    """Median su of SHANSEP with Skempton's S."""
    return (0.11 + 0.0037 * pi) * sv * ocr**0.8


def draw(rng: np.random.Generator, size: int) -> dict[str, np.ndarray]:
    sv = np.exp(johnson_su(rng, math.log(3.0), math.log(1500.0), 1.5, size))
    gamma_sub = rng.uniform(6.0, 9.0, size)
    depth = sv / gamma_sub
    ll = np.exp(johnson_su(rng, math.log(13.0), math.log(250.0), 2.0, size))
    pi = np.maximum(0.73 * (ll - 20.0), 0.45 * (ll - 8.0)) * heavy_error(rng, 0.2, size)
    pl = ll - pi
    pop = np.exp(johnson_su(rng, math.log(3.0), math.log(800.0), 1.5, size))
    # ageing keeps deep clays lightly overconsolidated instead of tending to OCR 1, where the
    # fitted family of ln OCR would reach below zero
    ageing = np.exp(0.2 * np.exp(0.5 * rng.standard_normal(size)))
    ocr = ageing * (1.0 + pop / sv)
    su = shansep(sv, ocr, pi) * heavy_error(rng, log_sd(0.3), size)
    st = np.exp(np.exp(johnson_su(rng, math.log(math.log(1.1)), math.log(math.log(2000.0)), 3.0, size)))
    # the remoulded strength at the water content the clay reached when normally consolidated
    # under sigma'p, lowered by its sensitivity
    li = liquidity_index(shansep(sv * ocr, 1.0, pi) / st * heavy_error(rng, log_sd(0.4), size))
    w = pl + li * pi
    gs = rng.normal(2.70, 0.04, size)
    e0 = gs * w / 100.0 * heavy_error(rng, 0.05, size)
    cc = 0.009 * (ll - 10.0) * heavy_error(rng, log_sd(0.3), size)
    qt = sv + GAMMA_W * depth + 14.0 * heavy_error(rng, 0.25, size) * su
    with np.errstate(invalid="ignore"):
        valid = (pl >= 5.0) & (w > 0.0) & (cc > 0.0)
    columns = dict(LL=ll, PI=pi, LI=li, e0=e0, sv=sv, OCR=ocr, su=su, St=st, Cc=cc, qt=qt)
    return {k: v[valid] for k, v in columns.items()}


def make_samples(seed: int = SEED) -> dict[str, np.ndarray]:
    rng = np.random.default_rng(seed)
    parts: list[dict[str, np.ndarray]] = []
    count = 0
    while count < SAMPLES:
        part = draw(rng, SAMPLES)
        parts.append(part)
        count += len(part["LL"])
    samples = {k: np.concatenate([p[k] for p in parts])[:SAMPLES] for k in PROPERTIES}
    # five significant digits: what a laboratory sheet holds, and what the CSV carries exactly
    return {k: np.array([float(f"{x:.5g}") for x in v]) for k, v in samples.items()}


def converted(name: str, values: np.ndarray) -> np.ndarray:
    return np.log(values) if PROPERTIES[name]["conversion"] == "log" else values


# ---------------------------------------------------------------------------------------------
# Closed-form neural networks: one hidden layer of tanh units on the converted variables


EQUATIONS = {
    "su": ["sv", "OCR", "PI"],
    "OCR": ["LI", "sv"],
    "St": ["su", "LI"],
    "Cc": ["LL", "e0"],
    "qt": ["su", "sv"],
}
HIDDEN = 4


def _unpack(theta: np.ndarray, k: int, h: int):
    w1 = theta[: h * k].reshape(h, k)
    b1 = theta[h * k : h * k + h]
    w2 = theta[h * k + h : h * k + 2 * h]
    b2 = theta[-1]
    return w1, b1, w2, b2


def train(x: np.ndarray, y: np.ndarray, hidden: int, rng: np.random.Generator) -> tuple[np.ndarray, float]:
    """Least squares with a small weight decay, by L-BFGS from a few random starts."""
    n, k = x.shape
    decay = 1e-4

    def loss(theta: np.ndarray) -> tuple[float, np.ndarray]:
        w1, b1, w2, b2 = _unpack(theta, k, hidden)
        a = np.tanh(x @ w1.T + b1)
        r = a @ w2 + b2 - y
        f = 0.5 * np.mean(r * r) + 0.5 * decay * (np.sum(w1 * w1) + np.sum(w2 * w2))
        g_out = r / n
        g_w2 = a.T @ g_out + decay * w2
        g_b2 = np.sum(g_out)
        g_a = np.outer(g_out, w2) * (1.0 - a * a)
        g_w1 = g_a.T @ x + decay * w1
        g_b1 = np.sum(g_a, axis=0)
        return f, np.concatenate([g_w1.ravel(), g_b1, g_w2, [g_b2]])

    best = None
    for _ in range(4):
        theta0 = rng.normal(0.0, 0.5, hidden * k + 2 * hidden + 1)
        res = optimize.minimize(loss, theta0, jac=True, method="L-BFGS-B", options={"maxiter": 3000})
        if best is None or res.fun < best.fun:
            best = res
    return best.x, float(best.fun)


def _num(x: float) -> str:
    return f"{x:.6g}"


def _linear(terms: list[tuple[float, str]], constant: float) -> str:
    text = _num(constant)
    for coef, name in terms:
        sign = " - " if coef < 0 else " + "
        text += f"{sign}{_num(abs(coef))}*{name}"
    return text


def network_formula(output: str, inputs: list[str], samples: dict[str, np.ndarray]):
    rng = np.random.default_rng(SEED + len(output) + 7 * len(inputs))
    raw = np.column_stack([converted(name, samples[name]) for name in inputs])
    target = converted(output, samples[output])
    mu, sd = raw.mean(axis=0), raw.std(axis=0)
    my, sy = target.mean(), target.std()
    theta, _ = train((raw - mu) / sd, (target - my) / sy, HIDDEN, rng)
    w1, b1, w2, b2 = _unpack(theta, len(inputs), HIDDEN)
    # fold the standardisation into the weights: the formula takes the property values
    a = w1 / sd
    c = b1 - a @ mu
    d = w2 * sy
    d0 = b2 * sy + my
    symbols = [f"log({name})" if PROPERTIES[name]["conversion"] == "log" else name for name in inputs]
    hidden_terms = []
    for j in range(HIDDEN):
        hidden_terms.append((d[j], f"tanh({_linear(list(zip(a[j], symbols)), c[j])})"))
    body = _linear(hidden_terms, d0)
    text = f"exp({body})" if PROPERTIES[output]["conversion"] == "log" else body
    # accuracy of the written (rounded) formula on the converted scale
    fitted = evaluate_network(text, inputs, samples)
    fitted_c = converted(output, fitted)
    r2 = 1.0 - np.sum((fitted_c - target) ** 2) / np.sum((target - my) ** 2)
    return text, float(r2)


def evaluate_network(text: str, inputs: list[str], samples: dict[str, np.ndarray]) -> np.ndarray:
    namespace = {"exp": np.exp, "log": np.log, "tanh": np.tanh, "__builtins__": {}}
    namespace.update({name: samples[name] for name in inputs})
    return eval(text, namespace)  # our own generated text


# ---------------------------------------------------------------------------------------------
# HSS tables

HSS_INPUTS = {
    "RD": dict(description="Relative density (sand)", default=50.0, minimum=0.0, maximum=100.0,
               singleStep=1.0, decimals=0, unit="%"),
    "PI": dict(description="Plasticity index (clay)", default=30.0, minimum=1.0, maximum=200.0,
               singleStep=1.0, decimals=1, unit="%"),
    "e0": dict(description="Initial void ratio (clay)", default=1.0, minimum=0.3, maximum=5.0,
               singleStep=0.05, decimals=3, unit=""),
    "Cc": dict(description="Compression index (clay)", default=0.3, minimum=0.01, maximum=5.0,
               singleStep=0.01, decimals=3, unit=""),
    "OCR": dict(description="Overconsolidation ratio (clay)", default=1.0, minimum=1.0, maximum=50.0,
                singleStep=0.1, decimals=3, unit=""),
    "φ'": dict(symbol="phi", description="Effective friction angle; when set it replaces the correlation",
               default=30.0, minimum=10.0, maximum=50.0, singleStep=0.5, decimals=1, unit="°"),
    "pref": dict(description="Reference pressure of the stiffness moduli", default=100.0, minimum=10.0,
                 maximum=1000.0, singleStep=10.0, decimals=0, unit="kPa"),
}

HSS_OUTPUTS = {
    "E50ref": dict(description="Secant stiffness in standard drained triaxial test", decimals=0, unit="kPa"),
    "Eoedref": dict(description="Tangent stiffness for primary oedometer loading", decimals=0, unit="kPa"),
    "Eurref": dict(description="Unloading / reloading stiffness", decimals=0, unit="kPa"),
    "m": dict(description="Power for stress-level dependency of stiffness", decimals=3, unit=""),
    "G0ref": dict(description="Reference shear modulus at very small strains", decimals=0, unit="kPa"),
    "γ0.7": dict(symbol="gamma07", description="Threshold shear strain at which Gs = 0.722 G0",
                 decimals="scientific", unit=""),
    "φ'": dict(symbol="phi", description="Effective friction angle", decimals=1, unit="°"),
    "ψ": dict(symbol="psi", description="Dilatancy angle", decimals=1, unit="°"),
    "K0nc": dict(description="K0 value for normal consolidation", decimals=3, unit=""),
    "Rf": dict(description="Failure ratio qf / qa", decimals=2, unit=""),
    "γunsat": dict(symbol="gamma_unsat", description="Unit weight above the phreatic level", decimals=2,
                   unit="kN/m³"),
    "γsat": dict(symbol="gamma_sat", description="Unit weight below the phreatic level", decimals=2,
                 unit="kN/m³"),
}

BRINKGREVE = "Brinkgreve, Engin & Engin (2010), HSS parameters from the relative density"
HSS_PARAMETERS = {
    "黏土": {
        "E50ref": ("Eoedref", "Brinkgreve (2005): E50ref = Eoedref as the default of the model"),
        "Eoedref": ("2.3*(1 + e0)*pref/Cc",
                    "Compression index definition, Eoed = ln(10) (1 + e0) sigma' / Cc at sigma' = pref "
                    "(Terzaghi & Peck 1967)"),
        "Eurref": ("3*E50ref", "Brinkgreve (2005): Eurref = 3 E50ref"),
        "m": ("1.0", "Janbu (1963); Brinkgreve (2005): m = 1 for soft clays"),
        "G0ref": ("625/(0.3 + 0.7*e0**2)*OCR**(0.5*tanh(PI/50))*sqrt(101.3*pref)",
                  "Hardin (1978), G0 = 625 F(e) OCR^k pa^0.5 sigma'^0.5 with F(e) = 1 / (0.3 + 0.7 e^2); "
                  "k from PI after Hardin & Drnevich (1972), smoothed as 0.5 tanh(PI / 50)"),
        "γ0.7": ("0.354*(0.0352 + 0.0010*PI*OCR**0.3246)*(pref/101.3)**0.3483/100",
                 "Darendeli (2001) reference strain gamma_r (%) = (0.0352 + 0.0010 PI OCR^0.3246) "
                 "(sigma'm / pa)^0.3483 at sigma'm = pref; on its modified hyperbola G / G0 = "
                 "1 / (1 + (gamma / gamma_r)^0.919), G = 0.722 G0 at gamma0.7 = 0.354 gamma_r"),
        "φ'": ("43 - 10*log(PI, 10)", "Sorensen & Okkels (2013), phi' = 43 - 10 log10(PI)"),
        "ψ": ("0", "Brinkgreve (2005): no dilatancy for clays"),
        "K0nc": ("1 - sin(phi*pi/180)", "Jaky (1944)"),
        "Rf": ("0.9", "Schanz, Vermeer & Bonnier (1999): default failure ratio"),
        "γunsat": ("(2.70 + 0.8*e0)/(1 + e0)*9.81",
                   "Phase relation with Gs = 2.70 and a degree of saturation of 0.8"),
        "γsat": ("(2.70 + e0)/(1 + e0)*9.81", "Phase relation with Gs = 2.70, saturated"),
    },
    "砂土": {
        "E50ref": ("60000*RD/100*(pref/100)**m", BRINKGREVE + " (given at pref = 100 kPa)"),
        "Eoedref": ("60000*RD/100*(pref/100)**m", BRINKGREVE + " (given at pref = 100 kPa)"),
        "Eurref": ("180000*RD/100*(pref/100)**m", BRINKGREVE + " (given at pref = 100 kPa)"),
        "m": ("0.7 - RD/320", BRINKGREVE),
        "G0ref": ("(60000 + 68000*RD/100)*(pref/100)**m", BRINKGREVE + " (given at pref = 100 kPa)"),
        "γ0.7": ("(2 - RD/100)*1e-4", BRINKGREVE),
        "φ'": ("28 + 12.5*RD/100", BRINKGREVE),
        "ψ": ("-2 + 12.5*RD/100", BRINKGREVE),
        "K0nc": ("1 - sin(phi*pi/180)", "Jaky (1944)"),
        "Rf": ("1 - RD/800", BRINKGREVE),
        "γunsat": ("15 + 4*RD/100", BRINKGREVE),
        "γsat": ("19 + 1.6*RD/100", BRINKGREVE),
    },
}

# ---------------------------------------------------------------------------------------------
# Checks


def percentile_fit_check(y: np.ndarray, z: float = 0.43, tolerance: float = 1e-3) -> tuple[str, float]:
    """Family that the percentile fit chooses at z, and D; raises when no fit exists."""
    probs = stats.norm.cdf([-3 * z, -z, z, 3 * z]) * 100
    ya, yb, yc, yd = (np.percentile(y, p) for p in probs)
    m, n, p = yd - yc, yb - ya, yc - yb
    if not (m > 0 and n > 0 and p > 0):
        raise ValueError("m, n and p must be positive")
    d = m * n / p**2
    if d - 1 > tolerance:
        return "su", d
    if d - 1 < -tolerance:
        return "sb", d
    raise ValueError(f"D = {d:.5f} lies in the log-normal band, whose check fails")


def ks_at(z: float, y: np.ndarray) -> float:
    """Kolmogorov-Smirnov statistic of the percentile fit at z (1.0 where no fit exists)."""
    try:
        family, _ = percentile_fit_check(y, z)
    except ValueError:
        return 1.0
    probs = stats.norm.cdf([-3 * z, -z, z, 3 * z]) * 100
    ya, yb, yc, yd = (np.percentile(y, p) for p in probs)
    m, n, p = yd - yc, yb - ya, yc - yb
    mp, np_ = m / p, n / p
    d = m * n / p**2
    if family == "su":
        ax = 2 * z / math.acosh(0.5 * (mp + np_))
        bx = ax * math.asinh((np_ - mp) / (2 * math.sqrt(d - 1)))
        ay = 2 * p * math.sqrt(d - 1) / ((mp + np_ - 2) * math.sqrt(mp + np_ + 2))
        by = (yc + yb) / 2 + p * (np_ - mp) / (2 * (mp + np_ - 2))
        x = ax * np.arcsinh((y - by) / ay) + bx
    else:
        pm, pn = p / m, p / n
        q = (1 + pm) * (1 + pn)
        ax = z / math.acosh(0.5 * math.sqrt(q))
        bx = ax * math.asinh((pn - pm) * math.sqrt(q - 4) / (2 * (1 / d - 1)))
        ay = p * math.sqrt((q - 2) ** 2 - 4) / (1 / d - 1)
        by = (yc + yb) / 2 - ay / 2 + p * (pn - pm) / (2 * (1 / d - 1))
        with np.errstate(divide="ignore", invalid="ignore"):
            u = (y - by) / ay
            x = ax * np.log(u / (1 - u)) + bx
    x = x[~np.isnan(x)]
    return float(stats.kstest(x, "norm").statistic)


def check(samples: dict[str, np.ndarray], equations: dict) -> None:
    print(f"{'variable':10s} {'family':6s} {'D':>7s} {'KS(0.43)':>9s} {'z*':>7s} {'KS(z*)':>8s}")
    for name in PROPERTIES:
        y = converted(name, samples[name])
        family, d = percentile_fit_check(y)
        # keep well clear of the log-normal band, where the fit at the start point fails
        assert abs(d - 1) > 5 * 1e-3, (name, d)
        f0 = ks_at(0.43, y)
        assert f0 < 1, name
        res = optimize.minimize(lambda x: ks_at(float(x[0]), y), [0.43], method="Nelder-Mead",
                                bounds=[(0.01, 1.0)])
        print(f"{name:10s} {family:6s} {d:7.4f} {f0:9.4f} {res.x[0]:7.4f} {res.fun:8.4f}")
    try:
        import sympy as sp
    except ImportError:
        return
    row = {k: float(v[0]) for k, v in samples.items()}
    for output, eq in equations.items():
        expr = sp.sympify(eq["equation"], locals={n: sp.Symbol(n) for n in eq["inputs"]})
        value = float(expr.subs({sp.Symbol(n): row[n] for n in eq["inputs"]}))
        direct = float(evaluate_network(eq["equation"], eq["inputs"], {k: np.array([row[k]]) for k in row})[0])
        assert math.isclose(value, direct, rel_tol=1e-9), output


# ---------------------------------------------------------------------------------------------
# Writing


def _key(name: str) -> str:
    bare = name.replace("_", "").replace("-", "").isascii() and name.replace("_", "").replace("-", "").isalnum()
    return name if bare else json.dumps(name, ensure_ascii=False)


def _value(v) -> str:
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return repr(v)
    if isinstance(v, str):
        return json.dumps(v, ensure_ascii=False)
    if isinstance(v, (list, tuple)):
        return "[" + ", ".join(_value(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{ " + ", ".join(f"{_key(k)} = {_value(x)}" for k, x in v.items()) + " }"
    raise TypeError(type(v))


def _table(lines: list[str], header: str, values: dict) -> None:
    lines.append(f"[{header}]")
    lines.extend(f"{_key(k)} = {_value(v)}" for k, v in values.items())
    lines.append("")


def write_settings(path: Path, equations: dict) -> None:
    lines = [
        "# Tarvik soil database: settings of the samples in samples.csv.",
        "#",
        "# The samples are SYNTHETIC, drawn by tools/make_database.py from the published",
        "# transformation models named beside each property. Replace this folder (or point",
        "# TARVIK_DATABASE at another one) to use a database of real samples.",
        "",
    ]
    _table(lines, "database", {
        "name": "Synthetic clay database",
        "samples": "samples.csv",
        "description": f"{SAMPLES} synthetic clay samples, seed {SEED}; records outside {VALID} drawn again.",
    })
    lines += [
        "# One table per property, in database order. conversion: \"identity\" or \"log\" (natural",
        "# logarithm); the multivariate model works on the converted variables, named ln(<name>).",
        "",
    ]
    for name, spec in PROPERTIES.items():
        _table(lines, f"properties.{_key(name)}", spec)
    lines += [
        "# Multivariate model. optimizer: a registry name; further keyword options of that optimizer",
        "# go into [ormic.optimizer_options]. An optional list `properties` restricts the model to",
        "# some of the properties (default: all, in database order).",
        "",
    ]
    _table(lines, "ormic", {"tolerance": 0.001, "bootstraps": 1000, "optimizer": "Scipy-NelderMead"})
    _table(lines, "ormic.optimizer_options", {})
    lines += [
        "# Closed-form equations, one table per output property: its input properties and the formula",
        "# (numbers, the input names, + - * / **, and exp, log, sqrt, tanh and similar functions).",
        "",
    ]
    for output, eq in equations.items():
        _table(lines, f"velt.equations.{_key(output)}", eq)
    lines += [
        "# HSS (Hardening Soil with small-strain stiffness) tables of the soil-model tab. `symbol` is the",
        "# name that formulas use where the displayed name is not one; an output that is also an input",
        "# takes the set value of that input.",
        "",
    ]
    for name, spec in HSS_INPUTS.items():
        _table(lines, f"hss.inputs.{_key(name)}", spec)
    for name, spec in HSS_OUTPUTS.items():
        _table(lines, f"hss.outputs.{_key(name)}", spec)
    for soil, table in HSS_PARAMETERS.items():
        _table(lines, f"hss.parameters.{_key(soil)}",
               {out: {"equation": eq, "source": src} for out, (eq, src) in table.items()})
    path.write_text("\n".join(lines), encoding="utf-8")


def write_samples(path: Path, samples: dict[str, np.ndarray]) -> None:
    names = list(PROPERTIES)
    rows = [",".join(names)]
    for i in range(SAMPLES):
        rows.append(",".join(repr(float(samples[k][i])) for k in names))
    path.write_text("\n".join(rows) + "\n", encoding="ascii")


def main(argv: list[str]) -> None:
    out = Path(argv[1]) if len(argv) > 1 else OUT
    out.mkdir(parents=True, exist_ok=True)
    samples = make_samples()
    equations = {}
    for output, inputs in EQUATIONS.items():
        text, r2 = network_formula(output, inputs, samples)
        conv = "ln " if PROPERTIES[output]["conversion"] == "log" else ""
        equations[output] = {
            "inputs": inputs,
            "equation": text,
            "source": f"Neural network with one hidden layer of {HIDDEN} tanh units, trained by "
                      f"tools/make_database.py on these samples (R2 = {r2:.3f} on {conv}{output}).",
        }
    check(samples, equations)
    write_samples(out / "samples.csv", samples)
    write_settings(out / "database.toml", equations)
    print(f"wrote {out / 'samples.csv'} and {out / 'database.toml'}")


if __name__ == "__main__":
    main(sys.argv)
