import itertools
import math

import numpy as np
import pytest

import tavro
from conftest import DTYPES, as_numpy, stored


def grid(dtype=tavro.float32):
    """3x4 holding 0 to 11 in row-major order."""
    return tavro.arange(12, dtype=dtype).view(3, 4)


GRID = np.arange(12.0).reshape(3, 4)

# Views of a base holding 0, 1, 2 ..., made alike in tavro and in NumPy, so
# that a write through the view can be checked in the base.
TARGETS = {
    "3x4": (12, lambda b: b.view(3, 4), lambda a: a.reshape(3, 4)),
    "transposed 4x3": (12, lambda b: b.view(3, 4).T, lambda a: a.reshape(3, 4).T),
    "2x3x4": (24, lambda b: b.view(2, 3, 4), lambda a: a.reshape(2, 3, 4)),
    "permuted 4x2x3": (24, lambda b: b.view(2, 3, 4).permute(2, 0, 1),
                       lambda a: a.reshape(2, 3, 4).transpose(2, 0, 1)),
    # Rows wider than one unit of a strided walk, written down their columns.
    "transposed 2x4097": (8194, lambda b: b.view(4097, 2).T, lambda a: a.reshape(4097, 2).T),
}


def target_pair(name):
    size, make, np_make = TARGETS[name]
    base, np_base = tavro.arange(size, dtype=tavro.float64), np.arange(float(size))
    return base, make(base), np_base, np_make(np_base)


# Keys that select the same elements in NumPy and in tavro.
KEYS = [
    1, -1,
    slice(1, 3), slice(None, None, -1), slice(2, 0, -1), slice(None, None, 2),
    slice(5, 9), slice(-100, 100, 3), slice(3, 0, -2), slice(None, None, 2**62),
    slice(-1, None, -(2**63)),
    (slice(None), 1), (1, 1), (-1, -1), (slice(0, 0), 1), (1,),
    (slice(1, None, 2), slice(1, None, 2)), (-1, slice(None, None, -2)),
    (1, slice(3, 0, -2)), (),
]


@pytest.mark.parametrize("name", TARGETS)
@pytest.mark.parametrize("key", KEYS, ids=repr)
def test_reading_matches_numpy(name, key):
    base, view, np_base, np_view = target_pair(name)
    got = view[key]
    expected = np_view[key]
    assert got.shape == np.shape(expected) and got.dtype == tavro.float64
    assert np.array_equal(as_numpy(got), expected)
    if key != ():
        # A copy: writing into it leaves the tensor alone.
        got[()] = -1
        assert np.array_equal(as_numpy(base), np_base)


@pytest.mark.parametrize("key, expected", [
    (True, GRID[1]),                       # a bool is an int
    ((0, False), GRID[0, 0]),
    ((1, 2, 3), GRID[1, 2]),               # items after the last dimension are ignored ...
    ((0, 1, 2**70), GRID[0, 1]),           # ... and never converted
    ((0, 1, slice(None, None, 0)), GRID[0, 1]),
    ((None, 1), GRID[1]),                  # other items are skipped without using a dimension
    ((Ellipsis, 1), GRID[1]),
    ((1, None, 2), GRID[1, 2]),
    ((1.0, slice(None, None, -1), "x", 2), GRID[::-1, 2]),
])
def test_tuple_walk(key, expected):
    got = grid()[key]
    assert got.shape == np.shape(expected) and np.array_equal(as_numpy(got), expected)


@pytest.mark.parametrize("key", [(), (None,), (Ellipsis, 1.0)])
def test_tuple_addressing_no_dimension_shares_the_tensor(key):
    t = grid()
    shared = t[key]
    assert shared is not t and shared.shape == (3, 4)
    shared[1, 2] = 100
    assert t[1, 2].item() == 100


def test_results_keep_the_element_type(dtype_pair):
    dtype, np_dtype = dtype_pair
    values = np.array([[0.0, -2.5, math.nan, 1e10], [3.0, -0.0, 7.5, -1e10], [1.0, 2.0, 0.5, 4.0]])
    t = tavro.tensor(values.tolist(), dtype=dtype)
    held = stored(values, np_dtype).astype(np.float64)
    for key in [1, slice(None, None, -1), (slice(None), 2), (2, 3)]:
        assert t[key].dtype == dtype
        assert np.array_equal(as_numpy(t[key]), held[key], equal_nan=True)


