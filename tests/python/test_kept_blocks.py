"""Freed tensor memory that the module keeps for reuse is never taken from
the rest of the program: under a memory cgroup's limit the kernel takes it
back, under a limit of the address space none is kept, and importing the
module leaves the process's allocators as they were."""

import pathlib
import subprocess
import sys

import pytest

from conftest import SANITIZED
from memory_cgroup import memory_cgroup

HERE = pathlib.Path(__file__).parent

# What a program may do with memory its tensors held: n bytes of each kind,
# written, so that they are resident.
LATER_REQUESTS = {
    "Python objects": "made = bytearray(n)",
    "a NumPy array": "made = numpy.ones(n, dtype=numpy.uint8)",
    "a tavro tensor of another size": "made = tavro.ones(n, dtype=tavro.bool)",
    "another library's memory": "made = libc.malloc(n); assert made; ctypes.memset(made, 1, n)",
}
IMPORTS = """
import ctypes, numpy, tavro
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
"""

# Joins the cgroup before anything is allocated, makes 8 float64 tensors of
# 4,000,000 elements (256 MB, all of it kept for reuse when they are
# dropped), drops them, then asks for 300 MiB.
AFTER_DROPPING_TENSORS_IN_A_CGROUP = """
import os, sys
with open(sys.argv[1], "w") as procs:
    procs.write(str(os.getpid()))
""" + IMPORTS + """
tensors = [tavro.ones(4_000_000, dtype=tavro.float64) for _ in range(8)]
del tensors
n = 300 << 20
exec(sys.argv[2])
print("ok")
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator holds freed memory in quarantine")
@pytest.mark.parametrize("request_", LATER_REQUESTS.values(), ids=LATER_REQUESTS.keys())
def test_memory_of_dropped_tensors_serves_other_requests_under_a_memory_cgroup(request_):
    # Room for the interpreter, NumPy and the 300 MiB, not for the 256 MB too:
    # while they stayed resident, the kernel killed the process.
    with memory_cgroup(450_000_000) as procs:
        done = subprocess.run([sys.executable, "-c", AFTER_DROPPING_TENSORS_IN_A_CGROUP, str(procs),
                               request_], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout.strip()) == (0, "ok"), done.stderr


# Under a cap 400 MiB above what the process uses, makes and drops a tensor
# of 200 MiB, then asks for 280 MiB.
AFTER_DROPPING_A_TENSOR_UNDER_A_CAP = IMPORTS + """
import resource, sys
from limited_memory import address_space_capped
with address_space_capped(400 << 20, getattr(resource, sys.argv[1])):
    dropped = tavro.empty(200 << 20, dtype=tavro.bool)
    del dropped
    n = 280 << 20
    exec(sys.argv[2])
print("ok")
"""


@pytest.mark.skipif(SANITIZED, reason="a sanitizer's runtime needs more address space than any cap")
@pytest.mark.parametrize("limit", ["RLIMIT_AS", "RLIMIT_DATA"])
@pytest.mark.parametrize("request_", LATER_REQUESTS.values(), ids=LATER_REQUESTS.keys())
def test_memory_of_dropped_tensors_serves_other_requests_under_an_address_space_limit(
        limit, request_):
    done = subprocess.run([sys.executable, "-c", AFTER_DROPPING_A_TENSOR_UNDER_A_CAP, limit, request_],
                          cwd=HERE, capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout.strip()) == (0, "ok"), done.stderr


# The interpreter's allocators of every domain and its arena allocator before
# and after the module is imported and used, and the C++ runtime's
# new-handler: a hook there would cost every allocation of the program.
ALLOCATORS = """
import ctypes
api = ctypes.pythonapi
class Allocator(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in ("ctx", "malloc", "calloc", "realloc", "free")]
class ArenaAllocator(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in ("ctx", "alloc", "free")]
def allocators():
    found = []
    for domain in range(3):  # raw, mem, object
        allocator = Allocator()
        api.PyMem_GetAllocator(domain, ctypes.byref(allocator))
        found.append(bytes(allocator))
    arenas = ArenaAllocator()
    api.PyObject_GetArenaAllocator(ctypes.byref(arenas))
    return found + [bytes(arenas)]
before = allocators()
import tavro
(tavro.ones(3) + 1).tolist()
get_new_handler = ctypes.CDLL("libstdc++.so.6")._ZSt15get_new_handlerv
get_new_handler.restype = ctypes.c_void_p
print(allocators() == before, get_new_handler())
"""


def test_importing_the_module_leaves_the_process_allocators_as_they_were():
    done = subprocess.run([sys.executable, "-c", ALLOCATORS], capture_output=True, text=True,
                          timeout=60)
    assert done.stdout.split() == ["True", "None"], done.stdout + done.stderr
