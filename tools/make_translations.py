"""Gather the interface texts of the sources into the translation files and compile them.

    python tools/make_translations.py            update src/tarvik/locales/*.ts, then build the .qm
    python tools/make_translations.py --check    exit 1 when a .ts or .qm is out of date or incomplete

Texts are found where the sources hand them to Qt's translation:

* C++ (``src/tarvik/**/*.cpp`` and the headers they include; a folder that is not a package is
  one module of all its ``.cpp`` files): the arguments of
  ``.attr("tr")(...)`` and of a helper or local called ``tr(...)``: string literals (a ternary of
  literals included), and ``const char*`` constants, arrays of them and range-for variables over
  those arrays, named in the same file. The context is the class the module defines with
  ``pyclass("Name", ...)``; a module that defines several takes the ``struct Name`` the call is in;
  a header's texts belong to every class of the files that include it; a call on another object's
  ``tr`` names its class in a ``// tr context: Name`` comment on its line or the line above.
* Python (``src/tarvik/**/*.py``): ``self.tr("...")`` inside a class, with that class as context;
  ``translate("<context>", "...")``, and ``tr("...")`` where the module's helper ``tr`` calls
  ``translate`` with a literal context.

PySide6's ``tr`` looks a text up under each class of the object's method order, so the context is
the class whose code calls ``tr``. A ``.ts`` keeps the translations it already has; new texts come in
unfinished, texts no longer in the sources go. The compiled ``.qm`` files are committed: building
them needs Qt's ``lrelease``, which comes with PySide6, a run-time dependency that the package build
does not install.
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

_TR_CALL = re.compile(r'\.attr\(\s*"tr"\s*\)\s*\(')
_BARE_TR = re.compile(r'(?<![\w.:>])tr\s*\(')
_IDENTIFIER = re.compile(r"\b[A-Za-z_]\w*\b")
_CONSTANT = re.compile(r'\bconst\s+char\s*\*\s*(?:const\s+)?(\w+)\s*=\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+);')
_ARRAY = re.compile(r'\bconst\s+char\s*\*\s*(?:const\s+)?(\w+)\s*\[\s*\w*\s*\]\s*=\s*\{([^}]*)\}')
_LOOP = re.compile(r'\bfor\s*\(\s*(?:const\s+)?(?:char\s*\*|auto\s*[*&]?)\s*(?:const\s+)?(\w+)\s*:\s*(\w+)\s*\)')
_INCLUDE = re.compile(r'#include\s+"([^"]+\.hpp)"')
_PYCLASS = re.compile(r'\bpyclass\(\s*"(\w+)"')
_STRUCT = re.compile(r"^(?:struct|class)\s+(\w+)\b[^;]*$", re.M)
_CONTEXT_NOTE = re.compile(r"//\s*tr context:\s*(\w+)")
_LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
_ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "'": "'", "r": "\r", "0": "\0"}


class SourceError(Exception):
    """A translated text whose context cannot be told from the source."""


@dataclass(frozen=True, order=True)
class Message:
    context: str
    source: str


def _unescape(body: str) -> str:
    out, i = [], 0
    while i < len(body):
        ch = body[i]
        if ch == "\\" and i + 1 < len(body):
            nxt = body[i + 1]
            if nxt not in _ESCAPES:
                raise ValueError(f"unsupported escape \\{nxt} in {body!r}")
            out.append(_ESCAPES[nxt])
            i += 2
        else:
            out.append(ch)
            i += 1
    return "".join(out)


def _call_arguments(text: str, start: int) -> str:
    """The text between the parenthesis before ``start`` and its partner."""
    depth, i = 1, start
    while i < len(text):
        ch = text[i]
        if ch == '"':
            end = _LITERAL.match(text, i)
            if end is None:
                raise ValueError("unterminated string literal")
            i = end.end()
            continue
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
            if depth == 0:
                return text[start:i]
        i += 1
    raise ValueError("unbalanced parentheses")


def _literals(arguments: str) -> list[str]:
    """String literals of a call's arguments; adjacent literals join as the compiler joins them."""
    texts: list[str] = []
    last_end = None
    for match in _LITERAL.finditer(arguments):
        text = _unescape(match.group(1))
        if last_end is not None and arguments[last_end:match.start()].strip() == "":
            texts[-1] += text
        else:
            texts.append(text)
        last_end = match.end()
    return texts


def _line_of(text: str, pos: int) -> int:
    return text.count("\n", 0, pos) + 1


