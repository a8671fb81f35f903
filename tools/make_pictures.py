"""Draw the pictures the user interface shows and write them beside the modules that open them.

    python tools/make_pictures.py [--check]

Pictures (each drawn with QPainter, offscreen):

* ``src/tarvik/ui/images/splash.png``: the splash screen (1600 x 600; shown at 4/3 of the main
  window's width);
* ``src/tarvik/ui/icons/logo.ico``: icon of the main window;
* ``src/tarvik/ui/widgets/icons/logo.ico``: icon of the figure window.

The icon files hold PNG images of several sizes, each drawn at its own size so that the small
ones stay crisp. ``--check`` writes nothing and fails when a written picture differs from a
fresh drawing.
"""

from __future__ import annotations

import argparse
import math
import os
import struct
import sys
from pathlib import Path
from typing import Callable

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

from qtpy import QtCore, QtGui, QtWidgets  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "src" / "tarvik"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

# Soil layers from the top: (colour, share of the depth shown)
STRATA = (("#5b3a24", 0.10), ("#8a5a35", 0.18), ("#b98d55", 0.22), ("#9c9a8c", 0.20), ("#d8b873", 0.30))
SKY_TOP, SKY_BOTTOM = "#1f4e79", "#8fb8d8"
CURVE = "#ffd54f"


def _wave(x: float, phase: float, amplitude: float, period: float) -> float:
    return amplitude * (math.sin(2 * math.pi * x / period + phase)
                        + 0.5 * math.sin(2 * math.pi * x / (0.37 * period) + 2 * phase))


def _bell(u: float, centre: float, spread: float) -> float:
    return math.exp(-0.5 * ((u - centre) / spread) ** 2)


def _strata(painter: QtGui.QPainter, rect: QtCore.QRectF, top: float, amplitude: float, phase: float) -> list[float]:
    """Fill the layers below `top` with wavy boundaries; the mean depth of each boundary."""
    depth = rect.bottom() - top
    bounds = [top]
    for _, share in STRATA:
        bounds.append(bounds[-1] + share * depth)

    def edge(k: int, x: float) -> float:
        if k == len(STRATA):
            return bounds[k]
        scale = 0.6 if k == 0 else 1.0
        return bounds[k] + _wave(x, phase + 1.7 * k, scale * amplitude, rect.width() * (0.55 + 0.1 * k))

    steps = 80
    xs = [rect.left() + (rect.width() + 1) * j / steps for j in range(steps + 1)]
    for k, (colour, _) in enumerate(STRATA):
        path = QtGui.QPainterPath()
        path.moveTo(xs[0], edge(k, xs[0]))
        for x in xs[1:]:
            path.lineTo(x, edge(k, x))
        for x in reversed(xs):
            path.lineTo(x, edge(k + 1, x))
        path.closeSubpath()
        painter.fillPath(path, QtGui.QColor(colour))
    return bounds


def _sky(painter: QtGui.QPainter, rect: QtCore.QRectF, bottom: float) -> None:
    gradient = QtGui.QLinearGradient(0, rect.top(), 0, bottom)
    gradient.setColorAt(0, QtGui.QColor(SKY_TOP))
    gradient.setColorAt(1, QtGui.QColor(SKY_BOTTOM))
    painter.fillRect(rect, gradient)


