import inspect
import logging
import threading
import time
import warnings

import cachetools
import pytest
from qtpy import QtWidgets

from tarvik.decorators import UserError, execute_in_thread, prediction_lock, report_exception, timing, wait_idle
from tarvik.kelbo import kelbo


class Memo:
    cache = cachetools.LRUCache(maxsize=4)
    calls = 0

    @timing
    @cachetools.cachedmethod(lambda self: self.cache, key=kelbo)
    def square(self, x):
        type(self).calls += 1
        return x * x


def test_timing_over_cachedmethod(caplog):
    # the models' stack: works on every cachetools the package allows, and warns of nothing
    caplog.set_level(logging.DEBUG, logger="tarvik.timing")
    memo = Memo()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert (memo.square(3), memo.square(3), memo.square(x=4)) == (9, 9, 16)
    assert Memo.calls == 2 and len(Memo.cache) == 2
    assert [r.getMessage().split()[0] for r in caplog.records] == ["Memo.square"] * 3


def test_reads_on_the_caller_thread_and_runs_in_order_off_it():
    caller = threading.current_thread()
    log = []

    @execute_in_thread
    def ask(i, delay):
        """Ask for one piece of work."""
        log.append(("read", i, threading.current_thread() is caller))

        def work():
            time.sleep(delay)  # later works take less time: only the queue keeps them in order
            log.append(("ran", i, threading.current_thread() is not caller, prediction_lock.locked()))

        return work

    assert ask.__name__ == "ask" and ask.__doc__ == "Ask for one piece of work."
    assert list(inspect.signature(ask).parameters) == ["i", "delay"]
    for i in range(5):
        assert ask(i, 0.02 * (5 - i)) is None
    assert wait_idle(10)
    assert log[:5] == [("read", i, True) for i in range(5)]
    assert log[5:] == [("ran", i, True, True) for i in range(5)]
    assert not prediction_lock.locked()


def test_the_call_never_waits_for_the_lock_or_the_work():
    release = threading.Event()
    started = threading.Event()
    ran = []

    @execute_in_thread
    def ask():
        def work():
            started.set()
            release.wait(10)
            ran.append(True)

        return work

    with prediction_lock:  # a prediction is running elsewhere
        ask()
        ask()
        assert not wait_idle(0.05) and not ran
    assert started.wait(5)
    assert not wait_idle(0.05)
    release.set()
    assert wait_idle(10) and ran == [True, True]


def test_nothing_to_do_queues_nothing():
    calls = []
    execute_in_thread(lambda: calls.append(1))()
    assert calls == [1] and wait_idle(0)


@pytest.mark.parametrize("error, text", [
    (UserError("Every property is an input, so nothing is left to predict."),
     "Every property is an input, so nothing is left to predict."),
    (KeyError("x"), "The operation failed:\n\nKeyError: 'x'"),
    (AssertionError("Initial guess is not a valid Johnson distribution for ln(a)"),
     "The operation failed:\n\nInitial guess is not a valid Johnson distribution for ln(a)"),
])
def test_a_failed_work_is_reported_on_the_gui_thread_and_later_work_runs(qtbot, boxes, capsys, error, text):
    ran = []

    def fail():
        raise error

    ask = execute_in_thread(lambda work: work)
    ask(fail)
    ask(lambda: ran.append(threading.current_thread().name))
    assert wait_idle(10)
    assert ran == ["tarvik-prediction"] and not prediction_lock.locked()
    qtbot.waitUntil(lambda: len(boxes()) == 1)
    box, = boxes()
    assert (box.windowTitle(), box.text()) == ("Error", text)
    assert box.icon() == QtWidgets.QMessageBox.Icon.Warning
    # An unexpected failure keeps its traceback for developers; a user error is said in its box only.
    assert ("Traceback" in capsys.readouterr().err) == (not isinstance(error, UserError))
    box.button(QtWidgets.QMessageBox.StandardButton.Ok).click()
    qtbot.waitUntil(lambda: not boxes())


def test_a_report_made_on_the_gui_thread_shows_at_once(qtbot, boxes):
    report_exception(UserError("Bad value"))
    box, = boxes()
    assert box.text() == "Bad value"
