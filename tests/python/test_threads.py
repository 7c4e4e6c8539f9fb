"""Operations called from several Python threads at once: the same results as
on one thread, random streams of their own per thread, and nothing left
behind when a thread ends; and every loop of the thread team on worker stacks
as small as the OpenMP runtime allows."""

import gc
import hashlib
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import tavro
from conftest import SANITIZED, ended
from leak_check import heap_bytes

THREADS = 8
ROUNDS = 3


@pytest.fixture(autouse=True)
def frequent_switches():
    """Threads take turns between almost every two bytecodes."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def in_threads(work, count=THREADS):
    """work(i) on `count` threads released together; their results in order."""
    barrier = threading.Barrier(count)
    results, errors = [None] * count, []

    def body(i):
        try:
            barrier.wait()
            results[i] = work(i)
        except BaseException as e:  # noqa: BLE001 - re-raised on the calling thread
            errors.append(e)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


def integer_valued(*shape, dtype=tavro.float64, high=7):
    """Small integers, so that every sum is exact whatever the thread team."""
    return tavro.randint(-high, high + 1, shape, dtype=dtype)


def same(a, b):
    """Equal shape, type and elements (no NaNs in these inputs)."""
    return a.shape == b.shape and a.dtype == b.dtype and bool(a.eq(b).all().item())


# Large enough for the parallel loops: element-wise, full sum, product, where.
tavro.manual_seed(3)
BIG = integer_valued(300, 400)
BIG_INT = integer_valued(300, 400, dtype=tavro.int32)
MATRIX = integer_valued(200, 300, dtype=tavro.float32)
THIN = integer_valued(3, 300)
CONDITION = integer_valued(300, 400, dtype=tavro.bool, high=1)

OPERATIONS = {
    "add": lambda: BIG + BIG_INT,
    "mul number": lambda: BIG_INT * 3,
    "pow": lambda: BIG.pow(2.0),
    "compare": lambda: BIG.lt(BIG_INT),
    "exp": lambda: (BIG * 0.25).exp(),
    "clamp": lambda: BIG.clamp(-2, 3),
    "sum": lambda: BIG.sum(),
    "sum along": lambda: BIG.sum(1),
    "mean": lambda: BIG_INT.mean(0, True),
    "var": lambda: BIG.var(),
    "max": lambda: BIG.max(),
    "matmul": lambda: MATRIX.matmul(MATRIX.T),
    "thin matmul": lambda: THIN.matmul(BIG),
    "where": lambda: tavro.where(CONDITION, BIG, BIG_INT),
    "cat": lambda: tavro.cat([BIG, BIG.T.contiguous().T], 1),
    "stack": lambda: tavro.stack([BIG_INT, BIG_INT], 2),
    "split": lambda: tavro.split(BIG.T, 7, 1)[-1],
    "contiguous": lambda: BIG.T.contiguous(),
    "index": lambda: BIG[::-3, 5:],
    "assign": lambda: assigned(),
    "in place": lambda: BIG.clone().mul_(BIG_INT).sub_(1.5),
}


def assigned():
    t = BIG.clone()
    t[1:200:2] = BIG_INT[0:100]
    t[(slice(None), 3)] = -1
    return t


def test_operations_from_many_threads_give_the_one_thread_results():
    expected = {name: op() for name, op in OPERATIONS.items()}

    def work(i):
        wrong = []
        for _ in range(ROUNDS):
            for name, op in OPERATIONS.items():
                if not same(op(), expected[name]):
                    wrong.append(name)
        return wrong

    assert in_threads(work) == [[]] * THREADS


def test_updates_of_shared_tensors_from_many_threads_all_land():
    total = tavro.zeros(100_000, dtype=tavro.int64)  # every thread adds to all of it
    rows = tavro.zeros(THREADS, 50_000)  # each thread writes its own row
    marks = tavro.zeros(THREADS, dtype=tavro.int32)  # and its own element

    def work(i):
        for _ in range(20):
            total.add_(1)
            rows[i] = rows[i].add(1.0)
            marks[i] = marks[i].item() + 1

    in_threads(work)
    assert total.eq(20 * THREADS).all().item()
    assert rows.eq(20).all().item() and marks.tolist() == [20.0] * THREADS


def draws():
    return [tavro.rand(3, 2).tolist(), tavro.randn(5, dtype=tavro.float64).tolist(),
            tavro.randint(-100, 100, (4,)).tolist()]


def stream(seed, rounds):
    tavro.manual_seed(seed)
    return [draws() for _ in range(rounds)]


def test_each_thread_draws_its_own_seeded_stream_while_others_draw():
    # Two threads share each seed: the same seed gives the same stream.
    seeds = [i // 2 for i in range(THREADS)]
    expected = {seed: stream(seed, 10) for seed in set(seeds)}
    assert in_threads(lambda i: stream(seeds[i], 10)) == [expected[s] for s in seeds]


def test_seeding_on_other_threads_leaves_this_threads_stream_alone():
    expected = stream(77, 2)
    tavro.manual_seed(77)
    first = draws()
    in_threads(lambda i: [tavro.manual_seed(i) or draws() for _ in range(5)])
    assert [first, draws()] == expected


def live_os_threads():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))


def settled(read, target, patience=10.0):
    """read() once it is at most target, or its last value after `patience`
    seconds: threads that ended are reaped by the system in their own time."""
    deadline = time.monotonic() + patience
    value = read()
    while value > target and time.monotonic() < deadline:
        time.sleep(0.05)
        value = read()
    return value


def test_threads_that_end_leave_no_memory_or_threads_behind():
    def work(i):
        # The product keeps packing memory per thread, the element-wise loops
        # start a thread team per calling thread, rand seeds an engine.
        return MATRIX.matmul(MATRIX.T).sum().item() + (BIG + 1).sum().item() + tavro.rand(4).sum().item()

    work(0)
    baseline_threads = live_os_threads()
    gc.collect()
    before = heap_bytes()
    for _ in range(5):
        in_threads(work)
    gc.collect()
    # A thread of an earlier test may still have been ending at the baseline.
    assert settled(live_os_threads, baseline_threads) <= baseline_threads
    # Far below one thread's packing memory (a few hundred kB here).
    assert heap_bytes() - before < 64 * 1024


# Daemon threads that spin on one call, each of them sleeping inside the
# call's conversions when the main thread ends the interpreter: CPython 3.10
# to 3.13 end such a thread where it waits for the interpreter lock again.
EXIT_DURING_CALLS = """
import sys, threading, time
import tavro

