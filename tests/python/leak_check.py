"""Counts that a leak makes grow, and their growth over repeated calls.

The counts: bytes in use on the C++ heap, Python's memory blocks, the live
Tensor and device objects and the reference counts of a call's arguments.
"""

import ctypes
import gc
import sys

import tavro

WARM_UP = 200  # calls before counting, so that interpreter caches can fill
WINDOWS = 5  # a leak grows in every window of calls, a cache settles
WINDOW = 50

# Growth within a window that still counts as none. A leak of one Python
# block per call grows the blocks by WINDOW in every window; a few blocks of
# drift from the interpreter's own caches (larger under a sanitizer) do not.
TOLERANCE = {"C++ heap bytes": 256, "Python blocks": WINDOW // 2}


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def _heap_counter():
    """Bytes in use on the C heap: from the sanitizer's allocator when one
    is loaded, else from the C library's."""
    process = ctypes.CDLL(None)
    try:
        counter = getattr(process, "__sanitizer_get_current_allocated_bytes")
        counter.restype = ctypes.c_size_t
        return counter
    except AttributeError:
        info = process.mallinfo2
        info.restype = _MallInfo2

        def in_use():
            now = info()
            return now.uordblks + now.hblkhd

        return in_use


heap_bytes = _heap_counter()


def arguments(call):
    """What a call is given, its self included, and the items of its lists."""
    owner = getattr(call.func, "__self__", None)
    given = [owner, *call.args, *call.kwargs.values()]
    return given + [item for a in given if type(a) in (list, tuple) for item in a[:8]]


def count_names(given):
    return ["C++ heap bytes", "Python blocks",
            # Each object of a class holds a reference to it.
            "live Tensor objects", "live device objects",
            *[f"references to argument {i}" for i in range(len(given))]]


def counts(given):
    # The collector runs only here (growth() turns it off), so every cycle a
    # call made is still young: collecting the youngest generation frees them
    # all, without walking the whole session's objects.
    gc.collect(0)
    return (heap_bytes(), sys.getallocatedblocks(), sys.getrefcount(tavro.Tensor),
            sys.getrefcount(tavro.device), *[sys.getrefcount(a) for a in given])


def repeat(call, times):
    for _ in range(times):
        try:
            call()
        except Exception:  # noqa: BLE001 - failing calls are measured too
            pass


def growth(call):
    """How much each count grew in each window of calls. The bookkeeping
    keeps the same objects alive at every count: one tuple of counts, and
    growths that are small ints while nothing leaks."""
    given = arguments(call)
    repeat(call, WARM_UP)
    grown = [[0] * len(count_names(given)) for _ in range(WINDOWS)]
    gc.collect()
    gc.disable()
    try:
        before = counts(given)
        before = counts(given)
        for window in grown:
            repeat(call, WINDOW)
            after = counts(given)
            for i, (a, b) in enumerate(zip(after, before)):
                window[i] = a - b
            before = after
    finally:
        gc.enable()
    return {name: [window[i] for window in grown] for i, name in enumerate(count_names(given))}


def leaks(call):
    """The counts that grew in every window, with their growth."""
    return {what: grown for what, grown in growth(call).items()
            if min(grown) > TOLERANCE.get(what, 0)}
