"""Requests that cannot be satisfied raise MemoryError and leave the process
usable: the inputs unchanged, nothing leaked, later operations right."""

import os
import pathlib
import subprocess
import sys

import pytest

import tavro
from cold_memory import CASES as COLD_CASES
from conftest import SANITIZED
from leak_check import leaks
from limited_memory import CASES as LIMITED_CASES

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "fuzz"))
from calls import Call  # noqa: E402

HUGE = 2**62

# Tensors with no elements but a dimension no memory could hold, and one of
# 256 MB whose elements are never touched.
WIDE = tavro.zeros(0, HUGE)
TALL = tavro.zeros(HUGE, 0)
TALL_40 = tavro.zeros(2**40, 0)
BLOCK = tavro.empty(2**26)

IMPOSSIBLE = {
    "ones of bool": lambda: tavro.ones((2**31, 2**31), tavro.bool),
    "arange": lambda: tavro.arange(0, 1e18),
    "rand": lambda: tavro.rand(HUGE),
    "randn": lambda: tavro.randn(2**40, 2**30, dtype=tavro.float64),
    "randint": lambda: tavro.randint(0, 5, (HUGE,)),
    "sum along the empty dimension": lambda: WIDE.sum(0),
    "mean along the empty dimension": lambda: WIDE.mean(0, True),
    "matmul result": lambda: tavro.zeros(2**31, 0) @ tavro.zeros(0, 2**31),
    "cat of many references": lambda: tavro.cat([BLOCK] * 2**12),
    "stack of many references": lambda: tavro.stack([BLOCK] * 2**12, 1),
    "split into more pieces than memory holds": lambda: tavro.split(WIDE, 1, 1),
    "chunk into more pieces than memory holds": lambda: tavro.chunk(WIDE, 2**63, 1),
    "tolist of 2^62 lists": lambda: TALL.tolist(),
    "tolist of sizes beyond 64 bits": lambda: tavro.zeros(HUGE, 0, 4).permute(2, 0, 1).tolist(),
    # A sanitizer's operator new aborts instead of throwing std::bad_alloc.
    "tolist of 2^40 lists": pytest.param(lambda: TALL_40.tolist(), marks=pytest.mark.skipif(
        SANITIZED, reason="the sanitizer's operator new aborts instead of throwing")),
}


def usable():
    """A few operations across the library, with their known results."""
    t = tavro.arange(12, dtype=tavro.float64).view(3, 4)
    assert (t.T @ t).sum().item() == 1964  # the squared row sums
    assert tavro.cat([t, t]).T.contiguous()[1].tolist() == [1, 5, 9, 1, 5, 9]
    assert tavro.tensor([[1, 2], [3, 4]]).tolist() == [[1.0, 2.0], [3.0, 4.0]]


@pytest.mark.parametrize("request_", IMPOSSIBLE.values(), ids=IMPOSSIBLE.keys())
def test_an_impossible_request_raises_memory_error_and_leaves_the_process_usable(request_):
    shapes = [t.shape for t in (WIDE, TALL, TALL_40, BLOCK)]
    with pytest.raises(MemoryError):
        request_()
    assert [t.shape for t in (WIDE, TALL, TALL_40, BLOCK)] == shapes
    usable()
    # Failing again and again keeps memory and references where they were.
    assert not leaks(Call("request", request_))


@pytest.mark.skipif(SANITIZED, reason="a sanitizer's runtime needs more address space than any cap")
@pytest.mark.parametrize("case", LIMITED_CASES)
def test_an_operation_without_memory_for_its_result_or_workspace_raises_memory_error(case):
    script = pathlib.Path(__file__).with_name("limited_memory.py")
    done = subprocess.run([sys.executable, str(script), case], capture_output=True, text=True)
    assert done.stdout.strip() == "ok", done.stdout + done.stderr


# Headrooms above what a fresh process uses: from where Python itself barely
# runs to where the thread team of an 8-core machine fits.
COLD_HEADROOMS_MIB = range(8, 65, 8)


@pytest.mark.skipif(SANITIZED, reason="a sanitizer's runtime needs more address space than any cap")
@pytest.mark.parametrize("case", COLD_CASES)
def test_the_first_failure_in_a_fresh_process_is_memory_error_at_every_headroom(case):
    script = pathlib.Path(__file__).with_name("cold_memory.py")
    outcomes = {}
    for headroom in COLD_HEADROOMS_MIB:
        done = subprocess.run([sys.executable, str(script), case, str(headroom)],
                              capture_output=True, text=True, timeout=120)
        outcomes[headroom] = done.stdout.strip() if done.returncode == 0 else \
            f"exit status {done.returncode}: {done.stderr.strip()[-400:]}"
    assert {h: o for h, o in outcomes.items() if o not in ("ok", "MemoryError")} == {}


