"""How the module is loaded: version check, module cache, slots, sub-interpreters."""

import ctypes
import importlib
import importlib.machinery
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import tavro
from conftest import ended

ROOT = pathlib.Path(__file__).resolve().parents[2]
HERE = f"cp{sys.version_info.major}{sys.version_info.minor}"

# Module definition slot numbers of the C API.
PY_MOD_CREATE, PY_MOD_EXEC, PY_MOD_MULTIPLE_INTERPRETERS, PY_MOD_GIL = 1, 2, 3, 4


def foreign_builds():
    """Module files that the test command built for the other interpreters."""
    builds = []
    for path in sorted(ROOT.glob("build/cp3*/python/tavro*.so")):
        tag = path.parents[1].name.split("-")[0]
        if tag != HERE:
            builds.append((f"{tag[2]}.{tag[3:]}", path))
    return builds


def test_a_build_for_another_interpreter_refuses_to_load(tmp_path):
    builds = foreign_builds()
    if not builds:
        pytest.skip("no module built for another interpreter yet")
    # Lazy binding lets the loader reach the init function even where another
    # version's build refers to functions this interpreter lacks.
    flags = sys.getdlopenflags()
    sys.setdlopenflags(os.RTLD_LAZY)
    try:
        for prefix, path in builds:
            # Under this interpreter's own file name, so that the import system
            # loads it, and in a directory of its own, so that it is a new library.
            directory = tmp_path / prefix
            directory.mkdir()
            renamed = directory / f"tavro{importlib.machinery.EXTENSION_SUFFIXES[0]}"
            shutil.copyfile(path, renamed)
            spec = importlib.util.spec_from_file_location("tavro", renamed)
            with pytest.raises(ImportError) as info:
                importlib.util.module_from_spec(spec)
            assert str(info.value) == (
                f"Python version mismatch: module was compiled for Python {prefix}, "
                f"but the interpreter version is incompatible: {sys.version}.")
    finally:
        sys.setdlopenflags(flags)


def test_importing_again_gives_the_cached_module():
    tensor_class = tavro.Tensor
    del sys.modules["tavro"]
    try:
        again = importlib.import_module("tavro")
        assert again is tavro and again.Tensor is tensor_class
        assert importlib.reload(tavro) is tavro and tavro.Tensor is tensor_class
    finally:
        sys.modules["tavro"] = tavro


def module_slots():
    """(slot, value) pairs of the module definition that PyInit_tavro hands out."""
    init = ctypes.PyDLL(tavro.__file__).PyInit_tavro
    init.restype = ctypes.c_void_p
    definition = init()
    # PyModuleDef: five words of PyModuleDef_Base, then m_name, m_doc, m_size, m_methods, m_slots.
    words = (ctypes.c_void_p * 10).from_address(definition)
    assert ctypes.string_at(words[5]) == b"tavro"
    assert words[6] is None and words[7] is None and words[8] is None  # no doc, no state, no methods
    slots, index = [], 0
    while True:
        slot = ctypes.c_int.from_address(words[9] + 16 * index).value
        value = ctypes.c_void_p.from_address(words[9] + 16 * index + 8).value
        if slot == 0:
            return slots
        slots.append((slot, value))
        index += 1


def test_module_definition_slots():
    slots = module_slots()
    kinds = [slot for slot, _ in slots]
    expected = [PY_MOD_CREATE, PY_MOD_EXEC]
    if sys.version_info >= (3, 12):
        expected.append(PY_MOD_MULTIPLE_INTERPRETERS)
        assert slots[2][1] is None  # 0: sub-interpreters not supported
    assert kinds == expected and PY_MOD_GIL not in kinds


# Imports tavro in a sub-interpreter, after the main interpreter did or not:
# one made as an embedding web server makes them (sharing the main
# interpreter's lock), or one of the interpreters module (isolated from 3.12
# on). The sub-interpreter prints what it computed or the ImportError it met.
IN_A_SUB_INTERPRETER = """
import sys
CODE = '''
try:
    import tavro
    outcome = tavro.ones(1_000_000).add(1.0).sum().item()  # with a thread team
except ImportError as error:
    outcome = f"ImportError: {error}"
print(outcome, flush=True)
'''
kind, main_first = sys.argv[1], sys.argv[2] == "True"
if main_first:
    import tavro
if kind == "sharing the lock":
    import _testcapi
    _testcapi.run_in_subinterp(CODE)
else:
    try:
        import _interpreters as interpreters
    except ImportError:
        import _xxsubinterpreters as interpreters
    interp = interpreters.create()
    interpreters.run_string(interp, CODE)
    interpreters.destroy(interp)
"""

REFUSED_BEFORE_3_12 = ("ImportError: module tavro does not support loading in subinterpreters "
                       f"on Python {sys.version_info.major}.{sys.version_info.minor}")
REFUSED_FROM_3_12 = "ImportError: module tavro does not support loading in subinterpreters"


@pytest.mark.parametrize("main_first", [False, True], ids=["alone", "after the main interpreter"])
@pytest.mark.parametrize("kind, outcome_from_3_12", [
    pytest.param("sharing the lock", "2000000.0", id="sharing the lock"),
    pytest.param("isolated", REFUSED_FROM_3_12, id="isolated"),
])
def test_a_sub_interpreter_loads_the_module_or_refuses_it_without_hanging(kind, outcome_from_3_12,
                                                                            main_first):
    pytest.importorskip("_testcapi")
    # Before 3.12 the import hung for ever, in either kind.
    expected = outcome_from_3_12 if sys.version_info >= (3, 12) else REFUSED_BEFORE_3_12
    process = subprocess.Popen([sys.executable, "-c", IN_A_SUB_INTERPRETER, kind, str(main_first)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    output = ended(process, timeout=60)
    assert output is not None, "the import did not end"
    assert (process.returncode, output[0].strip()) == (0, expected), output[1]