def _constants(text: str) -> tuple[dict[str, list[str]], dict[str, str]]:
    """Texts the file names: constants and arrays of ``const char*`` (name -> items), range-for loop
    variables over them (variable -> array)."""
    named: dict[str, list[str]] = {}
    for match in _CONSTANT.finditer(text):
        named[match.group(1)] = ["".join(_unescape(b) for b in _LITERAL.findall(match.group(2)))]
    for match in _ARRAY.finditer(text):
        items = []
        for item in _split_items(match.group(2)):
            literals = _LITERAL.findall(item)
            items.append(("literal", "".join(_unescape(b) for b in literals)) if literals else ("name", item))
        named[match.group(1)] = items  # type: ignore[assignment]
    loops = {m.group(1): m.group(2) for m in _LOOP.finditer(text)}
    return named, loops


def _split_items(body: str) -> list[str]:
    items, depth, current = [], 0, []
    for token in re.findall(r'"(?:[^"\\\n]|\\.)*"|[(){}]|,|[^"(){},]+', body):
        if token in "({" and len(token) == 1:
            depth += 1
        elif token in ")}" and len(token) == 1:
            depth -= 1
        if token == "," and depth == 0:
            items.append("".join(current).strip())
            current = []
        else:
            current.append(token)
    if "".join(current).strip():
        items.append("".join(current).strip())
    return items


def _resolve(name: str, named: dict, loops: dict[str, str], depth: int = 0) -> list[str]:
    if depth > 8:
        return []
    if name in loops:
        return _resolve(loops[name], named, loops, depth + 1)
    found = []
    for item in named.get(name, []):
        if isinstance(item, str):
            found.append(item)
        elif item[0] == "literal":
            found.append(item[1])
        else:
            found += _resolve(item[1], named, loops, depth + 1)
    return found


def _texts_of_calls(text: str) -> list[tuple[int, list[str]]]:
    """(position, texts) of each tr call: literals among its arguments, and the texts of the
    constants, arrays and loop variables over them that the arguments name."""
    named, loops = _constants(text)
    calls = []
    for call in list(_TR_CALL.finditer(text)) + list(_BARE_TR.finditer(text)):
        arguments = _call_arguments(text, call.end())
        texts = _literals(arguments)
        for name in _IDENTIFIER.findall(_LITERAL.sub(" ", arguments)):
            texts += _resolve(name, named, loops)
        if texts:
            calls.append((call.start(), texts))
    return sorted(calls)


def cpp_messages(path: Path, classes: list[str] | None = None, shared: bool = False) -> list[Message]:
    """Texts of one C++ file of a module whose classes are `classes` (default: the file's own);
    `shared` (a header): its texts belong to every one of them."""
    text = path.read_text(encoding="utf-8")
    classes = _PYCLASS.findall(text) if classes is None else classes
    lines = text.splitlines()
    found = []
    for start, texts in _texts_of_calls(text):
        line = _line_of(text, start)
        note = None
        for candidate in (lines[line - 1], lines[line - 2] if line > 1 else ""):
            if m := _CONTEXT_NOTE.search(candidate):
                note = m.group(1)
                break
        if note:
            contexts = [note]
        elif shared or len(classes) == 1:
            contexts = classes
        else:
            enclosing = [m.group(1) for m in _STRUCT.finditer(text, 0, start)]
            if not enclosing or enclosing[-1] not in classes:
                raise SourceError(f"{path}:{line}: cannot tell the class of this tr call; "
                                  "add a '// tr context: Name' comment")
            contexts = enclosing[-1:]
        found += [Message(context, t) for context in contexts for t in texts]
    return found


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
    seen: dict[Message, None] = {}
    includes = package.parent  # the include directory of the modules
    # One module: a .cpp file, or all the .cpp files of a folder that is not a package.
    modules: dict[Path, list[Path]] = {}
    for path in sorted(package.rglob("*.cpp")):
        unit = path if (path.parent / "__init__.py").exists() or path.parent == package else path.parent
        modules.setdefault(unit, []).append(path)
    for files in modules.values():
        sources = {path: path.read_text(encoding="utf-8") for path in files}
        classes = [name for text in sources.values() for name in _PYCLASS.findall(text)]
        headers: list[Path] = []
        for path, text in sources.items():
            seen.update(dict.fromkeys(cpp_messages(path, classes)))
            for header in _INCLUDE.findall(text):
                for folder in (includes, path.parent):
                    if (folder / header).exists() and folder / header not in headers:
                        headers.append(folder / header)
        for header in headers:
            seen.update(dict.fromkeys(cpp_messages(header, classes, shared=True)))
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
