"""References for element-wise results: the platform's C math library, the
ranking of element types, and a comparison that sees NaNs and zero signs."""

import ctypes
import ctypes.util

import numpy as np

from conftest import DTYPES, as_numpy, stored

_libm = ctypes.CDLL(ctypes.util.find_library("m"))


def _libm_function(name, arity):
    fn = getattr(_libm, name)
    fn.restype = ctypes.c_double
    fn.argtypes = [ctypes.c_double] * arity
    ufunc = np.frompyfunc(fn, arity, 1)
    return lambda *args: ufunc(*args).astype(np.float64)


pow = _libm_function("pow", 2)
exp = _libm_function("exp", 1)
log = _libm_function("log", 1)
sqrt = _libm_function("sqrt", 1)

# Element types from lowest to highest rank: two tensors give the higher one.
RANKED = [DTYPES[4], DTYPES[2], DTYPES[3], DTYPES[0], DTYPES[1]]


def promoted(pair_a, pair_b):
    return max(pair_a, pair_b, key=RANKED.index)


def assert_holds(t, values, pair):
    """t has `pair`'s element type and holds `values` (doubles) stored in it,
    with NaNs where they are and the sign of every zero."""
    dtype, np_dtype = pair
    assert t.dtype == dtype
    want = stored(values, np_dtype).astype(np.float64)
    got = as_numpy(t)
    assert got.shape == want.shape
    assert np.array_equal(got, want, equal_nan=True), (got, want)
    numbers = ~np.isnan(want)
    assert np.array_equal(np.signbit(got[numbers]), np.signbit(want[numbers])), (got, want)


def random_floats(count, seed):
    """float32 values from random bit patterns, as doubles: subnormals, huge
    values, infinities and NaNs included."""
    bits = np.random.default_rng(seed).integers(0, 2**32, count, dtype=np.uint64)
    with np.errstate(invalid="ignore"):  # signalling NaNs
        return bits.astype(np.uint32).view(np.float32).astype(np.float64)
