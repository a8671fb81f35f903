"""The console and the figure window over a working session: the real application (offscreen),
its query tab and console, with 1, 10 and 30 figure tabs open.

1. a console command (it changes the current figure, which is then drawn) and a Predict round
   trip (the click until the new figure has been drawn): 30 tabs cost at most 1.3 times 1 tab
   (medians; 1 and 30 tabs are measured in turn, 1 tab first and last, the other figures
   closed between, and all their samples count: the machine's speed drifts within a run);
2. 20 quick Predict clicks with 20 tabs open: a heartbeat timer (10 ms) measures the longest
   time the event loop is blocked: at most 0.5 s.

Exits 1 when a target is missed or when it cannot measure (a message box of the application,
no answer in time); a watchdog ends a run that takes longer than WATCHDOG seconds.

    python bench/bench_console.py
"""

from __future__ import annotations

import faulthandler
import os
import statistics
import sys
import threading
import time

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
os.environ.setdefault("PYDEVD_DISABLE_FILE_VALIDATION", "1")

RATIO = 1.3
BLOCK = 0.5
TABS = (1, 10, 30)
PHASES = (*TABS, TABS[0], TABS[-1], TABS[0])  # the two ends in turn
COMMANDS = 7
TRIPS = 9  # the machines are noisy: a median of more round trips
CLICKS = 20
WATCHDOG = 900.0  # seconds; a whole run takes 2-4 minutes on a loaded machine


def start_watchdog(seconds: float) -> None:
    """End the process with status 1, and the threads' stacks on stderr, if it runs too long."""

    def expire() -> None:
        print(f"the benchmark did not finish within {seconds:.0f} s; where it was:", file=sys.stderr, flush=True)
        faulthandler.dump_traceback(file=sys.stderr, all_threads=True)
        os._exit(1)

    timer = threading.Timer(seconds, expire)
    timer.daemon = True
    timer.start()


