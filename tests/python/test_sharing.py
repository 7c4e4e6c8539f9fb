"""Which results share their source's data, seen through writes."""

import numpy as np
import pytest

import tavro


def grid():
    return tavro.arange(6, dtype=tavro.float64).view(2, 3)


@pytest.mark.parametrize("make_view", [
    lambda t: t.view(3, 2), lambda t: t.reshape(-1), lambda t: t.view(6), lambda t: t.flatten(),
    lambda t: t.T, lambda t: t.t(), lambda t: t.transpose(0, 1), lambda t: t.permute(1, 0),
    lambda t: t.unsqueeze(0), lambda t: t.unsqueeze(0).squeeze(), lambda t: t.squeeze(0),
    lambda t: t.contiguous(), lambda t: t.to("cpu"), lambda t: t[()], lambda t: t[None, None],
])
def test_views_share_the_data(make_view):
    t = grid()
    view = make_view(t)
    view.add_(10)
    assert t.tolist() == [[10, 11, 12], [13, 14, 15]]
    t.mul_(2)
    assert sorted(np.ravel(view.tolist())) == [20, 22, 24, 26, 28, 30]


@pytest.mark.parametrize("make_copy", [
    lambda t: t.clone(), lambda t: t.T.contiguous(), lambda t: t.T.reshape(-1),
    lambda t: t.T.flatten(), lambda t: t[0], lambda t: t[:, 1:], lambda t: t + 0,
    lambda t: tavro.cat([t], 0), lambda t: tavro.split(t, 1, 0)[0],
    lambda t: tavro.where(t > 2, t, t),
])
def test_copies_do_not(make_copy):
    t = grid()
    copy = make_copy(t)
    copy.fill_(-1)
    assert t.tolist() == [[0, 1, 2], [3, 4, 5]]


def test_writes_through_a_transposed_view_land_in_place():
    t = grid()
    t.T.add_(tavro.tensor([[1, 2], [3, 4], [5, 6]], dtype=tavro.float64))
    assert t.tolist() == [[1, 4, 7], [5, 8, 11]]
    t.T[0, 1] = 100
    assert t[1, 0].item() == 100


def test_non_contiguous_operands_are_read_in_logical_order():
    t = grid()
    assert (t.T + tavro.ones(3, 2, dtype=tavro.float64)).tolist() == [[1, 4], [2, 5], [3, 6]]
    assert t.T.reshape(6).tolist() == [0, 3, 1, 4, 2, 5]
    square = tavro.tensor([[1, 2], [3, 4]])
    square.add_(square.T)
    assert square.tolist() == [[2, 5], [5, 8]]


def test_augmented_assignment_rebinds_to_a_new_object_on_the_same_data():
    t = grid()
    alias = t
    t += 1
    assert t is not alias and alias.tolist() == t.tolist() == [[1, 2, 3], [4, 5, 6]]
    assert alias.add_(1) is alias and alias.fill_(0) is alias and alias.zero_() is alias