class Slow:
    \"\"\"A size or number whose conversion releases the interpreter lock.\"\"\"
    def __index__(self):
        time.sleep(0.001)
        return 1

    def __float__(self):
        time.sleep(0.001)
        return 1.0

class SlowLength:
    def __len__(self):
        time.sleep(0.001)
        return 1

    def __getitem__(self, i):
        return [2][i]

class SlowItems:
    def __len__(self):
        return 2

    def __getitem__(self, i):
        time.sleep(0.001)
        return [1.0, 2.0][i]

class SlowIteration:
    def __getitem__(self, i):
        return 0

    def __iter__(self):
        time.sleep(0.001)
        return iter([0])

class Released:
    \"\"\"A size or number that releases the interpreter lock when it is released.\"\"\"
    def __index__(self):
        return 0

    def __float__(self):
        return 0.0

    def __del__(self):
        time.sleep(0.001)

class ReleasedItems:
    def __len__(self):
        return 2

    def __getitem__(self, i):
        if not 0 <= i < 2:
            raise IndexError(i)
        return Released()

class SlowTensors:
    def __len__(self):
        return 2

    def __getitem__(self, i):
        time.sleep(0.001)
        return [tavro.zeros(1), tavro.zeros(1)][i]

t = tavro.zeros(3)
call = eval("lambda: " + sys.argv[1])

def spin():
    while True:
        call()

for _ in range(4):
    threading.Thread(target=spin, daemon=True).start()
time.sleep(0.1)
"""

# Not every exit finds a thread where it crashes: each call runs this often.
EXITS = 4


def exits(call):
    """(exit status, stderr) of EXITS interpreters run at once, each exiting
    while daemon threads spin on the call."""
    processes = [subprocess.Popen([sys.executable, "-c", EXIT_DURING_CALLS, call], text=True,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  start_new_session=True) for _ in range(EXITS)]
    outputs = [ended(process, timeout=10) for process in processes]
    return [("hung", "") if output is None else (process.returncode, output[1])
            for process, output in zip(processes, outputs)]


@pytest.mark.parametrize("call", [
    "tavro.zeros(Slow(), 3)", "tavro.zeros([Slow(), 3])", "tavro.rand(SlowLength())",
    "tavro.randint(Slow(), 3)", "tavro.randint(5, [Slow()])", "tavro.tensor([Slow(), Slow()])",
    "tavro.tensor(SlowItems())", "t.view(Slow(), 3)", "t.permute(SlowIteration())",
    "t[Slow():Slow()]", "t.__setitem__(0, Slow())", "tavro.zeros(ReleasedItems())",
    "tavro.tensor(ReleasedItems())"])
def test_the_interpreter_exits_cleanly_while_daemon_threads_sleep_in_a_call(call):
    assert exits(call) == [(0, "")] * EXITS


# The binding library reads the tensors of cat and stack itself, and its own
# references to them are released on the way out (README: what it does not do).
@pytest.mark.skipif(SANITIZED, reason="the sanitizer reports the crash, but the exit can win the race")
@pytest.mark.parametrize("call", ["tavro.cat(SlowTensors())", "tavro.stack(SlowTensors())"])
# Above its own waits for hung exits (up to 120 s), which end what hangs.
@pytest.mark.timeout(180)
def test_a_sequence_that_the_binding_library_reads_can_still_crash_the_exit(call):
    # An exit crashes about nine times in ten on 3.10 and 3.11, every time on
    # 3.12 and 3.13: a few more rounds where the first brings none.
    statuses = []
    for _ in range(3):
        statuses += [status for status, _ in exits(call)]
        if -signal.SIGSEGV in statuses:
            break
    assert -signal.SIGSEGV in statuses and set(statuses) <= {0, -signal.SIGSEGV}, statuses


# Every operation whose loop runs on the thread team, on inputs past its grain
# (32768 iterations), so that the team starts: results() maps a name to what
# the operations give, as bytes that hold every bit of it. Most inputs have
# 40000 elements; reductions along a dimension need more rows.
ON_THE_TEAM = """
import itertools, pickle, tavro

