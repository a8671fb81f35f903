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
    return [(m.context, m.source) for m in tool.py_messages(path)]


def table(tmp_path, text, name="tab.texts"):
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    return path


def test_table_rows_with_escapes_and_several_contexts(tool, tmp_path):
    path = table(tmp_path, r"""// the row's texts
TEXT(Unset, "Row", "Unset")

  TEXT(Quoted, "Row", "Line one \"quoted\"\n\ttab \\ back 'single' \'escaped\'")
TEXT(Mean, "Brisel Fendal", "Mean")
TEXT(Empty, "Row", "")
""")
    assert tool.read_table(path) == [
        ("Unset", ["Row"], "Unset"),
        ("Quoted", ["Row"], "Line one \"quoted\"\n\ttab \\ back 'single' 'escaped'"),
        ("Mean", ["Brisel", "Fendal"], "Mean"),
        ("Empty", ["Row"], ""),
    ]
    assert [(m.context, m.source) for m in tool.table_messages(path)][-3:] == [
        ("Brisel", "Mean"), ("Fendal", "Mean"), ("Row", "")]


@pytest.mark.parametrize("row, error", [
    ('TEXT(Set, "Row", "Set");', "not a row"),
    ('TEXT(Set, "Row", "Set") // trailing', "not a row"),
    ('TEXT(Set, Row, "Set")', "not a row"),
    ('TEXT(Set, "Row  Other", "Set")', "not a row"),
    ('TEXT(Set, "", "Set")', "not a row"),
    ('TEXT(1st, "Row", "Set")', "not a row"),
    ('TEXT(Set, "Row", "Set" "continued")', "not a row"),
    ('TEXT(Set, "Row", "say "hi"")', "not a row"),
    ('tr(self, "Set")', "not a row"),
    ('/* a comment */', "not a row"),
    (r'TEXT(Set, "Row", "nul \0")', r"unsupported escape \\0"),
    ('TEXT(Unset, "Row", "Again")', "Unset is used twice"),
])
def test_malformed_rows_are_refused_with_file_and_line(tool, tmp_path, row, error):
    path = table(tmp_path, f'TEXT(Unset, "Row", "Unset")\n\n{row}\n')
    with pytest.raises(tool.SourceError, match=rf"tab\.texts:3: {error}"):
        tool.read_table(path)


def test_module_tables_come_before_shared_ones_then_python(tool, tmp_path):
    package, native = tmp_path / "pkg", tmp_path / "native"
    (package / "tab").mkdir(parents=True)
    native.mkdir()
    table(native, 'TEXT(Mean, "Tab Other", "Mean")\n', "tip.texts")
    table(package / "tab", 'TEXT(Add, "Tab", "Add")\nTEXT(Mean, "Tab", "Mean")\n')
    table(package, 'TEXT(Close, "Other", "Close")\n', "other.texts")
    (package / "window.py").write_text('class Tab:\n    def f(self):\n        self.tr("Rows")\n')
    assert [(m.context, m.source) for m in tool.collect(package)] == [
        ("Other", "Close"), ("Other", "Mean"), ("Tab", "Add"), ("Tab", "Mean"), ("Tab", "Rows")]


def test_shipped_tables_each_use_an_id_once():
    tables = sorted((TOOL.parents[1] / "src").rglob("*.texts"))
    assert tables
    for path in tables:
        ids = [line.split("(", 1)[1].split(",", 1)[0] for line in path.read_text(encoding="utf-8").splitlines()
               if line.startswith("TEXT(")]
        assert len(ids) == len(set(ids)), path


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
    (package / "a.texts").write_text('TEXT(Old, "A", "Old")\nTEXT(Kept, "A", "Kept")\n')
    tool.update(package, locales)
    ts = locales / "tarvik_zh_CN.ts"
    ts.write_text(ts.read_text(encoding="utf-8").replace(
        '<source>Kept</source>\n      <translation type="unfinished" />',
        "<source>Kept</source>\n      <translation>保留</translation>"), encoding="utf-8")
    (package / "a.texts").write_text('TEXT(Kept, "A", "Kept")\nTEXT(New, "A", "New")\n')

    assert tool.update(package, locales) == ["tarvik_zh_CN.ts: A: 'New'"]
    assert tool.read_ts(ts) == {tool.Message("A", "Kept"): "保留"}
    assert "Old" not in ts.read_text(encoding="utf-8")
    assert tool.problems(package, locales) == ["tarvik_zh_CN.ts: no translation of 'New' (A)"]


def test_shipped_translations_are_complete_and_compiled(tool):
    assert tool.problems() == []
