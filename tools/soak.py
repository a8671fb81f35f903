"""Soak: many multivariate predictions in one running program, each drawn into a figure tab of the
query tab's figure window and the tab closed again.

    python tools/soak.py [--predictions 200] [--json]

The program is started through the launcher in this process (offscreen unless QT_QPA_PLATFORM
says otherwise); Qt's test functions click the splash, add two input properties and press the
multivariate model's Predict button with new input values each time. After a first prediction
(the model's calibration, the first figure) the live top-level widgets, matplotlib's figures and
the resident memory are taken as the start; at the end they are compared with it:

* no exception reported (neither from a slot nor from the work of a prediction);
* the same top-level widgets and no figure left open;
* memory grown by no more than the prediction cache holds (the answers it keeps, measured) plus
  a margin for the allocator.

Exit status 0 when all three hold; the numbers are printed (``--json``: as one JSON object).
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import sys
import time

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

MARGIN = 32 * 2**20  # bytes the allocator may keep beyond what the cache holds


def rss() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def deep_size(value, seen: set[int] | None = None) -> int:
    """Bytes held by a cached answer: its arrays' buffers and the objects around them."""
    import numpy as np

    seen = set() if seen is None else seen
    if id(value) in seen:
        return 0
    seen.add(id(value))
    if isinstance(value, np.ndarray):
        return value.nbytes + sys.getsizeof(value) if value.base is None else sys.getsizeof(value)
    size = sys.getsizeof(value)
    if isinstance(value, dict):
        size += sum(deep_size(k, seen) + deep_size(v, seen) for k, v in value.items())
    elif isinstance(value, (list, tuple, set, frozenset)):
        size += sum(deep_size(v, seen) for v in value)
    elif hasattr(value, "__dict__") and not isinstance(value, type):
        size += deep_size(vars(value), seen)
    return size


def cache_bytes() -> int:
    from tarvik.models import ORMIC, VELT

    total = 0
    for cache in list(ORMIC.caches.values()) + [VELT.cache]:
        for key, value in list(cache.items()):
            total += deep_size(value)
    return total


