import math

import numpy as np
import pytest

import oracle
import tavro
from conftest import DTYPES, stored
from oracle import assert_holds, random_floats

INF, NAN = math.inf, math.nan
SPECIAL = [-7.0, -2.5, -1.0, -0.0, 0.0, 0.5, 1.0, 2.0, 3.0, 1e10, INF, -INF, NAN]

# name: the value in double of the left element x and the right operand y.
OPERATIONS = {
    "add": np.add,
    "sub": np.subtract,
    "mul": np.multiply,
    "div": np.divide,
    "eq": np.equal,
    "ne": np.not_equal,
    "lt": np.less,
    "le": np.less_equal,
    "gt": np.greater,
    "ge": np.greater_equal,
}
WITH_TENSORS = {**OPERATIONS, "pow": oracle.pow}
DTYPE_IDS = [np_dtype.__name__ for _, np_dtype in DTYPES]


def tensor_of(values, pair):
    """A tensor of pair's type and the doubles it holds."""
    return tavro.tensor(list(values), pair[0]), stored(values, pair[1]).astype(np.float64)


def expected(name, x, y):
    with np.errstate(all="ignore"):
        return WITH_TENSORS[name](x, y).astype(np.float64)


@pytest.mark.parametrize("pair_b", DTYPES, ids=DTYPE_IDS)
@pytest.mark.parametrize("pair_a", DTYPES, ids=DTYPE_IDS)
@pytest.mark.parametrize("name", WITH_TENSORS)
def test_tensor_operations_compute_in_double_and_store_once(name, pair_a, pair_b):
    # Every pair of special values, in the promoted type of the two tensors.
    a, x = tensor_of(np.repeat(SPECIAL, len(SPECIAL)), pair_a)
    b, y = tensor_of(np.tile(SPECIAL, len(SPECIAL)), pair_b)
    assert_holds(getattr(a, name)(b), expected(name, x, y), oracle.promoted(pair_a, pair_b))


NUMBERS = [2, -0.5, 0.1, -0.0, 1e10, 5.960464566356904e-08, INF, -INF, NAN]


@pytest.mark.parametrize("pair", DTYPES, ids=DTYPE_IDS)
@pytest.mark.parametrize("name", OPERATIONS)
def test_number_operations_keep_the_tensor_type(name, pair):
    a, x = tensor_of(SPECIAL, pair)
    for number in NUMBERS:
        assert_holds(getattr(a, name)(number), expected(name, x, np.float64(number)), pair)


@pytest.mark.parametrize("name", ["add", "sub", "mul", "div", "lt", "eq"])
def test_float32_operations_round_once_from_double(name):
    # Products and sums of float32 values are computed in float where that
    # gives the bits of the double computation; random bit patterns, and
    # pairs close in magnitude so that sums cancel, find where it does not.
    x = random_floats(20000, 1)
    with np.errstate(all="ignore"):
        y = np.concatenate([random_floats(10000, 2), x[:10000] * -1.0000001])
    a, b = tavro.tensor(list(x), tavro.float32), tavro.tensor(list(y), tavro.float32)
    assert_holds(getattr(a, name)(b), expected(name, x, stored(y, np.float32)), DTYPES[0])
    for number in [1.5, 2.0**-140, 0.1, 3.4e38]:  # float-exact numbers, and 0.1
        assert_holds(getattr(a, name)(number), expected(name, x, np.float64(number)), DTYPES[0])


# Results of 16 MiB and more bypass the caches on their way to memory; every
# element, up to the last of an odd count, must still hold its own bits.
@pytest.mark.parametrize("pair, count", [(DTYPES[0], 2**22 + 1001), (DTYPES[1], 2**21 + 1001)],
                         ids=["float32", "float64"])
def test_results_too_large_for_the_caches(pair, count):
    x = random_floats(count, 3)
    y = np.roll(x, 1)
    a, b = tavro.tensor(list(x), pair[0]), tavro.tensor(list(y), pair[0])
    assert_holds(a.add(b), expected("add", x, y), pair)
    assert_holds(a.lt(b), expected("lt", x, y), pair)
    assert_holds(a.mul(0.1), expected("mul", x, np.float64(0.1)), pair)


