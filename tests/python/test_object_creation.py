"""Tensor objects come only from the module's functions and methods, device
objects only from device(name). Every other way of making one (an inherited
__new__, a copy, a subclass's own __new__) raises TypeError at once, so that
no object exists whose C++ value was never made."""

import copy
import pickle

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
