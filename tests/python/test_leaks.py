"""Calls repeated many times, succeeding or failing, leave memory and
references where they were.

Every target of the surface (each module function, Tensor method, property,
operator, index and assignment, and the dtype and device classes) is called
with seeded arguments from the fuzzer, which hold every element type and
layout and the hostile values that make calls fail. For one call that
succeeds and one that fails, no count of leak_check may grow over many
repetitions. The arguments are modest, so that no call takes much memory;
a product too large for the workspace a thread keeps is repeated on its own.
"""

import pathlib
import sys

import pytest

import tavro
from leak_check import heap_bytes, leaks

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "fuzz"))
import calls  # noqa: E402

SEED = 2024


def samples(target):
    """A call of target that succeeds and one that fails, where there are."""
    succeeding, failing = None, None
    for index in range(60):
        call = calls.make_call_of(target, SEED, index, modest=True)
        try:
            call()
        except Exception:  # noqa: BLE001 - failing calls are measured too
            failing = failing or call
        else:
            succeeding = succeeding or call
        if succeeding and failing:
            break
    return [call for call in (succeeding, failing) if call]


# A __new__ put on a class changes it for good, so that target does its work
# in a forked child, where this process counts nothing.
@pytest.mark.parametrize("target", [t for t in calls.TARGETS if t != "replaced __new__"])
def test_repeated_calls_keep_memory_and_references(target):
    for call in samples(target):
        assert not leaks(call), call.describe()


def test_a_product_whose_workspace_is_larger_than_a_thread_keeps_frees_it():
    # A 48 MB workspace, above what a thread keeps for its next product: each
    # one left behind would add that much.
    a, b = tavro.ones(64, 6000), tavro.ones(6000, 1000)
    a @ b
    before = heap_bytes()
    for _ in range(10):
        a @ b
    assert heap_bytes() - before < 16 << 20
