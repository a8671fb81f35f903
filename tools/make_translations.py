"""Gather the interface texts of the sources into the translation files and compile them.

    python tools/make_translations.py            update src/tarvik/locales/*.ts, then build the .qm
    python tools/make_translations.py --check    exit 1 when a .ts or .qm is out of date or incomplete

Texts come from two places:

* The text tables of the C++ code (``src/**/*.texts``), one row a line::

      TEXT(SoilType, "Fendal", "Soil type")

  an identifier, the context (the class whose ``tr`` looks the text up; several separated by
  blanks for a text that several classes translate) and the source text as a C string literal.
  Blank lines and ``//`` comments may stand between rows; anything else is an error. The
  modules' tables (``src/tarvik``) are read before the shared ones (``src/native``).
* Python (``src/tarvik/**/*.py``): ``self.tr("...")`` inside a class, with that class as context;
  ``translate("<context>", "...")``, and ``tr("...")`` where the module's helper ``tr`` calls
  ``translate`` with a literal context.

PySide6's ``tr`` looks a text up under each class of the object's method order, so the context is
the class whose code calls ``tr``. A ``.ts`` lists the texts by context, each context's in the order
they are first met, keeps the translations it already has; new texts come in unfinished, texts no
longer in the sources go. The compiled ``.qm`` files are committed: building them needs Qt's
``lrelease``, which comes with PySide6, a run-time dependency that the package build does not install.
"""

from __future__ import annotations

import argparse
import ast
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PACKAGE = ROOT / "src" / "tarvik"
LOCALES = PACKAGE / "locales"
LANGUAGES = ("zh_CN",)

_ROW = re.compile(r'TEXT\((?P<id>[A-Za-z_]\w*), "(?P<contexts>[^"\\\s]+(?: [^"\\\s]+)*)", '
                  r'"(?P<source>(?:[^"\\\n]|\\.)*)"\)')
_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "'": "'", "\\": "\\"}
_ESCAPE = re.compile(r"\\(.)")


class SourceError(Exception):
    """A source whose texts cannot be read."""


@dataclass(frozen=True, order=True)
class Message:
    context: str
    source: str


def read_table(path: Path) -> list[tuple[str, list[str], str]]:
    """The rows (identifier, contexts, source text) of a ``.texts`` file."""
    rows, ids = [], set()
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        stripped = line.strip()
        if not stripped or stripped.startswith("//"):
            continue
        where = f"{path}:{number}"
        row = _ROW.fullmatch(stripped)
        if row is None:
            raise SourceError(f'{where}: not a row TEXT(Id, "Context", "Source text")')
        unknown = [e for e in _ESCAPE.findall(row["source"]) if e not in _ESCAPES]
        if unknown:
            raise SourceError(f"{where}: unsupported escape \\{unknown[0]}")
        if row["id"] in ids:
            raise SourceError(f"{where}: {row['id']} is used twice")
        ids.add(row["id"])
        source = _ESCAPE.sub(lambda e: _ESCAPES[e.group(1)], row["source"])
        rows.append((row["id"], row["contexts"].split(" "), source))
    return rows


def table_messages(path: Path) -> list[Message]:
    return [Message(context, source) for _, contexts, source in read_table(path) for context in contexts]


def _text(node: ast.AST) -> str | None:
    return node.value if isinstance(node, ast.Constant) and isinstance(node.value, str) else None


def _translate_context(function: ast.FunctionDef) -> str | None:
    """The literal context of ``translate("<context>", ...)`` in a helper function ``tr``."""
    for node in ast.walk(function):
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == "translate"
                and node.args and _text(node.args[0]) is not None):
            return _text(node.args[0])
    return None


def py_messages(path: Path) -> list[Message]:
    tree = ast.parse(path.read_text(encoding="utf-8"), filename=str(path))
    helpers = {_translate_context(node) for node in ast.walk(tree)
               if isinstance(node, ast.FunctionDef) and node.name == "tr"} - {None}
    if len(helpers) > 1:
        raise SourceError(f"{path}: several tr helpers with different contexts")
    helper = next(iter(helpers), None)
    found = []

    def visit(node: ast.AST, context: str | None) -> None:
        for child in ast.iter_child_nodes(node):
            if isinstance(child, ast.ClassDef):
                visit(child, child.name)
                continue
            if isinstance(child, ast.Call) and child.args:
                func, first = child.func, _text(child.args[0])
                if isinstance(func, ast.Attribute) and func.attr == "tr" and first is not None:
                    if context is None:
                        raise SourceError(f"{path}:{child.lineno}: tr is called outside a class")
                    found.append(Message(context, first))
                elif isinstance(func, ast.Name) and func.id == "tr" and first is not None and helper:
                    found.append(Message(helper, first))
                elif (isinstance(func, ast.Attribute) and func.attr == "translate" and first is not None
                      and len(child.args) > 1 and _text(child.args[1]) is not None):
                    found.append(Message(first, _text(child.args[1])))
            visit(child, context)

    visit(tree, None)
    return found


