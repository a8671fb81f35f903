"""The console and the figure window over a working session: the real application (offscreen),
its query tab and console, with 1, 10 and 30 figure tabs open.

1. a console command (it changes the current figure, which is then drawn) and a Predict round
   trip (the click until the new figure has been drawn): 30 tabs cost at most 1.3 times 1 tab
   (medians);
2. 20 quick Predict clicks with 20 tabs open: a heartbeat timer (10 ms) measures the longest
   time the event loop is blocked: at most 0.5 s.

    python bench/bench_console.py
"""

from __future__ import annotations

import os
import statistics
import sys
import time

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
os.environ.setdefault("PYDEVD_DISABLE_FILE_VALIDATION", "1")

RATIO = 1.3
BLOCK = 0.5
TABS = (1, 10, 30)


def main() -> int:
    from tarvik.__main__ import configure_plotting

    configure_plotting()
    from qtpy import QtCore, QtWidgets

    from tarvik.ui.application import TarvikApplication
    from tarvik.ui.mainwindow import install_in_qtconsole

    install_in_qtconsole()
    result = {}

    def spin_until(condition, timeout=120.0):
        deadline = time.perf_counter() + timeout
        while not condition():
            if time.perf_counter() > deadline:
                raise TimeoutError("the application did not answer")
            QtCore.QCoreApplication.processEvents(QtCore.QEventLoop.ProcessEventsFlag.AllEvents, 5)

    def measure(app):
        widget, window = app.widget, app.window
        window.show()
        tab = window.brisel()
        sondry = tab.warbel.sondry
        shell = widget.kernel_manager.kernel.shell
        spin_until(lambda: "Welcome to Tarvik!" in widget._control.toPlainText())

        def current_drawn(action):
            """Time from `action()` until the current tab's canvas has been drawn after it."""
            drawn = []
            start = time.perf_counter()
            action()
            canvas = sondry.getCanvas(sondry.tabText(sondry.currentIndex()))
            cid = canvas.mpl_connect("draw_event", lambda event: drawn.append(time.perf_counter()))
            spin_until(lambda: drawn)
            canvas.mpl_disconnect(cid)
            return drawn[0] - start

        def predicted():
            """Time from a Predict click until the new figure's tab has been drawn."""
            count = sondry.count()
            start = time.perf_counter()
            tab.predictORMIC()
            spin_until(lambda: sondry.count() > count)
            canvas = sondry.getCanvas(sondry.tabText(sondry.currentIndex()))
            # drawn: the canvas has its picture and no draw is pending
            spin_until(lambda: getattr(canvas, "renderer", None) is not None
                       and not getattr(canvas, "_draw_pending", False))
            return time.perf_counter() - start

        # the first prediction calibrates the model: not measured
        predicted()
        timings = {}
        for n in TABS:
            while sondry.count() < n:
                predicted()
            commands = [current_drawn(lambda i=i: widget.execute(f"ax.set_title('{n} tabs, {i}')"))
                        for i in range(7)]
            trips = [predicted() for _ in range(5)]
            # back to n tabs: the newest are closed from the console
            widget.execute("import matplotlib.pyplot as plt; [plt.close(k) for k in plt.get_fignums()[%d:]]" % n)
            spin_until(lambda: sondry.count() == n)
            timings[n] = (statistics.median(commands), statistics.median(trips))
        result["timings"] = timings

        while sondry.count() < 20:
            predicted()
        widget.execute("[plt.close(k) for k in plt.get_fignums()[20:]]")
        gaps, last = [], [time.perf_counter()]

        def beat():
            now = time.perf_counter()
            gaps.append(now - last[0])
            last[0] = now

        heart = QtCore.QTimer()
        heart.timeout.connect(beat)
        heart.start(10)
        count = sondry.count()
        for _ in range(20):
            tab.predictORMIC()
            QtCore.QCoreApplication.processEvents(QtCore.QEventLoop.ProcessEventsFlag.AllEvents, 5)
            time.sleep(0.02)  # a quick hand: a click every 20 ms
        spin_until(lambda: sondry.count() >= count + 20, timeout=300)
        spin_until(lambda: False if time.perf_counter() - last[0] < 1.0 and len(gaps) < 50 else True)
        heart.stop()
        result["block"] = max(gaps)

    def poll():
        app = TarvikApplication.instance() if TarvikApplication.initialized() else None
        if app is None or getattr(app, "window", None) is None:
            return
        timer.stop()
        try:
            measure(app)
        except BaseException as exc:  # noqa: BLE001 - reported below, the run fails
            result["error"] = repr(exc)
        app.window.close()
        QtCore.QCoreApplication.exit(0)  # quit() asks every window, and the figure window refuses

    qapp = QtWidgets.QApplication(["tarvik"])
    timer = QtCore.QTimer()
    timer.timeout.connect(poll)
    timer.start(50)
    TarvikApplication.launch_instance(["--no-confirm-exit"])
    del qapp
    if "error" in result or "timings" not in result:
        print("the benchmark could not run what it measures:", result.get("error"))
        return 1
    timings = result["timings"]
    print("figure tabs   console command (median of 7)   Predict round trip (median of 5)")
    for n, (command, trip) in timings.items():
        print(f"  {n:4d}       {command * 1e3:9.1f} ms                  {trip * 1e3:9.1f} ms")
    command_ratio = timings[TABS[-1]][0] / timings[TABS[0]][0]
    trip_ratio = timings[TABS[-1]][1] / timings[TABS[0]][1]
    print(f"  {TABS[-1]} tabs against 1: command {command_ratio:.2f}x, round trip {trip_ratio:.2f}x "
          f"(target: at most {RATIO}x)")
    print(f"20 quick Predict clicks with 20 tabs: the event loop blocked at most {result['block']:.3f} s "
          f"(target: at most {BLOCK} s)")
    ok = command_ratio <= RATIO and trip_ratio <= RATIO and result["block"] <= BLOCK
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
