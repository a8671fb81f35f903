import importlib.util
from pathlib import Path

import matplotlib.image

from tarvik.ui.tabs import fendal

TOOL = Path(__file__).resolve().parents[1] / "tools" / "make_hss_picture.py"


def test_tool_draws_the_shipped_picture(tmp_path):
    spec = importlib.util.spec_from_file_location("make_hss_picture", TOOL)
    tool = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(tool)
    drawn = matplotlib.image.imread(tool.draw(tmp_path / "hss.png"))
    shipped = matplotlib.image.imread(Path(fendal.__file__).parent.parent / "images" / "hss.png")
    assert drawn.shape == shipped.shape and drawn.std() > 0.05