@pytest.mark.parametrize("key, error, message", [
    (3, IndexError, "^index out of range$"),
    (-4, IndexError, "^index out of range$"),
    ((0, 4), IndexError, "^index out of range$"),
    ((slice(5, 9), 4), IndexError, "^index out of range$"),
    (slice(None, None, 0), ValueError, "slice step cannot be zero"),
    (slice("a", None), TypeError, None),
    ((1, slice(None, 2.5)), TypeError, None),
    (None, ValueError, "^Unsupported index type$"),
    (Ellipsis, ValueError, "^Unsupported index type$"),
    ([0, 1], ValueError, "^Unsupported index type$"),
    (1.0, ValueError, "^Unsupported index type$"),
    (np.int64(1), ValueError, "^Unsupported index type$"),
    (tavro.zeros(2), ValueError, "^Unsupported index type$"),
    (2**63, RuntimeError, None),
    ((0, -(2**63) - 1), RuntimeError, None),
])
def test_reading_errors(key, error, message):
    with pytest.raises(error, match=message):
        grid()[key]


def test_iteration_gives_copies_of_the_rows():
    t = grid(tavro.int64)
    rows = list(t)
    assert [r.shape for r in rows] == [(4,)] * 3 and [r.tolist() for r in rows] == GRID.tolist()
    assert [r.tolist() for r in t.T] == GRID.T.tolist()
    assert list(tavro.zeros(0, 4)) == []
    rows[0][0] = 50
    assert t[0, 0].item() == 0


def test_a_tensor_is_a_sequence_of_0_d_tensors():
    # tensor() walks a Tensor like nested lists and reaches its 0-d elements.
    with pytest.raises(TypeError, match="^len\\(\\) of a 0-d tensor$"):
        tavro.tensor(grid())


@pytest.mark.parametrize("name", TARGETS)
@pytest.mark.parametrize("key", KEYS, ids=repr)
def test_assigning_a_number_matches_numpy(name, key):
    # An int key, or too few ints, writes the whole sub-tensor it reads,
    # as NumPy does; so does the empty tuple.
    base, view, np_base, np_view = target_pair(name)
    view[key] = 7.5
    np_view[key] = 7.5
    assert np.array_equal(as_numpy(base), np_base)


@pytest.mark.parametrize("name", TARGETS)
@pytest.mark.parametrize("key", KEYS, ids=repr)
def test_assigning_a_tensor_matches_numpy(name, key):
    base, view, np_base, np_view = target_pair(name)
    count = np.size(np_view[key])
    # Only the count matters: the value is flat and has two spare elements.
    value = tavro.arange(100, 100 + count + 2, dtype=tavro.float32)
    if np.ndim(np_view[key]) == 0:
        # A key naming one element takes only numbers.
        with pytest.raises(RuntimeError):
            view[key] = value
    else:
        view[key] = value
        np_view[key] = np.arange(100.0, 100 + count).reshape(np.shape(np_view[key]))
    assert np.array_equal(as_numpy(base), np_base)


@pytest.mark.parametrize("value", [2.7, -2.7, 0.5, math.nan, 0.0, -0.0, 1e10, True])
def test_numbers_are_stored_by_the_element_access_rule(dtype_pair, value):
    dtype, np_dtype = dtype_pair
    t = tavro.zeros(3, 4, dtype=dtype)
    t[1, 2] = value    # one element
    t[0] = value       # a row
    expected = np.zeros((3, 4))
    expected[1, 2] = expected[0] = stored([value], np_dtype)[0]
    assert np.array_equal(as_numpy(t), expected, equal_nan=True)


def test_tensor_values_of_another_element_type_are_converted():
    data = [2.7, -2.7, math.nan, 0.5, 1e10, -0.0]
    for (target, target_np), (source, _) in itertools.product(DTYPES, repeat=2):
        t = tavro.zeros(2, 3, dtype=target)
        value = tavro.tensor(data, dtype=source)
        t[:] = value
        expected = stored(as_numpy(value), target_np).astype(np.float64).reshape(2, 3)
        assert np.array_equal(as_numpy(t), expected, equal_nan=True), (target, source)


