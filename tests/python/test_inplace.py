import math

import numpy as np
import pytest

import oracle
import tavro
from conftest import DTYPES, stored
from oracle import assert_holds

INF, NAN = math.inf, math.nan
SPECIAL = [-7.0, -2.5, -1.0, -0.0, 0.0, 0.5, 1.0, 2.0, 3.0, 1e10, INF, -INF, NAN]
DTYPE_IDS = [np_dtype.__name__ for _, np_dtype in DTYPES]
OPERATIONS = {"add_": np.add, "sub_": np.subtract, "mul_": np.multiply, "div_": np.divide}


@pytest.mark.parametrize("pair_other", DTYPES, ids=DTYPE_IDS)
@pytest.mark.parametrize("pair_self", DTYPES, ids=DTYPE_IDS)
@pytest.mark.parametrize("name", OPERATIONS)
def test_tensor_operand_result_is_stored_in_the_promoted_type_then_in_self(
        name, pair_self, pair_other):
    t = tavro.tensor(np.repeat(SPECIAL, len(SPECIAL)).tolist(), pair_self[0])
    other = tavro.tensor(np.tile(SPECIAL, len(SPECIAL)).tolist(), pair_other[0])
    x = stored(np.repeat(SPECIAL, len(SPECIAL)), pair_self[1]).astype(np.float64)
    y = stored(np.tile(SPECIAL, len(SPECIAL)), pair_other[1]).astype(np.float64)
    with np.errstate(all="ignore"):
        result = stored(OPERATIONS[name](x, y), oracle.promoted(pair_self, pair_other)[1])
    assert getattr(t, name)(other) is t
    assert_holds(t, result.astype(np.float64), pair_self)


@pytest.mark.parametrize("pair", DTYPES, ids=DTYPE_IDS)
@pytest.mark.parametrize("name", OPERATIONS)
def test_number_operand_result_is_stored_in_self(name, pair):
    for number in [2, -0.5, 0.1, 5.960464566356904e-08, INF, NAN]:
        t = tavro.tensor(SPECIAL, pair[0])
        x = stored(SPECIAL, pair[1]).astype(np.float64)
        with np.errstate(all="ignore"):
            want = OPERATIONS[name](x, number)
        assert getattr(t, name)(number) is t
        assert_holds(t, want, pair)


@pytest.mark.parametrize("self_type, values, call, expected", [
    (tavro.int32, [1, 2], lambda t: t.add_(tavro.tensor([0.5, 0.5], tavro.float64)), [1, 2]),
    (tavro.int64, [2**24 + 1], lambda t: t.add_(tavro.zeros(1)), [2**24]),
    (tavro.bool, [1, 1], lambda t: t.sub_(tavro.tensor([1, 0], tavro.int32)), [0, 1]),
    (tavro.float32, [0.1], lambda t: t.mul_(tavro.tensor([3.0], tavro.float64)), [0.30000001192092896]),
])
def test_through_the_promoted_type(self_type, values, call, expected):
    t = tavro.tensor(values, self_type)
    call(t)
    assert t.tolist() == expected and t.dtype == self_type


def test_every_handle_on_the_data_sees_the_change():
    t = tavro.tensor([1.0, 2.0])
    other_handle = t.to("cpu")
    t.add_(t).mul_(other_handle)  # both operands are self's own elements
    assert other_handle.tolist() == [4.0, 16.0]
    other_handle.sub_(1).div_(3.0)
    assert t.tolist() == [1.0, 5.0]


def test_failures_leave_self_unchanged():
    t = tavro.tensor([1.0, 2.0])
    for call in [lambda: t.add_(tavro.ones(3)), lambda: t.div_(tavro.ones(2, 1))]:
        with pytest.raises(RuntimeError, match="^Shape mismatch$"):
            call()
    assert t.tolist() == [1.0, 2.0]


@pytest.mark.parametrize("pair", DTYPES, ids=DTYPE_IDS)
def test_fill_and_zero(pair):
    for value in [2.7, -2.7, 0.5, -0.0, NAN, 1e40, 7]:
        t = tavro.empty(2, 3, dtype=pair[0])
        assert t.fill_(value) is t
        assert_holds(t, np.full((2, 3), value), pair)
    assert t.zero_() is t
    assert_holds(t, np.zeros((2, 3)), pair)


@pytest.mark.parametrize("shape", [(), (0,), (2, 0, 3)])
def test_zero_and_one_element_selves(shape):
    t = tavro.full(shape, 2.0, tavro.int32)
    for call in [lambda: t.add_(1), lambda: t.mul_(tavro.full(shape, 3.0, tavro.float64)),
                 lambda: t.fill_(-4.5)]:
        assert call() is t and t.shape == shape
    assert t.tolist() == tavro.full(shape, -4.0, tavro.int32).tolist()
