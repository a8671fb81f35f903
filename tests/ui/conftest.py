import shutil
import subprocess
from pathlib import Path
from xml.sax.saxutils import escape

import numpy as np
import pytest
from qtpy import QtCore, QtGui


def _lrelease():
    import PySide6

    for candidate in (Path(PySide6.__file__).parent / "lrelease", shutil.which("pyside6-lrelease")):
        if candidate and Path(candidate).exists():
            return str(candidate)
    pytest.skip("Qt's lrelease is not available")


@pytest.fixture
def translation(qapp, tmp_path):
    """Install a translation built from {context: {source: text}} on the application."""
    installed = []

    def install(messages):
        lines = ['<?xml version="1.0" encoding="utf-8"?>', '<!DOCTYPE TS>', '<TS version="2.1" language="xx">']
        for context, pairs in messages.items():
            lines.append(f"<context><name>{escape(context)}</name>")
            for source, text in pairs.items():
                lines.append(f"<message><source>{escape(source)}</source>"
                             f"<translation>{escape(text)}</translation></message>")
            lines.append("</context>")
        lines.append("</TS>")
        ts = tmp_path / f"tarvik_xx{len(installed)}.ts"
        qm = ts.with_suffix(".qm")
        ts.write_text("\n".join(lines), encoding="utf-8")
        subprocess.run([_lrelease(), "-silent", str(ts), "-qm", str(qm)], check=True)
        translator = QtCore.QTranslator()
        assert translator.load(str(qm))
        assert QtCore.QCoreApplication.installTranslator(translator)
        installed.append(translator)
        return translator

    yield install
    for translator in installed:
        QtCore.QCoreApplication.removeTranslator(translator)


def _assert_picture(widget):
    image = widget.grab().toImage().convertToFormat(QtGui.QImage.Format.Format_ARGB32)
    assert image.width() > 0 and image.height() > 0
    pixels = np.frombuffer(bytes(image.constBits()), dtype=np.uint32)
    assert len(np.unique(pixels)) > 1


@pytest.fixture
def assert_picture(qapp):
    """Check that a widget renders to a picture of more than one colour."""
    return _assert_picture
