"""Start-up: from launching the console script ``tarvik`` to its splash screen on the X server,
against a bare interpreter that imports the same third-party modules (numpy, pandas,
scipy.stats, sympy, PySide6, qtconsole, matplotlib's Qt back-end), starts an in-process kernel,
makes one console widget and shows the same splash picture. Both run on one Xvfb with a window
manager (openbox, where installed), alternately, 5 times each; the time ends when the server maps
the first window of at least 300 pixels (X's MapNotify, read through libX11, so no polling delay is
counted). Target: median within 1.2 times the bare one's.

The processor time each had used by then is printed too, in two ways: all threads, which counts
OpenBLAS's worker threads (after numpy's first matrix operations they spin idle for a while, on
every core, so the figure grows with the machine's core count and says little about work done),
and the main thread alone, where the start-up's own work runs: on a busy machine the steadier
measure of it.

    python bench/bench_startup.py [--runs 5] [--profile]

``--profile`` also prints where the program's own start-up goes (``-X importtime`` of the
tarvik modules and a profile of the steps up to the splash).
"""

from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TARGET = 1.2

BARE = r"""
import sys
import numpy, pandas, scipy.stats, sympy
from PySide6 import QtCore, QtGui, QtWidgets
import qtconsole
from matplotlib.backends import backend_qtagg
from qtconsole.inprocess import QtInProcessKernelManager, QtInProcessRichJupyterWidget

app = QtWidgets.QApplication(["bare"])
manager = QtInProcessKernelManager()
manager.start_kernel(show_banner=False)
client = manager.client()
client.start_channels()
console = QtInProcessRichJupyterWidget()
console.kernel_manager = manager
console.kernel_client = client
pixmap = QtGui.QPixmap(sys.argv[1]).scaledToWidth(1333, QtCore.Qt.TransformationMode.SmoothTransformation)
splash = QtWidgets.QSplashScreen(pixmap, QtCore.Qt.WindowType.WindowStaysOnTopHint)
splash.show()
app.exec()
"""

# libX11 through ctypes: the two event layouts used here, padded to the size of XEvent.
class _MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _MapEvent), ("pad", ctypes.c_long * 24)]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class MapWatcher:
    """Waits for the X server to map a top-level window."""

    def __init__(self, display: str) -> None:
        self.x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        for name in ("XSelectInput", "XNextEvent", "XPending", "XFlush", "XConnectionNumber",
                     "XGetWindowAttributes", "XCloseDisplay"):
            getattr(self.x, name).argtypes = None
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise SystemExit(f"cannot open display {display}")
        self.root = self.x.XDefaultRootWindow(ctypes.c_void_p(self.display))
        self.x.XSelectInput(ctypes.c_void_p(self.display), ctypes.c_ulong(self.root),
                            ctypes.c_long(SUBSTRUCTURE_NOTIFY_MASK))
        self.x.XFlush(ctypes.c_void_p(self.display))
        self.fd = self.x.XConnectionNumber(ctypes.c_void_p(self.display))

    def drain(self) -> None:
        event = _Event()
        while self.x.XPending(ctypes.c_void_p(self.display)):
            self.x.XNextEvent(ctypes.c_void_p(self.display), ctypes.byref(event))

    def wait_for_map(self, process: subprocess.Popen, timeout: float = 120.0, min_width: int = 300) -> float:
        """perf_counter time at which a window at least `min_width` wide was mapped."""
        event = _Event()
        deadline = time.perf_counter() + timeout
        while time.perf_counter() < deadline:
            if not self.x.XPending(ctypes.c_void_p(self.display)):
                if process.poll() is not None:
                    raise RuntimeError(f"the program ended with {process.returncode} before showing a window")
                select.select([self.fd], [], [], 0.05)
                continue
            self.x.XNextEvent(ctypes.c_void_p(self.display), ctypes.byref(event))
            if event.type != MAP_NOTIFY:
                continue
            when = time.perf_counter()
            attributes = _Attributes()
            self.x.XGetWindowAttributes(ctypes.c_void_p(self.display), ctypes.c_ulong(event.xmap.window),
                                        ctypes.byref(attributes))
            if attributes.width >= min_width:
                return when
        raise RuntimeError("no window was mapped in time")


def start_xvfb() -> tuple[subprocess.Popen, str]:
    if shutil.which("Xvfb") is None:
        raise SystemExit("Xvfb is not installed")
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as numbers:
        number = numbers.readline().strip()
    if not number:
        raise SystemExit("Xvfb did not start")
    return server, f":{number}"


def environment(display: str, home: Path) -> dict[str, str]:
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=str(home), IPYTHONDIR=str(home / "ipython"),
               MPLCONFIGDIR=str(home / "mpl"), JUPYTER_RUNTIME_DIR=str(home / "runtime"),
               XDG_RUNTIME_DIR=str(home / "xdg"), PYDEVD_DISABLE_FILE_VALIDATION="1")
    (home / "xdg").mkdir(mode=0o700, exist_ok=True)
    return env


