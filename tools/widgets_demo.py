"""Build each widget offscreen, drive it a little and save a picture of it.

    python tools/widgets_demo.py [output folder]     (default: ./widgets_demo)

Exits non-zero when a widget renders to an empty or single-colour picture.
"""

import os
import sys
from pathlib import Path

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

from qtpy import QtCore, QtGui, QtWidgets  # noqa: E402


def colours(image):
    image = image.convertToFormat(QtGui.QImage.Format.Format_ARGB32)
    return {image.pixel(x, y) for x in range(0, image.width(), 2) for y in range(0, image.height(), 2)}


def main(folder):
    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication(sys.argv[:1])
    from tarvik.ui.widgets import Glimt, Kavrel, Nuvix
    from tarvik.ui.widgets.lumret import Lumret

    # Warning boxes would wait for a click that never comes offscreen.
    QtWidgets.QMessageBox.warning = staticmethod(lambda parent, title, text: print(f"  [{title}] {text}"))
    shown = {}

    row = Kavrel("LL", 1.0, True)
    row.valueChanged.connect(lambda value: print(f"  Kavrel.valueChanged({value})"))
    row.setOptions(decimals=1, maximum=200.0, suffix=" %", toolTip="liquid limit", value=48.5)
    row.findChild(QtWidgets.QPushButton).click()
    row.resize(320, 40)
    shown["kavrel"] = row

    spin = Nuvix()
    spin.setMaximum(1e6)
    spin.setSuffix(" kPa")
    spin.setValue(61250.0)
    spin.resize(180, 30)
    print(f"  Nuvix shows {spin.text()!r} for {spin.value()}")
    shown["nuvix"] = spin

    shansep = r"\frac{s_u}{\sigma'_v} = S \cdot OCR^{m}"
    formula = Lumret("x")
    formula.setTeX(shansep)
    formula.setTeX(r"\unknowncommand")  # shows the warning, keeps the picture
    formula.resize(formula.pixmap().size() + QtCore.QSize(20, 20))
    shown["lumret"] = formula
    Path(folder).mkdir(parents=True, exist_ok=True)
    (Path(folder) / "lumret.svg").write_bytes(Lumret.TeX2svg(shansep))

    picture = QtGui.QPixmap(400, 240)
    picture.fill(QtGui.QColor("#1d3557"))
    splash = Glimt(picture, QtCore.Qt.WindowType.WindowStaysOnTopHint)
    splash.finished.connect(lambda: print("  Glimt.finished"))
    splash.showMessage("Tarvik", QtCore.Qt.AlignmentFlag.AlignCenter, QtGui.QColor("white"))
    release = QtGui.QMouseEvent(QtCore.QEvent.Type.MouseButtonRelease, QtCore.QPointF(10, 10),
                                QtCore.QPointF(10, 10), QtCore.Qt.MouseButton.LeftButton,
                                QtCore.Qt.MouseButton.NoButton, QtCore.Qt.KeyboardModifier.NoModifier)
    QtWidgets.QApplication.sendEvent(splash, release)
    shown["glimt"] = splash

    failed = []
    for name, widget in shown.items():
        image = widget.grab().toImage()
        path = Path(folder) / f"{name}.png"
        image.save(str(path))
        n = len(colours(image)) if not image.isNull() else 0
        print(f"{name}: {image.width()}x{image.height()} pixels, {n} colours -> {path}")
        if image.isNull() or n < 2:
            failed.append(name)
    app.processEvents()
    if failed:
        print("empty pictures:", ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "widgets_demo"))
