import threading

import numpy as np
import pytest

import tavro
from conftest import as_numpy


def draws():
    """One of each random call, as plain lists."""
    return [
        tavro.rand(2, 3).tolist(),
        tavro.randn(4, dtype=tavro.float64).tolist(),
        tavro.randint(-5, 5, (3,)).tolist(),
        tavro.rand(2, tavro.float64).tolist(),
    ]


def in_thread(work):
    """The result of work() run on a new thread."""
    out = []
    thread = threading.Thread(target=lambda: out.append(work()))
    thread.start()
    thread.join()
    return out[0]


def seeded_draws(seed):
    tavro.manual_seed(seed)
    return draws()


def test_manual_seed_reproduces_the_stream():
    first = seeded_draws(1234)
    assert seeded_draws(1234) == first
    assert seeded_draws(1235) != first


def test_manual_seed_uses_the_low_32_bits():
    assert seeded_draws(5) == seeded_draws(5 + 2**32)
    assert seeded_draws(2**64 - 1) == seeded_draws(2**32 - 1)


@pytest.mark.parametrize("seed", [-1, 2**64, 1.0, None, "1"])
def test_manual_seed_refuses_what_is_not_an_unsigned_64_bit_int(seed):
    with pytest.raises(TypeError):
        tavro.manual_seed(seed)


def test_manual_seed_returns_none():
    assert tavro.manual_seed(0) is None
    assert tavro.manual_seed(seed=True) is None


@pytest.mark.parametrize("failing", [
    lambda: tavro.rand(3, dtype=tavro.int32),
    lambda: tavro.randn(3, tavro.bool),
    lambda: tavro.randint(3, 3, (2,)),
    lambda: tavro.randint(0, 5, "x"),
    lambda: tavro.rand(2**63),
])
def test_failing_calls_draw_nothing(failing):
    expected = seeded_draws(99)
    tavro.manual_seed(99)
    with pytest.raises((ValueError, RuntimeError, MemoryError)):
        failing()
    assert draws() == expected


def test_empty_shapes_draw_nothing():
    expected = seeded_draws(7)
    tavro.manual_seed(7)
    assert tavro.rand(0, 3).shape == (0, 3)
    assert tavro.randn(0).shape == (0,)
    assert tavro.randint(9, (4, 0)).shape == (4, 0)
    assert draws() == expected


def test_each_thread_has_its_own_engine():
    expected = seeded_draws(42)
    assert in_thread(lambda: seeded_draws(42)) == expected
    assert in_thread(lambda: seeded_draws(42)) == expected
    # Seeding and drawing on another thread leaves this thread's stream alone.
    tavro.manual_seed(42)
    first = tavro.rand(3).tolist()
    in_thread(lambda: seeded_draws(0))
    second = tavro.rand(3).tolist()
    tavro.manual_seed(42)
    assert [tavro.rand(3).tolist(), tavro.rand(3).tolist()] == [first, second]


def test_unseeded_threads_start_from_their_own_state():
    first, second = (in_thread(lambda: tavro.rand(8, dtype=tavro.float64).tolist())
                     for _ in range(2))
    assert first != second


@pytest.mark.parametrize("factory, message", [
    (tavro.rand, "^rand only supports floating point dtypes$"),
    (tavro.randn, "^randn only supports floating point dtypes$"),
])
@pytest.mark.parametrize("dtype", [tavro.int32, tavro.int64, tavro.bool, tavro.dtype(9)])
def test_rand_and_randn_refuse_other_element_types(factory, message, dtype):
    with pytest.raises(ValueError, match=message):
        factory(2, dtype=dtype)


@pytest.mark.parametrize("dtype", [tavro.float32, tavro.float64])
def test_rand_is_uniform_in_the_unit_interval(dtype):
    a = as_numpy(tavro.rand(20_000, dtype=dtype))
    assert a.min() >= 0.0 and a.max() < 1.0
    assert abs(a.mean() - 0.5) < 0.02 and abs(a.var() - 1 / 12) < 0.01
    if dtype == tavro.float32:
        assert np.array_equal(a, a.astype(np.float32).astype(np.float64))


def test_float32_rand_keeps_a_draw_next_to_one_below_one():
    # With seed 0, draw 3270769 is a double that rounds to 1.0f; it becomes
    # the largest float32 below 1, and every other draw is the float64 draw
    # rounded, with the stream going on unchanged.
    n = 3_270_769
    tavro.manual_seed(0)
    singles = np.array(tavro.rand(n).tolist())
    after_singles = tavro.rand(4, dtype=tavro.float64).tolist()
    tavro.manual_seed(0)
    doubles = np.array(tavro.rand(n, dtype=tavro.float64).tolist())
    after_doubles = tavro.rand(4, dtype=tavro.float64).tolist()

    below_one = np.nextafter(np.float32(1), np.float32(0))
    assert doubles.max() < 1.0 and np.float32(doubles[-1]) == 1.0
    assert singles[-1] == below_one
    assert np.array_equal(singles[:-1], doubles[:-1].astype(np.float32))
    assert after_singles == after_doubles


