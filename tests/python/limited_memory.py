"""Runs one operation on real inputs with too little memory left for it, in a
process of its own (test_out_of_memory.py starts one per case):

    python limited_memory.py CASE

The operation first runs on small inputs, so that thread teams and
per-thread memory exist and nothing large has been freed for it to reuse.
Then its full-size inputs are made and the process's address space is capped
a little above what it already uses, so that the memory the operation needs
for its result, a contiguous copy or a workspace cannot be had. It must
raise MemoryError and leave its inputs unchanged; with the cap lifted, the
same operation must then succeed. Prints "ok", or what went wrong.
"""

import contextlib
import resource
import sys

import tavro

HEADROOM = 8 << 20  # well below what any operation below needs, above Python's own needs
FULL, SMALL = 2048, 256  # the size unit: 2048 x 2048 float32 elements take 16 MB


def big(*shape, dtype=tavro.float32):
    return tavro.full(shape, 3, dtype)


# Each case makes its inputs at a size unit s and gives the operation on them.
CASES = {
    # Views that need a contiguous copy of a strided source.
    "view of a transposed tensor": lambda s: ([big(s, s).T], lambda t: t.view(-1)),
    "flatten of a permuted tensor": lambda s: ([big(s // 32, s, 32).permute(2, 0, 1)],
                                               lambda t: t.flatten()),
    "contiguous": lambda s: ([big(s, s).T], lambda t: t.contiguous()),
    # Element-wise, unary and in-place operations.
    "add": lambda s: ([big(s, s), big(s, s).T], lambda a, b: a + b),
    "multiply by a number": lambda s: ([big(s, s).T], lambda t: t * 2),
    "exp": lambda s: ([big(s, s, dtype=tavro.float64)], lambda t: t.exp()),
    "add in place": lambda s: ([big(s, s), big(s, s).T], lambda a, b: a.add_(b)),
    # Joining, splitting, selection and indexing.
    "cat": lambda s: ([big(s, s)], lambda t: tavro.cat([t, t])),
    "stack": lambda s: ([big(s, s)], lambda t: tavro.stack([t, t], 1)),
    "split": lambda s: ([big(s, s).T], lambda t: tavro.split(t, 100, 1)),
    "where": lambda s: ([big(s, s, dtype=tavro.bool), big(s, s), big(s, s)], tavro.where),
    "slice": lambda s: ([big(s, s)], lambda t: t[::-1]),
    # The matrix product's workspace: small results from large factors.
    "matmul workspace": lambda s: ([big(96, 32 * s), big(32 * s, 96)], lambda a, b: a @ b),
    "thin matmul workspace": lambda s: ([big(2, s * s // 2, dtype=tavro.float64),
                                         big(s * s // 2, 2)], lambda a, b: a @ b),
    # Python objects made from a tensor, and a tensor made from them.
    "tolist": lambda s: ([big(s * s)], lambda t: t.tolist()),
    "tensor from a list": lambda s: ([[1.5] * (s * s)], tavro.tensor),
}


def in_use(limit):
    """Bytes of the address space that count against `limit` now: all of it
    for RLIMIT_AS, the data segment and private mappings for RLIMIT_DATA."""
    if limit == resource.RLIMIT_DATA:
        with open("/proc/self/status") as status:
            return int(next(line for line in status if line.startswith("VmData:")).split()[1]) << 10
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * resource.getpagesize()


@contextlib.contextmanager
def address_space_capped(headroom, limit=resource.RLIMIT_AS):
    """The process's address space (what `limit` counts of it) capped
    `headroom` bytes above what it uses now, and the cap lifted again on the
    way out."""
    hard = resource.getrlimit(limit)[1]
    resource.setrlimit(limit, (in_use(limit) + headroom, hard))
    try:
        yield
    finally:
        resource.setrlimit(limit, (hard, hard))


def state(inputs):
    """Shapes, types and a few sub-tensors of the inputs, read through small
    copies: a large copy, once freed, could serve the operation's request."""
    return [(t.shape, int(t.dtype), [t[i].tolist() for i in (0, t.shape[0] // 2, -1)])
            if isinstance(t, tavro.Tensor) else len(t) for t in inputs]


def run(case):
    small_inputs, operation = CASES[case](SMALL)
    operation(*small_inputs)
    del small_inputs
    inputs, operation = CASES[case](FULL)
    before = state(inputs)
    try:
        with address_space_capped(HEADROOM):
            operation(*inputs)
    except MemoryError:
        pass
    else:
        return "no MemoryError"
    if state(inputs) != before:
        return "inputs changed"
    operation(*inputs)  # the process is usable: with memory, it works
    return "ok"


if __name__ == "__main__":
    print(run(sys.argv[1]))
