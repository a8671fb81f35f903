import importlib
import os
import subprocess
import sys

import pytest
from qtconsole.inprocess import QtInProcessRichJupyterWidget
from qtpy import QtCore, QtWidgets

import tarvik.ui.widgets as widgets


def run(code):
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                            env={**os.environ, "QT_QPA_PLATFORM": "offscreen"})
    return result.stdout.split()


def test_package_exports_without_touching_mathtext():
    assert sorted(widgets.__all__) == ["Caskel", "Glimt", "Kavrel", "Nuvix", "Warbel"]
    before, after, imported = run(
        "import sys, matplotlib; print(matplotlib.rcParams['mathtext.fontset']);"
        "import tarvik.ui.widgets; print(matplotlib.rcParams['mathtext.fontset']);"
        "print('tarvik.ui.widgets.lumret' in sys.modules)")
    assert before == after != "cm" and imported == "False"


def test_formula_module_sets_mathtext_for_the_process():
    assert run("import tarvik.ui.widgets.lumret, matplotlib; print(matplotlib.rcParams['mathtext.fontset'])") == ["cm"]


@pytest.mark.parametrize(
    "module, name, bases, doc",
    [
        ("kavrel", "Kavrel", (QtWidgets.QWidget, QtCore.QObject), "Widget for displaying property items."),
        ("nuvix", "Nuvix", (QtWidgets.QDoubleSpinBox, QtCore.QObject),
         "A QDoubleSpinBox that displays floats in scientific notation."),
        ("lumret", "Lumret", (QtWidgets.QLabel, QtCore.QObject), "Render TeX formula to QLabel."),
        ("glimt", "Glimt", (QtWidgets.QSplashScreen, QtCore.QObject), "Label to show splash screen with a close signal."),
        ("caskel", "Caskel", (QtInProcessRichJupyterWidget, QtWidgets.QWidget, QtCore.QObject),
         "Jupyter Qt Console Widget"),
        ("warbel", "Warbel", (QtWidgets.QMainWindow, QtCore.QObject),
         "Window for displaying tabbed matplotlib figures or data tables."),
        ("sondry", "Sondry", (QtWidgets.QTabWidget,), "Tab widget with methods for adding tabs of any types."),
    ],
)
def test_widget_classes(module, name, bases, doc):
    mod = importlib.import_module(f"tarvik.ui.widgets.{module}")
    cls = getattr(mod, name)
    assert (cls.__bases__, cls.__doc__) == (bases, doc)
    assert (cls.__module__, cls.__qualname__) == (mod.__name__, name)


@pytest.mark.parametrize("cls, signal", [(widgets.Kavrel, "valueChanged"), (widgets.Glimt, "finished"),
                                         (widgets.Caskel, "executed")])
def test_signals_declared_on_the_class(cls, signal):
    assert isinstance(cls.__dict__[signal], QtCore.Signal)
    assert cls.__annotations__[signal] == "ClassVar[QtCore.SignalInstance]"
