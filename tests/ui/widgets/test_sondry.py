import pyqtgraph
import pytest
import shiboken6
from qtpy import QtWidgets

from tarvik.ui.frelm import FigureCanvas
from tarvik.ui.widgets.sondry import Sondry


@pytest.fixture
def make(qtbot, registries):
    def make():
        container = Sondry()
        qtbot.addWidget(container)
        return container

    return make


class Page(QtWidgets.QLabel):
    made = []

    def __init__(self, *args, **kwargs):
        super().__init__()
        self.args, self.kwargs = args, kwargs
        Page.made.append(self)


class Broken(QtWidgets.QWidget):
    def __init__(self):
        raise RuntimeError("cannot build")


@pytest.fixture
def figure_canvas(frelm):
    """The canvas of a new pyplot figure with the given number (not shown)."""
    def make(number):
        frelm.close(number)
        return frelm.figure(number).canvas

    return make


def test_class_keeps_its_registries_on_the_class():
    assert Sondry.__annotations__ == {"canvases": "dict[str, FigureCanvas]", "tabs": "dict[str, QtWidgets.QWidget]"}
    assert type(Sondry.__dict__["canvases"]) is dict and type(Sondry.__dict__["tabs"]) is dict
    assert isinstance(Sondry.figures, property) and Sondry.figures.__doc__ == "Get all figures."
    assert Sondry.addAnyTab.__doc__.startswith("Add any tab to the tab widget.")
    assert "A class or instance of the tab." in Sondry.addAnyTab.__doc__


def test_add_any_tab_makes_a_page_once_per_title(make):
    container = make()
    Page.made.clear()
    container.addAnyTab(QtWidgets.QLabel, "first")
    page = container.addAnyTab(Page, "second", 1, 2, key="value")
    assert Page.made == [page] and (page.args, page.kwargs) == ((1, 2), {"key": "value"})
    assert [container.tabText(i) for i in range(container.count())] == ["first", "second"]
    assert container.widget(1) is page and container.currentWidget() is page
    assert Sondry.tabs["second"] is page

    container.setCurrentIndex(0)
    for again in (Page, QtWidgets.QLabel(), Page(9)):
        Page.made.clear()
        assert container.addAnyTab(again, "second", 3, extra=4) is page
        assert Page.made == []
        assert container.count() == 2 and container.currentWidget() is page
        container.setCurrentIndex(0)


def test_an_instance_is_the_page_itself(make):
    container = make()
    label = QtWidgets.QLabel("mine")
    assert container.addAnyTab(label, "mine", 1, 2, x=3) is label
    assert container.currentWidget() is label and Sondry.tabs == {"mine": label}


def test_bad_title_or_failed_page_changes_nothing(make):
    container = make()
    for title in (1, None, b"title"):
        with pytest.raises(TypeError, match="'title' must be str"):
            container.addAnyTab(QtWidgets.QLabel, title)
    with pytest.raises(RuntimeError, match="cannot build"):
        container.addAnyTab(Broken, "broken")
    with pytest.raises(TypeError, match="'title' must be str"):
        container.addTableTab({}, 3)
    assert container.count() == 0 and Sondry.tabs == {}


def test_figure_tabs_by_number(make, figure_canvas, qtbot):
    container = make()
    assert container.figures == {}
    with pytest.raises(KeyError):
        container.getCanvas("Figure 1")
    first, third = figure_canvas(1), figure_canvas(3)
    assert isinstance(first, FigureCanvas)
    window = QtWidgets.QMainWindow()
    assert container.addFigureTab(window, third) is window
    assert container.tabText(0) == "Figure 3" and container.currentWidget() is window
    container.addFigureTab(QtWidgets.QMainWindow(), first)
    assert container.figures == {"Figure 3": third.figure, "Figure 1": first.figure}
    assert container.getCanvas("Figure 1") is first and container.getFigure("Figure 3") is third.figure

    # shown again: the same tab, selected
    container.setCurrentIndex(1)
    assert container.addFigureTab(window, third) is window
    assert container.count() == 2 and container.currentWidget() is window
    # a new figure under that number: its window takes the tab's place, the old window goes
    newer, newer_window = figure_canvas(3), QtWidgets.QMainWindow()
    assert container.addFigureTab(newer_window, newer) is newer_window
    assert container.count() == 2 and container.widget(0) is newer_window is container.currentWidget()
    assert container.tabText(0) == "Figure 3" and Sondry.tabs["Figure 3"] is newer_window
    assert container.getCanvas("Figure 3") is newer
    qtbot.waitUntil(lambda: not shiboken6.isValid(window), timeout=2000)
    for method in (container.getCanvas, container.getFigure):
        with pytest.raises(TypeError, match="'label' must be str"):
            method(3)

    # the canvas is registered before the tab is added, and stays when adding it fails
    seventh = figure_canvas(7)
    with pytest.raises(TypeError):
        container.addFigureTab("not a widget", seventh)
    assert container.getCanvas("Figure 7") is seventh and "Figure 7" not in Sondry.tabs


def test_figure_label_is_translated(make, translation, figure_canvas):
    translation({"Sondry": {"Figure": "Abbildung"}})
    container = make()
    container.addFigureTab(QtWidgets.QMainWindow(), figure_canvas(3))
    assert container.tabText(0) == "Abbildung 3" and list(Sondry.canvases) == ["Abbildung 3"]


def test_containers_share_their_registries(make, figure_canvas):
    first, second = make(), make()
    page = first.addAnyTab(QtWidgets.QLabel, "shared")
    assert second.addAnyTab(QtWidgets.QLabel, "shared") is page
    assert (first.count(), second.count()) == (1, 0)
    second.addFigureTab(QtWidgets.QMainWindow(), figure_canvas(5))
    assert list(first.figures) == ["Figure 5"]


def test_table_tab_shows_the_data(make):
    container = make()
    data = {"LL": [35.5, 48.5], "PI": [14.2, 25.5]}
    table = container.addTableTab(data, "samples")
    assert isinstance(table, pyqtgraph.TableWidget) and container.currentWidget() is table
    assert (table.rowCount(), table.columnCount()) == (2, 2)
    assert [table.item(1, c).text() for c in range(2)] == ["14.2", "25.5"]
    assert table.verticalHeaderItem(1).text() == "PI"
    # a registered title keeps its page, whatever its class, and refills it
    assert container.addTableTab({"w": [1.0]}, "samples") is table and table.rowCount() == 1
