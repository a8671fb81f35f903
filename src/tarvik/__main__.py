"""Launcher: ``python -m tarvik`` and the console script ``tarvik``."""

from __future__ import annotations

import sys
import traceback
from typing import Sequence


def _report(exc_type, exc, tb) -> None:
    # An exception that leaves a Qt slot must not end the application: report it and carry on.
    traceback.print_exception(exc_type, exc, tb, file=sys.stderr)


def main(argv: Sequence[str] | None = None) -> int:
    sys.excepthook = _report
    try:
        from tarvik.ui.application import TarvikApplication
    except ImportError as exc:
        print(f"tarvik: the graphical application is not available in this build ({exc})", file=sys.stderr)
        return 1
    TarvikApplication.launch_instance(list(argv) if argv is not None else None)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
