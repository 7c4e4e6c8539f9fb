import math
import subprocess
import sys

import numpy as np
import pytest

import tavro
from conftest import DTYPES, INT32_MIN, INT64_MIN, Claims, as_numpy, stored


@pytest.mark.parametrize("args, kwargs, shape, dtype", [
    ((), {}, (), tavro.float32),
    ((tavro.float64,), {}, (), tavro.float64),
    (((),), {}, (), tavro.float32),
    (([],), {}, (), tavro.float32),
    ((2, 3), {}, (2, 3), tavro.float32),
    (((2, 3),), {}, (2, 3), tavro.float32),
    (([2, 3],), {}, (2, 3), tavro.float32),
    ((range(2, 4),), {}, (2, 3), tavro.float32),
    (((2, 3), tavro.float64), {}, (2, 3), tavro.float64),
    ((2, 3), {"dtype": tavro.float64}, (2, 3), tavro.float64),
    ((2, 3, tavro.int32), {"dtype": tavro.float64}, (2, 3), tavro.int32),
    ((2, tavro.float64, 3), {}, (2, 1, 3), tavro.float32),
    ((2, tavro.float64, tavro.int32), {}, (2, 1), tavro.int32),
    ((), {"shape": (2, 3)}, (), tavro.float32),
    ((), {"size": 4, "device": "cuda"}, (), tavro.float32),
    ((True, 2), {}, (1, 2), tavro.float32),
    ((2, 0), {}, (2, 0), tavro.float32),
])
@pytest.mark.parametrize("factory", [tavro.empty, tavro.zeros, tavro.ones])
def test_shape_argument_forms(factory, args, kwargs, shape, dtype):
    t = factory(*args, **kwargs)
    assert t.shape == shape and t.dtype == dtype
    assert t.is_contiguous and t.device == "cpu"


@pytest.mark.parametrize("args, kwargs, error", [
    ((2.0,), {}, RuntimeError),
    (([2.0, 3],), {}, RuntimeError),
    (("3",), {}, RuntimeError),
    ((-1,), {}, RuntimeError),
    ((None,), {}, RuntimeError),
    (((2,), (3,)), {}, RuntimeError),
    (([[2, 3]],), {}, RuntimeError),
    ((2, 2**64), {}, RuntimeError),
    ((2,), {"dtype": None}, TypeError),
    ((2,), {"dtype": 1}, RuntimeError),
    ((2,), {"dtype": "float64"}, RuntimeError),
])
def test_shape_arguments_that_do_not_convert(args, kwargs, error):
    with pytest.raises(error):
        tavro.zeros(*args, **kwargs)


@pytest.mark.parametrize("call", [
    lambda shape: tavro.zeros(shape),
    lambda shape: tavro.rand(shape, dtype=tavro.float64),
    lambda shape: tavro.full(shape, 1),
    lambda shape: tavro.randint(5, shape),
])
def test_a_shape_is_read_item_by_item_whatever_length_it_claims(call):
    # The sequence's own error ends the call, not a request for its claimed length.
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        call(Claims(2, 3))


def test_constant_factories_store_by_the_element_rule(dtype_pair):
    dtype, np_dtype = dtype_pair
    assert np.array_equal(as_numpy(tavro.zeros(2, 3, dtype=dtype)), np.zeros((2, 3)))
    assert np.array_equal(as_numpy(tavro.ones(4, dtype=dtype)), np.ones(4))
    for value in [-2.7, 0.5, -0.0, math.nan, 1e40, 7]:
        got = as_numpy(tavro.full((2,), value, dtype))
        assert np.array_equal(got, stored([value] * 2, np_dtype).astype(np.float64),
                              equal_nan=True), value


def test_full_forms():
    assert tavro.full(3, 7).tolist() == [7.0, 7.0, 7.0]
    assert tavro.full((), 7).shape == ()
    assert tavro.full(shape=[1, 2], fill_value=True, dtype=tavro.int64).tolist() == [[1.0, 1.0]]
    for shape, value in [("ab", 1), ((2,), "x"), ((2,), None)]:
        with pytest.raises(RuntimeError):
            tavro.full(shape, value)
    with pytest.raises(TypeError):
        tavro.full(2, 1, None)