def splash(width: int = 1600, height: int = 600) -> QtGui.QImage:
    """A soil profile with a borehole and two densities: the database's and a conditioned one."""
    image = QtGui.QImage(width, height, QtGui.QImage.Format.Format_ARGB32)
    p = QtGui.QPainter(image)
    p.setRenderHint(QtGui.QPainter.RenderHint.Antialiasing)
    rect = QtCore.QRectF(0, 0, width, height)
    _sky(p, rect, 0.4 * height)
    bounds = _strata(p, rect, 0.42 * height, 0.025 * height, 0.4)

    grains = QtCore.QRandomGenerator(7)  # fixed seed: the same picture on every run
    p.setPen(QtCore.Qt.PenStyle.NoPen)
    for k, (upper, lower) in enumerate(zip(bounds[2:], bounds[3:])):
        p.setBrush(QtGui.QColor(255, 255, 255, 30) if k % 2 else QtGui.QColor(40, 20, 10, 40))
        for _ in range(900):
            x = grains.bounded(width)
            y = upper + 10 + grains.generateDouble() * max(lower - upper - 20, 1)
            r = 1.0 + grains.generateDouble() * (1.5 + k)
            p.drawEllipse(QtCore.QPointF(x, y), r, 0.7 * r)

    bore = 0.1 * width
    p.setBrush(QtGui.QColor(30, 30, 30, 170))
    p.drawRect(QtCore.QRectF(bore - 6, 0.40 * height, 12, 0.46 * height))
    p.drawPolygon(QtGui.QPolygonF([QtCore.QPointF(bore - 6, 0.86 * height), QtCore.QPointF(bore + 6, 0.86 * height),
                                   QtCore.QPointF(bore, 0.9 * height)]))

    def density(centre: float, spread: float, peak: float, line: QtGui.QColor, fill: QtGui.QColor) -> None:
        left, right, base = 0.45 * width, 0.97 * width, 0.9 * height
        path = QtGui.QPainterPath()
        path.moveTo(left, base)
        for j in range(201):
            u = j / 200
            path.lineTo(left + (right - left) * u, base - peak * _bell(u, centre, spread))
        path.lineTo(right, base)
        p.setBrush(fill)
        p.setPen(QtGui.QPen(line, 4))
        p.drawPath(path)

    density(0.5, 0.2, 0.22 * height, QtGui.QColor(255, 255, 255, 220), QtGui.QColor(255, 255, 255, 40))
    density(0.62, 0.07, 0.42 * height, QtGui.QColor(CURVE), QtGui.QColor(255, 213, 79, 70))

    left = QtCore.Qt.AlignmentFlag.AlignLeft | QtCore.Qt.AlignmentFlag.AlignVCenter
    font = QtGui.QFont("DejaVu Sans")
    font.setPixelSize(int(0.2 * height))
    font.setBold(True)
    p.setFont(font)
    title = QtCore.QRectF(0.05 * width, 0.04 * height, 0.9 * width, 0.26 * height)
    p.setPen(QtGui.QColor(0, 0, 0, 90))
    p.drawText(title.translated(4, 4), left, "Tarvik")
    p.setPen(QtGui.QColor("white"))
    p.drawText(title, left, "Tarvik")
    font.setBold(False)
    font.setPixelSize(int(0.055 * height))
    p.setFont(font)
    p.drawText(QtCore.QRectF(0.05 * width, 0.28 * height, 0.9 * width, 0.1 * height), left,
               "Soil properties estimated from a database of soil samples")
    font.setPixelSize(int(0.045 * height))
    p.setFont(font)
    p.setPen(QtGui.QColor(255, 255, 255, 230))
    p.drawText(QtCore.QRectF(0.05 * width, 0.9 * height, 0.9 * width, 0.09 * height),
               QtCore.Qt.AlignmentFlag.AlignRight | QtCore.Qt.AlignmentFlag.AlignVCenter, "Click to continue")
    p.end()
    return image


def window_logo(size: int) -> QtGui.QImage:
    """The main window's icon: the soil profile and a density in a rounded square."""
    image = QtGui.QImage(size, size, QtGui.QImage.Format.Format_ARGB32)
    image.fill(QtCore.Qt.GlobalColor.transparent)
    p = QtGui.QPainter(image)
    p.setRenderHint(QtGui.QPainter.RenderHint.Antialiasing)
    margin = max(1.0, 0.04 * size)
    frame = QtCore.QRectF(margin, margin, size - 2 * margin, size - 2 * margin)
    radius = 0.18 * size
    outline = QtGui.QPainterPath()
    outline.addRoundedRect(frame, radius, radius)
    p.setClipPath(outline)
    _sky(p, frame, frame.top() + 0.45 * frame.height())
    _strata(p, frame, frame.top() + 0.42 * frame.height(), 0.03 * size, 1.1)
    curve = QtGui.QPainterPath()
    base = frame.bottom() - 0.08 * size
    for j in range(61):
        u = j / 60
        point = QtCore.QPointF(frame.left() + frame.width() * (0.08 + 0.84 * u),
                               base - 0.62 * frame.height() * _bell(u, 0.5, 0.16))
        curve.moveTo(point) if j == 0 else curve.lineTo(point)
    p.setPen(QtGui.QPen(QtGui.QColor(CURVE), max(1.5, 0.055 * size), QtCore.Qt.PenStyle.SolidLine,
                        QtCore.Qt.PenCapStyle.RoundCap))
    p.setBrush(QtCore.Qt.BrushStyle.NoBrush)
    p.drawPath(curve)
    p.setClipping(False)
    p.setPen(QtGui.QPen(QtGui.QColor(20, 30, 40, 160), max(1.0, 0.025 * size)))
    p.drawRoundedRect(frame, radius, radius)
    p.end()
    return image


