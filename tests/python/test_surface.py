"""The Python surface as registered: names, order, kinds, overloads, parameters."""

import re

import pytest

import tavro

T, F, I, B, O = "Tensor", "float", "int", "bool", "object"
POS = None  # a parameter registered without a name: positional only

# (name, kind, overloads); each overload a list of (parameter, type, default).
TENSOR_SURFACE = [
    ("numel", "method", [[]]),
    ("shape", "property", None),
    ("stride", "method", [[]]),
    ("offset", "method", [[]]),
    ("dtype", "property", None),
    ("ndim", "property", None),
    ("device", "property", None),
    ("to", "method", [[(POS, "device", None)], [(POS, "str", None)]]),
    ("is_contiguous", "property", None),
    ("contiguous", "method", [[]]),
    ("clone", "method", [[]]),
    ("element_size", "method", [[]]),
    ("item", "method", [[]]),
    ("tolist", "method", [[]]),
    ("__len__", "method", [[]]),
    ("__getitem__", "method", [[(POS, O, None)]]),
    ("__setitem__", "method", [[(POS, O, None), (POS, O, None)]]),
    ("T", "property", None),
    ("view", "method", [[("*args", None, None)]]),
    ("reshape", "method", [[("*args", None, None)]]),
    ("transpose", "method", [[("dim0", I, None), ("dim1", I, None)]]),
    ("t", "method", [[]]),
    ("squeeze", "method", [[], [("dim", I, None)]]),
    ("unsqueeze", "method", [[("dim", I, None)]]),
    ("permute", "method", [[("*args", None, None)]]),
    ("flatten", "method", [[("start_dim", I, "0"), ("end_dim", I, "-1")]]),
]
for _name in ("add", "sub", "mul", "div"):
    TENSOR_SURFACE.append((_name, "method", [[("other", T, None)], [("other", F, None)]]))
for _name in ("add_", "sub_", "mul_", "div_"):
    TENSOR_SURFACE.append((_name, "method", [[("other", T, None)], [("other", F, None)]]))
TENSOR_SURFACE += [
    ("fill_", "method", [[("value", F, None)]]),
    ("zero_", "method", [[]]),
    ("pow", "method", [[("exponent", F, None)], [("exponent", T, None)]]),
    ("sqrt", "method", [[]]),
    ("exp", "method", [[]]),
    ("log", "method", [[]]),
    ("abs", "method", [[]]),
    ("neg", "method", [[]]),
    ("clamp", "method", [[("min", F, "-1e+300"), ("max", F, "1e+300")]]),
]
for _name in ("eq", "ne", "lt", "le", "gt", "ge"):
    TENSOR_SURFACE.append((_name, "method", [[("other", T, None)], [("other", F, None)]]))
_BOTH = [[(POS, T, None)], [(POS, F, None)]]
_NUMBER = [[(POS, F, None)]]
TENSOR_SURFACE += [
    ("__add__", "method", _BOTH), ("__radd__", "method", _NUMBER), ("__iadd__", "method", _BOTH),
    ("__sub__", "method", _BOTH), ("__rsub__", "method", _NUMBER), ("__isub__", "method", _BOTH),
    ("__mul__", "method", _BOTH), ("__rmul__", "method", _NUMBER), ("__imul__", "method", _BOTH),
    ("__truediv__", "method", _BOTH), ("__itruediv__", "method", _BOTH),
    ("__pow__", "method", [[(POS, F, None)], [(POS, T, None)]]),
    ("__neg__", "method", [[]]),
]
for _name in ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__"):
    TENSOR_SURFACE.append((_name, "method", _BOTH))
TENSOR_SURFACE += [
    ("__matmul__", "method", [[("other", T, None)]]),
    ("sum", "method", [[], [("dim", I, None), ("keepdim", B, "False")]]),
    ("mean", "method", [[], [("dim", I, None), ("keepdim", B, "False")]]),
    ("max", "method", [[]]),
    ("min", "method", [[]]),
    ("prod", "method", [[]]),
    ("var", "method", [[("unbiased", B, "True")]]),
    ("std", "method", [[("unbiased", B, "True")]]),
    ("all", "method", [[]]),
    ("any", "method", [[]]),
    ("matmul", "method", [[("other", T, None)]]),
]

