"""Indexing, item assignment and iteration: (name, make) pairs, make() giving
(tavro call, NumPy call) that do the same work. tavro's reads are copies, so
NumPy's views are copied too."""

import numpy as np

import tavro

ROWS, COLS = 2000, 3000


def _pair(rows, cols):
    a = np.random.default_rng(0).standard_normal((rows, cols)).astype(np.float32)
    return tavro.tensor(a.tolist()), a


def _read(key, rows=ROWS, cols=COLS):
    t, a = _pair(rows, cols)
    return (lambda: t[key], lambda: a[key].copy())


def _read_transposed(key, n=4096):
    t, a = _pair(n, n)
    tt, at = t.T, a.T
    return (lambda: tt[key], lambda: at[key].copy())


def _assign_transposed(key, n=4096):
    t, a = _pair(n, n)
    tt, at = t.T, a.T
    value_t, value_a = _pair(n, n)

    def tavro_call():
        tt[key] = value_t

    def numpy_call():
        at[key] = value_a

    return (tavro_call, numpy_call)


def _iterate(rows, cols):
    t, a = _pair(rows, cols)
    return (lambda: [r for r in t], lambda: [r.copy() for r in a])


def _assign(key, tensor_value=False):
    t, a = _pair(ROWS, COLS)
    value_t, value_a = _pair(ROWS, COLS) if tensor_value else (0.5, 0.5)

    def tavro_call():
        t[key] = value_t

    def numpy_call():
        a[key] = value_a

    return (tavro_call, numpy_call)


CASES = [
    ("t[1] of 2000x3000", lambda: _read(1)),
    ("t[500] of 1000x1000", lambda: _read(500, 1000, 1000)),
    ("t[:, 1] of 2000x3000", lambda: _read((slice(None), 1))),
    ("t[::-1] of 2000x3000", lambda: _read(slice(None, None, -1))),
    ("t[::2, ::3] of 2000x3000", lambda: _read((slice(None, None, 2), slice(None, None, 3)))),
    ("t[5, 7] of 2000x3000", lambda: _read((5, 7))),
    # Against "transpose 4096x4096 to contiguous": the same copy, or half of it.
    ("t.T[0:4096] of 4096x4096", lambda: _read_transposed(slice(0, 4096))),
    ("t.T[::2] of 4096x4096", lambda: _read_transposed(slice(None, None, 2))),
    ("iterate 2000x3000", lambda: _iterate(ROWS, COLS)),
    ("iterate 1000x1000", lambda: _iterate(1000, 1000)),
    ("iterate 100000x4", lambda: _iterate(100_000, 4)),
    ("t[:, ::2] = 0.5 on 2000x3000", lambda: _assign((slice(None), slice(None, None, 2)))),
    ("t[::-1] = u on 2000x3000", lambda: _assign(slice(None, None, -1), tensor_value=True)),
    ("t[5, 7] = 0.5 on 2000x3000", lambda: _assign((5, 7))),
    ("t.T[0:4096] = u on 4096x4096", lambda: _assign_transposed(slice(0, 4096))),
]
