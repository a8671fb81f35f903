"""Predict until the new figure is painted, on a real X server with a window manager, against a
bare rendering of the same figure.

Two programs run on one Xvfb with openbox, each in its own interpreter:

* tarvik: the real application; after the first prediction (it calibrates the model, not
  measured) each run clicks Predict with the same inputs and ends when the new figure's canvas
  has painted its picture;
* bare: a plain in-process Jupyter Qt console on matplotlib's own Qt back-end; each run pushes
  the same prediction result and figure texts into its kernel and executes the same plotting
  script, and ends when that figure's canvas has painted its picture.

They take turns, RUNS times each; after each run the older figures are closed, so every run
starts from the same state. Target: the median of tarvik within 1.3 times the bare one's. Also
printed: until when the GUI thread stayed busy after the paint (a 10 ms heartbeat). Exits 1 on
a missed target or when it cannot measure.

    python bench/bench_figure_paint.py [--runs 7]
"""

from __future__ import annotations

import argparse
import json
import os
import queue
import select
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from bench_console import launch
from bench_startup import environment, start_window_manager, start_xvfb

TARGET = 1.3
ANSWER = 180.0  # seconds a program may take for its start or one run
WATCHDOG = 900.0  # seconds for the whole benchmark


# ---------------------------------------------------------------- both programs


class Probe:
    """Watches canvases paint: the first paint of a new canvas with its picture ends a run."""

    def __init__(self):
        from matplotlib.backends.backend_qtagg import FigureCanvasQTAgg

        self.painted = {}  # canvas id -> perf_counter time of the paint
        paint = FigureCanvasQTAgg.paintEvent
        probe = self

        def paintEvent(canvas, event):
            paint(canvas, event)
            if getattr(canvas, "renderer", None) is not None:
                probe.painted.setdefault(id(canvas), time.perf_counter())

        FigureCanvasQTAgg.paintEvent = paintEvent

    def run(self, action, canvases):
        """Time from `action()` to the paint of a canvas that `canvases()` gives and that is new;
        and the time until the event loop was last blocked for more than 30 ms within 1 s after."""
        from qtpy import QtCore

        before = {id(canvas) for canvas in canvases()}
        beats = []
        heart = QtCore.QTimer()
        heart.setTimerType(QtCore.Qt.TimerType.PreciseTimer)
        heart.timeout.connect(lambda: beats.append(time.perf_counter()))
        heart.start(10)
        start = time.perf_counter()
        action()

        def painted():
            for canvas in canvases():
                if id(canvas) not in before and id(canvas) in self.painted:
                    return self.painted[id(canvas)]
            return None

        deadline = start + ANSWER
        while painted() is None:
            if time.perf_counter() > deadline:
                raise RuntimeError("the new figure was not painted")
            QtCore.QCoreApplication.processEvents(QtCore.QEventLoop.ProcessEventsFlag.AllEvents, 5)
        paint = painted()
        settle = paint + 1.0
        while time.perf_counter() < settle:
            QtCore.QCoreApplication.processEvents(QtCore.QEventLoop.ProcessEventsFlag.AllEvents, 5)
        heart.stop()
        busy = paint
        for previous, beat in zip([start] + beats, beats):
            if beat - previous > 0.03:
                busy = max(busy, beat)
        return paint - start, busy - start


def serve(ready_line, measure):
    """Tell the parent `ready_line`, then answer each line "go" with one run's times (JSON)."""
    from qtpy import QtCore

    lines = queue.SimpleQueue()
    threading.Thread(target=lambda: [lines.put(line) for line in sys.stdin], daemon=True).start()
    print(json.dumps(ready_line), flush=True)

    def take():
        try:
            line = lines.get_nowait()
        except queue.Empty:
            return
        if line.strip() != "go":
            QtCore.QCoreApplication.exit(0)
            return
        try:
            answer = {"times": measure()}
        except Exception as exc:  # noqa: BLE001 - the parent says it and fails
            answer = {"error": f"{type(exc).__name__}: {exc}"}
        print(json.dumps(answer), flush=True)

    poller = QtCore.QTimer()
    poller.timeout.connect(take)
    poller.start(10)
    return poller


def close_older(plt):
    """Every figure but the newest is closed: each run starts from one figure."""
    for number in plt.get_fignums()[:-1]:
        plt.close(number)


def tarvik_program():
    os.environ.setdefault("PYDEVD_DISABLE_FILE_VALIDATION", "1")
    from tarvik.__main__ import configure_plotting

    configure_plotting()  # before the probe loads matplotlib's Qt back-end
    probe = Probe()
    import matplotlib.pyplot as plt
    from qtpy import QtCore, QtWidgets

    from tarvik.ui.widgets import Glimt

    held = []

    def start(app):
        window = app.window
        for widget in QtWidgets.QApplication.topLevelWidgets():
            if isinstance(widget, Glimt):
                widget.close()
        window.show()
        tab = window.brisel()
        sondry = tab.warbel.sondry

        def canvases():
            return list(sondry.canvases.values())

        def once():
            times = probe.run(tab.predictORMIC, canvases)
            close_older(plt)
            return times

        once()  # the first prediction calibrates the model
        once()
        key = tab.ormicOutputPropertyComboBox.currentText()
        held.append(serve({"key": key, "inputs": tab.inputs()}, once))

    def started(app):
        try:
            start(app)
        except Exception as exc:  # noqa: BLE001 - the parent says it and fails
            print(json.dumps({"error": f"{type(exc).__name__}: {exc}"}), flush=True)
            QtCore.QCoreApplication.exit(1)

    launch(started)
    os._exit(0)  # a kernel and a prediction thread need no orderly end here