_VARIADIC = [[("*args", None, None), ("**kwargs", None, None)]]
_LIKE = [[("input", T, None), ("dtype", O, "None")]]
FUNCTIONS = [
    ("manual_seed", [[("seed", I, None)]]),
    ("cat", [[("tensors", "list", None), ("dim", I, "0")]]),
    ("stack", [[("tensors", "list", None), ("dim", I, "0")]]),
    ("split", [[("tensor", T, None), ("split_size_or_sections", I, None), ("dim", I, "0")]]),
    ("chunk", [[("tensor", T, None), ("chunks", I, None), ("dim", I, "0")]]),
    ("where", [[("condition", T, None), ("input", T, None), ("other", T, None)]]),
    ("empty", _VARIADIC),
    ("zeros", _VARIADIC),
    ("ones", _VARIADIC),
    ("full", [[("shape", O, None), ("fill_value", O, None), ("dtype", "dtype", "float32")]]),
    ("eye", [[("n", I, None), ("m", O, "None"), ("dtype", "dtype", "float32")]]),
    ("arange", [[("start", F, None), ("end", O, "None"), ("step", O, "None"),
                 ("dtype", "dtype", "float32")]]),
    ("tensor", [[("data", O, None), ("dtype", O, "None")]]),
    ("linspace", [[("start", F, None), ("end", F, None), ("steps", I, "100"),
                   ("dtype", "dtype", "float32")]]),
    ("rand", _VARIADIC),
    ("randn", _VARIADIC),
    ("randint", _VARIADIC),
    ("empty_like", _LIKE),
    ("zeros_like", _LIKE),
    ("ones_like", _LIKE),
    ("full_like", [[("input", T, None), ("fill_value", F, None), ("dtype", O, "None")]]),
]

# Entries of the class dictionaries that are not registrations: pybind11's
# own, and the cache that copy and pickle store on a class the first time
# they are tried on one of its objects.
INTERNAL = {"__init__", "__doc__", "__module__", "_pybind11_conduit_v1_", "__hash__",
            "__slotnames__"}

MODULE_NAMES = (["__doc__", "dtype", "float32", "float64", "int32", "int64", "bool",
                 "float", "double", "int", "long", "device", "Tensor"]
                + [name for name, _ in FUNCTIONS])

# pybind11's rendering of the parameter types this module registers.
_TYPE_TEXT = {
    "tavro.Tensor": T,
    "typing.SupportsFloat | typing.SupportsIndex": F,
    "typing.SupportsInt | typing.SupportsIndex": I,
    "bool": B,
    "object": O,
    "str": "str",
    "tavro.device": "device",
    "tavro.dtype": "dtype",
    "collections.abc.Sequence[tavro.Tensor]": "list",
}


def _split_params(text):
    """Top-level comma split of a parameter list (types may hold brackets)."""
    params, depth, current = [], 0, ""
    for ch in text:
        if ch in "[(<":
            depth += 1
        elif ch in "])>":
            depth -= 1
        if ch == "," and depth == 0:
            params.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        params.append(current.strip())
    return params


def _parse_param(text):
    if text.startswith("*"):
        return (text, None, None)
    name, _, rest = text.partition(": ")
    type_text, _, default = rest.partition(" = ")
    if default.startswith("<dtype."):
        default = re.match(r"<dtype\.(\w+): \d+>", default).group(1)
    name = POS if re.fullmatch(r"arg\d+", name) else name
    return (name, _TYPE_TEXT.get(type_text, type_text), default or None)


def signatures(func, name):
    """The overloads of a bound function as the binding library documents them."""
    found = re.findall(r"^(?:\d+\. )?" + re.escape(name) + r"\((.*)\) ->", func.__doc__, re.M)
    overloads = []
    for params in found:
        parsed = [_parse_param(p) for p in _split_params(params)]
        if parsed and parsed[0][0] == "self":
            parsed = parsed[1:]
        overloads.append(parsed)
    return overloads


def test_module_namespace_order():
    ours = [name for name in vars(tavro) if name not in
            ("__name__", "__package__", "__loader__", "__spec__", "__file__", "__builtins__",
             "__cached__")]
    assert ours == MODULE_NAMES


def test_tensor_registrations_in_order():
    names = [name for name in vars(tavro.Tensor) if name not in INTERNAL]
    assert names == [name for name, _, _ in TENSOR_SURFACE]
    assert sum(len(overloads or [None]) for _, _, overloads in TENSOR_SURFACE) == 113


@pytest.mark.parametrize("name, kind, overloads", TENSOR_SURFACE, ids=[n for n, _, _ in TENSOR_SURFACE])
def test_tensor_member(name, kind, overloads):
    member = vars(tavro.Tensor)[name]
    if kind == "property":
        assert isinstance(member, property) and member.fset is None
    else:
        assert not isinstance(member, property)
        assert signatures(member, name) == overloads


@pytest.mark.parametrize("name, overloads", FUNCTIONS, ids=[n for n, _ in FUNCTIONS])
def test_module_function(name, overloads):
    assert signatures(getattr(tavro, name), name) == overloads


def test_device_and_dtype_classes():
    assert [n for n in vars(tavro.device) if n not in INTERNAL] == ["__repr__", "__eq__"]
    assert signatures(tavro.device.__init__, "__init__") == [[(POS, "str", None)]]
    assert signatures(tavro.device.__eq__, "__eq__") == [[(POS, "device", None)],
                                                         [(POS, "str", None)]]
    assert vars(tavro.device)["__hash__"] is None and vars(tavro.Tensor)["__hash__"] is None
    assert list(tavro.dtype.__members__) == ["float32", "float64", "int32", "int64", "bool"]
