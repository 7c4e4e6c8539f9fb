"""Creation functions: (name, make) pairs, make() giving (tavro call, NumPy call)."""

import numpy as np

import tavro

N = 10_000_000


def _values(n):
    return np.random.default_rng(0).standard_normal(n).tolist()


def _tensor_from_list(n):
    values = _values(n)
    return (lambda: tavro.tensor(values), lambda: np.array(values, dtype=np.float32))


def _tolist(n):
    t = tavro.tensor(_values(n))
    a = np.array(_values(n), dtype=np.float32)
    return (t.tolist, a.tolist)


CASES = [
    ("zeros 10M float32", lambda: (lambda: tavro.zeros(N), lambda: np.zeros(N, np.float32))),
    ("ones 10M float32", lambda: (lambda: tavro.ones(N), lambda: np.ones(N, np.float32))),
    ("full 10M float64",
     lambda: (lambda: tavro.full(N, 2.5, tavro.float64), lambda: np.full(N, 2.5))),
    ("eye 1000 float32", lambda: (lambda: tavro.eye(1000), lambda: np.eye(1000, dtype=np.float32))),
    ("arange 1M float32",
     lambda: (lambda: tavro.arange(1_000_000), lambda: np.arange(1_000_000, dtype=np.float32))),
    ("linspace 1M float64",
     lambda: (lambda: tavro.linspace(0, 1, 1_000_000, tavro.float64),
              lambda: np.linspace(0, 1, 1_000_000))),
    ("zeros 100 float32", lambda: (lambda: tavro.zeros(100), lambda: np.zeros(100, np.float32))),
    ("tensor(list of 1M floats)", lambda: _tensor_from_list(1_000_000)),
    ("tolist 1M float32", lambda: _tolist(1_000_000)),
]
