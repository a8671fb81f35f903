"""User interface."""

import os

# The widgets are built for PySide6. qtpy and matplotlib's Qt back-ends each choose a binding
# on first import and both read QT_API, so name it before either is imported: otherwise
# matplotlib, imported first, could take another installed binding than qtpy does.
os.environ["QT_API"] = "pyside6"