def exact(value):
    if isinstance(value, tavro.Tensor):
        value = (str(value.dtype), value.tolist())
    elif isinstance(value, list):
        return b"".join(exact(v) for v in value)
    return pickle.dumps(value, protocol=4)

def typed(*shape):
    return [tavro.randn(*shape), tavro.randn(*shape, dtype=tavro.float64),
            tavro.randint(-40, 40, shape, dtype=tavro.int32),
            tavro.randint(-40, 40, shape, dtype=tavro.int64),
            tavro.randint(0, 2, shape, dtype=tavro.bool)]

def results():
    tavro.manual_seed(11)
    out = {}
    square = typed(200, 200)
    for x, y in itertools.product(square, square):
        out[f"{x.dtype} {y.dtype}"] = [x + y, x.pow(y)]
    for x in square:
        out[f"{x.dtype} and numbers"] = [x + 1.5, x * 3, 2 - x, x / 7, x < 0.5, x ** 2,
                                         x ** 0.5, x ** 1.7]
        out[f"{x.dtype} unary"] = [x.sqrt(), x.exp(), x.log(), x.abs(), -x, x.clamp(-0.5, 0.5)]
        out[f"{x.dtype} copies"] = [x.T.contiguous(), x[::-1].clone(),
                                    x.view(20, 10, 200).permute(2, 0, 1).clone(),
                                    tavro.where(square[4], square[1], x)]
    f32, f64, i32, i64, b = square
    out["operators"] = [op(x, y) for op in (tavro.Tensor.sub, tavro.Tensor.mul, tavro.Tensor.div,
                                            tavro.Tensor.eq, tavro.Tensor.ne, tavro.Tensor.lt,
                                            tavro.Tensor.le, tavro.Tensor.gt, tavro.Tensor.ge)
                        for x, y in ((f32, f32.T), (i32, f64))]

    for x in typed(600, 500):
        out[f"{x.dtype} reductions"] = [getattr(x, name)().item() for name in (
            "sum", "mean", "max", "min", "prod", "var", "std", "all", "any")] + [
            x.sum(0), x.sum(1, True), x.mean(0, True), x.mean(1), x.view(20, 30, 500).sum(1)]
    far = tavro.randint(2**62, 2**62 + 2, (600, 40), dtype=tavro.int64)
    out["int64 beyond 2^53"] = tavro.cat([far, far.T.contiguous().T], 1).sum(1)

    out["matmul"] = [f32 @ f32.T, f64 @ f64, i32 @ f64, b @ i64, f32.T @ b,
                     tavro.randn(3, 1000) @ tavro.randn(1000, 1000)]
    out["read"] = [f64[::-1, 7:], i32.T[3:190], f32.T[9], i64[::-1, ::-1]]
    out["write"] = []
    for value in (f32, i64, 2.5):
        t, u = f64.clone(), f32.clone()
        t[::-1] = value
        u.T[:, 20:190] = value if isinstance(value, float) else value.T[:, 20:190]
        out["write"] += [t, u]
    # Each result still shows every step: no step divides by zero.
    t, u = f32.clone(), f64.clone()
    for method, other in (("add_", i32), ("sub_", f64.T.contiguous().T), ("mul_", 3.0),
                          ("div_", f64.abs() + 0.5), ("add_", b), ("div_", -0.5)):
        getattr(t, method)(other)
        getattr(u.T, method)(other if isinstance(other, float) else other.T)
    out["in place"] = [t, u, i64.clone().fill_(7), f64.T.clone().T.fill_(-2.5),
                       i32.clone().zero_(), b.T.clone().T.zero_()]
    out["joining"] = [tavro.cat([f32, i32.T.contiguous().T], 0), tavro.cat([f64, f64], 1),
                      tavro.stack([i64, i64], 0), tavro.stack([b, b], 2),
                      tavro.split(f64, 170, 1), tavro.split(f32.T, 180, 0),
                      tavro.chunk(i32, 1, 0), tavro.chunk(b.T, 1, 1)]
    out["random"] = [tavro.rand(200, 200), tavro.randn(200, 200, dtype=tavro.float64),
                     tavro.randint(-9, 9, (200, 200), dtype=tavro.int64)]
    out["tensor"] = tavro.tensor(f64.tolist(), tavro.float32)
    # 16 MB and more: computed in pieces on the stack and streamed past the
    # caches; the same in smaller pieces is not streamed.
    big = tavro.rand(2048, 2048)
    streamed = big ** 1.7
    pieces = tavro.cat([piece ** 1.7 for piece in tavro.split(big, 256)])
    out["streamed"] = [streamed.eq(pieces).all().item(), streamed.sum().item()]
    return {name: exact(value) for name, value in out.items()}