def cpu_seconds(stat: Path) -> float:
    """User and system time from a /proc stat file: of a process (all its threads) or of one thread."""
    fields = stat.read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def start_window_manager(display: str) -> subprocess.Popen | None:
    """openbox on the display, once it has taken over the screen; None where it is not installed."""
    if shutil.which("openbox") is None or shutil.which("xprop") is None:
        print("openbox or xprop is not installed: measuring without a window manager")
        return None
    env = dict(os.environ, DISPLAY=display)
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while b"window id" not in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                             capture_output=True).stdout:
        if time.monotonic() > deadline or manager.poll() is not None:
            raise SystemExit("openbox did not start")
        time.sleep(0.05)
    return manager


def time_once(command: list[str], env: dict[str, str], watcher: MapWatcher) -> tuple[float, float, float]:
    """Wall time to the first map and the processor time the program had used by then (all, main thread)."""
    watcher.drain()
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wall = watcher.wait_for_map(process) - start
        proc = Path(f"/proc/{process.pid}")
        return wall, cpu_seconds(proc / "stat"), cpu_seconds(proc / "task" / str(process.pid) / "stat")
    finally:
        process.kill()
        process.wait()


def profile(env: dict[str, str], script: str) -> None:
    """Where the program's start-up goes: slowest imports of the package and its own steps."""
    result = subprocess.run([sys.executable, "-X", "importtime", "-c",
                             "import tarvik.__main__ as m; m.configure_plotting(); m.import_before_qt(); "
                             "import tarvik.ui.application, tarvik.ui.mainwindow"],
                            env=env, capture_output=True, text=True)
    rows = []
    for line in result.stderr.splitlines():
        parts = line.split("|")
        if len(parts) == 3 and parts[1].strip().isdigit():
            rows.append((int(parts[1]), parts[2].rstrip()))
    print("slowest imports (cumulative microseconds):")
    for cumulative, name in sorted(rows, reverse=True)[:25]:
        print(f"  {cumulative:>9}  {name}")
    steps = r"""
import cProfile, pstats, sys, time
t0 = time.perf_counter()
import tarvik.__main__ as launcher
launcher.configure_plotting()
launcher.read_database()
launcher.import_before_qt()
from tarvik.ui.application import TarvikApplication
from tarvik.ui.mainwindow import install_in_qtconsole
t1 = time.perf_counter()
install_in_qtconsole()
profiler = cProfile.Profile()
app = TarvikApplication.instance()
profiler.enable()
app.initialize([])
profiler.disable()
t2 = time.perf_counter()
print(f"imports {t1 - t0:.2f} s, initialize {t2 - t1:.2f} s")
pstats.Stats(profiler).sort_stats("cumulative").print_stats(30)
"""
    subprocess.run([sys.executable, "-c", steps], env=env)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--profile", action="store_true")
    options = parser.parse_args()
    script = shutil.which("tarvik", path=str(Path(sys.executable).parent))
    if script is None:
        raise SystemExit("the console script tarvik is not installed beside this interpreter")
    import tarvik.ui

    splash = Path(tarvik.ui.__file__).parent / "images" / "splash.png"
    server, display = start_xvfb()
    manager = None
    try:
        manager = start_window_manager(display)
        with tempfile.TemporaryDirectory() as tmp:
            env = environment(display, Path(tmp))
            watcher = MapWatcher(display)
            bare_command = [sys.executable, "-c", BARE, str(splash)]
            # One of each first: disk caches warm for both.
            time_once([script], env, watcher)
            time_once(bare_command, env, watcher)
            ours, bare = [], []
            for _ in range(options.runs):
                ours.append(time_once([script], env, watcher))
                bare.append(time_once(bare_command, env, watcher))
            if options.profile:
                profile(env, script)
    finally:
        for process in (manager, server):
            if process is not None:
                process.terminate()
                process.wait()
    def line(name, runs, index):
        values = [run[index] for run in runs]
        return statistics.median(values), f"{name}: median {statistics.median(values):.2f} s  (" + ", ".join(
            f"{v:.2f}" for v in values) + ")"

    ours_median, text = line("tarvik to splash, wall", ours, 0)
    print(text)
    bare_median, text = line("bare console to splash, wall", bare, 0)
    print(text)
    ours_cpu, text = line("tarvik, processor time by then, all threads (OpenBLAS's spinning ones too)", ours, 1)
    print(text)
    bare_cpu, text = line("bare console, processor time by then, all threads", bare, 1)
    print(text)
    ours_main, text = line("tarvik, processor time by then, main thread", ours, 2)
    print(text)
    bare_main, text = line("bare console, processor time by then, main thread", bare, 2)
    print(text)
    ratio = ours_median / bare_median
    # Processor time does not count waiting for a busy machine: the steadier comparison of work.
    print(f"ratio {ratio:.2f} on wall time (target <= {TARGET}), {ours_main / bare_main:.2f} on the main "
          f"thread's processor time, {ours_cpu / bare_cpu:.2f} on all threads' processor time")
    return 0 if ratio <= TARGET else 1


if __name__ == "__main__":
    sys.exit(main())