@pytest.mark.parametrize("key, value", [
    ((slice(1, None), slice(1, None)), lambda t: t.reshape(12)),
    (slice(None, None, -1), lambda t: t[()]),
    ((slice(None), slice(None, None, -1)), lambda t: t),
    (slice(None), lambda t: t.T),
])
def test_a_value_sharing_the_tensor_is_read_as_it_was(key, value):
    t = grid()
    t[key] = value(t)
    expected = GRID.copy()
    # The value's first elements in row-major order, before any was written.
    flat = np.ravel(value(GRID))[:expected[key].size]
    expected[key] = flat.reshape(expected[key].shape)
    assert np.array_equal(as_numpy(t), expected)


TOO_FEW = "^value tensor has fewer elements than the selection$"


@pytest.mark.parametrize("key, value, error, message", [
    ((0, 4), 7, IndexError, "^index out of range$"),
    ((5, 0, 0), 7, IndexError, "^index out of range$"),    # indices tested in order
    ((1, 2, 0), 7, IndexError, "^too many indices for tensor$"),
    (3, "a", IndexError, "^index out of range$"),          # the key before the value
    (0, "a", RuntimeError, None),
    ((1, 2), "a", RuntimeError, None),
    ((1, 2), None, RuntimeError, None),
    ((1, 2), tavro.full((), 5), RuntimeError, None),
    (slice(None), "x", RuntimeError, None),
    (slice(5, 9), "x", RuntimeError, None),                # converted even for no element
    (slice(None), tavro.zeros(11), RuntimeError, TOO_FEW),
    ((slice(None), 1), tavro.zeros(2), RuntimeError, TOO_FEW),
    (slice(None, None, 0), 1, ValueError, "slice step cannot be zero"),
    (None, 1, ValueError, "^Unsupported index type$"),
    ([0], 1, ValueError, "^Unsupported index type$"),
    (1.0, 1, ValueError, "^Unsupported index type$"),
    ((2**63, 0), 1, RuntimeError, None),
])
def test_failed_assignment_changes_nothing(key, value, error, message):
    t = grid()
    view = t.T.T  # also seen through another handle on the storage
    with pytest.raises(error, match=message):
        t[key] = value
    assert np.array_equal(as_numpy(t), GRID) and np.array_equal(as_numpy(view), GRID)


def test_empty_selections_write_nothing():
    t = grid()
    t[5:9] = 1
    t[2:2] = tavro.zeros(0)
    t[0:0, 1] = tavro.zeros(3)
    assert np.array_equal(as_numpy(t), GRID)
    # Positions in an empty tensor whose strides reach beyond 64 bits.
    huge = tavro.zeros(0, 2**40, 2**40)
    assert huge[:, 2**40 - 1].shape == (0, 2**40)
    assert huge[:, 2**40 - 1, ::-(2**40 - 1)].shape == (0, 2)
    huge[:, 2**40 - 1, -1] = 1


def test_every_view_of_the_storage_sees_assignments():
    t = grid()
    column, row = t.T, t.view(12)
    t[1:3] = 0
    t.T[0, 1] = 9            # element (1, 0) of t
    column[3] = tavro.full((3,), -1)
    expected = GRID.copy()
    expected[1:3] = 0
    expected[1, 0] = 9
    expected[:, 3] = -1
    for handle in (t, column.T, row.view(3, 4)):
        assert np.array_equal(as_numpy(handle), expected)


def test_zero_dimensional_tensor():
    t = tavro.full((), 3, tavro.int32)
    for key in (0, slice(None), True):
        with pytest.raises(TypeError, match="^cannot index a 0-d tensor with an int or a slice$"):
            t[key]
        with pytest.raises(TypeError, match="^cannot index a 0-d tensor with an int or a slice$"):
            t[key] = 1
    with pytest.raises(TypeError, match="^cannot index a 0-d tensor with an int or a slice$"):
        list(t)
    with pytest.raises(IndexError, match="^too many indices for tensor$"):
        t[(0,)] = 1
    assert t[(0,)].item() == 3    # reading ignores the extra item
    t[()] = 7.9
    assert t.item() == 7
    t[(None,)] = tavro.full((1,), 2.0)
    assert t.item() == 2


def test_unknown_element_type_has_nothing_to_read_or_write():
    t = tavro.zeros(3, 4, dtype=tavro.dtype(9))
    assert t[1].shape == (4,) and t[1].dtype == tavro.dtype(9)
    assert t[::-1, 2].tolist() == [0.0] * 3
    t[1] = 5
    t[:] = grid()
    ints = tavro.zeros(2, dtype=tavro.int32)
    ints[:] = tavro.full((2,), 1, tavro.dtype(9))
    assert ints.tolist() == [0, 0]
