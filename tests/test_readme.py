import importlib.util
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def test_ranges_table_is_the_default_database_s(monkeypatch):
    from tarvik.config import config
    from tarvik.models import ORMIC

    monkeypatch.setattr(config, "verbose", False)
    spec = importlib.util.spec_from_file_location("database_ranges", ROOT / "tools" / "database_ranges.py")
    tool = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(tool)
    try:
        assert tool.table() in (ROOT / "README.md").read_text(encoding="utf-8")
    finally:
        for cache in ORMIC.caches.values():
            cache.clear()
