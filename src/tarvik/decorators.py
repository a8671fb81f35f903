"""Decorators shared by the models and the user interface."""

from __future__ import annotations

import functools
import logging
import threading
import time
from typing import Any, Callable, TypeVar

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


def execute_in_thread(func: F) -> F:
    """Run each call of ``func`` on a new daemon thread; the call returns the started thread."""

    @functools.wraps(func)
    def wrapper(*args: Any, **kwargs: Any) -> threading.Thread:
        thread = threading.Thread(target=func, args=args, kwargs=kwargs, daemon=True,
                                  name=getattr(func, "__qualname__", "tarvik-worker"))
        thread.start()
        return thread

    return wrapper  # type: ignore[return-value]
