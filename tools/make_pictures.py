"""Draw the pictures the user interface shows and write them beside the modules that open them.

    python tools/make_pictures.py [--check]

Pictures (each drawn with QPainter, written through Qt's image writers):

* ``src/tarvik/ui/widgets/icons/logo.ico``: icon of the figure window.

``--check`` writes nothing and fails when a written picture differs from a fresh drawing.
"""

from __future__ import annotations

import argparse
import math
import os
import sys
import tempfile
from pathlib import Path
from typing import Callable

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

from qtpy import QtCore, QtGui, QtWidgets  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "src" / "tarvik"

# Soil colours, top to bottom: topsoil, clay, silt, sand.
STRATA = ["#5b3a29", "#8c5a3c", "#b48a5a", "#d9b77e"]
CURVE = "#1f4e79"


def logo(size: int) -> QtGui.QImage:
    """The logo: soil strata in a rounded square under a probability density curve."""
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
    band = (s - top) / len(STRATA)
    for i, colour in enumerate(STRATA):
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
    pen = QtGui.QPen(QtGui.QColor(CURVE), max(1.5, 0.07 * s))
    pen.setCapStyle(QtCore.Qt.PenCapStyle.RoundCap)
    painter.setPen(pen)
    painter.drawPath(curve)
    painter.setClipping(False)
    painter.setPen(QtGui.QPen(QtGui.QColor("#3b2a20"), max(1.0, 0.03 * s)))
    painter.setBrush(QtCore.Qt.BrushStyle.NoBrush)
    painter.drawPath(frame)
    painter.end()
    return image


# file -> (format, drawing)
PICTURES: dict[Path, tuple[str, Callable[[], QtGui.QImage]]] = {
    PACKAGE / "ui" / "widgets" / "icons" / "logo.ico": ("ico", lambda: logo(64)),
}


def write(path: Path, fmt: str, image: QtGui.QImage) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    writer = QtGui.QImageWriter(str(path), fmt.encode())
    if not writer.write(image):
        raise SystemExit(f"cannot write {path}: {writer.errorString()}")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare with the written pictures, write nothing")
    options = parser.parse_args(argv)
    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication(sys.argv[:1])  # noqa: F841
    stale = []
    for path, (fmt, draw) in PICTURES.items():
        image = draw()
        if options.check:
            with tempfile.TemporaryDirectory() as folder:
                fresh = Path(folder) / path.name
                write(fresh, fmt, image)
                if not path.exists() or path.read_bytes() != fresh.read_bytes():
                    stale.append(path)
            continue
        write(path, fmt, image)
        print(f"wrote {path.relative_to(ROOT)} ({image.width()} x {image.height()})")
    for path in stale:
        print(f"differs from a fresh drawing: {path.relative_to(ROOT)}")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