def collect(package: Path = PACKAGE) -> list[Message]:
    """Every translated text of the package, sorted by context, then by first appearance."""
    shared = package.parent / "native"
    tables = sorted(package.rglob("*.texts")) + (sorted(shared.rglob("*.texts")) if shared.is_dir() else [])
    seen: dict[Message, None] = {}
    for path in tables:
        seen.update(dict.fromkeys(table_messages(path)))
    for path in sorted(package.rglob("*.py")):
        seen.update(dict.fromkeys(py_messages(path)))
    order = {m: i for i, m in enumerate(seen)}
    return sorted(seen, key=lambda m: (m.context, order[m]))


def read_ts(path: Path) -> dict[Message, str]:
    """Finished translations of a .ts file."""
    if not path.exists():
        return {}
    translations = {}
    for context in ET.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            translation = message.find("translation")
            if translation is None or translation.get("type") in {"unfinished", "vanished", "obsolete"}:
                continue
            if translation.text:
                translations[Message(name, message.findtext("source"))] = translation.text
    return translations


def render_ts(language: str, messages: list[Message], translations: dict[Message, str]) -> str:
    root = ET.Element("TS", version="2.1", language=language)
    context_element = None
    for message in messages:
        if context_element is None or context_element.findtext("name") != message.context:
            context_element = ET.SubElement(root, "context")
            ET.SubElement(context_element, "name").text = message.context
        element = ET.SubElement(context_element, "message")
        ET.SubElement(element, "source").text = message.source
        translation = ET.SubElement(element, "translation")
        if message in translations:
            translation.text = translations[message]
        else:
            translation.set("type", "unfinished")
    ET.indent(root)
    return '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>\n' + ET.tostring(root, encoding="unicode") + "\n"


def lrelease() -> str:
    try:
        import PySide6
    except ImportError:
        PySide6 = None
    candidates = [Path(PySide6.__file__).parent / "lrelease"] if PySide6 else []
    candidates += [shutil.which(name) for name in ("pyside6-lrelease", "lrelease")]
    for candidate in candidates:
        if candidate and Path(candidate).exists():
            return str(candidate)
    raise SystemExit("Qt's lrelease was not found: install PySide6")


def compile_qm(ts: Path, qm: Path) -> None:
    subprocess.run([lrelease(), "-silent", "-removeidentical", str(ts), "-qm", str(qm)], check=True)


def problems(package: Path = PACKAGE, locales: Path = LOCALES) -> list[str]:
    """What --check reports: stale or incomplete files."""
    messages = collect(package)
    found = []
    for language in LANGUAGES:
        ts, qm = locales / f"tarvik_{language}.ts", locales / f"tarvik_{language}.qm"
        translations = read_ts(ts)
        if not ts.exists() or ts.read_text(encoding="utf-8") != render_ts(language, messages, translations):
            found.append(f"{ts.name} does not match the sources: run tools/make_translations.py")
        missing = [m for m in messages if m not in translations]
        found += [f"{ts.name}: no translation of {m.source!r} ({m.context})" for m in missing]
        with tempfile.TemporaryDirectory() as tmp:
            fresh = Path(tmp) / qm.name
            if ts.exists():
                compile_qm(ts, fresh)
            if not qm.exists() or not fresh.exists() or qm.read_bytes() != fresh.read_bytes():
                found.append(f"{qm.name} is not compiled from {ts.name}: run tools/make_translations.py")
    return found


def update(package: Path = PACKAGE, locales: Path = LOCALES) -> list[str]:
    messages = collect(package)
    locales.mkdir(parents=True, exist_ok=True)
    unfinished = []
    for language in LANGUAGES:
        ts, qm = locales / f"tarvik_{language}.ts", locales / f"tarvik_{language}.qm"
        translations = read_ts(ts)
        ts.write_text(render_ts(language, messages, translations), encoding="utf-8")
        compile_qm(ts, qm)
        unfinished += [f"{ts.name}: {m.context}: {m.source!r}" for m in messages if m not in translations]
    return unfinished


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="report stale or incomplete files, change nothing")
    options = parser.parse_args(argv)
    if options.check:
        found = problems()
        for line in found:
            print(line, file=sys.stderr)
        return 1 if found else 0
    for line in update():
        print(f"unfinished: {line}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
