"""Random inputs for the surface fuzzer: tensors of every element type and
layout, and argument values from the plausible to the hostile.

Everything is drawn from a `Source` handed in by the caller, so a call is
rebuilt exactly from its seed.
"""

import copy
import math
import random

import tavro

DTYPES = [tavro.float32, tavro.float64, tavro.int32, tavro.int64, tavro.bool]
# A dtype outside the five: Python can make one, and tensors of it own no memory.
ODD_DTYPE = tavro.dtype(7)

# Sizes for shapes: mostly tiny, with the 0- and 1-sizes that break loops.
SMALL_SIZES = [0, 1, 1, 2, 2, 3, 4, 5]
# Sizes that no memory holds; a shape may still carry one next to a 0.
HUGE_SIZES = [2**31, 2**32 + 1, 2**40, 2**62, 2**63 - 1]

INTS = [0, 1, -1, 2, -2, 3, 4, 7, -7, 100]
EXTREME_INTS = [2**31 - 1, 2**31, -(2**31) - 1, 2**32, 2**53 + 1, 2**62, 2**63 - 1, 2**63,
                -(2**63), -(2**63) - 1, 2**64 - 1, 2**64, -(2**64), 10**30, -(10**30)]
FLOATS = [0.0, -0.0, 0.5, -0.5, 1.0, 2.5, -1.5, 3.0, 1e-310, 1e10, 3.5e38, 1e300, -1e300,
          2.0**63, -(2.0**63), 2.0**64, math.nan, -math.nan, math.inf, -math.inf]
STRINGS = ["", "cpu", "CUDA", "gpu", "x", "3", "1.5", "float32", "\u00e9\u0000"]
# Element values for tensor data: exact, rounded, out of every range, not numbers.
ELEMENTS = [0, 1, -1, 2, 3, 7, -0.0, 0.1, 2.7, -2.7, 1e10, -1e10, 3.5e38, 2**31, -(2**63),
            2**63, 1e300, math.nan, math.inf, -math.inf, True, False]


class Source(random.Random):
    """A random stream. A modest one never asks for more memory than a test
    process may take: no huge sizes and no sequences claiming huge lengths,
    so that its calls can run many times over in any process."""

    modest = False


class Boom(Exception):
    """Raised by the hostile objects below; it must reach the caller unchanged."""


class Short(IndexError):
    """Raised by a LyingSequence past its real items, as a sequence ends."""


# What the objects of this file raise themselves.
OWN_ERRORS = (Boom, Short)


class RaisingIndex:
    """An object whose conversions to int and float raise."""

    def __index__(self):
        raise Boom("__index__")

    def __int__(self):
        raise Boom("__int__")

    def __float__(self):
        raise Boom("__float__")

    def __repr__(self):
        return "RaisingIndex()"


class Index:
    """An int in disguise: a number only through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value!r})"


class LyingSequence:
    """A sequence whose length is not what its items say: items past `real`
    raise Short (or Boom), however long it claims to be."""

    def __init__(self, length, real, error=Short):
        self.length, self.real, self.error = length, real, error

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        if not 0 <= i < self.real:
            raise self.error(i)
        return i + 1

    def __repr__(self):
        return f"LyingSequence({self.length}, {self.real}, {self.error.__name__})"


class RaisingLength:
    """A sequence whose length cannot be taken."""

    def __len__(self):
        raise Boom("__len__")

    def __getitem__(self, i):
        raise Boom("__getitem__")

    def __repr__(self):
        return "RaisingLength()"


class IntSubclass(int):
    pass


class FloatSubclass(float):
    pass


class StrSubclass(str):
    pass


class DeviceSubclass(tavro.device):
    """A Python subclass of device; its objects are made by device's constructor."""


# pybind11's class that every bound class derives from, and the module's
# classes whose objects hold a value.
BOUND_BASE = tavro.Tensor.__mro__[1]
VALUED_CLASSES = [tavro.Tensor, tavro.device, tavro.dtype]


class DTypeAndTensor(tavro.dtype, tavro.Tensor):
    """A class of two of the module's classes: no object of it can be made."""


# Ways to make a Tensor or a device without its constructor, each refused
# with TypeError.
UNCONSTRUCTED = [
    lambda: tavro.Tensor.__new__(tavro.Tensor),
    lambda: object.__new__(tavro.Tensor),
    lambda: tavro.device.__new__(tavro.device),
    lambda: tavro.device.__new__(DeviceSubclass),
    lambda: copy.copy(tavro.ones(2)),
    lambda: copy.copy(tavro.device("cpu")),
    lambda: DTypeAndTensor.__new__(DTypeAndTensor),
]


