import numpy as np
import pytest

import tavro
from conftest import as_numpy


def counting(*shape, dtype=tavro.float64):
    """A contiguous tensor holding 0, 1, 2, ... in row-major order."""
    if 0 in shape:
        return tavro.zeros(shape, dtype=dtype)
    return tavro.tensor(np.arange(float(np.prod(shape))).reshape(shape).tolist(), dtype=dtype)


@pytest.mark.parametrize("shape, args, expected", [
    ((2, 3), (3, 2), (3, 2)),
    ((2, 3), (-1,), (6,)),
    ((2, 3), (6,), (6,)),
    ((2, 3), (1, -1, 1), (1, 6, 1)),
    ((), (-1,), (1,)),
    ((1,), (), ()),
    ((0, 3), (-1,), (0,)),
    ((0, 3), (3, -1), (3, 0)),
    ((0, 3), (0, 2**62), (0, 2**62)),
    ((0, 3), (-1, 2**62), (0, 2**62)),
])
def test_view_shapes(shape, args, expected):
    t = counting(*shape)
    v = t.view(args)
    assert v.shape == expected and v.is_contiguous and v.offset() == 0
    assert np.ravel(v.tolist()).tolist() == np.ravel(t.tolist()).tolist()


@pytest.mark.parametrize("shape, args, message", [
    ((2,), (), "Shape size must match tensor size"),
    ((2, 3), (4, 2), "Shape size must match tensor size"),
    ((0, 3), (0, -1), "Invalid shape for view"),
    ((5,), (4, -1), "Invalid shape for view"),
    ((2, 3), (-1, -1), "Only one dimension can be -1"),
    ((2, 3), (2, -3), "Dimension cannot be negative \\(except -1\\)"),
    ((2, 3), (-1, -1, -2), "Only one dimension can be -1"),
    ((2, 3), (-1, -2, -1), "Dimension cannot be negative \\(except -1\\)"),
    # Products beyond 64 bits match no tensor, even where the wrapped product would.
    ((2, 3), (2**63 - 1, 2**63 - 1, 6), "Shape size must match tensor size"),
    ((0,), (2**32, 2**32, 0), "Shape size must match tensor size"),
    ((0,), (2**32, -1, 2**32), "Invalid shape for view"),
])
def test_view_errors(shape, args, message):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        counting(*shape).view(*args)


@pytest.mark.parametrize("method", ["view", "reshape"])
@pytest.mark.parametrize("args, expected", [
    ((2, 3), (2, 3)),
    (((2, 3),), (2, 3)),
    (([2, 3],), (2, 3)),
    ((range(2, 4),), (2, 3)),
    ((True, 6), (1, 6)),
    ((-1,), (6,)),
    (([-1],), (6,)),
])
def test_view_argument_forms(method, args, expected):
    assert getattr(counting(6), method)(*args).shape == expected


@pytest.mark.parametrize("method", ["view", "reshape"])
@pytest.mark.parametrize("args", [
    ("23",), (2.0, 3), ((2, 3), 1), ((2.0, 3),), (2**63, 1), (None,), ([[2, 3]],),
])
def test_view_arguments_that_do_not_convert(method, args):
    with pytest.raises(RuntimeError, match="(?i)unable to cast"):
        getattr(counting(6), method)(*args)


class FailsAfterOneSize(list):
    """Sizes whose iterator yields -1 and then fails."""

    def __iter__(self):
        yield -1
        raise ValueError("bad")


@pytest.mark.parametrize("method", ["view", "reshape", "permute"])
def test_sizes_whose_iterator_fails_raise_its_error(method):
    # -1 alone is a valid argument of each: only the iterator's error may end the call.
    with pytest.raises(ValueError, match="^bad$"):
        getattr(counting(6), method)(FailsAfterOneSize())


def test_view_without_arguments_asks_for_zero_dimensions():
    assert counting(1).view().shape == ()
    with pytest.raises(RuntimeError, match="^Shape size must match tensor size$"):
        counting(2).reshape()


