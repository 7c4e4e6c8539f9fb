"""Reads, writes and in-place results through permuted views, large enough to
be cut into many tiles and shared by a thread team, for every pair of element
types, against NumPy."""

import itertools

import numpy as np
import pytest

import oracle
import tavro
from conftest import DTYPES, as_numpy, stored

SHAPE = (2, 150, 130)
PAIRS = list(itertools.product(DTYPES, repeat=2))
PAIR_IDS = [f"{a[1].__name__}-{b[1].__name__}" for a, b in PAIRS]

# Views and the selections made of them. Each order walks the copies another
# way: planes of a plain transpose, one plane crossed against its rows, and the
# outer dimension innermost; the selections reverse, step and drop dimensions.
VIEWS = [
    ((0, 2, 1), (slice(1, None), slice(None, None, -2))),
    ((2, 0, 1), (slice(None, None, -3), 1, slice(3, 140, 2))),
    ((2, 1, 0), (slice(5, None), slice(None, None, -1), 0)),
]


def values(seed):
    """Doubles with fractions, signs, NaNs and values beyond int32 spread
    over the elements, so that every conversion leaves its mark."""
    v = ((np.arange(np.prod(SHAPE)) * 7 + seed) % 503) * 0.75 - 188.0
    v[seed::97] = np.nan
    v[seed::89] = 3e10
    return v.reshape(SHAPE)


def tensor_pair(pair, seed):
    """A tensor of pair's type and the doubles it holds."""
    v = values(seed)
    return tavro.tensor(v.tolist(), pair[0]), stored(v, pair[1]).astype(np.float64)


def test_reads_of_every_type(dtype_pair):
    t, x = tensor_pair(dtype_pair, 1)
    for order, key in VIEWS:
        view, x_view = t.permute(order), x.transpose(order)
        got = view[key]
        assert got.dtype == dtype_pair[0] and got.is_contiguous
        assert np.array_equal(as_numpy(got), x_view[key], equal_nan=True), order
        assert np.array_equal(as_numpy(view.contiguous()), x_view, equal_nan=True), order


@pytest.mark.parametrize("target, source", PAIRS, ids=PAIR_IDS)
def test_writes_of_every_type_pair(target, source):
    t, x = tensor_pair(target, 2)
    u, y = tensor_pair(source, 3)
    for order, key in VIEWS:
        t.permute(order)[key] = u.transpose(1, 2)
        # The value's first elements in its own row-major order, in the
        # target's type.
        selected = x.transpose(order)[key]
        flat = np.ravel(y.transpose(0, 2, 1))[:selected.size]
        selected[...] = stored(flat, target[1]).reshape(selected.shape)
        assert np.array_equal(as_numpy(t), x, equal_nan=True), order


@pytest.mark.parametrize("target, source", PAIRS, ids=PAIR_IDS)
def test_in_place_results_of_every_type_pair(target, source):
    t, x = tensor_pair(target, 4)
    u, y = tensor_pair(source, 5)
    for order, _ in VIEWS:
        view, x_view = t.permute(order), x.transpose(order)
        assert view.add_(u.permute(order)) is view
        with np.errstate(all="ignore"):
            total = stored(x_view + y.transpose(order), oracle.promoted(target, source)[1])
        x_view[...] = stored(total, target[1])
        assert np.array_equal(as_numpy(t), x, equal_nan=True), order
    view.fill_(-2.5)
    assert np.array_equal(as_numpy(t), np.full(SHAPE, stored([-2.5], target[1])[0]))
