"""Version of the installed package."""

from importlib.metadata import PackageNotFoundError, version

try:
    __version__: str = version("tarvik")
except PackageNotFoundError:  # running from a source tree that is not installed
    __version__ = "0.0.0"
