from qtpy import QtWidgets


def test_window_holds_the_tabs_above_the_consoles(qtbot, monkeypatch):
    from qtconsole import qtconsoleapp
    from qtconsole.mainwindow import MainWindow

    from tarvik.models import Model
    from tarvik.ui.mainwindow import TarvikMainWindow, install_in_qtconsole
    from tarvik.ui.tabs.brisel import Brisel
    from tarvik.ui.tabs.fendal import Fendal

    monkeypatch.setattr(qtconsoleapp, "MainWindow", MainWindow)
    install_in_qtconsole()
    assert qtconsoleapp.MainWindow is TarvikMainWindow

    model = Model()
    window = TarvikMainWindow(QtWidgets.QApplication.instance(), confirm_exit=False, model=model)
    qtbot.addWidget(window)
    assert isinstance(window.brisel(), Brisel) and isinstance(window.fendal(), Fendal)
    assert window.brisel().model is model and window.fendal().model is model
    splitter = window.centralWidget()
    assert splitter.widget(0) is window.pages and splitter.widget(1) is window.tab_widget
    assert [window.pages.tabText(i) for i in range(2)] == ["Property prediction", "HSS model parameters"]
    assert window.pages.widget(0) is window.brisel()
    assert window.pages.widget(1).widget() is window.fendal()  # scrolls: it is taller than the window
    window.resize(1000, 600)
    window.show()
    assert window.height() == 600