def valued_object(r):
    """A new object of one of the module's classes: never a shared one such
    as tavro.float32, whose class a call might change for every later call."""
    how = r.random()
    if how < 0.4:
        return tensor(r)
    if how < 0.6:
        return tavro.device(r.choice(["cpu", "cuda"]))
    if how < 0.7:
        return DeviceSubclass("cpu")
    return tavro.dtype(r.randrange(5))


def with_class(made, cls, setter):
    """Gives `made` the class `cls` through `setter` (setattr or object's):
    `made` if its class changed, None if it kept its own."""
    before = type(made)
    setter(made, "__class__", cls)
    return made if type(made) is not before else None


def derived_from_two(first, second, way, args=()):
    """What `way`, an expression of X and args, makes of a class X derived
    from `first` and `second`."""
    both = type("Both", (first, second), {})
    return eval(way, {"X": both, "args": args, "tavro": tavro, "base": BOUND_BASE})


def unconstructed(r):
    """What an attempt to make a Tensor or a device without its constructor
    gives: the TypeError that refuses it. Were an object made, every call it
    reaches would show what such an object does."""
    try:
        return r.choice(UNCONSTRUCTED)()
    except TypeError as refusal:
        return refusal


def self_containing_list():
    a = [1, 2]
    a.append(a)
    return a


def deep_list(depth):
    value = [1.0]
    for _ in range(depth):
        value = [value]
    return value


HOSTILE = [
    lambda r: None,
    lambda r: ...,
    lambda r: object(),
    lambda r: {},
    lambda r: {1: 2},
    lambda r: {1, 2},
    lambda r: b"\x01\x02",
    lambda r: bytearray(b"\x03"),
    lambda r: RaisingIndex(),
    lambda r: Index(any_int(r)),
    lambda r: LyingSequence(r.choice([3] if r.modest else [3, 2**40, 2**62, 2**63 - 1]),
                            r.choice([0, 1, 2])),
    lambda r: LyingSequence(r.choice([2, 5]), 1, Boom),
    lambda r: RaisingLength(),
    lambda r: IntSubclass(r.choice(INTS)),
    lambda r: FloatSubclass(r.choice(FLOATS)),
    lambda r: StrSubclass("cpu"),
    lambda r: self_containing_list(),
    lambda r: deep_list(r.choice([40, 5000])),
    lambda r: iter([1, 2]),
    lambda r: (x for x in [2, 3]),
    lambda r: range(r.choice([0, 3])),
    lambda r: complex(1, 2),
    lambda r: tavro.device(r.choice(["cpu", "cuda"])),
    lambda r: DeviceSubclass(r.choice(["cpu", "cuda"])),
    unconstructed,
    lambda r: tavro.dtype,
    lambda r: tavro.Tensor,
    lambda r: ODD_DTYPE,
]


def shape(r, ndim=None, huge=True):
    """A shape of 0 to 4 dimensions; now and then one with a size no memory
    holds, beside a 0 so that it can still exist."""
    if ndim is None:
        ndim = r.choice([0, 1, 1, 2, 2, 2, 3, 4])
    sizes = [r.choice(SMALL_SIZES) for _ in range(ndim)]
    if huge and not r.modest and ndim >= 2 and r.random() < 0.05:
        i, j = r.sample(range(ndim), 2)
        sizes[i], sizes[j] = r.choice(HUGE_SIZES), 0
    return tuple(sizes)


def dtype(r):
    return ODD_DTYPE if r.random() < 0.03 else r.choice(DTYPES)


def nested(r, sizes, leaf):
    if not sizes:
        return leaf(r)
    return [nested(r, sizes[1:], leaf) for _ in range(sizes[0])]


def element(r):
    return r.choice(ELEMENTS)


def _count(sizes):
    n = 1
    for s in sizes:
        n *= s
    return n


def fresh_tensor(r, sizes=None, element_type=None):
    """A new contiguous tensor holding a mix of ordinary and extreme values."""
    sizes = shape(r) if sizes is None else tuple(sizes)
    element_type = dtype(r) if element_type is None else element_type
    if any(s > 4096 for s in sizes):
        if element_type == ODD_DTYPE:
            # Its elements take no memory, so a reduction over the 0 could
            # make 2^62 of them, and a sanitized build loops over every one.
            element_type = tavro.float32
        try:
            return tavro.zeros(sizes, element_type)
        except MemoryError:  # the sizes multiply beyond 64 bits, or no 0 beside them
            return tavro.zeros(tuple(0 if s > 4096 else s for s in sizes), element_type)
    how = r.random()
    if how < 0.6 and 0 not in sizes[:-1]:  # nested lists cannot hold a shape (0, 3)
        return tavro.tensor(nested(r, list(sizes), element), dtype=element_type)
    if how < 0.8 and element_type in (tavro.float32, tavro.float64):
        return (tavro.rand if r.random() < 0.5 else tavro.randn)(sizes, element_type)
    if how < 0.9:
        return tavro.randint(-3, 4, sizes, dtype=element_type)
    return tavro.full(sizes, element(r), element_type)