# The interpreter's allocators made to fail from the n-th request on, or at
# the n-th alone, for each n in turn, while one call runs: each failure lands
# at another point of the call, the returned objects' own allocation among
# them. Where every later request fails too, any error the call raises after
# the failure becomes MemoryError; with one failure alone, an error that the
# failure leaves unset shows as SystemError. Each n gets a new subclass of
# device, whose first object the binding library has not seen the class of
# yet.
FAILING_INTERPRETER_ALLOCATIONS = """
import sys, _testcapi, tavro
t = tavro.ones(3)
call = eval("lambda: " + sys.argv[1])
stop = eval("lambda n: " + sys.argv[2])  # the first request that no longer fails, 0 for none
for n in range(8):
    class DeviceSubclass(tavro.device):
        pass
    _testcapi.set_nomemory(n, stop(n))
    try:
        call()
        outcome = "ok"
    except MemoryError:
        outcome = "MemoryError"
    finally:
        _testcapi.remove_mem_hooks()
    call()
    print(outcome if (t + t).tolist() == [2.0] * 3 else "then wrong", flush=True)
"""


FROM_THE_NTH_ON, NTH_ALONE = "from the n-th on", "the n-th alone"
STOPS = {FROM_THE_NTH_ON: "0", NTH_ALONE: "n + 1"}


@pytest.mark.parametrize("call, failing", [*[(call, FROM_THE_NTH_ON) for call in [
    "tavro.ones(2)", "t + t", "t.to('cpu')", "tavro.tensor([1.5, 2])", "tavro.cat([t, t])",
    "tavro.split(t, 1)", "tavro.chunk(t, 3)", "t[0].item()", "t.tolist()", "t.stride()",
    "t.device", "t.dtype", "tavro.device('cpu')", "DeviceSubclass('cpu')",
    "tavro.zeros(2**40, 0).numel()"]], *[(call, NTH_ALONE) for call in [
    "tavro.device('cpu')", "DeviceSubclass('cpu')", "tavro.dtype(1)"]]])
def test_a_failed_allocation_of_the_interpreter_inside_a_call_raises_memory_error(call, failing):
    pytest.importorskip("_testcapi")
    done = subprocess.run([sys.executable, "-c", FAILING_INTERPRETER_ALLOCATIONS, call,
                           STOPS[failing]], capture_output=True, text=True)
    outcomes = done.stdout.split()
    assert len(outcomes) == 8 and set(outcomes) <= {"ok", "MemoryError"}, done.stdout + done.stderr


# The C library's malloc and calloc, each refused while its flag is set. The
# C library makes its own per-thread records with calloc, and ends the process
# when that fails.
REFUSING_C_LIBRARY = """
#include <cerrno>
#include <cstddef>
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
int refuse_malloc = 0;
int refuse_calloc = 0;

void* malloc(size_t size) {
    if (!refuse_malloc) return __libc_malloc(size);
    errno = ENOMEM;
    return nullptr;
}

void* calloc(size_t count, size_t size) {
    if (!refuse_calloc) return __libc_calloc(count, size);
    errno = ENOMEM;
    return nullptr;
}
}
"""



def with_refusing_c_library(shared_library, script):
    """The script run with REFUSING_C_LIBRARY preloaded."""
    environment = dict(os.environ, LD_PRELOAD=str(shared_library("refusing", REFUSING_C_LIBRARY)))
    return subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True,
                          text=True, timeout=60)


FIRST_PRODUCT_ON_A_THREAD = """
import ctypes, threading, tavro
refuse = ctypes.c_int.in_dll(ctypes.CDLL(None), "refuse_calloc")
a, b = tavro.ones(64, 300), tavro.ones(300, 200)
outcome = []
def body():
    (tavro.ones(600, 500) + 1).sum()  # the thread's team and other calls, but no product
    refuse.value = 1
    try:
        a @ b
        outcome.append("ok")
    except MemoryError:
        outcome.append("MemoryError")
    finally:
        refuse.value = 0
    (a @ b).sum()  # and the thread goes on
thread = threading.Thread(target=body)
thread.start()
thread.join()
print(*outcome)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's runtime has its own calloc")
def test_a_threads_first_matrix_product_raises_memory_error_or_succeeds_without_c_library_memory(
        shared_library):
    done = with_refusing_c_library(shared_library, FIRST_PRODUCT_ON_A_THREAD)
    assert done.stdout.strip() in ("ok", "MemoryError"), done.stdout + done.stderr


# A thread's kept workspace given back for a larger one that then cannot be
# had, and the thread's exit after that, which frees what the thread still
# keeps. In one malloc arena and with a fixed mmap threshold, both workspaces
# are mappings of their own: the larger fails under the cap, and the smaller,
# if it were freed again at the exit, would be read where it is unmapped.
FAILED_WORKSPACE_THEN_THE_THREADS_EXIT = """
import threading, tavro
from limited_memory import HEADROOM, address_space_capped
small = tavro.ones(64, 300), tavro.ones(300, 200)
large = tavro.ones(64, 2000), tavro.ones(2000, 1000)  # a 16 MB workspace
outcome = []
def body():
    small[0] @ small[1]
    try:
        with address_space_capped(HEADROOM):
            large[0] @ large[1]
        outcome.append("ok")
    except MemoryError:
        outcome.append("MemoryError")
