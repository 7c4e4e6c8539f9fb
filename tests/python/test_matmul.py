import math

import numpy as np
import pytest

import tavro
from conftest import DTYPES, as_numpy, stored

NUMPY_TYPE = dict(DTYPES)


def reference_product(a, b, np_dtype):
    """Per element: a double sum over k in ascending order of the double
    products, started at +0.0 and converted to the result type once."""
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    acc = np.zeros((a.shape[0], b.shape[1]))
    with np.errstate(invalid="ignore", over="ignore"):
        for k in range(a.shape[1]):
            acc = acc + np.multiply.outer(a[:, k], b[k, :])
    return stored(acc, np_dtype)


def random_tensor(shape, dtype, seed):
    rng = np.random.default_rng(seed)
    if dtype in (tavro.float32, tavro.float64):
        values = rng.standard_normal(shape).astype(NUMPY_TYPE[dtype])
    else:
        values = rng.integers(-50, 50, shape).astype(NUMPY_TYPE[dtype])
    return tavro.tensor(values.tolist(), dtype), values


def bits(array):
    return np.ascontiguousarray(array, dtype=np.float64).view(np.uint64)


# Shapes cross the cache blocks (96 rows, 256 deep, 1024 columns) and the
# register tiles, spread rows and columns over the thread team, and take the
# path for fewer rows than a tile, whose column chunks are 256 wide.
@pytest.mark.parametrize("m, k, n", [(1, 1, 1), (2, 3, 4), (3, 20, 600), (97, 260, 33),
                                     (13, 5, 1030), (20, 300, 2000), (300, 40, 50)])
@pytest.mark.parametrize("left, right, result_type", [
    (tavro.float64, tavro.float64, tavro.float64),
    (tavro.float32, tavro.float32, tavro.float32),
    (tavro.int32, tavro.int32, tavro.int32),
    (tavro.int64, tavro.float32, tavro.float32),
    (tavro.bool, tavro.float32, tavro.float32),
])
def test_product_matches_the_ordered_double_sum_bit_for_bit(m, k, n, left, right, result_type):
    ta, a = random_tensor((m, k), left, m)
    tb, b = random_tensor((k, n), right, n)
    res = ta @ tb
    assert res.shape == (m, n) and res.dtype == result_type
    expected = reference_product(a, b, NUMPY_TYPE[result_type])
    assert np.array_equal(bits(as_numpy(res)), bits(expected))


def test_float64_product_matches_numpy():
    ta, a = random_tensor((40, 70), tavro.float64, 1)
    tb, b = random_tensor((70, 30), tavro.float64, 2)
    np.testing.assert_allclose(as_numpy(ta.matmul(tb)), a @ b, rtol=1e-12, atol=1e-12)
    assert (tavro.tensor([[1, 2], [3, 4]], tavro.float64) @
            tavro.tensor([[5, 6], [7, 8]], tavro.float64)).tolist() == [[19, 22], [43, 50]]


@pytest.mark.parametrize("left, right, expected", [
    (tavro.int32, tavro.float32, tavro.float32),
    (tavro.int32, tavro.int32, tavro.int32),
    (tavro.int64, tavro.int32, tavro.int64),
    (tavro.float32, tavro.float64, tavro.float64),
    (tavro.bool, tavro.bool, tavro.bool),
    (tavro.bool, tavro.int32, tavro.int32),
])
def test_result_type_is_promoted(left, right, expected):
    assert (tavro.ones(2, 2, dtype=left) @ tavro.ones(2, 2, dtype=right)).dtype == expected


def test_bool_product_is_the_boolean_matrix_product():
    a = tavro.tensor([[1, 0], [0, 0]], tavro.bool)
    b = tavro.tensor([[0, 1], [1, 0]], tavro.bool)
    assert (a @ b).tolist() == [[0, 1], [0, 0]]
    many = tavro.ones(3, 500, dtype=tavro.bool) @ tavro.ones(500, 2, dtype=tavro.bool)
    assert many.tolist() == [[1, 1]] * 3


def test_float32_factors_are_summed_in_double_and_rounded_once():
    a = tavro.tensor([[2.0**24, 1.0, 1.0]], tavro.float32)
    b = tavro.tensor([[1.0], [1.0], [1.0]], tavro.float32)
    assert (a @ b).tolist() == [[2.0**24 + 2]]


