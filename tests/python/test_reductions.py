import math

import numpy as np
import pytest

import tavro
from conftest import DTYPES, INT32_MIN, INT64_MIN, as_numpy

SUM_TYPE = {tavro.bool: tavro.int64}
NUMPY_TYPE = dict(DTYPES)


def sequential_sum(values, axis, np_dtype):
    """Per output element: start at zero and add the inputs along axis in
    order, each addition rounded to np_dtype."""
    moved = np.moveaxis(np.asarray(values, dtype=np_dtype), axis, 0)
    acc = np.zeros(moved.shape[1:], dtype=np_dtype)
    for row in moved:
        acc = (acc + row).astype(np_dtype)
    return acc


def tensor_of(values, dtype):
    return tavro.tensor(np.asarray(values).tolist(), dtype)


@pytest.mark.parametrize("method", ["sum", "max", "min", "prod", "all", "any"])
def test_whole_tensor_reductions_give_0_dimensional_results_of_the_right_type(method, dtype_pair):
    dtype, _ = dtype_pair
    res = getattr(tavro.tensor([[1, 2], [3, 4]], dtype), method)()
    assert res.shape == ()
    expected = {"sum": SUM_TYPE.get(dtype, dtype), "all": tavro.bool, "any": tavro.bool}
    assert res.dtype == expected.get(method, dtype)


def test_sum_dim_result_type_and_bool_counts(dtype_pair):
    dtype, _ = dtype_pair
    t = tavro.tensor([[1, 0, 1], [1, 1, 0]], dtype)
    assert t.sum(0).dtype == SUM_TYPE.get(dtype, dtype)
    assert t.sum(0).tolist() == [2, 1, 1] and t.sum(1).tolist() == [2, 2]
    assert t.sum().item() == 4


@pytest.mark.parametrize("data, dtype, expected", [
    ([1, 2, 3], tavro.int32, 6),
    ([True, False, True], tavro.bool, 2),
    ([], tavro.float64, 0.0),
    (2.5, tavro.float64, 2.5),
    ([-0.0], tavro.float64, 0.0),
    ([1e308, 1e308], tavro.float64, math.inf),
    ([2**31 - 1, 2**31 - 1], tavro.int32, INT32_MIN),  # total out of range: the type's minimum
    # Sixteen running sums (eight for integers), the leftovers into the first;
    # one running sum from left to right would give 0.
    ([2**60] + [1] * 15 + [-(2**60)], tavro.float32, 15.0),
    ([2**60] + [1] * 15 + [-(2**60)], tavro.float64, 15.0),
    ([2**60] + [1] * 7 + [-(2**60)], tavro.int64, 7),
])
def test_sum_of_all_elements(data, dtype, expected):
    # repr tells 0.0 from -0.0 and an int from a float.
    assert repr(tavro.tensor(data, dtype).sum().item()) == repr(expected)


def test_sum_of_all_elements_of_a_large_tensor():
    # Many blocks across the thread team; integer totals are exact in double.
    n = 1_000_003
    assert tavro.arange(n, dtype=tavro.int64).sum().item() == n * (n - 1) // 2
    values = np.random.default_rng(3).standard_normal(n)
    got = tavro.tensor(values.tolist(), tavro.float64).sum().item()
    assert got == pytest.approx(math.fsum(values), rel=1e-12)
    ones = tavro.ones(n, dtype=tavro.bool).sum()
    assert ones.item() == n and ones.dtype == tavro.int64


# Whole groups of sixteen, the elements after them, and many blocks; the
# values are integers, so every order of addition gives the exact total.
@pytest.mark.parametrize("count", [15, 16, 17, 47, 8192 * 5 + 3])
@pytest.mark.parametrize("dtype", [tavro.float32, tavro.float64])
def test_sum_of_all_elements_counts_each_one_once(count, dtype):
    values = np.arange(count) % 1000 - 333.0
    assert tavro.tensor(values.tolist(), dtype).sum().item() == values.sum()


# The larger shapes spread the outputs over the thread team.
@pytest.mark.parametrize("shape", [(2, 3), (3, 1, 4), (70, 130), (5, 2, 33), (1, 1), (7,),
                                   (20000, 9), (9, 40000)])