def figure_texts(database, key, result):
    """The figure texts the query tab gives the plotting script (untranslated)."""
    from tarvik.figure import FigureProperties

    def bounds(word, d):
        return f"{word} 95% CI \n(lb={d.lb:.2f}, ub={d.ub:.2f}, mean={d.mean:.2f})"

    return FigureProperties(
        xlabel=f"{key} ({database.inputs[key].unit})", ylabel="Probability density function (PDF)",
        label_unconditional_pdf="Unconditional PDF",
        label_unconditional_bounds=bounds("Unconditional", result.unconditioning), label_unconditional_mean="",
        label_conditional_pdf="Conditional PDF",
        label_conditional_bounds=bounds("Conditional", result.conditioning), label_conditional_mean="")


def bare_program(key, inputs):
    import matplotlib

    matplotlib.use("qtagg")
    probe = Probe()
    import matplotlib.pyplot as plt
    from matplotlib._pylab_helpers import Gcf
    from qtconsole.inprocess import QtInProcessKernelManager, QtInProcessRichJupyterWidget
    from qtpy import QtWidgets

    from tarvik.models import Model
    from tarvik.ui.resource import getTemplate

    model = Model()
    result = model.ormic.predict(**inputs)[key]
    props = figure_texts(model.io.database, key, result)
    script = getTemplate("ormic.py.in", encoding="utf-8-sig")

    app = QtWidgets.QApplication(["bare"])
    manager = QtInProcessKernelManager()
    manager.start_kernel(show_banner=False)
    client = manager.client()
    client.start_channels()
    console = QtInProcessRichJupyterWidget()
    console.kernel_manager = manager
    console.kernel_client = client
    console.resize(1000, 600)
    console.show()

    def canvases():
        return [figure.canvas for figure in Gcf.get_all_fig_managers()]

    def draw():
        manager.kernel.shell.push({"result": result, "props": props})
        console.execute(script)

    def once():
        times = probe.run(draw, canvases)
        close_older(plt)
        return times

    once()
    once()
    held = serve({"key": key}, once)  # noqa: F841 - the poller lives as long as the loop
    app.exec()
    os._exit(0)


# ---------------------------------------------------------------- the parent


class Program:
    def __init__(self, name, args, env):
        self.name = name
        self.process = subprocess.Popen([sys.executable, __file__, "--program", *args], env=env, text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def answer(self):
        deadline = time.monotonic() + ANSWER
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 1.0)
            if ready:
                line = self.process.stdout.readline()
                if not line:
                    break
                if line.startswith("{"):
                    answer = json.loads(line)
                    if "error" in answer:
                        raise RuntimeError(f"{self.name}: {answer['error']}")
                    return answer
            elif self.process.poll() is not None:
                break
        raise RuntimeError(f"{self.name} gave no answer within {ANSWER:.0f} s (exit status {self.process.poll()})")

    def run(self):
        self.process.stdin.write("go\n")
        self.process.stdin.flush()
        return self.answer()["times"]

    def end(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("end\n")
                self.process.stdin.flush()
                self.process.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


def start_watchdog(seconds):
    def expire():
        print(f"the benchmark did not finish within {seconds:.0f} s", flush=True)
        os._exit(1)

    timer = threading.Timer(seconds, expire)
    timer.daemon = True
    timer.start()


def compare(runs):
    start_watchdog(WATCHDOG)
    server, display = start_xvfb()
    window_manager = None
    programs = []
    try:
        window_manager = start_window_manager(display)
        if window_manager is None:
            print("the benchmark needs openbox and xprop: it cannot measure what it claims")
            return 1
        with tempfile.TemporaryDirectory() as home:
            env = environment(display, Path(home))
            tarvik = Program("tarvik", ["tarvik"], env)
            programs.append(tarvik)
            ready = tarvik.answer()
            bare = Program("bare", ["bare", json.dumps({"key": ready["key"], "inputs": ready["inputs"]})], env)
            programs.append(bare)
            bare.answer()
            times = {"tarvik": [], "bare": []}
            for _ in range(runs):
                times["tarvik"].append(tarvik.run())
                times["bare"].append(bare.run())
    except RuntimeError as exc:
        print("the benchmark could not measure:", exc)
        return 1
    finally:
        for program in programs:
            program.end()
        for process in (window_manager, server):
            if process is not None:
                process.terminate()
                process.wait()
    print(f"Predict until the new figure is painted (X server, openbox), medians of {runs}:")
    medians = {}
    for name, pairs in times.items():
        painted = statistics.median(p for p, _ in pairs)
        busy = statistics.median(b for _, b in pairs)
        medians[name] = painted
        print(f"  {name:6s}  painted {painted * 1e3:7.1f} ms   GUI busy until {busy * 1e3:7.1f} ms   "
              f"(painted: {', '.join(f'{p * 1e3:.0f}' for p, _ in pairs)})")
    ratio = medians["tarvik"] / medians["bare"]
    print(f"  tarvik against the bare rendering: {ratio:.2f}x (target: at most {TARGET}x)")
    if ratio > TARGET:
        print("missed the target")
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--program", nargs="+", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.program:
        if options.program[0] == "tarvik":
            tarvik_program()
        else:
            given = json.loads(options.program[1])
            bare_program(given["key"], given["inputs"])
        return 0
    return compare(options.runs)


if __name__ == "__main__":
    sys.exit(main())
