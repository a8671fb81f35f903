"""The tabs started in Simplified Chinese show the package's translations."""
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest
from qtpy import QtCore, QtWidgets

import tarvik

LOCALES = Path(tarvik.__file__).resolve().parent / "locales"


@pytest.fixture
def chinese(qapp):
    translator = QtCore.QTranslator()
    assert translator.load(QtCore.QLocale("zh_CN"), "tarvik", "_", LOCALES.as_posix())
    QtCore.QCoreApplication.installTranslator(translator)
    yield
    QtCore.QCoreApplication.removeTranslator(translator)


def sources():
    root = ET.parse(LOCALES / "tarvik_zh_CN.ts").getroot()
    return {m.findtext("source") for m in root.iter("message")} - {"Tarvik"}


def shown_texts(widget):
    texts = [w.text() for kind in (QtWidgets.QLabel, QtWidgets.QPushButton) for w in widget.findChildren(kind)
             if w.text()]
    for tabs in widget.findChildren(QtWidgets.QTabWidget):
        texts += [tabs.tabText(i) for i in range(tabs.count())]
    return texts


def test_tabs_in_chinese(chinese, qtbot, assert_picture, tmp_path):
    from tarvik.models import Model
    from tarvik.ui.mainwindow import TarvikMainWindow
    from tarvik.ui.tabs.brisel import Brisel

    Brisel.inputKeys.clear()
    window = TarvikMainWindow(QtWidgets.QApplication.instance(), model=Model())
    qtbot.addWidget(window)
    window.resize(1000, 600)
    try:
        tab = window.brisel()
        next(b for b in tab.findChildren(QtWidgets.QPushButton) if b.text() == "添加参数").click()
        texts = shown_texts(window)
        for expected in ["土性参数预测", "HSS 模型参数", "添加参数", "删除参数", "输入参数", "VELT 预测结果",
                         "ORMIC 预测结果", "预测", "土类"]:
            assert expected in texts
        assert not set(texts) & sources()  # nothing left in English
        row = tab.inputListWidget.itemWidget(tab.inputListWidget.item(0))
        assert row.toolTip().startswith("均值: ") and "变异系数: " in row.toolTip()
        window.show()
        assert_picture(window)
        window.grab().save(str(tmp_path / "chinese.png"))
    finally:
        Brisel.inputKeys.clear()
