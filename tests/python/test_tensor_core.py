import math

import numpy as np
import pytest

import tavro
from conftest import INT64_MIN


def test_metadata_of_a_fresh_tensor():
    t = tavro.zeros(2, 3, 4, dtype=tavro.float64)
    assert t.shape == (2, 3, 4) and t.stride() == (12, 4, 1) and t.offset() == 0
    assert t.ndim == 3 and t.numel() == 24 and t.element_size() == 8 and len(t) == 2
    assert t.dtype == tavro.float64 and t.device == tavro.device("cpu")
    assert t.is_contiguous is True
    # Properties build a new object on every read.
    assert t.shape == t.shape and t.shape is not t.shape
    assert t.dtype is not t.dtype and t.dtype is not tavro.float64
    assert t.device is not t.device
    with pytest.raises(TypeError):
        t.is_contiguous()


def test_size_zero_dimensions():
    t = tavro.zeros(2, 0, 3)
    assert t.stride() == (0, 3, 1) and t.numel() == 0 and t.is_contiguous
    assert t.tolist() == [[], []]
    assert tavro.zeros(0, 4).tolist() == [] and len(tavro.zeros(0, 4)) == 0
    assert not tavro.zeros(0, 4)
    with pytest.raises(RuntimeError, match="^item\\(\\) can only be called for 1-element tensors$"):
        t.item()


def test_zero_dimensional_tensor():
    t = tavro.full((), 3, tavro.int64)
    assert t.shape == () and t.stride() == () and t.ndim == 0 and t.numel() == 1
    assert t.tolist() == 3.0 and isinstance(t.tolist(), float)
    assert t.item() == 3 and isinstance(t.item(), int)
    for probe in (len, bool):
        with pytest.raises(TypeError, match="^len\\(\\) of a 0-d tensor$"):
            probe(t)


@pytest.mark.parametrize("dtype, value, expected, kind", [
    (tavro.int64, 3, 3, int),
    (tavro.int32, -7, -7, int),
    (tavro.bool, 1, True, bool),
    (tavro.bool, 0, False, bool),
    (tavro.float32, 0.1, 0.10000000149011612, float),
    (tavro.float64, 0.1, 0.1, float),
    (tavro.int64, 2**62, 2**62, int),
])
def test_item_gives_the_python_type_of_the_element(dtype, value, expected, kind):
    got = tavro.full((1, 1, 1), value, dtype).item()
    assert got == expected and type(got) is kind


def test_item_of_an_int64_near_two_to_the_63():
    # 2^63 - 2 reads as the double 2^63, outside int64; it gives the minimum.
    near_limit = tavro.randint(2**63 - 2, 2**63 - 1, [1])
    assert near_limit.item() == INT64_MIN and near_limit.tolist() == [2.0**63]
    assert tavro.randint(2**62, 2**62 + 1, [1]).item() == 2**62
    with pytest.raises(RuntimeError):
        tavro.zeros(2).item()


def test_tolist_gives_floats_for_every_element_type():
    data = [[0, 1, 2], [3, 4, 5]]
    for dtype in (tavro.int32, tavro.int64, tavro.float64):
        listed = tavro.tensor(data, dtype=dtype).tolist()
        assert listed == data and all(isinstance(v, float) for row in listed for v in row)
    assert tavro.tensor([0, 2], dtype=tavro.bool).tolist() == [0.0, 1.0]
    assert tavro.tensor([2**53 + 1], dtype=tavro.int64).tolist() == [2.0**53]


def test_tolist_matches_numpy_for_many_shapes():
    rng = np.random.default_rng(0)
    for shape in [(5,), (2, 3), (2, 3, 4), (1, 1, 7), (3, 1, 2, 1), (2, 0, 2), (0,)]:
        values = rng.standard_normal(shape)
        assert tavro.tensor(values.tolist(), dtype=tavro.float64).tolist() == values.tolist()


@pytest.mark.parametrize("shape", [(2**62, 0), (2**30, 2**30, 0), (2**33, 0)])
def test_tolist_of_absurdly_many_empty_lists(shape):
    with pytest.raises(MemoryError):
        tavro.zeros(*shape).tolist()
    assert tavro.zeros(3, 0).tolist() == [[], [], []]


def test_tolist_of_very_many_dimensions():
    depth = 100_000
    listed = tavro.zeros([1] * depth).tolist()
    for _ in range(depth):
        assert isinstance(listed, list) and len(listed) == 1
        listed = listed[0]
    assert listed == 0.0


def test_to_and_device_errors():
    t = tavro.ones(2)
    for target in ("cpu", "CPU", tavro.device("cpu"), t.device):
        moved = t.to(target)
        assert moved is not t and moved.tolist() == [1.0, 1.0]
    for target in ("cuda", tavro.device("CUDA")):
        with pytest.raises(RuntimeError, match="^CUDA is not enabled in this build\\.$"):
            t.to(target)
    for name in ("gpu", "cuda\x00x", "cpu\x00", "gpü\x00ü"):
        with pytest.raises(ValueError) as info:
            t.to(name)
        assert str(info.value) == "Unknown device type: " + name
    with pytest.raises(TypeError):
        t.to(device="cpu")


def test_contiguous_and_clone_of_a_contiguous_tensor():
    t = tavro.arange(6, dtype=tavro.int32)
    assert t.contiguous().tolist() == t.tolist() and t.clone().tolist() == t.tolist()
    assert t.clone().dtype == tavro.int32 and t.clone() is not t


def test_bool_elements_are_bytes():
    t = tavro.tensor([0.0, -0.0, 0.5, math.nan, -3], dtype=tavro.bool)
    assert t.tolist() == [0, 0, 1, 1, 1] and t.element_size() == 1