# Each product here needs more bits than a double holds; adding it unrounded
# (a fused multiply-add) would leave a tiny remainder instead of 0. One row
# and many rows take different paths.
@pytest.mark.parametrize("rows", [1, 13])
@pytest.mark.parametrize("row, left, b, right", [
    ([1.0, 1.0 + 2.0**-23], tavro.float32, [[-(2**30 + 129)], [2**30 + 1]], tavro.int32),
    ([1.0, 1.0 + 2.0**-52], tavro.float64, [[-(1.0 + 2.0**-51)], [1.0 + 2.0**-52]],
     tavro.float64),
])
def test_inexact_products_are_rounded_before_they_are_added(rows, row, left, b, right):
    res = tavro.tensor([row] * rows, left) @ tavro.tensor(b, right)
    assert res.tolist() == [[0.0]] * rows


def test_a_sum_of_negative_zero_products_is_positive_zero():
    for dtype in (tavro.float32, tavro.float64):
        res = tavro.tensor([[-1.0, -2.0]], dtype) @ tavro.zeros(2, 3, dtype=dtype)
        assert [math.copysign(1, v) for v in res.tolist()[0]] == [1.0, 1.0, 1.0]


def test_nan_and_infinity_spread_as_in_the_double_sum():
    a = tavro.tensor([[1.0, math.nan], [2.0, 3.0]], tavro.float64)
    b = tavro.tensor([[1.0, 2.0], [0.0, 4.0]], tavro.float64)
    res = (a @ b).tolist()
    assert all(math.isnan(v) for v in res[0]) and res[1] == [2.0, 16.0]
    inf = tavro.tensor([[math.inf]], tavro.float64) @ tavro.tensor([[0.0, 1.0]], tavro.float64)
    assert math.isnan(inf.tolist()[0][0]) and inf.tolist()[0][1] == math.inf


@pytest.mark.parametrize("left, right, shape", [((2, 0), (0, 3), (2, 3)), ((0, 4), (4, 3), (0, 3)),
                                                ((2, 4), (4, 0), (2, 0)), ((0, 0), (0, 0), (0, 0))])
def test_empty_shapes(left, right, shape, dtype_pair):
    dtype, _ = dtype_pair
    res = tavro.ones(left, dtype=dtype) @ tavro.ones(right, dtype=dtype)
    assert res.shape == shape and res.dtype == dtype
    assert np.array_equal(as_numpy(res), np.zeros(shape))


@pytest.mark.parametrize("left, right, message", [
    ((2, 3), (2, 3), "Matrix inner dimensions must match"),
    ((3,), (3, 2), "matmul expects 2D tensors"),
    ((2, 3), (3,), "matmul expects 2D tensors"),
    ((), (), "matmul expects 2D tensors"),
    ((1, 2, 3), (3, 2), "matmul expects 2D tensors"),
    ((5,), (2, 2, 2), "matmul expects 2D tensors"),
])
def test_shape_errors(left, right, message):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        tavro.ones(left) @ tavro.ones(right)


def test_operator_method_and_keyword_forms_agree():
    a = tavro.tensor([[1, 2], [3, 4]], tavro.float64)
    b = tavro.tensor([[0.5, 1], [2, 3]], tavro.float64)
    expected = [[4.5, 7.0], [9.5, 15.0]]
    assert (a @ b).tolist() == a.matmul(b).tolist() == expected
    assert a.matmul(other=b).tolist() == a.__matmul__(other=b).tolist() == expected
    for operand in (2, 2.0, None, [[1, 0], [0, 1]]):
        with pytest.raises(TypeError):
            a @ operand
    with pytest.raises(TypeError):
        2 @ a


def test_views_multiply_in_their_logical_layout():
    ta, _ = random_tensor((3, 2), tavro.float64, 1)
    tb, _ = random_tensor((3, 2), tavro.float64, 2)
    res = ta.t() @ tb
    assert res.shape == (2, 2)
    assert res.tolist() == ta.t().contiguous().matmul(tb).tolist()
    big_a, _ = random_tensor((300, 100), tavro.float32, 3)
    big_b, _ = random_tensor((40, 300), tavro.float32, 4)
    assert (big_a.t() @ big_b.t()).tolist() == (big_a.t().contiguous() @
                                              big_b.t().contiguous()).tolist()


@pytest.mark.parametrize("rows", [1, 16])
def test_factors_of_an_elementless_type_read_as_zero_on_every_path(rows):
    left = tavro.full([rows, 3], math.inf, tavro.float64)
    right = tavro.zeros(3, 2, dtype=tavro.dtype(7))
    assert np.isnan(np.array(left.matmul(right).tolist())).all()