@pytest.mark.parametrize("shape, perm", [
    ((2, 3), (1, 0)),
    ((2, 3, 4), (2, 0, 1)),
    ((2, 3, 4), (1, 2, 0)),
    ((2, 1, 3), (2, 1, 0)),
    ((2, 3, 2, 2), (1, 0, 3, 2)),  # planes counted by two dimensions of different sizes
])
def test_view_flatten_reshape_of_a_permuted_tensor_read_its_logical_order(shape, perm):
    t = counting(*shape)
    p = t.permute(perm)
    expected = np.arange(t.numel(), dtype=float).reshape(shape).transpose(perm)
    assert not p.is_contiguous
    assert as_numpy(p.reshape(-1)).tolist() == expected.ravel().tolist()
    assert as_numpy(p.view(p.numel())).tolist() == expected.ravel().tolist()
    assert as_numpy(p.flatten()).tolist() == expected.ravel().tolist()
    assert as_numpy(p.flatten(0, 0)).tolist() == expected.tolist()
    assert p.flatten(0, 0).is_contiguous


# Large enough for several tiles and bands of rows spread over the thread
# team, in every element size; each order walks the copy another way.
@pytest.mark.parametrize("perm", [(0, 2, 1), (1, 0, 2), (2, 1, 0), (1, 2, 0), (2, 0, 1)])
@pytest.mark.parametrize("dtype, np_dtype", [(tavro.float32, np.float32), (tavro.int64, np.int64),
                                             (tavro.bool, np.bool_)])
def test_contiguous_copy_of_a_permuted_tensor_keeps_every_element(perm, dtype, np_dtype):
    shape = (3, 70, 1300)
    values = np.arange(np.prod(shape)).reshape(shape) % 251 - 125
    t = tavro.tensor(values.tolist(), dtype=dtype).permute(perm)
    expected = values.astype(np_dtype).transpose(perm)
    c = t.contiguous()
    assert c.is_contiguous and c.shape == expected.shape
    assert as_numpy(c).tolist() == expected.astype(np.float64).tolist()


def test_transpose():
    t = counting(2, 3)
    tt = t.transpose(0, 1)
    assert tt.tolist() == [[0, 3], [1, 4], [2, 5]]
    assert tt.stride() == (1, 3) and not tt.is_contiguous and tt.offset() == 0
    same = t.transpose(0, 0)
    assert same.shape == (2, 3) and same.stride() == (3, 1) and same is not t
    assert t.transpose(dim0=1, dim1=0).tolist() == tt.tolist()
    for tensor, dims in [(t, (2, 0)), (t, (0, 2)), (counting(), (0, 0))]:
        with pytest.raises(IndexError, match="^Dimension out of range for transpose$"):
            tensor.transpose(*dims)
    for dims in [(-1, 0), (0.0, 1)]:
        with pytest.raises(TypeError):
            t.transpose(*dims)


def test_t():
    assert counting(2, 3).t().tolist() == [[0, 3], [1, 4], [2, 5]]
    for shape in [(), (4,)]:
        t = counting(*shape)
        assert t.t().shape == shape and t.t().tolist() == t.tolist()
    with pytest.raises(RuntimeError, match="^t\\(\\) expects a tensor with <= 2 dimensions$"):
        counting(1, 1, 1).t()


@pytest.mark.parametrize("shape, args, expected", [
    ((1, 3, 1), (), (3,)),
    ((1, 1), (), ()),
    ((), (), ()),
    ((2, 3), (), (2, 3)),
    ((2, 1), (0,), (2, 1)),
    ((2, 1), (-1,), (2,)),
    ((2, 1), (1,), (2,)),
    ((1,), (0,), ()),
])
def test_squeeze(shape, args, expected):
    t = counting(*shape)
    s = t.squeeze(*args)
    assert s.shape == expected and s.numel() == t.numel()
    assert as_numpy(s).ravel().tolist() == as_numpy(t).ravel().tolist()


@pytest.mark.parametrize("shape, dim", [((2, 1), 2), ((2, 1), -3), ((), 0), ((), -1)])
def test_squeeze_dim_out_of_range(shape, dim):
    with pytest.raises(IndexError, match="^dim out of range$"):
        counting(*shape).squeeze(dim)


@pytest.mark.parametrize("shape, dim, new_shape, new_stride", [
    ((2, 3), 0, (1, 2, 3), (3, 3, 1)),
    ((2, 3), 1, (2, 1, 3), (3, 1, 1)),
    ((2, 3), 2, (2, 3, 1), (3, 1, 1)),
    ((2, 3), -1, (2, 3, 1), (3, 1, 1)),
    ((2, 3), -3, (1, 2, 3), (3, 3, 1)),
    ((), 0, (1,), (1,)),
    ((), -1, (1,), (1,)),
])
def test_unsqueeze(shape, dim, new_shape, new_stride):
    u = counting(*shape).unsqueeze(dim=dim)
    assert u.shape == new_shape and u.stride() == new_stride and u.is_contiguous


