import math

import numpy as np
import pytest

import oracle
import tavro
from conftest import DTYPES, stored
from oracle import assert_holds, random_floats

INF, NAN = math.inf, math.nan
SPECIAL = [-7.5, -2.0, -1.0, -0.0, 0.0, 0.5, 1.0, 2.0, 4.0, 9.0, 1e10, 1e300, INF, -INF, NAN]
DTYPE_IDS = [np_dtype.__name__ for _, np_dtype in DTYPES]


def clamp(x, low, high):
    """Upper bound first, then lower, both as comparisons that fail on NaN."""
    m = np.where(x < high, x, high)
    return np.where(m > low, m, low)


# name: (call on a tensor, value in double of the element x)
FUNCTIONS = {
    "sqrt": (lambda t: t.sqrt(), oracle.sqrt),
    "exp": (lambda t: t.exp(), oracle.exp),
    "log": (lambda t: t.log(), oracle.log),
    "abs": (lambda t: t.abs(), np.abs),
    "neg": (lambda t: t.neg(), np.negative),
    **{f"pow({e})": ((lambda t, e=e: t.pow(e)), (lambda x, e=e: oracle.pow(x, e)))
       for e in [2.0, 3.0, 0.5, -1.0, 0.0, NAN]},
    **{f"clamp({lo}, {hi})": ((lambda t, lo=lo, hi=hi: t.clamp(lo, hi)),
                              (lambda x, lo=lo, hi=hi: clamp(x, lo, hi)))
       for lo, hi in [(-1.0, 1.0), (2.0, 1.0), (NAN, 1.0), (-1.0, NAN), (-1e300, 1e300)]},
}


@pytest.mark.parametrize("pair", DTYPES, ids=DTYPE_IDS)
@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_compute_in_double_and_keep_the_type(name, pair):
    call, reference = FUNCTIONS[name]
    t = tavro.tensor(SPECIAL, pair[0])
    x = stored(SPECIAL, pair[1]).astype(np.float64)
    with np.errstate(all="ignore"):
        want = reference(x)
    assert_holds(call(t), want, pair)


@pytest.mark.parametrize("pair, call, reference", [
    (DTYPES[0], lambda t: t.pow(2), lambda x: oracle.pow(x, 2.0)),
    (DTYPES[2], lambda t: t.pow(2), lambda x: oracle.pow(x, 2.0)),
    (DTYPES[0], lambda t: t.pow(0.5), lambda x: oracle.pow(x, 0.5)),
    (DTYPES[0], lambda t: t.sqrt(), oracle.sqrt),
], ids=["float32 squared", "int32 squared", "float32 to the half", "float32 sqrt"])
def test_shortcuts_give_the_bits_of_the_double_computation(pair, call, reference):
    # Random values of every magnitude, and every kind of float32.
    if pair[1] == np.float32:
        x = random_floats(20000, 3)
    else:
        rng = np.random.default_rng(3)  # squares in and far out of the int32 range
        x = np.concatenate([rng.integers(-50000, 50000, 10000),
                            rng.integers(-(2**31), 2**31, 10000)]).astype(np.float64)
    with np.errstate(all="ignore"):
        want = reference(x)
    assert_holds(call(tavro.tensor(list(x), pair[0])), want, pair)


def test_clamp_defaults_are_finite_bounds():
    values = [-INF, -1e300, 0.0, 1e300, INF, NAN]
    assert tavro.tensor(values, tavro.float64).clamp().tolist() == [
        -1e300, -1e300, 0.0, 1e300, 1e300, 1e300]
    # In float32 the same bounds are stored as infinities.
    assert tavro.tensor(values, tavro.float32).clamp().tolist() == [
        -INF, -INF, 0.0, INF, INF, INF]
    t = tavro.tensor(values, tavro.float64)
    assert t.clamp(min=-1.0).tolist() == [-1.0, -1.0, 0.0, 1e300, 1e300, 1e300]
    assert t.clamp(max=1.0).tolist() == [-1e300, -1e300, 0.0, 1.0, 1.0, 1.0]


@pytest.mark.parametrize("shape", [(), (0,), (3, 0), (2, 3)])
def test_results_are_new_tensors_of_the_same_shape(shape):
    t = tavro.full(shape, 4.0, tavro.int64)
    for result in [t.sqrt(), t.exp(), t.log(), t.abs(), t.neg(), t.pow(3), t.clamp(0, 1)]:
        assert result.shape == shape and result.dtype == tavro.int64 and result.is_contiguous
    result = t.sqrt()
    t.fill_(9)
    assert result.tolist() == tavro.full(shape, 2.0, tavro.int64).tolist()
