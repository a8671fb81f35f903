"""Widgets of the user interface.

The formula label (``tarvik.ui.widgets.lumret``) is not imported here: importing it changes
matplotlib's mathtext font set for the whole process. Importing the figure window
(``Warbel``) sets matplotlib's font family.
"""

from .caskel import Caskel
from .glimt import Glimt
from .kavrel import Kavrel
from .nuvix import Nuvix
from .warbel import Warbel

__all__ = ["Kavrel", "Nuvix", "Glimt", "Caskel", "Warbel"]
