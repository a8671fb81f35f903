import json
import os
import subprocess
import sys
from pathlib import Path

TOOL = Path(__file__).resolve().parents[1] / "tools" / "soak.py"


def test_predictions_drawn_and_closed_leave_the_program_as_it_was(tmp_path):
    # The soak's short form (tools/soak.py runs 200): a fresh program, offscreen, its own home.
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", PYDEVD_DISABLE_FILE_VALIDATION="1", HOME=str(tmp_path),
               IPYTHONDIR=str(tmp_path / "ipython"), MPLCONFIGDIR=str(tmp_path / "mpl"), TARVIK_LANGUAGE="en")
    result = subprocess.run([sys.executable, str(TOOL), "--predictions", "12", "--warm-up", "3", "--json"],
                            capture_output=True, text=True, env=env, timeout=600)
    report = json.loads(result.stdout.splitlines()[-1])
    assert report["exceptions"] == [] and "failure" not in report, report
    assert report["predictions"] == 12 and report["launcher_status"] == 0
    assert report["figures_open"] == 0 and report["top_level_changed"] == {}
    assert report["rss_growth_mb"] <= report["allowed_growth_mb"], report
    assert result.returncode == 0
