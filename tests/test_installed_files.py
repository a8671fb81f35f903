"""The data folders are installed beside the modules that open them (Qt fails silently on a
missing picture, so a missing file would only show as an empty splash or icon)."""
from pathlib import Path

import pytest
from qtpy import QtCore, QtGui

import tarvik

INSTALLED = Path(tarvik.__file__).resolve().parent
SOURCE = Path(__file__).resolve().parents[1] / "src" / "tarvik"
FOLDERS = ["data", "locales", "ui/images", "ui/icons", "ui/templates", "ui/widgets/icons"]


def test_tests_run_against_the_installed_package():
    assert SOURCE not in INSTALLED.parents and INSTALLED != SOURCE


@pytest.mark.parametrize("folder", FOLDERS)
def test_every_data_file_of_the_sources_is_installed(folder):
    shipped = sorted(p.relative_to(SOURCE / folder) for p in (SOURCE / folder).rglob("*") if p.is_file())
    assert shipped
    missing = [p for p in shipped if not (INSTALLED / folder / p).is_file()]
    assert not missing


@pytest.mark.parametrize("path", ["ui/images/splash.png", "ui/images/hss.png"])
def test_pictures_load(qapp, path):
    assert not QtGui.QPixmap((INSTALLED / path).as_posix()).isNull()


@pytest.mark.parametrize("path", ["ui/icons/logo.ico", "ui/widgets/icons/logo.ico"])
def test_icons_load_at_every_size(qapp, path):
    icon = QtGui.QIcon((INSTALLED / path).as_posix())
    assert not icon.isNull()
    assert {s.width() for s in icon.availableSizes()} >= {16, 32, 48, 256}


def test_translation_loads_by_locale(qapp):
    translator = QtCore.QTranslator()
    assert translator.load(QtCore.QLocale("zh_CN"), "tarvik", "_", (INSTALLED / "locales").as_posix())
    assert translator.translate("Brisel", "Predict") == "预测"


def test_template_and_database_read():
    from tarvik.io import TarvikIO
    from tarvik.ui.resource import getTemplate

    assert "plt.show" in getTemplate("ormic.py.in", encoding="utf-8-sig")
    assert len(TarvikIO(INSTALLED / "data").database.keys) > 3
