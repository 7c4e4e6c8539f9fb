"""Runs one operation in a fresh process whose address space is capped a few
MiB above what it uses right after `import tavro` (test_out_of_memory.py
starts one process per case and headroom):

    python cold_memory.py CASE HEADROOM_MIB

Nothing before the cap starts a thread team (the process must still have
one thread) or throws an exception, so the first failure meets the state
that the runtime libraries make lazily: the per-thread memory of the C++
runtime and of the module, the OpenMP worker threads (whose first team may
start only where the cap leaves room for their stacks). The operation runs
a number of rounds with its results kept, so that memory runs out somewhere
inside it. It must succeed or raise MemoryError; with the cap lifted and its
results freed, the process must then compute as before. Prints "ok" or
"MemoryError", or what went wrong.
"""

import sys

import tavro
from limited_memory import address_space_capped

# Inputs made on the calling thread: linspace and zeros write their elements
# there (a fill this large, as ones, would start a team), and views copy none.
A = tavro.linspace(1, 1, 300_000)
CONDITION = tavro.linspace(1, 1, 300_000, dtype=tavro.bool)
SQUARE = tavro.linspace(1, 1, 256 * 256).view(256, 256)
WIDE = tavro.zeros(600, 600)

# Each case: the operation and how many rounds of it to keep.
CASES = {
    "tensors until memory runs out": (lambda: [tavro.ones(10) for _ in range(200_000)], 1),
    "first parallel operation": (lambda: tavro.ones(300_000).add(1.0), 100),
    "matmul": (lambda: SQUARE @ SQUARE, 1),
    "full sum": (lambda: A.sum(), 1),
    "where": (lambda: tavro.where(CONDITION, A, A), 100),
    "tolist": (lambda: A.tolist(), 10),
    "cat": (lambda: tavro.cat([A, A]), 50),
    "strided contiguous copy": (lambda: WIDE.T.contiguous(), 100),
    "rand": (lambda: tavro.rand(300_000), 100),
    "split": (lambda: tavro.split(A, 1), 1),
    "shapes": (lambda: [A.shape for _ in range(200_000)], 1),
    "items": (lambda: [A[i].item() for i in range(100_000)], 1),
}


def computes():
    """A few operations across the library, with their known results."""
    return ((SQUARE @ SQUARE).sum().item() == 256**3
            and A.add(1.0).sum().item() == 600_000
            and tavro.where(CONDITION, A, A).sum().item() == 300_000
            and len(tavro.split(A, 1000)) == 300)


def threads():
    with open("/proc/self/status") as status:
        return int(next(line for line in status if line.startswith("Threads:")).split()[1])


def run(case, headroom):
    if threads() != 1:
        return "a thread team started before the cap"
    operation, rounds = CASES[case]
    kept = []
    try:
        with address_space_capped(headroom):
            for _ in range(rounds):
                kept.append(operation())
        outcome = "ok"
    except MemoryError:
        outcome = "MemoryError"
    del kept
    return outcome if computes() else f"{outcome}, then wrong results"


if __name__ == "__main__":
    print(run(sys.argv[1], int(sys.argv[2]) << 20))
