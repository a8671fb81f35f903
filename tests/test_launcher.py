import os
import subprocess
import sys
import warnings

import numpy as np
import pytest
from qtpy import QtWidgets
from scipy.optimize import OptimizeWarning, minimize

import tarvik.__main__ as launcher


def run(code):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)


def test_solver_option_warning_stays_out_and_others_stay_in():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        launcher.silence_solver_options()
        minimize(lambda x: float(np.sum(x ** 2)), [1.0], method="Nelder-Mead", options={"maxfun": 50})
        warnings.warn("the tolerance was not reached", OptimizeWarning)
    assert [str(w.message) for w in caught] == ["the tolerance was not reached"]


def test_matplotlib_draws_through_the_figure_window_backend():
    result = run("import tarvik.__main__ as m; m.configure_plotting(); import matplotlib.pyplot as plt;"
                 "from matplotlib.backends import qt_compat; print(plt.get_backend(), qt_compat.QT_API)")
    assert result.stdout.split() == ["module://tarvik.ui.frelm", "PySide6"], result.stderr


def test_an_exception_leaving_a_slot_is_reported_and_the_program_goes_on(qtbot, boxes, monkeypatch, capsys):
    monkeypatch.setattr(sys, "excepthook", launcher.report_uncaught)
    button = QtWidgets.QPushButton()
    qtbot.addWidget(button)
    clicks = []

    def slot():
        clicks.append(1)
        raise ValueError(f"bad value {len(clicks)}")

    button.clicked.connect(slot)
    button.click()
    qtbot.waitUntil(lambda: len(boxes()) == 1)
    assert "ValueError: bad value 1" in boxes()[0].text()
    boxes()[0].close()
    button.click()  # still connected, still running
    qtbot.waitUntil(lambda: len(boxes()) == 1 and "bad value 2" in boxes()[0].text())
    assert "Traceback" in capsys.readouterr().err


@pytest.mark.parametrize("missing, expected", [
    ("qtconsole.inprocess", "ModuleNotFoundError: import of qtconsole.inprocess halted"),
    ("tarvik.ui.application", "the graphical application is not built"),
])
def test_import_errors_say_what_is_missing(missing, expected):
    result = run(f"import sys; sys.modules[{missing!r}] = None; import tarvik.__main__ as m; sys.exit(m.main([]))")
    assert result.returncode == 1
    assert expected in result.stderr
    assert ("not built" in result.stderr) == (missing == "tarvik.ui.application")
