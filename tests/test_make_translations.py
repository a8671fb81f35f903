import importlib.util
import sys
from pathlib import Path

import pytest

TOOL = Path(__file__).resolve().parents[1] / "tools" / "make_translations.py"


@pytest.fixture(scope="module")
def tool():
    spec = importlib.util.spec_from_file_location("make_translations", TOOL)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # its dataclass looks the module up
    spec.loader.exec_module(module)
    yield module
    del sys.modules[spec.name]


def messages(tool, tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    reader = tool.cpp_messages if name.endswith(".cpp") else tool.py_messages
    return [(m.context, m.source) for m in reader(path)]


def test_cpp_texts_with_their_class(tool, tmp_path):
    source = r'''
struct Row {
    void a() { self.attr("tr")(on ? "Unset" : "Set"); }
    void b() { self.attr( "tr" )("Line one \"quoted\"\n" "continued"); }
};
PYBIND11_MODULE(row, m) {
    // tr context: Window
    window.attr("tr")("Title");
    pyclass("Row", {QWidget}, m).method("f", {}, [](Args& a) { return a[0].attr("tr")("Add (x)"); });
}
'''
    assert messages(tool, tmp_path, "row.cpp", source) == [
        ("Row", "Unset"), ("Row", "Set"), ("Row", 'Line one "quoted"\ncontinued'), ("Window", "Title"),
        ("Row", "Add (x)")]


def test_cpp_file_with_several_classes_takes_the_enclosing_struct(tool, tmp_path):
    source = '''
struct Tabs {
    void a() { self.attr("tr")("Close"); }
};
struct Helper {
    void b() { self.attr("tr")("Lost"); }
};
void build() { pyclass("Tabs", {}, m); pyclass("Other", {}, m); }
'''
    with pytest.raises(tool.SourceError, match=r"tabs.cpp:6: cannot tell the class"):
        messages(tool, tmp_path, "tabs.cpp", source)
    assert messages(tool, tmp_path, "tabs.cpp", source.replace("Helper", "Other")) == [
        ("Tabs", "Close"), ("Other", "Lost")]


def test_cpp_texts_named_by_constants_helpers_and_loops(tool, tmp_path):
    source = r'''
constexpr const char* kTitle = "Results";
constexpr const char* kLong = "first half, "
                              "second half";
constexpr const char* kWords[] = {kTitle, "Inline"};
py::object tr(py::handle self, const char* text) { return self.attr("tr")(text); }
void build(py::handle self) {
    QLabel(tr(self, kLong));
    for (const char* word : kWords) words[word] = tr(self, word);
    py::object tr = self.attr("tr");
    tr("Local");
    other.attr("str")("Not this");
}
void f() { pyclass("Tab", {}, m); }
'''
    assert messages(tool, tmp_path, "tab.cpp", source) == [
        ("Tab", "first half, second half"), ("Tab", "Results"), ("Tab", "Inline"), ("Tab", "Local")]


def test_header_texts_belong_to_each_including_class(tool, tmp_path):
    (tmp_path / "native").mkdir()
    (tmp_path / "native" / "tip.hpp").write_text(
        'static constexpr const char* labels[] = {"Mean", "Maximum"};\n'
        'py::str tip(py::handle w) { py::object tr = w.attr("tr"); return tr(labels[0]); }\n')
    package = tmp_path / "pkg"
    package.mkdir()
    for name in ("One", "Two"):
        (package / f"{name.lower()}.cpp").write_text(f'#include "native/tip.hpp"\npyclass("{name}", {{}}, m);\n')
    assert [(m.context, m.source) for m in tool.collect(package)] == [
        ("One", "Mean"), ("One", "Maximum"), ("Two", "Mean"), ("Two", "Maximum")]


def test_a_folder_module_s_files_and_local_headers_share_its_class(tool, tmp_path):
    package = tmp_path / "pkg"
    (package / "tab").mkdir(parents=True)
    (package / "__init__.py").write_text("")
    (package / "tab" / "module.cpp").write_text('#include "tab.hpp"\npyclass("Tab", {}, m);\n')
    (package / "tab" / "rows.cpp").write_text('#include "tab.hpp"\nvoid f() { tr(self, "Add"); }\n')
    (package / "tab" / "tab.hpp").write_text('inline const char* kTitle = "Rows";\nvoid g() { tr(self, kTitle); }\n')
    assert [(m.context, m.source) for m in tool.collect(package)] == [("Tab", "Add"), ("Tab", "Rows")]


def test_python_texts_with_their_class(tool, tmp_path):
    source = '''
class Window:
    def f(self):
        self.tr("Prediction")
        def inner():
            return self.tr("Nested")
        other.setText(name)  # not a translation
'''
    assert messages(tool, tmp_path, "w.py", source) == [("Window", "Prediction"), ("Window", "Nested")]
    with pytest.raises(tool.SourceError, match="outside a class"):
        messages(tool, tmp_path, "m.py", 'x = self.tr("Loose")\n')
    helper = '''
def message():
    def tr(text):
        return QtCore.QCoreApplication.translate("pkg.mod", text)
    return tr("Failed"), QtCore.QCoreApplication.translate("Other", "Direct")
'''
    assert messages(tool, tmp_path, "h.py", helper) == [("pkg.mod", "Failed"), ("Other", "Direct")]


def test_update_keeps_translations_and_marks_new_texts(tool, tmp_path):
    package, locales = tmp_path / "pkg", tmp_path / "locales"
    package.mkdir()
    (package / "a.cpp").write_text('pyclass("A", {}, m); self.attr("tr")("Old"); self.attr("tr")("Kept");\n')
    tool.update(package, locales)
    ts = locales / "tarvik_zh_CN.ts"
    ts.write_text(ts.read_text(encoding="utf-8").replace(
        '<source>Kept</source>\n      <translation type="unfinished" />',
        "<source>Kept</source>\n      <translation>保留</translation>"), encoding="utf-8")
    (package / "a.cpp").write_text('pyclass("A", {}, m); self.attr("tr")("Kept"); self.attr("tr")("New");\n')

    assert tool.update(package, locales) == ["tarvik_zh_CN.ts: A: 'New'"]
    assert tool.read_ts(ts) == {tool.Message("A", "Kept"): "保留"}
    assert "Old" not in ts.read_text(encoding="utf-8")
    assert tool.problems(package, locales) == ["tarvik_zh_CN.ts: no translation of 'New' (A)"]


def test_shipped_translations_are_complete_and_compiled(tool):
    assert tool.problems() == []
