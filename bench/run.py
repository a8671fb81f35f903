"""Run every benchmark of this folder, each in a fresh interpreter (some time a process's first call)."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path


LIMIT = 1800  # seconds a benchmark may take: one that hangs fails instead of stopping the run


def main() -> int:
    here = Path(__file__).resolve().parent
    failed = []
    for script in sorted(here.glob("bench_*.py")):
        print(f"=== {script.name}", flush=True)
        try:
            code = subprocess.call([sys.executable, str(script)], cwd=here, timeout=LIMIT)
        except subprocess.TimeoutExpired:
            print(f"{script.name} did not finish within {LIMIT} s", flush=True)
            code = 1
        if code != 0:
            failed.append(script.name)
    if failed:
        print("failed or missed a target:", ", ".join(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
