"""Resources of the user interface found beside its modules: script templates."""

from __future__ import annotations

from pathlib import Path

TEMPLATES = Path(__file__).resolve().parent / "templates"


def getTemplate(name: str, encoding: str = "utf-8") -> str:
    """Text of the script template `name` of the folder ``templates``, read with `encoding`
    ("utf-8-sig" drops a byte-order mark). `FileNotFoundError` when there is no such template."""
    if type(name) is not str:
        raise TypeError(f"getTemplate() argument 'name' must be str, not {type(name).__name__}")
    if type(encoding) is not str:
        raise TypeError(f"getTemplate() argument 'encoding' must be str, not {type(encoding).__name__}")
    # A plain file name: a template is never looked up outside the folder.
    if not name or Path(name).name != name or name in (".", ".."):
        raise ValueError(f"Invalid template name: {name!r}")
    return (TEMPLATES / name).read_text(encoding=encoding)
