"""Views, joining, splitting and random tensors: (name, make) pairs, make()
giving (tavro call, NumPy call) that do the same work."""

import numpy as np

import tavro

ROWS, COLS = 2000, 3000


def _floats(*shape):
    return np.random.default_rng(0).standard_normal(shape).astype(np.float32)


def _transpose_copy(rows, cols):
    a = _floats(rows, cols)
    t = tavro.tensor(a.tolist())
    return (lambda: t.T.contiguous(), lambda: np.ascontiguousarray(a.T))


def _add_in_place_transposed(n):
    a = _floats(n, n)
    t = tavro.tensor(a.tolist())
    tt, at = t.T, a.T
    return (lambda: tt.add_(1.0), lambda: np.add(at, np.float32(1.0), out=at))


def _cat(dim):
    arrays = [_floats(ROWS // 4, COLS) for _ in range(4)]
    tensors = [tavro.tensor(a.tolist()) for a in arrays]
    return (lambda: tavro.cat(tensors, dim), lambda: np.concatenate(arrays, dim))


def _split(size, dim):
    a = _floats(ROWS, COLS)
    t = tavro.tensor(a.tolist())
    bounds = list(range(size, a.shape[dim], size))
    # tavro's pieces are copies, so NumPy's views are copied too.
    return (lambda: tavro.split(t, size, dim),
            lambda: [p.copy() for p in np.split(a, bounds, dim)])


def _rand(dtype, np_dtype):
    state = np.random.RandomState(0)  # the same engine, MT19937
    return (lambda: tavro.rand(ROWS * COLS, dtype=dtype),
            lambda: state.random_sample(ROWS * COLS).astype(np_dtype, copy=False))


def _where():
    a, b = _floats(ROWS, COLS), _floats(ROWS, COLS)
    cond = (a > 0).astype(np.float32)
    ta, tb, tc = (tavro.tensor(x.tolist()) for x in (a, b, cond))
    return (lambda: tavro.where(tc, ta, tb), lambda: np.where(cond != 0, a, b))


CASES = [
    ("transpose 2000x3000 to contiguous", lambda: _transpose_copy(ROWS, COLS)),
    ("transpose 4096x4096 to contiguous", lambda: _transpose_copy(4096, 4096)),
    ("t.T.add_(1.0) of 4096x4096", lambda: _add_in_place_transposed(4096)),
    ("cat 4x(500x3000) dim 0", lambda: _cat(0)),
    ("cat 4x(500x3000) dim 1", lambda: _cat(1)),
    ("split 2000x3000 by 100 dim 0", lambda: _split(100, 0)),
    ("split 2000x3000 by 100 dim 1", lambda: _split(100, 1)),
    ("rand 6M float64", lambda: _rand(tavro.float64, np.float64)),
    ("rand 6M float32", lambda: _rand(tavro.float32, np.float32)),
    ("randn 6M float64",
     lambda: (lambda: tavro.randn(ROWS * COLS, dtype=tavro.float64),
              lambda: np.random.RandomState(0).standard_normal(ROWS * COLS))),
    ("where 2000x3000 float32", _where),
]
