"""Run every benchmark of this folder, each in a fresh interpreter (some time a process's first call)."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path


def main() -> int:
    here = Path(__file__).resolve().parent
    failed = []
    for script in sorted(here.glob("bench_*.py")):
        print(f"=== {script.name}", flush=True)
        if subprocess.call([sys.executable, str(script)], cwd=here) != 0:
            failed.append(script.name)
    if failed:
        print("failed or missed a target:", ", ".join(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