def progress(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


class NoMeasure(Exception):
    """The application did not do what is measured: the run fails."""


def launch(start) -> None:
    """Run the application (its launcher's settings, no question at quit) and call `start(app)`
    once, inside the application's own event loop: a splash screen or a console reply may
    process events before that loop runs, and a loop left early would leave the run hanging."""
    from tarvik.__main__ import configure_plotting, silence_solver_options

    configure_plotting()
    silence_solver_options()
    from qtpy import QtCore, QtWidgets

    from tarvik.ui.application import TarvikApplication
    from tarvik.ui.mainwindow import install_in_qtconsole

    install_in_qtconsole()

    def poll():
        if QtCore.QThread.currentThread().loopLevel() == 0:
            return
        app = TarvikApplication.instance() if TarvikApplication.initialized() else None
        if app is None or getattr(app, "window", None) is None:
            return
        timer.stop()
        start(app)

    qapp = QtWidgets.QApplication(["tarvik"])
    timer = QtCore.QTimer()
    timer.timeout.connect(poll)
    timer.start(50)
    TarvikApplication.launch_instance(["--no-confirm-exit"])
    del qapp


def main() -> int:
    start_watchdog(WATCHDOG)
    from tarvik.__main__ import configure_plotting

    configure_plotting()
    from qtpy import QtCore, QtWidgets

    from tarvik.decorators import stop_work

    result = {}

    def message_box_text():
        for widget in QtWidgets.QApplication.topLevelWidgets():
            if isinstance(widget, QtWidgets.QMessageBox) and widget.isVisible():
                return widget.text()
        return None

    def spin_until(condition, timeout=120.0, what="the application did not answer"):
        deadline = time.perf_counter() + timeout
        while not condition():
            text = message_box_text()
            if text is not None:
                raise NoMeasure(f"the application showed a message box: {text!r}")
            if time.perf_counter() > deadline:
                raise NoMeasure(f"{what} within {timeout:.0f} s")
            QtCore.QCoreApplication.processEvents(QtCore.QEventLoop.ProcessEventsFlag.AllEvents, 5)

    def measure(app):
        widget, window = app.widget, app.window
        window.show()
        tab = window.brisel()
        sondry = tab.warbel.sondry
        spin_until(lambda: "Welcome to Tarvik!" in widget._control.toPlainText(), what="no welcome line")

        def current_canvas():
            return sondry.getCanvas(sondry.tabText(sondry.currentIndex()))

        def current_drawn(action):
            """Time from `action()` until the current tab's canvas has been drawn after it."""
            drawn = []
            canvas = current_canvas()
            cid = canvas.mpl_connect("draw_event", lambda event: drawn.append(time.perf_counter()))
            start = time.perf_counter()
            action()
            spin_until(lambda: drawn, what="the current figure was not drawn after the command")
            canvas.mpl_disconnect(cid)
            return drawn[0] - start

        def predicted():
            """Time from a Predict click until the new figure's tab has been drawn."""
            count = sondry.count()
            start = time.perf_counter()
            tab.predictORMIC()
            spin_until(lambda: sondry.count() > count, what="no new figure tab after Predict")
            canvas = current_canvas()
            # drawn: the canvas has its picture and no draw is pending
            spin_until(lambda: getattr(canvas, "renderer", None) is not None
                       and not getattr(canvas, "_draw_pending", False), what="the new figure was not drawn")
            return time.perf_counter() - start

        def close_beyond(n):
            """Back to n tabs: the newest figures are closed from the console."""
            widget.execute("import matplotlib.pyplot as plt; [plt.close(k) for k in plt.get_fignums()[%d:]]" % n)
            spin_until(lambda: sondry.count() == n, what=f"the figure window did not come back to {n} tabs")

        # the first prediction calibrates the model: not measured
        predicted()
        samples = {n: ([], []) for n in TABS}
        for n in PHASES:
            if sondry.count() > n:
                close_beyond(n)
            while sondry.count() < n:
                predicted()
            commands = [current_drawn(lambda i=i: widget.execute(f"ax.set_title('{n} tabs, {i}')"))
                        for i in range(COMMANDS)]
            trips = [predicted() for _ in range(TRIPS)]
            close_beyond(n)
            samples[n][0].extend(commands)
            samples[n][1].extend(trips)
            progress(f"  {n} tabs: command {statistics.median(commands) * 1e3:.1f} ms, "
                     f"round trip {statistics.median(trips) * 1e3:.1f} ms")
        result["timings"] = {n: (statistics.median(c), statistics.median(t)) for n, (c, t) in samples.items()}

        while sondry.count() < CLICKS:
            predicted()
        close_beyond(CLICKS)
        gaps, last = [], [time.perf_counter()]

        def beat():
            now = time.perf_counter()
            gaps.append(now - last[0])
            last[0] = now

        heart = QtCore.QTimer()
        heart.setTimerType(QtCore.Qt.TimerType.PreciseTimer)
        heart.timeout.connect(beat)
        count = sondry.count()
        last[0] = time.perf_counter()
        heart.start(10)
        for _ in range(CLICKS):
            tab.predictORMIC()
            # a quick hand: a click every 20 ms, the event loop running between clicks
            until = time.perf_counter() + 0.02
            while time.perf_counter() < until:
                QtCore.QCoreApplication.processEvents(QtCore.QEventLoop.ProcessEventsFlag.AllEvents, 5)
        spin_until(lambda: sondry.count() >= count + CLICKS, timeout=300,
                   what=f"{CLICKS} quick clicks did not give {CLICKS} new figure tabs")
        canvas = current_canvas()
        spin_until(lambda: not getattr(canvas, "_draw_pending", False), what="the last figure was not drawn")
        # and a little longer: nothing left over blocks the loop afterwards
        settle = time.perf_counter() + 0.5
        spin_until(lambda: time.perf_counter() > settle)
        heart.stop()
        result["block"] = max(gaps)
        progress(f"  {CLICKS} quick clicks: {len(gaps)} heartbeats, longest gap {result['block'] * 1e3:.0f} ms")

    def finished():
        # quit() asks every window, and the figure window refuses; an event loop that a
        # window may have opened meanwhile is ended too, until the application's own is
        ender.timeout.connect(lambda: QtCore.QCoreApplication.exit(0))
        ender.start(50)
        QtCore.QCoreApplication.exit(0)

    def run(app):
        try:
            measure(app)
        except BaseException as exc:  # noqa: BLE001 - reported below, the run fails
            result["error"] = f"{type(exc).__name__}: {exc}"
        finished()

    ender = QtCore.QTimer()
    launch(run)
    ender.stop()
    stop_work(2.0)
    if "error" in result or "timings" not in result or "block" not in result:
        print("the benchmark could not run what it measures:", result.get("error", "it never started"))
        return 1
    timings = result["timings"]
    print(f"figure tabs   console command (median of {COMMANDS})   Predict round trip (median of {TRIPS})"
          f"   (each over all the runs at that count)")
    for n, (command, trip) in timings.items():
        print(f"  {n:4d}       {command * 1e3:9.1f} ms                  {trip * 1e3:9.1f} ms")
    command_ratio = timings[TABS[-1]][0] / timings[TABS[0]][0]
    trip_ratio = timings[TABS[-1]][1] / timings[TABS[0]][1]
    print(f"  {TABS[-1]} tabs against {TABS[0]}: command {command_ratio:.2f}x, round trip {trip_ratio:.2f}x "
          f"(target: at most {RATIO}x)")
    print(f"{CLICKS} quick Predict clicks with {CLICKS} tabs: the event loop blocked at most {result['block']:.3f} s "
          f"(target: at most {BLOCK} s)")
    ok = command_ratio <= RATIO and trip_ratio <= RATIO and result["block"] <= BLOCK
    if not ok:
        print("missed a target")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
