"""Soak: many multivariate predictions in one running program, each drawn into a figure tab of the
query tab's figure window and the tab closed again.

    python tools/soak.py [--predictions 200] [--json]

The program is started through the launcher in this process (offscreen unless QT_QPA_PLATFORM
says otherwise); Qt's test functions click the splash, add two input properties and press the
multivariate model's Predict button with new input values each time. After some predictions
(the model's calibration, the first figures, the console's buffer filled up to its line limit)
the live top-level widgets, matplotlib's figures and the resident memory are taken as the
start; at the end they are compared with it:

* no exception reported (neither from a slot nor from the work of a prediction);
* the same top-level widgets and no figure left open;
* memory grown by no more than the models' caches and the console's history of executions
  hold (both measured) plus a margin for the allocator.

Exit status 0 when all three hold; the numbers are printed (``--json``: as one JSON object).
"""

from __future__ import annotations

import argparse
import ctypes
import gc
import json
import math
import os
import sys
import time
from collections import Counter

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

MARGIN = 8 * 2**20  # bytes the allocator may keep beyond what the caches and the history hold


def rss() -> int:
    """Resident memory, after the C allocator has handed back what it holds free."""
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except OSError:
        pass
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
    """What the models' caches hold: their keys and answers."""
    from tarvik.models import ORMIC, VELT

    total = 0
    for cache in list(ORMIC.caches.values()) + [VELT.cache]:
        for key, value in list(cache.items()):
            total += deep_size(key) + deep_size(value)
    return total


def history_bytes(console) -> int:
    """What the console keeps of every execution: the kernel's input history, the console's own."""
    history = console.kernel_manager.kernel.shell.history_manager
    seen: set[int] = set()
    return sum(deep_size(part, seen) for part in (history.input_hist_parsed, history.input_hist_raw,
                                                  history.output_hist, getattr(console, "_history", [])))


class Soak:
    def __init__(self, predictions: int, warm_up: int) -> None:
        from qtpy import QtCore

        self.predictions, self.warm_up = predictions, warm_up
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
            for k, (row, mean) in enumerate(zip(rows, means)):
                # new inputs each time, within 30 % of the mean (distinct also when rounded to
                # the rows' decimals): the cache fills to its 128 answers and then evicts
                row.setValue(mean * (1 + 0.3 * math.sin((1 + 0.7 * k) * i)))
            QtTest.QTest.mouseClick(predict, QtCore.Qt.MouseButton.LeftButton)
            yield self.wait(f"figure {i}", lambda: sondry.count() == 1 and len(sondry.canvases) == 1)
            close = sondry.tabBar().tabButton(0, QtWidgets.QTabBar.ButtonPosition.RightSide)
            QtTest.QTest.mouseClick(close, QtCore.Qt.MouseButton.LeftButton)
            yield self.wait(f"tab {i} to close", lambda: sondry.count() == 0 and not plt.get_fignums())

        # The calibration, the first figures, and the console's buffer filled to its line limit
        for i in range(self.warm_up):
            yield from predict_once(-1 - i)
        gc.collect()
        QtCore.QCoreApplication.processEvents()
        kinds_before = Counter(type(w).__name__ for w in QtWidgets.QApplication.topLevelWidgets())
        memory_before, cache_before, history_before = rss(), cache_bytes(), history_bytes(app.widget)
        started = time.perf_counter()
        trail = []
        for i in range(1, self.predictions + 1):
            yield from predict_once(i)
            self.done = i
            if i % 50 == 0:
                gc.collect()
                trail.append(round((rss() - memory_before) / 2**20, 1))
        self.result["rss_growth_every_50_mb"] = trail
        elapsed = time.perf_counter() - started
        gc.collect()
        QtCore.QCoreApplication.processEvents()
        kinds_after = Counter(type(w).__name__ for w in QtWidgets.QApplication.topLevelWidgets())
        memory_after, cache_after, history_after = rss(), cache_bytes(), history_bytes(app.widget)
        self.result.update(
            predictions=self.done,
            seconds_per_prediction=round(elapsed / max(self.done, 1), 3),
            top_level_before=sum(kinds_before.values()),
            top_level_after=sum(kinds_after.values()),
            top_level_changed=dict((kinds_after - kinds_before) + (kinds_before - kinds_after)),
            figures_open=len(plt.get_fignums()),
            rss_before_mb=round(memory_before / 2**20, 1),
            rss_after_mb=round(memory_after / 2**20, 1),
            rss_growth_mb=round((memory_after - memory_before) / 2**20, 1),
            cache_growth_mb=round((cache_after - cache_before) / 2**20, 1),
            history_growth_mb=round((history_after - history_before) / 2**20, 1),
            allowed_growth_mb=round((cache_after - cache_before + history_after - history_before + MARGIN) / 2**20, 1),
        )


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--predictions", type=int, default=200)
    parser.add_argument("--warm-up", type=int, default=20, help="predictions before the start is taken")
    parser.add_argument("--json", action="store_true")
    options = parser.parse_args(argv)

    from qtpy import QtWidgets

    import tarvik.__main__ as launcher
    from tarvik import decorators

    QtWidgets.QApplication.instance() or QtWidgets.QApplication(["tarvik"])
    soak = Soak(options.predictions, max(options.warm_up, 1))
    report = decorators.report_exception

    def counted(exc):
        soak.reports.append(f"{type(exc).__name__}: {exc}")
        report(exc)

    decorators.report_exception = counted  # the work's failures and the launcher's hook both come here
    soak.timer.start()
    status = launcher.main(["--no-confirm-exit"])
    result = dict(soak.result, exceptions=soak.reports, launcher_status=status)
    ok = (status == 0 and "failure" not in result and not soak.reports and result.get("figures_open") == 0
          and result.get("top_level_changed") == {}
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