def laid_out(r, t):
    """The same elements behind a different layout: transposed, permuted,
    unsqueezed or squeezed views, or a view sharing the data through a tuple key."""
    for _ in range(r.choice([0, 1, 1, 2, 3])):
        ndim = t.ndim
        how = r.randrange(6)
        if how == 0 and ndim >= 2:
            t = t.transpose(*r.sample(range(ndim), 2))
        elif how == 1 and ndim >= 1:
            dims = list(range(ndim))
            r.shuffle(dims)
            t = t.permute(dims)
        elif how == 2:
            t = t.unsqueeze(r.randint(-ndim - 1, ndim))
        elif how == 3:
            t = t.squeeze()
        elif how == 4 and ndim <= 2:
            t = t.T
        else:
            t = t[(None,)]
    return t


def tensor(r, sizes=None, element_type=None):
    """A tensor of the given (or a random) shape and type, often non-contiguous."""
    if sizes is not None and r.random() < 0.5 and len(sizes) >= 2:
        # Build the transposed shape and transpose it back: same shape, other strides.
        i, j = r.sample(range(len(sizes)), 2)
        swapped = list(sizes)
        swapped[i], swapped[j] = swapped[j], swapped[i]
        return fresh_tensor(r, swapped, element_type).transpose(i, j)
    t = fresh_tensor(r, sizes, element_type)
    return t if sizes is not None else laid_out(r, t)


def like(r, t):
    """A tensor of t's shape, of any type and layout, or t itself."""
    if r.random() < 0.15:
        return t
    return tensor(r, t.shape, dtype(r))


def number(r):
    return r.choice([r.choice(INTS), r.choice(FLOATS), r.choice(FLOATS), r.random() < 0.5])


def any_int(r):
    return r.choice(INTS) if r.modest or r.random() < 0.8 else r.choice(EXTREME_INTS)


def dim(r, t):
    """A dimension of t, now and then one just outside it."""
    n = max(t.ndim, 1)
    return r.randint(-n - 1, n) if r.random() < 0.9 else any_int(r)


def int_slice(r, n):
    """A slice for a dimension of size n: bounds inside, at and far beyond it,
    steps of every sign, 0 included."""
    bounds = [None, None, 0, 1, -1, 2, n, -n - 1, n + 3, 2**63 - 1, -(2**63)]
    step = r.choice([None, None, 1, 2, -1, -2, 3, 0, 2**63 - 1, -(2**63), Index(2)])
    return slice(r.choice(bounds), r.choice(bounds), step)


def key(r, t):
    """An index key: ints, slices, tuples of them, and the kinds that are refused."""
    n = t.shape[0] if t.ndim else 1
    kind = r.random()
    if kind < 0.3:
        return r.randint(-n - 1, n) if r.random() < 0.9 else any_int(r)
    if kind < 0.5:
        return int_slice(r, n)
    if kind < 0.85:
        items = []
        for d in range(r.randint(0, t.ndim + 1)):
            size = t.shape[d] if d < t.ndim else 1
            items.append(r.choice([
                r.randint(-size, max(size - 1, 0)), int_slice(r, size), None, ..., True]))
        return tuple(items)
    return value(r, t)


def value(r, t=None, depth=0):
    """Any argument value at all."""
    kind = r.random()
    if kind < 0.2 and t is not None:
        return like(r, t) if r.random() < 0.5 else tensor(r)
    if kind < 0.35:
        return any_int(r)
    if kind < 0.5:
        return r.choice(FLOATS)
    if kind < 0.55:
        return r.random() < 0.5
    if kind < 0.62:
        return r.choice(STRINGS)
    if kind < 0.7:
        return dtype(r)
    if kind < 0.82 and depth < 2:
        items = [value(r, t, depth + 1) for _ in range(r.randint(0, 3))]
        return items if r.random() < 0.5 else tuple(items)
    if kind < 0.87:
        return int_slice(r, 3)
    return r.choice(HOSTILE)(r)
