import itertools
import math

import numpy as np
import pytest

import tavro
from conftest import DTYPES, Claims, as_numpy, stored


def from_numpy(a, dtype=tavro.float64):
    if a.size == 0:
        return tavro.zeros(a.shape, dtype=dtype)
    return tavro.tensor(a.tolist(), dtype=dtype)


def values(*shape, start=0):
    return np.arange(start, start + int(np.prod(shape)), dtype=np.float64).reshape(shape)


@pytest.mark.parametrize("shapes, dim", [
    ([(2, 3), (4, 3)], 0),
    ([(2, 3), (4, 3)], -2),
    ([(2, 3), (2, 1)], 1),
    ([(2, 3), (2, 1), (2, 4)], -1),
    ([(2, 3, 4), (2, 1, 4), (2, 2, 4)], 1),
    ([(2, 0), (2, 3), (2, 0)], 1),
    ([(0, 3), (0, 3)], 0),
    ([(0, 3), (0, 2)], 1),
    ([(5,)], 0),
])
def test_cat_matches_numpy(shapes, dim):
    arrays = [values(*s, start=100 * i) for i, s in enumerate(shapes)]
    got = tavro.cat([from_numpy(a) for a in arrays], dim)
    expected = np.concatenate(arrays, axis=dim)
    assert got.shape == expected.shape and got.is_contiguous
    assert np.array_equal(as_numpy(got), expected)


def test_cat_and_split_read_transposed_inputs_in_logical_order():
    t = from_numpy(values(3, 2)).T
    expected = values(3, 2).T
    assert np.array_equal(as_numpy(tavro.cat([t, t], 1)), np.concatenate([expected] * 2, 1))
    assert np.array_equal(as_numpy(tavro.cat((t,), dim=0)), expected)
    pieces = tavro.split(t, 2, 1)
    assert [as_numpy(p).tolist() for p in pieces] == [expected[:, :2].tolist(),
                                                      expected[:, 2:].tolist()]


@pytest.mark.parametrize("tensors, dim, error, message", [
    ([], 0, RuntimeError, "^cat expects a non-empty list of tensors$"),
    ([(2, 3), (4, 3)], 1, RuntimeError, "^Sizes of tensors must match except in cat dimension$"),
    ([(2, 3), (4, 3)], 2, IndexError, "^dim out of range$"),
    ([(2, 3), (4, 3)], -3, IndexError, "^dim out of range$"),
    ([(2, 3), (3,)], 0, RuntimeError, "^All tensors must have the same number of dimensions$"),
    ([(), ()], 0, IndexError, "^dim out of range$"),
])
def test_cat_errors(tensors, dim, error, message):
    with pytest.raises(error, match=message):
        tavro.cat([tavro.zeros(s) for s in tensors], dim)


@pytest.mark.parametrize("call", [
    lambda t: tavro.cat([t, 1]),
    lambda t: tavro.cat("ab"),
    lambda t: tavro.stack([t, None]),
    lambda t: tavro.split(t, [1, 1]),
    lambda t: tavro.split(t, -1),
    lambda t: tavro.chunk(t, -1),
    lambda t: tavro.where(t, t, 1.0),
])
def test_arguments_that_match_no_overload(call):
    with pytest.raises(TypeError):
        call(tavro.zeros(2))


@pytest.mark.parametrize("join", [tavro.cat, tavro.stack])
def test_a_list_claiming_more_tensors_than_any_list_holds(join):
    # The binding library's list conversion reserves the claimed length first;
    # a container that can never be that long is its std::length_error.
    with pytest.raises(ValueError):
        join(Claims(tavro.zeros(2)))


def test_cat_whose_joined_size_exceeds_64_bits():
    big = tavro.zeros(2**62, 0)
    with pytest.raises(MemoryError):
        tavro.cat([big] * 4)


def test_split_into_more_pieces_than_memory_holds():
    with pytest.raises(MemoryError):
        tavro.split(tavro.zeros(0, 2**60), 1, 1)
    assert len(tavro.split(tavro.zeros(0, 1000), 1, 1)) == 1000


def test_cat_converts_to_the_first_element_type():
    mixed = [(1.5, 1e10, math.nan), (-2.5, 0.0, 3.0)]
    for (first, first_np), (second, _), (third, _) in itertools.product(DTYPES, repeat=3):
        parts = [tavro.tensor(mixed[0], dtype=second), tavro.tensor(mixed[1], dtype=third)]
        head = tavro.tensor([7, 0], dtype=first)
        got = tavro.cat([head] + parts)
        assert got.dtype == first
        read = [as_numpy(p) for p in [head] + parts]  # each part as stored in its own type
        expected = stored(np.concatenate(read), first_np).astype(np.float64)
        assert np.array_equal(as_numpy(got), expected, equal_nan=True), (first, second, third)
    assert tavro.stack([tavro.tensor([1.0, 2.0]), tavro.tensor([3, 4], dtype=tavro.bool)],
                       1).tolist() == [[1, 1], [2, 1]]