def test_the_number_is_not_rounded_to_float32_first():
    t = tavro.tensor([1.0], tavro.float32)
    assert t.add(5.960464566356904e-08).tolist() == [1.0000001192092896]
    assert tavro.tensor([0.1], tavro.float32).eq(0.1).tolist() == [0.0]


@pytest.mark.parametrize("name, left, right, result", [
    # Comparisons see the exact doubles, not values rounded to the result type.
    ("eq", (tavro.int32, [2**24 + 1]), (tavro.float32, [2**24]), (tavro.float32, [0.0])),
    ("add", (tavro.int32, [2**24 + 1]), (tavro.float32, [0]), (tavro.float32, [2**24])),
    ("eq", (tavro.float32, [0.1]), (tavro.float64, [0.1]), (tavro.float64, [0.0])),
    ("eq", (tavro.float32, [0.1]), (tavro.float32, [0.1]), (tavro.float32, [1.0])),
    ("lt", (tavro.int32, [1, 2]), (tavro.int64, [2, 2]), (tavro.int64, [1, 0])),
    ("pow", (tavro.int32, [2, 2]), (tavro.int32, [10, -1]), (tavro.int32, [1024, 0])),
])
def test_values_between_the_special_ones(name, left, right, result):
    a, b = tavro.tensor(left[1], left[0]), tavro.tensor(right[1], right[0])
    got = getattr(a, name)(b)
    assert got.dtype == result[0] and got.tolist() == result[1]


@pytest.mark.parametrize("shape_a, shape_b", [
    ((2, 3), (3, 2)),
    ((3,), (1,)),
    ((), (1,)),
    ((0, 4), (4, 0)),
])
def test_shapes_must_match_exactly(shape_a, shape_b):
    a, b = tavro.zeros(shape_a), tavro.ones(shape_b, dtype=tavro.int32)
    for name in WITH_TENSORS:
        with pytest.raises(RuntimeError, match="^Shape mismatch$"):
            getattr(a, name)(b)


@pytest.mark.parametrize("shape", [(), (0,), (0, 4), (2, 1, 3)])
def test_results_keep_the_shape(shape):
    a = tavro.full(shape, 3.0, tavro.int32)
    b = tavro.full(shape, 2.0, tavro.float32)
    for result in [a.div(b), a.lt(b), a.mul(0.5), a.ge(3)]:
        assert result.shape == shape and result.is_contiguous
    assert a.div(b).tolist() == tavro.full(shape, 1.5, tavro.float32).tolist()


def test_results_never_share_the_operands_storage():
    a = tavro.tensor([1.0, 2.0])
    results = [a.add(0.0), a.mul(1.0), a.add(a.sub(a)), a.pow(1.0)]
    a.fill_(7.0)
    assert all(r.tolist() == [1.0, 2.0] for r in results)


def test_an_operand_with_itself():
    a = tavro.tensor([[1, 2], [3, 4]], tavro.int64)
    assert a.add(a).tolist() == [[2, 4], [6, 8]] and a.tolist() == [[1, 2], [3, 4]]


def test_elementless_dtype_values_read_as_zero():
    # A dtype number outside the five has no element storage: it reads 0 and
    # stores nothing, and no operation may touch memory for it.
    other = tavro.dtype(7)
    t = tavro.tensor([1, 2, 3], other)
    ones = tavro.ones(3)
    assert t.add(ones).tolist() == [1.0] * 3 and t.add(ones).dtype == tavro.float32
    assert t.eq(t).dtype == tavro.bool and t.eq(t).tolist() == [1.0] * 3
    for result in [t.add(5), t.exp(), t.clamp(1, 2), t.add_(ones), t.fill_(3)]:
        assert result.dtype == other and result.tolist() == [0.0] * 3
