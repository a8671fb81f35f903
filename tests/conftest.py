import os

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

import pytest  # noqa: E402
from qtpy import QtWidgets  # noqa: E402


@pytest.fixture
def boxes(qapp):
    """The message boxes on screen; those left open are closed at the end of the test."""

    def shown():
        return [w for w in QtWidgets.QApplication.topLevelWidgets()
                if isinstance(w, QtWidgets.QMessageBox) and w.isVisible()]

    yield shown
    for box in shown():
        box.close()
