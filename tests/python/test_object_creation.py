"""Tensor objects come only from the module's functions and methods, device
objects only from device(name). Every other way of making one (an inherited
__new__, a copy, a subclass's own __new__) raises TypeError at once, so that
no object exists whose C++ value was never made. No object is ever read as
the value of another class: assigning its class is refused, and so is a
class derived from two of them. What a program can still do to the classes
themselves (put a __new__ on them) makes objects without a value, and every
use of those raises TypeError."""

import copy
import pickle
import subprocess
import sys

import pytest

import tavro


class TensorSubclass(tavro.Tensor):
    pass


class TensorSubclassWithNew(tavro.Tensor):
    def __new__(cls):
        return super().__new__(cls)


class TensorSubclassWithObjectNew(tavro.Tensor):
    def __new__(cls):
        return object.__new__(cls)


class DeviceSubclass(tavro.device):
    def __init__(self, name):
        super().__init__(name)
        self.name = name


class DeviceSubclassWithNew(tavro.device):
    def __new__(cls, name):
        return super().__new__(cls)


WAYS = {
    "Tensor.__new__": lambda: tavro.Tensor.__new__(tavro.Tensor),
    "object.__new__ of Tensor": lambda: object.__new__(tavro.Tensor),
    "Tensor.__new__ of a subclass": lambda: tavro.Tensor.__new__(TensorSubclass),
    "Tensor subclass": TensorSubclass,
    "Tensor subclass whose __new__ calls super": TensorSubclassWithNew,
    "Tensor subclass whose __new__ calls object's": TensorSubclassWithObjectNew,
    "copy of a tensor": lambda: copy.copy(tavro.ones(2)),
    "deep copy of a tensor": lambda: copy.deepcopy(tavro.ones(2)),
    "pickling a tensor": lambda: pickle.dumps(tavro.ones(2)),
    "device.__new__": lambda: tavro.device.__new__(tavro.device),
    "object.__new__ of device": lambda: object.__new__(tavro.device),
    "device.__new__ of a subclass": lambda: tavro.device.__new__(DeviceSubclass),
    "device subclass whose __new__ calls super": lambda: DeviceSubclassWithNew("cpu"),
    "copy of a device": lambda: copy.copy(tavro.device("cpu")),
}


@pytest.mark.parametrize("make", WAYS.values(), ids=WAYS.keys())
def test_an_object_made_without_its_constructor_is_refused(make):
    with pytest.raises(TypeError):
        make()


@pytest.mark.parametrize("cls, name", [(tavro.Tensor, "tavro.Tensor"),
                                       (TensorSubclass, "TensorSubclass")])
def test_calling_the_tensor_class_names_the_missing_constructor(cls, name):
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"{name}: No constructor defined!"


def test_devices_made_by_their_constructor_work_in_subclasses_too():
    made = DeviceSubclass("CUDA")
    assert made.name == "CUDA" and repr(made) == "device(type='cuda')"
    assert made == tavro.device("cuda") and made != "cpu"
    assert tavro.ones(2).to(DeviceSubclass("cpu")).device == tavro.device("cpu")


def test_element_types_still_copy_and_pickle():
    # Their copies are made by __new__ and then given their value.
    assert copy.copy(tavro.int64) == tavro.int64
    assert pickle.loads(pickle.dumps(tavro.bool)) == tavro.bool


def test_an_element_type_read_before_it_has_a_value_reads_as_float32():
    # Only pickle and copy have a use for such an object; it must not show
    # whatever memory held before.
    made = [tavro.dtype.__new__(tavro.dtype) for _ in range(3)]
    assert [int(d) for d in made] == [0, 0, 0] and made[0] == tavro.float32


def test_a_device_subclass_may_also_derive_from_a_plain_python_class():
    class Named:
        label = "named"

    class NamedDevice(Named, tavro.device):
        pass

    made = NamedDevice("cuda")
    assert made.label == "named" and made == tavro.device("cuda")


def test_an_attribute_a_program_sets_on_tensor_is_used_and_goes_again():
    tavro.Tensor.__repr__ = lambda self: f"Tensor of {self.numel()}"
    tavro.Tensor.kind = "dense"
    try:
        assert repr(tavro.ones(3)) == "Tensor of 3" and tavro.zeros(1).kind == "dense"
    finally:
        del tavro.Tensor.__repr__, tavro.Tensor.kind
    assert repr(tavro.ones(3)).startswith("<tavro.Tensor object at ")