@pytest.mark.parametrize("dim", [3, -4])
def test_unsqueeze_dim_out_of_range(dim):
    with pytest.raises(IndexError, match="^dim out of range$"):
        counting(2, 3).unsqueeze(dim)


def test_permute_forms_and_values():
    t = counting(2, 3)
    for args in [(1, 0), ([1, 0],), ((1, 0),), (-1, -2), (range(1, -1, -1),)]:
        p = t.permute(*args)
        assert p.shape == (3, 2) and p.stride() == (1, 3)
        assert p.tolist() == t.transpose(0, 1).tolist()
    cube = counting(2, 3, 4)
    expected = np.arange(24.0).reshape(2, 3, 4).transpose(2, 0, 1)
    assert np.array_equal(as_numpy(cube.permute(2, 0, 1)), expected)
    scalar = counting()
    for args in [(), ("",), ([],)]:
        assert scalar.permute(*args).shape == () and scalar.permute(*args).item() == 0


@pytest.mark.parametrize("shape, args, error, message", [
    ((2, 3), (0,), RuntimeError, "^number of dims doesn't match tensor dimension$"),
    ((2, 3), (0, 2), IndexError, "^dim out of range$"),
    ((2, 3), (-3, 0), IndexError, "^dim out of range$"),
    ((2, 3), ("10",), RuntimeError, None),
    ((2, 3), (0, 1.0), RuntimeError, None),
    # A dimension named twice would leave another out and reach past the storage.
    ((2, 3), (0, 0), RuntimeError, "^repeated dim in permute$"),
    ((2, 3, 4), (2, -1, 0), RuntimeError, "^repeated dim in permute$"),
])
def test_permute_errors(shape, args, error, message):
    with pytest.raises(error, match=message):
        counting(*shape).permute(*args)


@pytest.mark.parametrize("shape, args, kwargs, expected", [
    ((2, 3, 4), (), {}, (24,)),
    ((2, 3, 4), (1,), {}, (2, 12)),
    ((2, 3, 4), (0, 1), {}, (6, 4)),
    ((2, 3, 4), (-2, -1), {}, (2, 12)),
    ((2, 3, 4), (), {"end_dim": 0}, (2, 3, 4)),
    ((2, 3, 4), (1, 1), {}, (2, 3, 4)),
    ((2, 0, 3), (), {}, (0,)),
    ((2, 0, 3), (1,), {}, (2, 0)),
    ((), (5, 9), {}, ()),
])
def test_flatten(shape, args, kwargs, expected):
    t = counting(*shape)
    f = t.flatten(*args, **kwargs)
    assert f.shape == expected and f.is_contiguous
    assert as_numpy(f).ravel().tolist() == as_numpy(t).ravel().tolist()


@pytest.mark.parametrize("args", [(1, 0), (0, 3), (-4, 0), (3, 3)])
def test_flatten_invalid_dims(args):
    with pytest.raises(IndexError, match="^invalid start_dim or end_dim$"):
        counting(2, 3, 4).flatten(*args)


def test_flatten_whose_merged_size_exceeds_64_bits():
    t = tavro.zeros(0, 2**40, 2**40)
    assert t.is_contiguous
    with pytest.raises(RuntimeError, match="^Shape size must match tensor size$"):
        t.flatten(1)
    assert t.flatten().shape == (0,)


@pytest.mark.parametrize("shape", [(), (4,), (2, 3), (2, 3, 4), (1, 2, 1, 3)])
def test_T_reverses_the_dimensions(shape):
    t = counting(*shape)
    expected = np.arange(float(t.numel())).reshape(shape).T
    assert t.T.shape == expected.shape
    assert np.array_equal(as_numpy(t.T), expected)
    assert t.T.offset() == 0 and t.T is not t.T


def test_views_keep_element_type_and_offset():
    t = counting(2, 3, dtype=tavro.int32)
    for v in [t.view(6), t.T, t.transpose(0, 1), t.t(), t.squeeze(), t.unsqueeze(0),
              t.permute(1, 0), t.flatten()]:
        assert v.dtype == tavro.int32 and v.offset() == 0 and v.device == "cpu"