@pytest.mark.parametrize("dim, expected", [(0, (2, 3)), (1, (3, 2)), (-1, (3, 2)), (-2, (2, 3))])
def test_stack_shapes(dim, expected):
    a, b = values(3), values(3, start=10)
    got = tavro.stack([from_numpy(a), from_numpy(b)], dim=dim)
    assert got.shape == expected
    assert np.array_equal(as_numpy(got), np.stack([a, b], axis=dim))


def test_stack_of_matrices_and_scalars():
    arrays = [values(2, 3, start=10 * i) for i in range(3)]
    for dim in range(-3, 3):
        got = tavro.stack([from_numpy(a) for a in arrays], dim)
        assert np.array_equal(as_numpy(got), np.stack(arrays, axis=dim))
    assert tavro.stack([tavro.full((), 1), tavro.full((), 2)]).tolist() == [1, 2]


@pytest.mark.parametrize("tensors, dim, error, message", [
    ([], 0, RuntimeError, "^stack expects a non-empty list of tensors$"),
    ([(3,), (3,)], 2, IndexError, "^dim out of range$"),
    ([(3,), (3,)], -3, IndexError, "^dim out of range$"),
    ([(3,), (4,)], 0, RuntimeError, "^Sizes of tensors must match except in cat dimension$"),
    ([(3,), (3, 1)], 0, RuntimeError, "^All tensors must have the same number of dimensions$"),
])
def test_stack_errors(tensors, dim, error, message):
    with pytest.raises(error, match=message):
        tavro.stack([tavro.zeros(s) for s in tensors], dim)


@pytest.mark.parametrize("shape, size, dim, lengths", [
    ((5,), 2, 0, [2, 2, 1]),
    ((5,), 5, 0, [5]),
    ((5,), 7, 0, [5]),
    ((5,), 2**64 - 1, 0, [5]),
    ((5,), 1, 0, [1] * 5),
    ((3, 5), 2, 1, [2, 2, 1]),
    ((3, 5), 2, -1, [2, 2, 1]),
    ((4, 3, 2), 3, 0, [3, 1]),
    ((4, 3, 2), 2, 1, [2, 1]),
    ((0, 3), 2, 1, [2, 1]),
    ((0,), 2, 0, []),
    ((0,), 0, 0, []),
    ((2, 0), 0, 1, []),
])
def test_split_matches_numpy(shape, size, dim, lengths):
    a = values(*shape)
    pieces = tavro.split(from_numpy(a), size, dim)
    assert isinstance(pieces, list)
    assert [p.shape[dim] for p in pieces] == lengths
    bounds = np.cumsum(lengths)[:-1]
    for piece, expected in zip(pieces, np.split(a, bounds, axis=dim)):
        assert piece.shape == expected.shape and piece.is_contiguous
        assert np.array_equal(as_numpy(piece), expected)


def test_split_keywords_and_element_type():
    t = tavro.tensor([[1, 2, 3]], dtype=tavro.int32)
    pieces = tavro.split(tensor=t, split_size_or_sections=2, dim=1)
    assert [p.tolist() for p in pieces] == [[[1, 2]], [[3]]]
    assert all(p.dtype == tavro.int32 for p in pieces)


@pytest.mark.parametrize("call, error, message", [
    (lambda: tavro.split(tavro.zeros(()), 1), IndexError, "^dim out of range$"),
    (lambda: tavro.split(tavro.zeros(2, 3), 1, 2), IndexError, "^dim out of range$"),
    (lambda: tavro.split(tavro.zeros(2, 3), 1, -3), IndexError, "^dim out of range$"),
    # A split size of 0 would never advance through a non-empty dimension.
    (lambda: tavro.split(tavro.zeros(2, 3), 0, 1), ValueError,
     "^split expects split_size > 0 for a non-empty dimension$"),
    (lambda: tavro.chunk(tavro.zeros(()), 0), ValueError,
     "^chunk expects number of chunks > 0$"),
    (lambda: tavro.chunk(tavro.zeros(()), 1), IndexError, "^dim out of range$"),
    (lambda: tavro.chunk(tavro.zeros(3), 2, 1), IndexError, "^dim out of range$"),
])
def test_split_and_chunk_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("size, chunks, lengths", [
    (6, 4, [2, 2, 2]),
    (5, 3, [2, 2, 1]),
    (2, 5, [1, 1]),
    (6, 1, [6]),
    (0, 3, []),
    (3, 2**64 - 1, [1, 1, 1]),
    (7, 2**63 + 1, [1] * 7),
])
def test_chunk_lengths(size, chunks, lengths):
    a = values(2, size)
    pieces = tavro.chunk(from_numpy(a), chunks, dim=-1)
    assert [p.shape for p in pieces] == [(2, n) for n in lengths]
    if lengths:
        assert np.array_equal(np.concatenate([as_numpy(p) for p in pieces], axis=1), a)