# Runs a snippet that makes `x` by reshaping the classes, in a child process
# (where reading a value that is not there ends only the child), and tells
# how it ended: refused at once, or made and then refused at each use of its
# value. The object is then freed and the module used.
RESHAPED = """
import gc, sys, tavro
base = tavro.Tensor.__mro__[1]  # pybind11's class that every bound class derives from
USES = {
    tavro.Tensor: ["x.numel()", "x.tolist()", "x + 1", "tavro.ones(1) * x", "tavro.cat([x])"],
    tavro.device: ["repr(x)", "x == 'cpu'", "tavro.ones(1).to(x)"],
}
scope = {"tavro": tavro, "base": base}
try:
    exec(sys.argv[1], scope)
    outcome = "made"
except TypeError:
    outcome = "refused at once"
if outcome == "made":
    x = scope.pop("x")
    uses = [use for cls, some in USES.items() if isinstance(x, cls) for use in some]
    for use in uses:
        try:
            eval(use)
            outcome = f"used: {use}"
            break
        except TypeError:
            outcome = "refused at each use"
    del x
gc.collect()
print(outcome if (tavro.ones(2).to("cpu") + 1).tolist() == [2.0, 2.0] else "then wrong")
"""

OBJECTS = {"tensor": "tavro.ones(2)", "device": "tavro.device('cuda')", "dtype": "tavro.dtype(1)"}
CLASSES = {"Tensor": "tavro.Tensor", "device": "tavro.device", "dtype": "tavro.dtype"}
ONCE, EACH_USE = "refused at once", "refused at each use"

RESHAPINGS = {}
for _made, _object in OBJECTS.items():
    for _name, _class in CLASSES.items():
        if _made != _name.lower():
            RESHAPINGS[f"{_made} given class {_name}"] = (
                f"x = {_object}; x.__class__ = {_class}", ONCE)
            RESHAPINGS[f"{_made} given class {_name} by object.__setattr__"] = (
                f"x = {_object}; object.__setattr__(x, '__class__', {_class})", ONCE)
RESHAPINGS.update({
    "device subclass given a Tensor base": (
        "class D(tavro.device): pass\nx = D('cpu')\nD.__bases__ = (tavro.Tensor,)", ONCE),
    "Tensor subclass given a device base": (
        "class S(tavro.Tensor): pass\nS.__bases__ = (tavro.device,)", ONCE),
    # A __new__ put on a class replaces the slot that refuses, and removing
    # it again does not bring the slot back.
    "Tensor.__new__ replaced": (
        "tavro.Tensor.__new__ = staticmethod(lambda c: base.__new__(c))\n"
        "x = tavro.Tensor.__new__(tavro.Tensor)", EACH_USE),
    "Tensor.__new__ replaced, Tensor()": (
        "tavro.Tensor.__new__ = staticmethod(lambda c: base.__new__(c))\nx = tavro.Tensor()", ONCE),
    "Tensor.__new__ replaced and removed": (
        "tavro.Tensor.__new__ = staticmethod(lambda c: base.__new__(c))\n"
        "del tavro.Tensor.__new__\nx = tavro.Tensor.__new__(tavro.Tensor)", EACH_USE),
    "device.__new__ replaced": (
        "tavro.device.__new__ = staticmethod(lambda c: base.__new__(c))\n"
        "x = tavro.device.__new__(tavro.device)", EACH_USE),
    "device.__new__ replaced and removed": (
        "tavro.device.__new__ = staticmethod(lambda c: base.__new__(c))\n"
        "del tavro.device.__new__\nx = tavro.device.__new__(tavro.device)", EACH_USE),
    "object.__new__ of Tensor, base.__new__ replaced": (
        "base.__new__ = staticmethod(lambda c, *a, **k: object.__new__(c))\n"
        "x = object.__new__(tavro.Tensor)", EACH_USE),
    "object.__new__ of device, base.__new__ replaced": (
        "base.__new__ = staticmethod(lambda c, *a, **k: object.__new__(c))\n"
        "x = object.__new__(tavro.device)", EACH_USE),
})
for _first in CLASSES:
    for _second in CLASSES:
        if _first != _second:
            for _way in ["X()", "X.__new__(X)", "base.__new__(X)", "object.__new__(X)",
                         "tavro.dtype.__new__(X)"]:
                RESHAPINGS[f"{_way} of X({_first}, {_second})"] = (
                    f"class X({CLASSES[_first]}, {CLASSES[_second]}): pass\nx = {_way}", ONCE)


@pytest.mark.parametrize("snippet, outcome", RESHAPINGS.values(), ids=RESHAPINGS.keys())
def test_a_class_reshaped_never_reads_a_value_it_does_not_have(snippet, outcome):
    done = subprocess.run([sys.executable, "-c", RESHAPED, snippet], capture_output=True,
                          text=True, timeout=30)
    assert (done.returncode, done.stdout.strip()) == (0, outcome), done.stdout + done.stderr