def test_eye_shapes_and_values():
    assert tavro.eye(2, 3).tolist() == [[1, 0, 0], [0, 1, 0]]
    assert tavro.eye(3, 2, tavro.bool).tolist() == [[1, 0], [0, 1], [0, 0]]
    assert tavro.eye(3).shape == (3, 3) and tavro.eye(2, m=None).shape == (2, 2)
    assert tavro.eye(0, 5).shape == (0, 5)
    with pytest.raises(TypeError):
        tavro.eye(-1)
    for m in (-1, 3.0):
        with pytest.raises(RuntimeError):
            tavro.eye(2, m)


@pytest.mark.parametrize("args, kwargs, expected", [
    ((5,), {}, [0, 1, 2, 3, 4]),
    ((1, 4), {}, [1, 2, 3]),
    ((5,), {"step": 2}, [0, 2, 4]),
    ((5, 0, -2), {}, [5, 3, 1]),
    ((0, 5, 1.5, tavro.int32), {}, [0, 1, 3, 4]),
    ((0, 0), {}, []),
    ((0, 5, -1), {}, []),
    ((math.nan, 5), {}, []),
    ((3, 1, math.nan), {}, [3]),
    ((1, 3, math.nan), {}, []),
    # Ranges that end once the running value overflows or leaves the start.
    ((0, math.inf, math.inf, tavro.float64), {}, [0]),
    ((-math.inf, math.inf, math.inf, tavro.float64), {}, [-math.inf]),
    ((0, math.inf, 1e308, tavro.float64), {}, [0, 1e308]),
    ((0, -math.inf, -1e308, tavro.float64), {}, [0, -1e308]),
])
def test_arange_values(args, kwargs, expected):
    t = tavro.arange(*args, **kwargs)
    assert t.tolist() == expected and t.dtype == kwargs.get("dtype", t.dtype)


def test_arange_accumulates_by_repeated_addition():
    t = tavro.arange(0, 1, 0.1, tavro.float64)
    assert t.numel() == 11 and t.tolist()[-1] == 0.9999999999999999
    assert tavro.arange(0, 0.3, 0.1).numel() == 3
    assert tavro.arange(5).dtype == tavro.float32


@pytest.mark.parametrize("step", [0, -0.0])
def test_arange_zero_step(step):
    with pytest.raises(ValueError, match="^step must be non-zero$"):
        tavro.arange(0, 1, step)


@pytest.mark.parametrize("args", [
    (0, math.inf), (-math.inf, 0), (0, -math.inf, -1), (-math.inf, math.inf),
    (2.0**53, 2.0**53 + 4, 1.0),   # the step no longer moves the running value
    (0, 1e300), (0, 1e13),   # more values than the machine's memory holds
])
def test_arange_that_cannot_end_raises_memory_error_at_once(args):
    with pytest.raises(MemoryError):
        tavro.arange(*args)


def test_linspace():
    assert tavro.linspace(0, 1, 5).tolist() == [0, 0.25, 0.5, 0.75, 1]
    assert tavro.linspace(0, 1, 1).tolist() == [0]
    assert tavro.linspace(3, 7, 2).tolist() == [3, 7]
    default = tavro.linspace(0, 1)
    assert default.numel() == 100 and default.dtype == tavro.float32
    assert tavro.linspace(0, 13, 24, tavro.float32).tolist()[-1] == 13
    assert tavro.linspace(0, 13, 24, tavro.float64).tolist()[-1] == 13
    assert tavro.linspace(0, 13, 24, tavro.int32).tolist()[-1] == 12
    expected = np.float32(np.linspace(-1.5, 2.25, 37))
    assert np.array_equal(as_numpy(tavro.linspace(-1.5, 2.25, 37)), expected[:].astype(float))
    with pytest.raises(ValueError, match="^number of steps must be greater than 0$"):
        tavro.linspace(0, 1, 0)
    with pytest.raises(TypeError):
        tavro.linspace(0, 1, -1)


