"""The statistics tool tip of the property rows: its text, and its errors as Python errors."""

import pytest
from qtpy import QtWidgets

from tarvik._native import _tooltip_probe


class Tab(QtWidgets.QWidget):
    pass


def test_tool_tip_translates_its_labels_in_the_widget_s_context(qapp, translation):
    translation({"Tab": {"Mean": "均值", "Coefficient of variation": "变异系数"}})
    tip = _tooltip_probe()(Tab(), [18.5, 15.2, 21.3, 1.1, 0.0595])
    assert tip == ("均值: 18.5000, Minimum: 15.2000, Maximum: 21.3000, Standard deviation: 1.1000, "
                   "变异系数: 0.0595")


@pytest.mark.parametrize("values, message", [
    ([1.0, 2.0, 3.0, 4.0], r"not enough values to unpack \(expected 5, got 4\)"),
    ([1.0] * 6, r"too many values to unpack \(expected 5\)"),
])
def test_a_wrong_number_of_statistics_is_a_value_error(qapp, values, message):
    with pytest.raises(ValueError, match=message):
        _tooltip_probe()(Tab(), values)
