import pytest

import tavro


def test_module_doc():
    assert tavro.__doc__ == "Tavro C++ Tensor Backend"


def test_dtype_members_numbers_and_equality():
    members = [tavro.float32, tavro.float64, tavro.int32, tavro.int64, tavro.bool]
    assert [int(d) for d in members] == [0, 1, 2, 3, 4]
    assert members == [tavro.dtype.float32, tavro.dtype.float64, tavro.dtype.int32,
                       tavro.dtype.int64, tavro.dtype.bool]
    assert tavro.dtype(1) == tavro.float64 and tavro.dtype(4) == tavro.bool
    assert not (tavro.float32 == 0) and tavro.float32 != 0
    assert len({tavro.float32, tavro.dtype(0)}) == 1
    with pytest.raises(TypeError):
        tavro.float32 < tavro.float64


@pytest.mark.parametrize("alias, member", [("float", "float32"), ("double", "float64"),
                                           ("int", "int32"), ("long", "int64")])
def test_aliases_are_equal_new_objects(alias, member):
    value, original = getattr(tavro, alias), getattr(tavro, member)
    assert value == original and value is not original


def test_device_names_repr_and_equality():
    cpu, cuda = tavro.device("CPU"), tavro.device("cUdA")
    assert repr(cuda) == "device(type='cuda')"
    assert repr(tavro.device("Cpu")) == "device(type='cpu')"
    assert cpu == "cpu" and cpu == "CPU" and cpu == tavro.device("cpu")
    assert not (cpu == "gpu") and cpu != "gpu"
    assert cpu != cuda
    assert tavro.device(b"cpu") == cpu


# The whole name, past a NUL that would end a C string and in any script.
OTHER_NAMES = ["gpu", "GPU", "", " cpu", "cpu ", "cpü", "cuda\x00x", "\x00cpu", "cpu\x00",
               "a\x00b\x00c", "устройство\x00ü", "🙂"]


@pytest.mark.parametrize("name", OTHER_NAMES)
def test_device_rejects_other_names(name):
    with pytest.raises(ValueError) as info:
        tavro.device(name)
    assert str(info.value) == "Unknown device type: " + name
    assert tavro.device("cpu") != name


@pytest.mark.parametrize("name, shown", [
    (b"cuda\x00x", "cuda\x00x"),
    (bytearray(b"gp\xc3\xbc"), "gpü"),
    # Bytes that are not UTF-8 show as escapes.
    (b"cu\xffda\x00", "cu\\xffda\x00"),
])
def test_device_rejects_other_names_given_as_bytes(name, shown):
    with pytest.raises(ValueError) as info:
        tavro.device(name)
    assert str(info.value) == "Unknown device type: " + shown


def test_device_and_tensor_calls_that_no_overload_takes():
    with pytest.raises(TypeError):
        tavro.device(name="cpu")
    with pytest.raises(TypeError):
        tavro.device("cpu") == 0
    with pytest.raises(TypeError):
        hash(tavro.device("cpu"))
    with pytest.raises(TypeError, match=r"^tavro\.Tensor: No constructor defined!$"):
        tavro.Tensor()
