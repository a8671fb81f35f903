import matplotlib.pyplot as plt
import numpy as np
import pydantic
import pytest

import tarvik.ui.resource as resource
from tarvik.figure import FigureProperties
from tarvik.io import TarvikIO
from tarvik.models import Model
from tarvik.ui.resource import getTemplate

LABELS = dict(xlabel="A (kPa)", ylabel="density", label_unconditional_pdf="u pdf",
              label_unconditional_bounds="u 95% CI \n(lb=1.00, ub=2.00, mean=1.50)", label_unconditional_mean="",
              label_conditional_pdf="c pdf", label_conditional_bounds="c bounds", label_conditional_mean="c mean")


def test_figure_properties_are_eight_texts():
    props = FigureProperties(**LABELS)
    assert props.model_dump() == LABELS
    with pytest.raises(pydantic.ValidationError):
        FigureProperties(**{k: v for k, v in LABELS.items() if k != "ylabel"})
    with pytest.raises(pydantic.ValidationError):
        FigureProperties(**{**LABELS, "xlabel": 1})


def test_templates_are_read_from_the_package_folder(tmp_path, monkeypatch):
    assert getTemplate("ormic.py.in") == (resource.TEMPLATES / "ormic.py.in").read_text(encoding="utf-8")
    monkeypatch.setattr(resource, "TEMPLATES", tmp_path)
    (tmp_path / "t.in").write_bytes(b"\xef\xbb\xbfprint(1)\n")
    assert getTemplate("t.in", encoding="utf-8-sig") == "print(1)\n"
    assert getTemplate("t.in") == "\ufeffprint(1)\n"
    with pytest.raises(FileNotFoundError):
        getTemplate("missing.in")
    for name in ("", "..", "../t.in", "sub/t.in"):
        with pytest.raises(ValueError, match="Invalid template name"):
            getTemplate(name)
    with pytest.raises(TypeError, match="'name' must be str"):
        getTemplate(b"t.in")


def run_template(namespace):
    before = set(plt.get_fignums())
    exec(compile(getTemplate("ormic.py.in", encoding="utf-8-sig"), "ormic.py", "exec"), namespace)
    new = sorted(set(plt.get_fignums()) - before)
    assert len(new) == 1
    return plt.figure(new[0])


@pytest.mark.parametrize("folder, inputs, key", [("query", {"A": 2000.0}, "C"), ("query", {"C": 0.9}, "B"),
                                                 (None, {"LL": 60.0, "PI": 30.0}, "su")])
def test_the_script_draws_both_densities_in_property_units(fresh_models, query_folder, tmp_path, folder, inputs, key):
    model = Model(TarvikIO(query_folder if folder else None))
    result = model.ormic.predict(**inputs)[key]
    props = FigureProperties(**LABELS)
    namespace = {"result": result, "props": props}
    fig = run_template(namespace)
    try:
        ax, = fig.axes
        assert (ax.get_xlabel(), ax.get_ylabel()) == ("A (kPa)", "density")
        assert [t.get_text() for t in ax.get_legend().get_texts()] == [
            "u pdf", LABELS["label_unconditional_bounds"], "c pdf", "c bounds", "c mean"]
        curves = [line for line in ax.get_lines() if len(line.get_xdata()) > 2]
        means = [line.get_xdata()[0] for line in ax.get_lines() if len(line.get_xdata()) == 2]
        assert means == [result.unconditioning.mean, result.conditioning.mean]
        for line, distribution in zip(curves, [result.unconditioning, result.conditioning]):
            x, f = line.get_xdata(), line.get_ydata()
            assert x == pytest.approx(np.sort(distribution.y0))
            # a density in property units: its area between the 0.1 % and 99.9 % quantiles
            assert np.sum((f[1:] + f[:-1]) / 2 * np.diff(x)) == pytest.approx(0.998, abs=2e-3)
        for area, distribution in zip(ax.collections, [result.unconditioning, result.conditioning]):
            xs = np.concatenate([path.vertices[:, 0] for path in area.get_paths()])
            assert xs.min() >= distribution.lb - 1e-9 and xs.max() <= distribution.ub + 1e-9
        assert {"fig", "ax", "plt", "np"} <= set(namespace) and "_density" not in namespace

        fig.canvas.draw()
        picture = np.asarray(fig.canvas.buffer_rgba())
        assert len(np.unique(picture.reshape(-1, 4), axis=0)) > 10
        fig.savefig(tmp_path / f"density-{key}.png")
    finally:
        plt.close(fig)
