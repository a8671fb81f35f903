"""Decorators shared by the models and the user interface."""

from __future__ import annotations

import functools
import logging
import queue
import sys
import threading
import time
import traceback
from typing import Any, Callable, Optional, TypeVar

F = TypeVar("F", bound=Callable[..., Any])

logger = logging.getLogger("tarvik.timing")


def timing(func: F) -> F:
    """Report how long each call of ``func`` takes (logging, debug level); pass everything through."""

    @functools.wraps(func)
    def wrapper(*args: Any, **kwargs: Any) -> Any:
        if not logger.isEnabledFor(logging.DEBUG):
            return func(*args, **kwargs)
        start = time.perf_counter()
        try:
            return func(*args, **kwargs)
        finally:
            logger.debug("%s took %.6f s", getattr(func, "__qualname__", func), time.perf_counter() - start)

    return wrapper  # type: ignore[return-value]


class UserError(Exception):
    """A failure whose message is written for the person using the program: reported as it stands."""


# The one lock of the whole process that multivariate predictions hold while they run: the
# model caches are shared by every model instance and have no lock of their own.
prediction_lock = threading.Lock()

Work = Callable[[], Any]


class _Worker:
    """One thread that runs queued work in the order it was queued, each under `prediction_lock`.

    A plain lock taken by one thread per call would let waiting calls run in any order; a
    single consumer of a FIFO queue keeps the order in which the work was asked for.
    """

    def __init__(self) -> None:
        self._queue: queue.SimpleQueue[Work] = queue.SimpleQueue()
        self._start = threading.Lock()
        self._thread: Optional[threading.Thread] = None
        self._idle = threading.Condition()
        self._pending = 0
        self._stopped = False

    def submit(self, work: Work) -> None:
        with self._idle:
            if self._stopped:
                return
            self._pending += 1
        self._ensure_started()
        self._queue.put(work)  # never blocks: the caller is usually the GUI thread

    def stop(self, timeout: float) -> bool:
        with self._idle:
            self._stopped = True
            while True:
                try:
                    self._queue.get_nowait()
                except queue.Empty:
                    break
                self._pending -= 1
        return self.wait_idle(timeout)

    def wait_idle(self, timeout: Optional[float] = None) -> bool:
        with self._idle:
            return self._idle.wait_for(lambda: self._pending == 0, timeout)

    def _ensure_started(self) -> None:
        with self._start:
            if self._thread is None or not self._thread.is_alive():
                self._thread = threading.Thread(target=self._run, name="tarvik-prediction", daemon=True)
                self._thread.start()

    def _run(self) -> None:
        while True:
            work = self._queue.get()
            try:
                with prediction_lock:
                    work()
            except BaseException as exc:  # the worker must outlive every failure
                report_exception(exc)
            finally:
                del work
                with self._idle:
                    self._pending -= 1
                    self._idle.notify_all()


_worker = _Worker()


def execute_in_thread(func: Callable[..., Optional[Work]]) -> Callable[..., None]:
    """Run the work that ``func`` hands over on the prediction thread.

    Calling the decorated function calls ``func`` at once, on the caller's thread and with the
    call's arguments: it reads there what the work needs (widgets, translations) and returns
    the work, a callable without arguments, or None when there is nothing to do. The work is
    queued to one worker thread, which runs the works one at a time, in the order they were
    queued, each holding `prediction_lock`; the lock is released however the work ends. The
    call returns None without waiting. An exception of the work is reported with
    `report_exception` and does not stop later works.
    """

    @functools.wraps(func)
    def wrapper(*args: Any, **kwargs: Any) -> None:
        work = func(*args, **kwargs)
        if work is not None:
            _worker.submit(work)

    return wrapper


def wait_idle(timeout: Optional[float] = None) -> bool:
    """Wait until every work queued by `execute_in_thread` has ended; False if `timeout` passed first."""
    return _worker.wait_idle(timeout)


def stop_work(timeout: float) -> bool:
    """End the prediction thread's service, for the end of the program.

    The works queued but not started are dropped and later ones are refused; the one that runs
    is waited for up to `timeout` seconds. True when no work runs any more.
    """
    return _worker.stop(timeout)


# ---------------------------------------------------------------- reporting

_reporter_lock = threading.Lock()
_reporter: Any = None
_open_boxes: set[Any] = set()  # a box without a parent lives as long as Python holds it


def _message(exc: BaseException) -> tuple[str, str]:
    """Title and text of the message box for an exception (translated on the GUI thread)."""
    from qtpy import QtCore

    def tr(text: str) -> str:
        return QtCore.QCoreApplication.translate("tarvik.decorators", text)

    if isinstance(exc, UserError):
        return tr("Error"), str(exc)
    detail = str(exc) or type(exc).__name__
    if not isinstance(exc, AssertionError) and str(exc):
        detail = f"{type(exc).__name__}: {exc}"
    return tr("Error"), tr("The operation failed:") + "\n\n" + detail


def _show(exc: BaseException) -> None:
    from qtpy import QtCore, QtWidgets

    title, text = _message(exc)
    box = QtWidgets.QMessageBox(QtWidgets.QMessageBox.Icon.Warning, title, text)
    box.setAttribute(QtCore.Qt.WidgetAttribute.WA_DeleteOnClose)
    _open_boxes.add(box)
    box.finished.connect(lambda _result: _open_boxes.discard(box))
    # Shown without a nested event loop: the console may be running a script meanwhile.
    box.show()


def _gui_reporter() -> Any:
    """The object on the GUI thread that shows reports posted to it from any thread."""
    global _reporter
    from qtpy import QtCore

    with _reporter_lock:
        if _reporter is None:

            class Reporter(QtCore.QObject):
                posted = QtCore.Signal(object)

                def show(self, exc: BaseException) -> None:
                    _show(exc)

            reporter = Reporter()
            reporter.moveToThread(QtCore.QCoreApplication.instance().thread())
            reporter.posted.connect(reporter.show)
            _reporter = reporter
        return _reporter


def report_exception(exc: BaseException) -> None:
    """Tell the user about a failure: a message box on the GUI thread, safe to call from any thread.

    The traceback of an unexpected failure goes to standard error as well; a `UserError` says
    all there is to say in its box. Without a Qt application only standard error is told.
    """
    try:
        from qtpy import QtCore, QtWidgets
    except ImportError:
        app = None
    else:
        app = QtCore.QCoreApplication.instance()
        app = app if isinstance(app, QtWidgets.QApplication) else None
    if app is None or not isinstance(exc, UserError):
        traceback.print_exception(type(exc), exc, exc.__traceback__, file=sys.stderr)
    if app is None:
        return
    if QtCore.QThread.currentThread() == app.thread():
        _show(exc)
    else:
        # Queued to the reporter, which lives on the GUI thread.
        _gui_reporter().posted.emit(exc)