"""

# The team's loops, in a child with worker stacks of the smallest size the
# runtime accepts (16 KiB, of which the C library keeps a part for the
# thread's own records): it prints a digest of each result, and how many
# threads the process has.
IN_SMALL_STACKS = ON_THE_TEAM + """
import hashlib
for name, value in results().items():
    print(name, hashlib.sha256(value).hexdigest(), sep="\\t")
with open("/proc/self/status") as status:
    print("threads", next(line.split()[1] for line in status if line.startswith("Threads:")),
          sep="\\t")
"""


def test_every_loop_of_the_team_runs_on_the_smallest_worker_stacks():
    env = {k: v for k, v in os.environ.items() if not k.startswith(("OMP_", "GOMP_"))}
    env.update(OMP_STACKSIZE="16K", OMP_NUM_THREADS="2")
    child = subprocess.Popen([sys.executable, "-c", IN_SMALL_STACKS], env=env, text=True,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             start_new_session=True)
    space = {}
    exec(ON_THE_TEAM, space)
    expected = {name: hashlib.sha256(value).hexdigest()
                for name, value in space["results"]().items()}
    output = ended(child, timeout=30)
    if output is None:
        pytest.fail("the child hung")
    out, err = output
    assert child.returncode == 0, err[-2000:]
    got = dict(line.split("\t") for line in out.splitlines())
    assert int(got.pop("threads")) >= 2  # the team did start
    assert got == expected


# A child's thread count after calls that want a team: the calling thread and
# the team's workers.
THREADS_AFTER_A_TEAM = """
import tavro
a = tavro.ones(1 << 22)
for _ in range(8):
    a + a
with open("/proc/self/status") as status:
    print(next(line.split()[1] for line in status if line.startswith("Threads:")))
"""


@pytest.mark.parametrize("setting, cpus, most", [
    ({"OMP_NUM_THREADS": "3"}, None, 3),  # the user's size, whatever the machine
    ({}, {0, 1}, 2),                      # no more than the CPUs it may run on
])
def test_the_team_has_the_users_size_or_no_more_than_the_cpus_the_process_may_use(
        setting, cpus, most):
    if cpus is not None and not cpus <= os.sched_getaffinity(0):
        pytest.skip("the process may not run on CPUs 0 and 1")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("OMP_", "GOMP_"))}
    env.update(setting)
    child = subprocess.run(
        [sys.executable, "-c", THREADS_AFTER_A_TEAM], env=env, capture_output=True, text=True,
        timeout=60, preexec_fn=None if cpus is None else lambda: os.sched_setaffinity(0, cpus))
    assert child.returncode == 0, child.stderr[-2000:]
    threads = int(child.stdout)
    assert threads == most if setting else threads <= most


# The main thread, which imported tavro, calls; then another thread makes
# calls of its own and waits. The runtime would keep a set of workers for
# each thread that started a team, for that thread's life.
THREADS_AFTER_ANOTHER_CALLER = """
import os, threading
import tavro
a = tavro.ones(1 << 22)
for _ in range(8):
    a + a
called, done = threading.Event(), threading.Event()
def other():
    b = tavro.ones(1 << 22)
    for _ in range(8):
        b + b
    called.set()
    done.wait()
thread = threading.Thread(target=other)
thread.start()
called.wait()
with open("/proc/self/status") as status:
    print(next(line.split()[1] for line in status if line.startswith("Threads:")))
done.set()
thread.join()
"""


def test_another_calling_thread_keeps_no_workers_of_its_own():
    env = {k: v for k, v in os.environ.items() if not k.startswith(("OMP_", "GOMP_"))}
    child = subprocess.run([sys.executable, "-c", THREADS_AFTER_ANOTHER_CALLER], env=env,
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr[-2000:]
    # The main thread and its team's workers, and the other thread.
    assert int(child.stdout) <= len(os.sched_getaffinity(0)) + 1
