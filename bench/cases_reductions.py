"""Reductions and the matrix product: (name, make) pairs, make() giving (tavro call, NumPy call)."""

import numpy as np

import tavro

DTYPES = {"float32": (tavro.float32, np.float32), "float64": (tavro.float64, np.float64)}


def _pair(shape, name, seed=0):
    dtype, np_dtype = DTYPES[name]
    a = np.random.default_rng(seed).standard_normal(shape).astype(np_dtype)
    return tavro.tensor(a.tolist(), dtype), a


def _sum(name, dim):
    t, a = _pair((2000, 2000), name)
    if dim is None:
        return t.sum, a.sum
    return (lambda: t.sum(dim)), (lambda: a.sum(axis=dim))


def _sum_flat(n, name):
    dtype, np_dtype = DTYPES[name]
    a = np.random.default_rng(0).standard_normal(n).astype(np_dtype)
    t = tavro.tensor(a.tolist(), dtype)
    return t.sum, a.sum


# Element types of the row sums, with NumPy's call summing into tavro's result
# type (int32 rows sum to int32, bool rows count in int64).
ROW_SUM_TYPES = {
    "float32": (tavro.float32, np.float32, np.float32),
    "float64": (tavro.float64, np.float64, np.float64),
    "int32": (tavro.int32, np.int32, np.int32),
    "int64": (tavro.int64, np.int64, np.int64),
    "bool": (tavro.bool, np.bool_, np.int64),
}
# Wide rows, narrow rows and a few very long ones: the row sums take other
# paths for each.
ROW_SUM_SHAPES = [(2000, 2000), (100_000, 40), (1_000_000, 4), (8, 500_000)]


def _row_sums(shape, name):
    dtype, np_dtype, np_sum_dtype = ROW_SUM_TYPES[name]
    rng = np.random.default_rng(0)
    if name == "bool":
        a = rng.random(shape) < 0.5
    elif name.startswith("int"):
        a = rng.integers(-1000, 1000, shape).astype(np_dtype)
    else:
        a = rng.standard_normal(shape).astype(np_dtype)
    t = tavro.tensor(a.tolist(), dtype)
    return (lambda: t.sum(1)), (lambda: a.sum(axis=1, dtype=np_sum_dtype))


def _matmul(n, name):
    ta, a = _pair((n, n), name, 1)
    tb, b = _pair((n, n), name, 2)
    return (lambda: ta @ tb), (lambda: a @ b)


def _matmul_float32_in_float64(n):
    """tavro's float32 product sums in double and rounds once: NumPy doing the
    same arithmetic converts both sides, multiplies in float64 and rounds back."""
    ta, a = _pair((n, n), "float32", 1)
    tb, b = _pair((n, n), "float32", 2)
    return ((lambda: ta @ tb),
            (lambda: (a.astype(np.float64) @ b.astype(np.float64)).astype(np.float32)))


CASES = [
    ("sum 10M float32", lambda: _sum_flat(10_000_000, "float32")),
] + [
    (f"sum{'' if dim is None else f'({dim})'} 2000x2000 {name}",
     lambda dim=dim, name=name: _sum(name, dim))
    for name in DTYPES for dim in (None, 0, 1)
] + [
    (f"row sums {rows}x{cols} {name}", lambda shape=(rows, cols), name=name: _row_sums(shape, name))
    for rows, cols in ROW_SUM_SHAPES for name in ROW_SUM_TYPES
] + [
    (f"matmul {n} {name}", lambda n=n, name=name: _matmul(n, name))
    for name in DTYPES for n in (64, 128, 256, 512, 1024)
] + [
    ("matmul 1024 float32 vs numpy via float64", lambda: _matmul_float32_in_float64(1024)),
]