@pytest.mark.parametrize("dtype", [tavro.float32, tavro.float64, tavro.int32, tavro.int64])
def test_sum_along_each_dimension_adds_in_order_in_the_result_type(shape, dtype):
    np_dtype = NUMPY_TYPE[dtype]
    rng = np.random.default_rng(sum(shape))
    values = rng.standard_normal(shape) * 1e4
    values = values.astype(np_dtype)
    t = tensor_of(values, dtype)
    for dim in range(len(shape)):
        expected = sequential_sum(values, dim, np_dtype)
        got = t.sum(dim)
        assert got.shape == expected.shape
        assert np.array_equal(as_numpy(got), expected.astype(np.float64)), dim
        kept = t.sum(dim - len(shape), True)
        assert kept.shape == shape[:dim] + (1,) + shape[dim + 1:]
        assert np.array_equal(as_numpy(kept).reshape(expected.shape), expected.astype(np.float64))


def test_float32_sum_along_a_dimension_rounds_every_addition():
    t = tavro.tensor([[2.0**24], [1.0], [1.0]], tavro.float32)
    assert t.sum(0).tolist() == [2.0**24]
    assert t.sum().item() == 2.0**24 + 2


@pytest.mark.parametrize("values, dtype, expected", [
    ([2**31 - 1, 1], tavro.int32, INT32_MIN),
    ([INT32_MIN, -1], tavro.int32, 2**31 - 1),
    ([2**62, 2**62], tavro.int64, INT64_MIN),
    ([2**62, 2**62, 2**62, 2**62, 5], tavro.int64, 5),
])
def test_integer_sum_along_a_dimension_wraps_around(values, dtype, expected):
    assert tavro.tensor([values], dtype).sum(1).tolist() == [expected]


def test_sum_along_a_dimension_of_empty_tensors():
    t = tavro.zeros(0, 3)
    assert t.sum(0).tolist() == [0, 0, 0] and t.sum(0).shape == (3,)
    assert t.sum(1).shape == (0,) and t.sum(1, True).shape == (0, 1)
    assert tavro.zeros(2, 0, dtype=tavro.int32).sum(1).tolist() == [0, 0]


@pytest.mark.parametrize("shape, dim", [((2, 3), 2), ((2, 3), -3), ((), 0), ((), -1), ((4,), 1)])
def test_sum_dim_out_of_range(shape, dim):
    with pytest.raises(IndexError, match="^dim out of range$"):
        tavro.zeros(shape).sum(dim)


def test_sum_argument_forms():
    t = tavro.tensor([[1, 2, 3], [4, 5, 6]], tavro.float64)
    assert t.sum().item() == 21
    assert t.sum(0).tolist() == [5, 7, 9] and t.sum(dim=0).tolist() == [5, 7, 9]
    assert t.sum(-1).tolist() == [6, 15]
    assert t.sum(0, True).shape == (1, 3) and t.sum(dim=1, keepdim=True).shape == (2, 1)
    with pytest.raises(TypeError):
        t.sum(keepdim=True)
    with pytest.raises(TypeError):
        t.sum(0.0)


@pytest.mark.parametrize("values, expected_max, expected_min", [
    ([1.0, math.nan, 3.0], 3.0, 1.0),
    ([math.nan, 1.0], math.nan, math.nan),
    ([2.0, math.nan, -1.0], 2.0, -1.0),
    ([-math.inf, math.inf], math.inf, -math.inf),
    ([5.0], 5.0, 5.0),
])
def test_max_and_min_pass_over_nan_except_at_the_start(values, expected_max, expected_min):
    t = tavro.tensor(values, tavro.float64)
    for got, expected in [(t.max().item(), expected_max), (t.min().item(), expected_min)]:
        assert got == expected or (math.isnan(got) and math.isnan(expected))


@pytest.mark.parametrize("values", [[-0.0, 0.0], [0.0, -0.0]])
def test_max_and_min_keep_the_first_of_equal_values(values):
    t = tavro.tensor(values, tavro.float32)
    assert math.copysign(1, t.max().item()) == math.copysign(1, values[0])
    assert math.copysign(1, t.min().item()) == math.copysign(1, values[0])


