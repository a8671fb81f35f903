"""Tarvik: estimate the properties of a partly measured soil from a database of soil samples."""