def test_tensor_from_nested_data():
    cases = [
        (3.5, (), 3.5), ([], (0,), []), ([[]], (1, 0), [[]]), ([[], []], (2, 0), [[], []]),
        ([1, 2, 3], (3,), [1, 2, 3]), ((1, 2), (2,), [1, 2]), (b"\x01\x02", (2,), [1, 2]),
        ([[1, 2], [3, 4], [5, 6]], (3, 2), [[1, 2], [3, 4], [5, 6]]),
        ([range(2), (3, 4)], (2, 2), [[0, 1], [3, 4]]),
        ([0.1], (1,), [float(np.float32(0.1))]),
    ]
    for data, shape, expected in cases:
        t = tavro.tensor(data)
        assert t.shape == shape and t.dtype == tavro.float32
        assert t.tolist() == expected


def test_tensor_stores_every_value_through_a_double(dtype_pair):
    dtype, np_dtype = dtype_pair
    values = [2.7, -2.7, 0.5, 0.0, -0.0, math.nan, math.inf, 3e9, 2**53 + 1, 0.1, True]
    t = tavro.tensor(values, dtype=dtype)
    expected = stored([float(v) for v in values], np_dtype).astype(np.float64)
    assert np.array_equal(as_numpy(t), expected, equal_nan=True)
    assert t.dtype == dtype


@pytest.mark.parametrize("data", [
    [[1, 2], [3]], [[1], [2, 3]], [[], [1]], [[1, 2], 3], [1, [2, 3]],
    [[1, [2]], [3, 4]], [[1, 2], [3, []]], [[], 1],
])
def test_tensor_ragged_data(data):
    with pytest.raises(RuntimeError, match="^ValueError: Sarnic shape mismatch in nested lists$"):
        tavro.tensor(data)
    with pytest.raises(RuntimeError, match="shape mismatch"):
        tavro.tensor(data, dtype=5)  # the walk comes before the element type


@pytest.mark.parametrize("data", ["5", ["1", "2"], [1, None], [1, object()]])
def test_tensor_values_that_are_not_numbers(data):
    with pytest.raises(RuntimeError):
        tavro.tensor(data)


def test_tensor_with_an_element_type_that_does_not_convert():
    with pytest.raises(RuntimeError):
        tavro.tensor([[1, 2]], dtype=5)