def test_max_min_and_prod_keep_the_element_type(dtype_pair):
    dtype, _ = dtype_pair
    t = tavro.tensor([2, 3, 4], dtype)
    assert (t.max().dtype, t.min().dtype, t.prod().dtype) == (dtype, dtype, dtype)
    if dtype != tavro.bool:
        assert (t.max().item(), t.min().item(), t.prod().item()) == (4, 2, 24)


@pytest.mark.parametrize("method", ["max", "min"])
def test_max_and_min_of_an_empty_tensor(method):
    with pytest.raises(RuntimeError, match=f"^cannot perform {method} on empty tensor$"):
        getattr(tavro.zeros(0, 2), method)()


@pytest.mark.parametrize("values, dtype, expected", [
    ([], tavro.int32, 1),
    ([], tavro.float64, 1.0),
    ([0.5, -4.0, 3.0], tavro.float64, -6.0),
    ([2.0**20, 2.0**20], tavro.int32, INT32_MIN),  # product out of range
    ([math.inf, 0.0], tavro.float64, math.nan),
])
def test_prod(values, dtype, expected):
    got = tavro.tensor(values, dtype).prod().item()
    assert got == expected or (math.isnan(got) and math.isnan(expected))


@pytest.mark.parametrize("values, expected_all, expected_any", [
    ([1.0, math.nan], True, True),
    ([1.0, 0.0, 2.0], False, True),
    ([0.0, -0.0], False, False),
    ([0.0, math.nan], False, True),
    ([], True, False),
])
def test_all_and_any(values, expected_all, expected_any, dtype_pair):
    # A NaN stored as an integer or bool is non-zero too, so the table holds
    # for every type.
    dtype, _ = dtype_pair
    t = tavro.tensor(values, dtype)
    assert (t.all().item(), t.any().item()) == (expected_all, expected_any)
    assert t.all().dtype == tavro.bool and t.any().dtype == tavro.bool


@pytest.mark.parametrize("method", ["max", "min", "prod", "all", "any"])
def test_reductions_without_a_dimension_form_refuse_one(method):
    with pytest.raises(TypeError):
        getattr(tavro.ones(2, 2), method)(0)


def test_reductions_follow_the_logical_layout_of_a_view():
    t = tavro.tensor([[1, 2, 3], [4, 5, 6]], tavro.float64)
    assert t.t().sum(0).tolist() == [6, 15] and t.t().sum(1).tolist() == [5, 7, 9]
    values = np.random.default_rng(5).standard_normal((3, 40, 5)).astype(np.float32)
    view = tensor_of(values, tavro.float32).permute(2, 0, 1)
    assert not view.is_contiguous
    copy = view.contiguous()
    for dim in range(3):
        assert view.sum(dim).tolist() == copy.sum(dim).tolist()
    for method in ("sum", "max", "min", "prod", "all", "any"):
        assert getattr(view, method)().item() == getattr(copy, method)().item()


@pytest.mark.parametrize("values, dtype, expected", [
    ([1, 2], tavro.int32, 1),
    ([-1, -2], tavro.int32, -1),
    ([True, True, False], tavro.bool, 0),
    ([1, 2], tavro.float64, 1.5),
    ([], tavro.float64, math.nan),
    ([], tavro.int64, INT64_MIN),  # 0 / 0 stored as an integer
    # The sum is stored in float32 (2^24 + 3 rounds to 2^24 + 4) before the division.
    ([2.0**24, 1.0, 2.0], tavro.float32, float(np.float32((2.0**24 + 4) / 3))),
])
def test_mean_of_all_elements(values, dtype, expected):
    res = tavro.tensor(values, dtype).mean()
    assert res.shape == () and res.dtype == SUM_TYPE.get(dtype, dtype)
    got = res.item()
    assert got == expected or (math.isnan(got) and math.isnan(expected))


