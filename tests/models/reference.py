"""Plain numpy/scipy rendering of the Johnson model's steps, the oracle of the tests and the
baseline of the benchmark."""

import math

import numpy as np
from scipy.stats import kstest, norm


def y2x(Y, type, aX, bX, aY, bY):
    aX, bX, aY, bY = float(aX), float(bX), float(aY), float(bY)
    Y = np.asarray(Y)
    if type == "su":
        Yn = (Y - bY) / aY
        return aX * np.log(Yn + np.sqrt(1 + Yn**2)) + bX
    if type == "sb":
        Yn = (Y - bY) / aY
        return aX * np.log(Yn / (1 - Yn)) + bX
    if type == "sl":
        return aX * np.log(Y - bY) + bX
    raise ValueError(f"Unknown type: {type}")


def x2y(X, type, aX, bX, aY, bY):
    aX, bX, aY, bY = float(aX), float(bX), float(aY), float(bY)
    X = np.asarray(X)
    if type == "su":
        return bY + aY * np.sinh((X - bX) / aX)
    if type == "sb":
        return bY + aY / (1 + np.exp(-(X - bX) / aX))
    return bY + np.exp((X - bX) / aX)


def fit(data, z, tolerance=0.001):
    data = np.asarray(data)
    Pa, Pb, Pc, Pd = norm.cdf(-3 * z), norm.cdf(-z), norm.cdf(z), norm.cdf(3 * z)
    ya = np.percentile(data, Pa * 100)
    yb = np.percentile(data, Pb * 100)
    yc = np.percentile(data, Pc * 100)
    yd = np.percentile(data, Pd * 100)
    m, n, p = yd - yc, yb - ya, yc - yb
    assert m > 0 and n > 0 and p > 0, "m, n, and p must be positive"
    D = (m * n) / p**2
    if D - 1 > tolerance:
        aX = 2 * z / math.acosh(0.5 * (m / p + n / p))
        bX = aX * math.asinh((n / p - m / p) / (2 * math.sqrt(D - 1)))
        aY = (2 * p * math.sqrt(D - 1)) / ((m / p + n / p - 2) * math.sqrt(m / p + n / p + 2))
        bY = (yc + yb) / 2 + (p * (n / p - m / p)) / (2 * (m / p + n / p - 2))
        return "su", aX, bX, aY, bY
    if D - 1 < -tolerance:
        aX = z / math.acosh(0.5 * math.sqrt((1 + p / m) * (1 + p / n)))
        bX = aX * math.asinh(((p / n - p / m) * math.sqrt((1 + p / m) * (1 + p / n) - 4)) / (2 * (1 / D - 1)))
        aY = (p * math.sqrt(((1 + p / m) * (1 + p / n) - 2) ** 2 - 4)) / (1 / D - 1)
        bY = ((yc + yb) / 2 - aY / 2) + (p * (p / n - p / m)) / (2 * (1 / D - 1))
        return "sb", aX, bX, aY, bY
    assert m / p > 1 and m >= 0, "m / p > 1 and m >= 0 must be true"
    aX = 2 * z / math.log(m / p)
    bX = aX * math.log((m / p - 1) / (p * math.sqrt(m / p)))
    bY = (yc + yb) / 2 - ((0.5 * p) * (m / p + 1)) / (m / p - 1)
    return "sl", aX, bX, 0.0, bY


def kstest_result(z, data, tolerance=0.001):
    try:
        X = y2x(data, *fit(data, z[0], tolerance))
        return kstest(X[~np.isnan(X)], "norm")
    except (ValueError, AssertionError):
        return None


def statistic(z, data, tolerance=0.001):
    r = kstest_result(z, data, tolerance)
    return 1.0 if r is None else r.statistic


def pvalue(z, data, tolerance=0.001):
    r = kstest_result(z, data, tolerance)
    return 0.0 if r is None else r.pvalue