def test_tensor_guards_its_recursion():
    cyclic = []
    cyclic.append(cyclic)
    with pytest.raises(RecursionError):
        tavro.tensor(cyclic)
    deep = 1.0
    for _ in range(200_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        tavro.tensor(deep)


# Walks that fail on a ragged list, and then a walk of 600 levels: a level
# that each failed walk kept would be lost to the thread for good, and
# 10000 of them are past the most levels that any interpreter allows (3.13's).
RAGGED_THEN_DEEP = """
import tavro
for _ in range(10_000):
    try:
        tavro.tensor([[1], [1, 2]])
    except RuntimeError:
        pass
deep = 1.0
for _ in range(600):
    deep = [deep]
print(tavro.tensor(deep).ndim)
"""


def test_tensor_gives_back_the_recursion_levels_of_a_walk_that_failed():
    # In a process of its own: the interpreter there may not even be able to
    # report what went wrong.
    done = subprocess.run([sys.executable, "-c", RAGGED_THEN_DEEP], capture_output=True, text=True,
                          timeout=60)
    assert (done.returncode, done.stdout.strip()) == (0, "600"), done.stderr[-2000:]


DEEP_ON_A_SMALL_STACK = """
import threading, tavro
deep = 1.0
for _ in range(200_000):
    deep = [deep]
outcome = []
def read():
    try:
        tavro.tensor(deep)
    except RecursionError:
        outcome.append("RecursionError")
threading.stack_size(256 << 10)
thread = threading.Thread(target=read)
thread.start()
thread.join()
print(*outcome)
"""


def test_tensor_reads_deep_nesting_without_growing_the_c_stack():
    # However deep the interpreter lets the walk go, a thread with a small
    # stack reaches the recursion limit, not the end of its stack.
    done = subprocess.run([sys.executable, "-c", DEEP_ON_A_SMALL_STACK], capture_output=True,
                          text=True, timeout=60)
    assert (done.returncode, done.stdout.strip()) == (0, "RecursionError"), done.stderr
    shallow = 1.0
    for _ in range(100):
        shallow = [shallow]
    assert tavro.tensor(shallow).shape == (1,) * 100


def test_like_factories():
    source = tavro.zeros(2, 3, dtype=tavro.int32)
    assert tavro.empty_like(source).dtype == tavro.int32
    assert tavro.zeros_like(source, tavro.float64).dtype == tavro.float64
    assert tavro.zeros_like(source, dtype=None).dtype == tavro.int32
    filled = tavro.full_like(source, 2.7)
    assert filled.shape == (2, 3) and filled.tolist() == [[2, 2, 2]] * 2
    assert tavro.ones_like(input=source, dtype=tavro.bool).tolist() == [[1, 1, 1]] * 2
    with pytest.raises(RuntimeError):
        tavro.ones_like(source, 1)
    with pytest.raises(TypeError):
        tavro.full_like(source, "x")
    with pytest.raises(TypeError):
        tavro.zeros_like([1, 2])


@pytest.mark.parametrize("call", [
    lambda: tavro.ones(2**62, dtype=tavro.float64),   # byte count beyond 64 bits
    lambda: tavro.zeros(2**63),                        # size beyond a signed entry
    lambda: tavro.empty(2**63, 0),
    lambda: tavro.full((2**32, 2**32), 1),            # element count beyond 64 bits
    lambda: tavro.eye(2**63),
    lambda: tavro.linspace(0, 1, 2**63),
    lambda: tavro.empty(2**40, 2**20),                 # a valid count no memory holds
    lambda: tavro.tensor(range(2**62)),                # a lazy sequence claiming too much
])
def test_impossible_sizes_raise_memory_error(call):
    with pytest.raises(MemoryError):
        call()
    assert tavro.ones(3).tolist() == [1, 1, 1]  # and the process goes on


def test_a_shape_sequence_is_read_item_by_item():
    for call in (tavro.zeros, lambda s: tavro.full(s, 1), lambda s: tavro.randint(1, s)):
        with pytest.raises(RuntimeError):
            call(Claims("x", length=2**61))


def test_out_of_range_integer_stores_give_the_type_minimum():
    t32 = tavro.tensor([math.nan, math.inf, -math.inf, 3e9, -3e9], dtype=tavro.int32)
    assert t32.tolist() == [INT32_MIN] * 5
    t64 = tavro.full((3,), math.nan, tavro.int64)
    assert t64.tolist() == [float(INT64_MIN)] * 3


def test_unknown_dtype_numbers_make_elementless_tensors():
    other = tavro.dtype(9)
    t = tavro.tensor([1, 2, 3], dtype=other)
    assert t.shape == (3,) and t.element_size() == 0 and t.tolist() == [0.0] * 3
    assert tavro.full(2, 5, other).tolist() == [0.0, 0.0]


def test_every_dtype_pair_matches_numpy_storage():
    for dtype, np_dtype in DTYPES:
        t = tavro.arange(-3, 3, 0.75, dtype)
        expected = stored(np.arange(-3, 3, 0.75), np_dtype).astype(np.float64)
        assert np.array_equal(as_numpy(t), expected)


def test_arange_between_bounds_further_apart_than_the_largest_double():
    t = tavro.arange(-1.5e308, 1.5e308, 1e307, tavro.float64)
    assert t.numel() == 31 and t.tolist()[0] == -1.5e308