def _png(image: QtGui.QImage) -> bytes:
    data = QtCore.QByteArray()
    buffer = QtCore.QBuffer(data)
    buffer.open(QtCore.QIODevice.OpenModeFlag.WriteOnly)
    image.save(buffer, "PNG")
    buffer.close()
    return bytes(data)


def ico(images: list[QtGui.QImage]) -> bytes:
    """An .ico file with one PNG image per size (Qt's own writer stores a single image)."""
    blobs = [_png(image) for image in images]
    offset = 6 + 16 * len(blobs)
    directory = b""
    for image, blob in zip(images, blobs):
        side = image.width() % 256  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(blobs)) + directory + b"".join(blobs)


# The figure window's icon: soil colours, top to bottom: topsoil, clay, silt, sand.
FIGURE_STRATA = ["#5b3a29", "#8c5a3c", "#b48a5a", "#d9b77e"]
FIGURE_CURVE = "#1f4e79"


def figure_logo(size: int) -> QtGui.QImage:
    """The figure window's icon: soil strata in a rounded square under a probability density curve."""
    image = QtGui.QImage(size, size, QtGui.QImage.Format.Format_ARGB32)
    image.fill(QtCore.Qt.GlobalColor.transparent)
    painter = QtGui.QPainter(image)
    painter.setRenderHint(QtGui.QPainter.RenderHint.Antialiasing)
    s = float(size)
    frame = QtGui.QPainterPath()
    frame.addRoundedRect(QtCore.QRectF(0.03 * s, 0.03 * s, 0.94 * s, 0.94 * s), 0.18 * s, 0.18 * s)
    painter.setClipPath(frame)
    painter.fillRect(QtCore.QRectF(0, 0, s, s), QtGui.QColor("#f4efe6"))
    top = 0.52 * s
    band = (s - top) / len(FIGURE_STRATA)
    for i, colour in enumerate(FIGURE_STRATA):
        # gently waving layer boundaries, as in a borehole log
        layer = QtGui.QPainterPath(QtCore.QPointF(0, top + i * band))
        for k in range(1, 33):
            x = s * k / 32
            layer.lineTo(x, top + i * band + 0.025 * s * math.sin(2 * math.pi * k / 32 + i))
        layer.lineTo(s, s)
        layer.lineTo(0, s)
        layer.closeSubpath()
        painter.fillPath(layer, QtGui.QColor(colour))
    curve = QtGui.QPainterPath()
    for k in range(65):
        x = k / 64
        y = math.exp(-0.5 * ((x - 0.5) / 0.15) ** 2)
        point = QtCore.QPointF(x * s, (0.62 - 0.48 * y) * s)
        if k == 0:
            curve.moveTo(point)
        else:
            curve.lineTo(point)
    pen = QtGui.QPen(QtGui.QColor(FIGURE_CURVE), max(1.5, 0.07 * s))
    pen.setCapStyle(QtCore.Qt.PenCapStyle.RoundCap)
    painter.setPen(pen)
    painter.drawPath(curve)
    painter.setClipping(False)
    painter.setPen(QtGui.QPen(QtGui.QColor("#3b2a20"), max(1.0, 0.03 * s)))
    painter.setBrush(QtCore.Qt.BrushStyle.NoBrush)
    painter.drawPath(frame)
    painter.end()
    return image


# file -> its bytes, freshly drawn
PICTURES: dict[Path, Callable[[], bytes]] = {
    PACKAGE / "ui" / "images" / "splash.png": lambda: _png(splash()),
    PACKAGE / "ui" / "icons" / "logo.ico": lambda: ico([window_logo(size) for size in ICON_SIZES]),
    PACKAGE / "ui" / "widgets" / "icons" / "logo.ico": lambda: ico([figure_logo(size) for size in ICON_SIZES]),
}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare with the written pictures, write nothing")
    options = parser.parse_args(argv)
    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication(sys.argv[:1])  # noqa: F841 (fonts need it)
    stale = []
    for path, draw in PICTURES.items():
        data = draw()
        if options.check:
            if not path.exists() or path.read_bytes() != data:
                stale.append(path)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        print(f"wrote {path.relative_to(ROOT)}")
    for path in stale:
        print(f"differs from a fresh drawing: {path.relative_to(ROOT)}")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
