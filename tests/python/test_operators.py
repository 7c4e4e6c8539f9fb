import operator

import numpy as np
import pytest

import tavro
from conftest import DTYPES, INT32_MIN, stored
from oracle import assert_holds, random_floats

BINARY = [operator.add, operator.sub, operator.mul, operator.truediv, operator.pow,
          operator.eq, operator.ne, operator.lt, operator.le, operator.gt, operator.ge]
IN_PLACE = [operator.iadd, operator.isub, operator.imul, operator.itruediv]


@pytest.mark.parametrize("op", BINARY + IN_PLACE, ids=lambda op: op.__name__)
def test_operands_every_operator_takes(op):
    x = np.array([1.0, 4.0])
    t = tavro.tensor(x.tolist(), tavro.int32)
    # Numbers keep the tensor's type, whether int, float or bool.
    for number in [2, 2.0, True]:
        result = op(t.clone(), number)
        assert result.dtype == tavro.int32
        assert result.tolist() == op(x.copy(), float(number)).astype(np.int32).tolist()
    # A tensor promotes; an in-place result goes back into self's type.
    y = np.array([2.0, 0.5])
    result = op(t.clone(), tavro.tensor(y.tolist(), tavro.float64))
    kept = (tavro.int32, np.int32) if op in IN_PLACE else (tavro.float64, np.float64)
    assert result.dtype == kept[0]
    assert result.tolist() == op(x.copy(), y).astype(kept[1]).tolist()


@pytest.mark.parametrize("op", BINARY + IN_PLACE, ids=lambda op: op.__name__)
@pytest.mark.parametrize("operand", ["1", None, [1.0, 2.0], 1j])
def test_operands_no_operator_takes_raise_type_error(op, operand):
    t = tavro.tensor([1.0, 2.0])
    with pytest.raises(TypeError):
        op(t, operand)


@pytest.mark.parametrize("op, expected", [
    (operator.add, [3.0, 4.0]),
    (operator.mul, [2.0, 4.0]),
    (operator.sub, [1.0, 0.0]),
])
def test_number_on_the_left(op, expected):
    t = tavro.tensor([1.0, 2.0])
    assert op(2, t).tolist() == expected and op(2.0, t).tolist() == expected


@pytest.mark.parametrize("call", [
    lambda t: 2 / t, lambda t: 2 ** t, lambda t: abs(t), lambda t: +t, lambda t: t // 2,
    lambda t: t % 2, lambda t: "1" + t, lambda t: None - t,
])
def test_operators_that_are_not_there(call):
    with pytest.raises(TypeError):
        call(tavro.tensor([1.0, 2.0]))


@pytest.mark.parametrize("values, pair, number", [
    # number - element in double, stored once: 1 - True is False, and an
    # integer minimum is never negated on its own.
    ([1, 0], DTYPES[4], 1),
    ([INT32_MIN, 5], DTYPES[2], -1),
    ([1, -1], DTYPES[2], 2.5),
    ([-0.0, 0.0], DTYPES[1], -0.0),
])
def test_number_minus_tensor(values, pair, number):
    x = stored(values, pair[1]).astype(np.float64)
    assert_holds(number - tavro.tensor(values, pair[0]), number - x, pair)


def test_number_minus_float32_rounds_once():
    x = random_floats(20000, 5)
    t = tavro.tensor(list(x), tavro.float32)
    for number in [1.5, 0.1, -3e38]:
        with np.errstate(all="ignore"):
            assert_holds(number - t, number - x, DTYPES[0])


def test_in_place_operators_rebind_to_a_new_object_on_the_same_data():
    t = tavro.tensor([1.0, 2.0])
    first = t
    t += 1
    t -= tavro.tensor([1.0, 1.0])
    t *= 3
    t /= tavro.tensor([2.0, 2.0])
    assert t is not first and first.tolist() == [1.5, 3.0] and t.tolist() == [1.5, 3.0]
    first.add_(1)  # and still one and the same data
    assert t.tolist() == [2.5, 4.0]


def test_a_failing_in_place_operator_leaves_the_name_bound():
    t = tavro.tensor([1.0, 2.0])
    first = t
    with pytest.raises(RuntimeError, match="^Shape mismatch$"):
        t += tavro.ones(3)
    assert t is first and t.tolist() == [1.0, 2.0]


def test_in_place_methods_return_the_object_itself():
    t = tavro.tensor([1.0, 2.0])
    assert t.add_(1.0) is t and t.sub_(t.clone()) is t and t.fill_(0.0) is t and t.zero_() is t


def test_comparisons_give_tensors_and_tensors_are_unhashable():
    t = tavro.tensor([1.0, 2.0])
    assert (t == t).tolist() == [1.0, 1.0] and (t < 2).tolist() == [1.0, 0.0]
    assert isinstance(t != 1, tavro.Tensor)
    with pytest.raises(TypeError):
        hash(t)


def test_pow_tries_the_number_first():
    t = tavro.tensor([2.0, 3.0], tavro.int32)
    assert (t ** 2).dtype == tavro.int32 and (t ** 2).tolist() == [4.0, 9.0]
    exponent = tavro.tensor([0.5, 2.0], tavro.float32)
    assert (t ** exponent).dtype == tavro.float32
    assert t.pow(exponent=2).tolist() == [4.0, 9.0]
    assert t.pow(exponent=exponent).tolist() == t.pow(exponent).tolist()


def test_keywords_name_the_method_parameters_only():
    t = tavro.tensor([1.0, 2.0])
    assert t.add(other=1).tolist() == [2.0, 3.0] and t.eq(other=t).tolist() == [1.0, 1.0]
    assert t.clamp(min=1.5).tolist() == [1.5, 2.0]
    assert t.fill_(value=3).tolist() == [3.0, 3.0]
    with pytest.raises(TypeError):
        t.__add__(other=1)
    with pytest.raises(TypeError):
        t.add(value=1)
