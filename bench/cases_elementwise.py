"""Element-wise operations: (name, make) pairs, make() giving (tavro call, NumPy call)."""

import operator

import numpy as np

import tavro

SIZES = [("100", 100), ("10k", 10_000), ("1M", 1_000_000), ("10M", 10_000_000)]
TYPES = [("float32", tavro.float32, np.float32), ("float64", tavro.float64, np.float64)]


def _pair(n, dtype, np_dtype, positive=False):
    rng = np.random.default_rng(0)
    values = rng.standard_normal(n)
    if positive:
        values = np.abs(values) + 0.5
    a = values.astype(np_dtype)
    return tavro.tensor(values.tolist(), dtype), a


def _binary(fn, n, dtype, np_dtype):
    def make():
        t, a = _pair(n, dtype, np_dtype)
        u, b = _pair(n, dtype, np_dtype, positive=True)
        return (lambda: fn(t, u), lambda: fn(a, b))
    return make


def _with_number(fn, n, dtype, np_dtype):
    def make():
        t, a = _pair(n, dtype, np_dtype)
        return (lambda: fn(t, 1.5), lambda: fn(a, np_dtype(1.5)))
    return make


def _unary(tavro_fn, numpy_fn, n, dtype, np_dtype):
    def make():
        t, a = _pair(n, dtype, np_dtype, positive=True)
        return (lambda: tavro_fn(t), lambda: numpy_fn(a))
    return make


def _in_place(n, dtype, np_dtype):
    def make():
        t, a = _pair(n, dtype, np_dtype)
        return (lambda: t.add_(1.0), lambda: np.add(a, np_dtype(1.0), out=a))
    return make


def _cases():
    cases = []
    for size_name, n in SIZES:
        for type_name, dtype, np_dtype in TYPES:
            def add(name, make):
                cases.append((f"{name} {size_name} {type_name}", make))
            add("a + b", _binary(operator.add, n, dtype, np_dtype))
            add("a * b", _binary(operator.mul, n, dtype, np_dtype))
            add("a / b", _binary(operator.truediv, n, dtype, np_dtype))
            add("a < b", _binary(operator.lt, n, dtype, np_dtype))
            add("a + 1.5", _with_number(operator.add, n, dtype, np_dtype))
            add("a.add_(1.0)", _in_place(n, dtype, np_dtype))
            add("-a", _unary(operator.neg, np.negative, n, dtype, np_dtype))
            add("sqrt", _unary(tavro.Tensor.sqrt, np.sqrt, n, dtype, np_dtype))
            add("exp", _unary(tavro.Tensor.exp, np.exp, n, dtype, np_dtype))
            add("log", _unary(tavro.Tensor.log, np.log, n, dtype, np_dtype))
            add("a ** 2", _unary(lambda t: t ** 2, lambda a: a ** 2, n, dtype, np_dtype))
            add("a ** 0.5", _unary(lambda t: t ** 0.5, lambda a: a ** 0.5, n, dtype, np_dtype))
            add("clamp", _unary(lambda t: t.clamp(-1.0, 1.0), lambda a: np.clip(a, -1.0, 1.0),
                                n, dtype, np_dtype))
    return cases


CASES = _cases()