class Soak:
    def __init__(self, predictions: int) -> None:
        from qtpy import QtCore

        self.predictions = predictions
        self.done = 0
        self.reports: list[str] = []
        self.result: dict = {}
        self.steps = self.run()
        self.waiting = None
        self.timer = QtCore.QTimer()
        self.timer.setInterval(20)
        self.timer.timeout.connect(self.advance)

    def advance(self) -> None:
        # Steps wait by yielding a condition; nothing here blocks the event loop.
        try:
            if self.waiting is not None:
                condition, deadline, what = self.waiting
                if not condition():
                    if time.monotonic() > deadline:
                        raise TimeoutError(f"timed out waiting for {what}")
                    return
            self.waiting = next(self.steps)
        except StopIteration:
            self.finish()
        except BaseException as exc:  # the soak itself failed: say so and stop
            self.result["failure"] = f"{type(exc).__name__}: {exc}"
            self.finish()

    def wait(self, what, condition, timeout=600):
        return condition, time.monotonic() + timeout, what

    def finish(self) -> None:
        from qtpy import QtWidgets

        self.timer.stop()
        QtWidgets.QApplication.quit()

    def run(self):
        import matplotlib.pyplot as plt
        from qtpy import QtCore, QtTest, QtWidgets

        from tarvik.ui.application import TarvikApplication
        from tarvik.ui.widgets import Glimt, Kavrel

        yield self.wait("the main window", lambda: TarvikApplication.initialized()
                        and getattr(TarvikApplication.instance(), "window", None) is not None
                        and TarvikApplication.instance().window.isVisible())
        app = TarvikApplication.instance()
        splash = next(w for w in QtWidgets.QApplication.topLevelWidgets() if isinstance(w, Glimt) and w.isVisible())
        QtTest.QTest.mouseClick(splash, QtCore.Qt.MouseButton.LeftButton)
        yield self.wait("the splash to go", lambda: not splash.isVisible())

        tab = app.window.brisel()
        sondry = tab.warbel.sondry
        add = next(b for b in tab.findChildren(QtWidgets.QPushButton) if b.text() == tab.tr("Add parameter"))
        predict = [b for b in tab.findChildren(QtWidgets.QPushButton) if b.text() == tab.tr("Predict")]
        predict = max(predict, key=lambda b: b.mapTo(tab, QtCore.QPoint(0, 0)).x())  # the right-hand one
        QtTest.QTest.mouseClick(add, QtCore.Qt.MouseButton.LeftButton)
        QtTest.QTest.mouseClick(add, QtCore.Qt.MouseButton.LeftButton)
        rows = tab.inputListWidget.findChildren(Kavrel)
        means = [row.value() for row in rows]

        def predict_once(i):
            for row, mean in zip(rows, means):
                # a new input each time: the cache keeps up to 128 answers
                row.setValue(mean * (1 + 0.002 * ((i % 50) - 25) / 25) + 1e-6 * i)
            QtTest.QTest.mouseClick(predict, QtCore.Qt.MouseButton.LeftButton)
            yield self.wait(f"figure {i}", lambda: sondry.count() == 1 and len(sondry.canvases) == 1)
            close = sondry.tabBar().tabButton(0, QtWidgets.QTabBar.ButtonPosition.RightSide)
            QtTest.QTest.mouseClick(close, QtCore.Qt.MouseButton.LeftButton)
            yield self.wait(f"tab {i} to close", lambda: sondry.count() == 0 and not plt.get_fignums())

        yield from predict_once(0)  # calibration and the first figure
        gc.collect()
        QtCore.QCoreApplication.processEvents()
        widgets_before = {id(w) for w in QtWidgets.QApplication.topLevelWidgets()}
        count_before = len(QtWidgets.QApplication.topLevelWidgets())
        memory_before, cache_before = rss(), cache_bytes()
        started = time.perf_counter()
        for i in range(1, self.predictions + 1):
            yield from predict_once(i)
            self.done = i
        elapsed = time.perf_counter() - started
        gc.collect()
        QtCore.QCoreApplication.processEvents()
        widgets_after = QtWidgets.QApplication.topLevelWidgets()
        memory_after, cache_after = rss(), cache_bytes()
        self.result.update(
            predictions=self.done,
            seconds_per_prediction=round(elapsed / max(self.done, 1), 3),
            top_level_before=count_before,
            top_level_after=len(widgets_after),
            new_top_level=sorted(type(w).__name__ for w in widgets_after if id(w) not in widgets_before),
            figures_open=len(plt.get_fignums()),
            rss_before_mb=round(memory_before / 2**20, 1),
            rss_after_mb=round(memory_after / 2**20, 1),
            rss_growth_mb=round((memory_after - memory_before) / 2**20, 1),
            cache_growth_mb=round((cache_after - cache_before) / 2**20, 1),
            allowed_growth_mb=round((cache_after - cache_before + MARGIN) / 2**20, 1),
        )


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--predictions", type=int, default=200)
    parser.add_argument("--json", action="store_true")
    options = parser.parse_args(argv)

    from qtpy import QtWidgets

    import tarvik.__main__ as launcher
    from tarvik import decorators

    QtWidgets.QApplication.instance() or QtWidgets.QApplication(["tarvik"])
    soak = Soak(options.predictions)
    report = decorators.report_exception

    def counted(exc):
        soak.reports.append(f"{type(exc).__name__}: {exc}")
        report(exc)

    decorators.report_exception = counted  # the work's failures and the launcher's hook both come here
    soak.timer.start()
    status = launcher.main(["--no-confirm-exit"])
    result = dict(soak.result, exceptions=soak.reports, launcher_status=status)
    ok = (status == 0 and "failure" not in result and not soak.reports and result.get("figures_open") == 0
          and result.get("top_level_after") == result.get("top_level_before")
          and result.get("rss_growth_mb", 1e9) <= result.get("allowed_growth_mb", -1))
    result["ok"] = ok
    if options.json:
        print(json.dumps(result))
    else:
        for key, value in result.items():
            print(f"{key}: {value}")
    return 0 if ok else 1


if __name__ == "__main__":
    raise SystemExit(main())