thread = threading.Thread(target=body)
thread.start()
thread.join()
print(*outcome)
"""


@pytest.mark.skipif(SANITIZED, reason="a sanitizer's runtime needs more address space than any cap")
def test_a_thread_whose_larger_workspace_failed_frees_nothing_twice_at_its_exit():
    environment = dict(os.environ,
                       GLIBC_TUNABLES="glibc.malloc.arena_max=1:glibc.malloc.mmap_threshold=131072")
    done = subprocess.run([sys.executable, "-c", FAILED_WORKSPACE_THEN_THE_THREADS_EXIT],
                          cwd=pathlib.Path(__file__).parent, env=environment, capture_output=True,
                          text=True, timeout=60)
    assert (done.returncode, done.stdout.strip()) == (0, "MemoryError"), done.stdout + done.stderr


# The interpreter's first failed request after the import, with no block kept
# yet: MemoryError, and the module computes afterwards. Nothing else runs
# while malloc refuses (`outcome` is bound beforehand: a new name could grow
# the module's dictionary).
NOTHING_LEFT_AFTER_IMPORT = """
import ctypes, tavro
refuse = ctypes.c_int.in_dll(ctypes.CDLL(None), "refuse_malloc")
outcome = "ok"
refuse.value = 1
try:
    bytearray(10**7)
except MemoryError:
    refuse.value = 0
    outcome = "MemoryError"
refuse.value = 0
print(outcome, (tavro.ones(3) + 1).tolist())
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's runtime has its own malloc")
def test_a_request_that_the_c_library_refuses_before_any_block_was_kept_raises_memory_error(
        shared_library):
    done = with_refusing_c_library(shared_library, NOTHING_LEFT_AFTER_IMPORT)
    assert done.stdout.strip() == "MemoryError [2.0, 2.0, 2.0]", done.stdout + done.stderr


REUSE_AFTER_FREEING = """
import sys, tavro
from limited_memory import address_space_capped
inputs = eval(sys.argv[1])
kept = tavro.empty(200 << 20, dtype=tavro.bool)
del kept  # freed, but kept by the process for reuse
with address_space_capped(100 << 20):
    print(eval(sys.argv[2]))
"""

# Each needs more than the 100 MiB left, and less than that and the 200 MiB
# kept: inputs made beforehand, and a request that holds.
REQUESTS_THAT_FIT_WITHOUT_KEPT_BLOCKS = {
    "a tensor": ("None", "tavro.empty(280 << 20, dtype=tavro.bool).numel() == 280 << 20"),
    "a matrix product's workspace": ("(tavro.ones(96, 2500), tavro.ones(2500, 6000))",
                                     "(inputs[0] @ inputs[1])[0, 0].item() == 2500"),
    "the library's own bookkeeping": ("[1.5] * 10_000_000",
                                      "tavro.tensor(inputs).numel() == 10_000_000"),
    "the interpreter's objects": ("tavro.zeros(5_000_000)",
                                  "len(inputs.tolist()) == 5_000_000"),
}


@pytest.mark.skipif(SANITIZED, reason="a sanitizer's runtime needs more address space than any cap")
@pytest.mark.parametrize("inputs, request_", REQUESTS_THAT_FIT_WITHOUT_KEPT_BLOCKS.values(),
                         ids=REQUESTS_THAT_FIT_WITHOUT_KEPT_BLOCKS.keys())
def test_blocks_kept_for_reuse_never_make_a_request_fail_that_fits_without_them(inputs, request_):
    here = pathlib.Path(__file__).parent
    done = subprocess.run([sys.executable, "-c", REUSE_AFTER_FREEING, inputs, request_], cwd=here,
                          capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == "True", done.stdout + done.stderr