@pytest.mark.parametrize("dtype", [tavro.float32, tavro.float64])
def test_randn_is_standard_normal(dtype):
    a = as_numpy(tavro.randn(20_000, dtype=dtype))
    assert abs(a.mean()) < 0.05 and abs(a.std() - 1.0) < 0.05
    assert (a < 0).any() and (abs(a) > 2).any()


@pytest.mark.parametrize("args, kwargs, shape, dtype", [
    ((), {}, (), tavro.float32),
    ((2, 3), {}, (2, 3), tavro.float32),
    (((2, 3),), {}, (2, 3), tavro.float32),
    (([4],), {"dtype": tavro.float64}, (4,), tavro.float64),
    ((2, tavro.float64), {"dtype": tavro.float32}, (2,), tavro.float64),
    ((3,), {"size": 9, "device": "cuda"}, (3,), tavro.float32),
])
@pytest.mark.parametrize("factory", [tavro.rand, tavro.randn])
def test_rand_and_randn_shape_forms(factory, args, kwargs, shape, dtype):
    t = factory(*args, **kwargs)
    assert t.shape == shape and t.dtype == dtype and t.is_contiguous


@pytest.mark.parametrize("args, kwargs, low, high, shape, dtype", [
    ((5, (2, 3)), {}, 0, 5, (2, 3), tavro.int64),
    ((5, [2, 3], "ignored"), {}, 0, 5, (2, 3), tavro.int64),
    ((5, 4), {}, 0, 5, (4,), tavro.int64),
    ((2, 5, (3,)), {}, 2, 5, (3,), tavro.int64),
    ((2, 5, range(3, 5), 9), {}, 2, 5, (3, 4), tavro.int64),
    ((2, 5, 3, 4), {}, 2, 5, (3, 4), tavro.int64),
    ((-3, -1, 50), {}, -3, -1, (50,), tavro.int64),
    ((0, 2, 50), {"dtype": tavro.int32}, 0, 2, (50,), tavro.int32),
    ((5, 0), {}, 0, 5, (0,), tavro.int64),
    ((5, 3), {"size": 7, "high": 100}, 0, 5, (3,), tavro.int64),
    # randint has no positional dtype: a dtype value is read as its number.
    ((0, 5, 2, tavro.float64), {}, 0, 5, (2, 1), tavro.int64),
    ((True, 3), {"dtype": tavro.float64}, 0, 1, (3,), tavro.float64),
])
def test_randint_argument_forms(args, kwargs, low, high, shape, dtype):
    t = tavro.randint(*args, **kwargs)
    assert t.shape == shape and t.dtype == dtype
    a = as_numpy(t)
    assert ((a >= low) & (a < high)).all()
    if a.size >= 50:
        assert set(a.ravel()) == set(range(low, high))


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((), {}, ValueError, "^randint requires at least high or \\(low, high\\)$"),
    ((5,), {}, ValueError, "^randint requires size parameter$"),
    ((3, 3, (2,)), {}, ValueError, "^low must be less than high$"),
    ((5, -1, 2), {}, ValueError, "^low must be less than high$"),
    ((0, (2,)), {}, ValueError, "^low must be less than high$"),
    ((5, "ab"), {}, RuntimeError, None),
    ((5.0, 3), {}, RuntimeError, None),
    ((0, 5, 2.0), {}, RuntimeError, None),
    ((0, 2**63, 2), {}, RuntimeError, None),
    ((5, (2,)), {"dtype": 1}, RuntimeError, None),
    ((5, (2,)), {"dtype": None}, TypeError, None),
])
def test_randint_errors(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        tavro.randint(*args, **kwargs)


@pytest.mark.parametrize("low, high, dtype, expected", [
    (0, 10, tavro.bool, {0.0, 1.0}),
    # The low 32 bits of the drawn value.
    (2**32, 2**32 + 2, tavro.int32, {0.0, 1.0}),
    (2**31, 2**31 + 1, tavro.int32, {-(2.0**31)}),
    # The nearest float to the drawn integer, not a double rounded again.
    (2**54 + 2**30 + 1, 2**54 + 2**30 + 2, tavro.float32, {2.0**54 + 2**31}),
    (2**62 + 1, 2**62 + 2, tavro.float64, {2.0**62}),
    (-(2**63), -(2**63) + 1, tavro.int64, {-(2.0**63)}),
])
def test_randint_stores_by_element_type(low, high, dtype, expected):
    assert set(as_numpy(tavro.randint(low, high, (200,), dtype=dtype)).ravel()) == expected


def test_randint_over_the_whole_int64_range():
    t = tavro.randint(-(2**63), 2**63 - 1, 1000)
    assert t.dtype == tavro.int64 and len(set(t.tolist())) > 990