def test_mean_along_a_dimension():
    t = tavro.tensor([[1, 2, 3], [4, 5, 6]], tavro.float64)
    assert t.mean(0).tolist() == [2.5, 3.5, 4.5] and t.mean(dim=-1).tolist() == [2, 5]
    assert t.mean(1, True).shape == (2, 1) and t.mean(0, keepdim=True).shape == (1, 3)
    ints = tavro.tensor([[1, 2, 3], [4, 5, 7]], tavro.int32).mean(0)
    assert ints.tolist() == [2, 3, 5] and ints.dtype == tavro.int32
    assert tavro.tensor([[True], [False]], tavro.bool).mean(0).dtype == tavro.int64
    # Each sum along the dimension is rounded in float32 before the division.
    assert tavro.tensor([[2.0**24], [1.0], [1.0]], tavro.float32).mean(0).tolist() == [
        float(np.float32(2.0**24 / 3))]
    with pytest.raises(IndexError, match="^dim out of range$"):
        t.mean(2)
    with pytest.raises(TypeError):
        t.mean(keepdim=True)


@pytest.mark.parametrize("values, dtype, unbiased, expected", [
    ([1, 2, 3, 4], tavro.float64, True, 1.6666666666666667),
    ([1, 2, 3, 4], tavro.float64, False, 1.25),
    ([7.5], tavro.float64, True, 0.0),
    ([], tavro.float64, True, 0.0),
    ([], tavro.float64, False, 0.0),
    ([1, 2], tavro.int32, True, 1),     # the truncated mean 1 is subtracted
    ([1, 2, 4], tavro.int64, False, 1),  # mean 2; (1 + 0 + 4) / 3, truncated
    ([True, False, True], tavro.bool, True, 1),  # the differences are stored as bool
])
def test_variance(values, dtype, unbiased, expected):
    res = tavro.tensor(values, dtype).var(unbiased)
    assert res.shape == () and res.dtype == SUM_TYPE.get(dtype, dtype)
    assert res.item() == expected


def test_float32_variance_rounds_every_intermediate():
    # Values whose variance computed wholly in double rounds to another float32.
    values = np.array([997.6749877929688, 999.7811889648438, 998.7540893554688], dtype=np.float32)
    f32 = np.float32
    mean = f32(float(f32(sum(map(float, values)))) / len(values))
    diffs = [float(f32(float(v) - float(mean))) for v in values]
    total = f32(sum(float(f32(d * d)) for d in diffs))
    expected = float(f32(float(total) / (len(values) - 1)))
    t = tavro.tensor(values.tolist(), tavro.float32)
    assert t.var().item() == expected
    assert t.std().item() == float(f32(math.sqrt(expected)))


def test_standard_deviation():
    t = tavro.tensor([1, 2, 3, 4], tavro.float64)
    assert t.std().item() == 1.2909944487358056 and t.std(False).item() == math.sqrt(1.25)
    ints = tavro.tensor([0, 10], tavro.int32).std()
    assert ints.dtype == tavro.int32 and ints.item() == 7  # sqrt(50), truncated


@pytest.mark.parametrize("args, kwargs, unbiased", [
    ((), {}, True), ((True,), {}, True), ((False,), {}, False), ((), {"unbiased": False}, False),
    ((0,), {}, False), ((1,), {}, True),
])
def test_var_and_std_read_their_argument_as_the_flag(args, kwargs, unbiased):
    t = tavro.tensor([1, 2, 3, 4], tavro.float64)
    expected = 1.6666666666666667 if unbiased else 1.25
    assert t.var(*args, **kwargs).item() == expected
    assert t.std(*args, **kwargs).item() == math.sqrt(expected)


def test_reductions_and_the_product_close_the_tensor_class_in_order():
    names = [name for name in tavro.Tensor.__dict__ if not name.startswith("_pybind11")]
    start = names.index("__ge__") + 1
    assert names[start:start + 11] == ["__matmul__", "sum", "mean", "max", "min", "prod", "var",
                                       "std", "all", "any", "matmul"]


# The larger shape takes the vectorised paths.
@pytest.mark.parametrize("shape", [(2, 2), (17, 37)])
@pytest.mark.parametrize("dtype", [tavro.float32, tavro.float64])
def test_sum_along_a_dimension_starts_from_positive_zero(shape, dtype):
    t = tavro.full(shape, -0.0, dtype=dtype)
    for dim in (0, 1):
        signs = {math.copysign(1, v) for v in t.sum(dim).tolist()}
        assert signs == {1.0}