@pytest.mark.parametrize("cond_values, expected", [
    ([0.0, 1.0, math.nan, -2.0], [20, 1, 2, 3]),
    ([0.0, 0.0, 0.0, 0.0], [20, 21, 22, 23]),
    ([0.5, -0.0, 0.0, 1e-300], [0, 21, 22, 3]),
])
def test_where_picks_input_where_the_condition_is_not_zero(cond_values, expected):
    cond = tavro.tensor(cond_values, dtype=tavro.float64)
    got = tavro.where(cond, tavro.tensor([0, 1, 2, 3]), tavro.tensor([20, 21, 22, 23]))
    assert got.tolist() == expected


def test_where_over_every_element_type_triple():
    cond = [0.0, 1.0, math.nan, -2.0, 0.25, 3e9]
    a = [2.7, -2.7, 1e10, math.nan, 0.0, 5.0]
    b = [-3.5, 0.5, -1e10, 7.0, math.inf, 1.0]
    for (cd, cnp), (ad, anp), (bd, bnp) in itertools.product(DTYPES, repeat=3):
        c_t, a_t, b_t = (tavro.tensor(v, dtype=d) for v, d in [(cond, cd), (a, ad), (b, bd)])
        pick = as_numpy(c_t) != 0
        pick |= np.isnan(as_numpy(c_t))
        expected = stored(np.where(pick, as_numpy(a_t), as_numpy(b_t)), anp).astype(np.float64)
        got = tavro.where(condition=c_t, input=a_t, other=b_t)
        assert got.dtype == ad
        assert np.array_equal(as_numpy(got), expected, equal_nan=True), (cd, ad, bd)


def test_where_element_type_follows_input():
    ints = tavro.tensor([1, 1], dtype=tavro.int32)
    floats = tavro.tensor([2.7, 2.7], dtype=tavro.float64)
    cond = tavro.tensor([1, 0], dtype=tavro.bool)
    assert tavro.where(cond, ints, floats).tolist() == [1, 2]
    got = tavro.where(cond, floats, ints)
    assert got.dtype == tavro.float64 and got.tolist() == [2.7, 1]


def test_where_on_large_and_transposed_inputs():
    rng = np.random.default_rng(1)
    n = 200_003  # several blocks of the parallel loop
    cond, a, b = rng.integers(0, 2, n), rng.standard_normal(n), rng.standard_normal(n)
    got = tavro.where(from_numpy(cond.astype(float), tavro.int64), from_numpy(a, tavro.float32),
                      from_numpy(b))
    expected = np.where(cond != 0, a.astype(np.float32), b.astype(np.float32)).astype(float)
    assert np.array_equal(as_numpy(got), expected)
    m = values(3, 4)
    c = from_numpy((m % 3 == 0).astype(float)).T
    got = tavro.where(c, from_numpy(m).T, from_numpy(-m).T)
    assert np.array_equal(as_numpy(got), np.where(m.T % 3 == 0, m.T, -m.T))


@pytest.mark.parametrize("shapes", [
    [(2, 3), (2, 3), (3, 2)],
    [(3, 2), (2, 3), (2, 3)],
    [(2, 3), (6,), (2, 3)],
    [(), (1,), ()],
])
def test_where_shape_mismatch(shapes):
    with pytest.raises(RuntimeError, match="^shapes of condition, input, and other must match$"):
        tavro.where(*(tavro.zeros(s) for s in shapes))


@pytest.mark.parametrize("shape, expected", [((0,), []), ((2, 0), [[], []]), ((), 4.0)])
def test_where_of_empty_and_zero_dimensional_tensors(shape, expected):
    got = tavro.where(tavro.ones(shape), tavro.full(shape, 4), tavro.zeros(shape))
    assert got.shape == shape and got.tolist() == expected


def test_unknown_element_types_have_nothing_to_copy():
    other = tavro.dtype(9)
    t = tavro.tensor([1, 2, 3], dtype=other)
    assert tavro.cat([t, t]).tolist() == [0.0] * 6
    assert [p.shape for p in tavro.split(t, 2)] == [(2,), (1,)]
    assert tavro.cat([tavro.tensor([5.0]), t]).tolist() == [5, 0, 0, 0]
    assert tavro.where(t, tavro.tensor([1, 2, 3]), t).tolist() == [0, 0, 0]
    assert tavro.where(tavro.ones(3), t, tavro.ones(3)).dtype == other
