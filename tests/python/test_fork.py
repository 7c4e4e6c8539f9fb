"""A process made by fork() computes every operation and gets the results its
parent gets, also after the parent, or another library of it, ran operations
on a thread team (whose worker threads do not survive the fork): it runs its
loops on the calling thread. A child forked by a thread that ran a team also
ends when that thread ends. Each scenario runs in a process group of its own,
so that a child that hangs is ended with it."""

import os
import pathlib
import subprocess
import sys

import pytest

from conftest import SANITIZED, ended

SCENARIO = """
import ctypes, multiprocessing, os, sys, threading, warnings
import tavro

def results(seed=0):
    # Large enough for the thread team in every loop that has one.
    tavro.manual_seed(seed)
    a = tavro.randint(0, 7, (600, 500), dtype=tavro.float64)
    b = tavro.randint(0, 5, (500, 600), dtype=tavro.float32)
    return [
        (a * 2.5).sum().item(),               # element-wise, full sum
        (a + a).sum(1).tolist()[:5],          # tensor-tensor, sum along a dimension
        (a @ b).sum().item(),                 # matrix product
        tavro.where(a > 3, a, -a).sum().item(),
        a.T.contiguous()[3].tolist()[:5],     # strided copy
        tavro.cat([a, a], 1)[1].tolist()[-3:],
        a.exp().sum().item(),
    ]

def forked(work, leave=os._exit):
    \"\"\"What work() gives in a forked child, as text. The child then calls
    leave(0), or, if that returns, returns from the forking thread.\"\"\"
    read, write = os.pipe()
    # Python 3.12+ warns that a child forked from a process with threads may
    # deadlock; that is what these scenarios show does not happen here.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        pid = os.fork()
    if pid == 0:
        try:
            os.close(read)
            text = work()
            os.write(write, (text if isinstance(text, str) else repr(text)).encode())
            os.close(write)
        finally:
            leave(0)
        return None
    os.close(write)
    with os.fdopen(read) as source:
        text = source.read()
    os.waitpid(pid, 0)
    return text

def in_thread(work):
    \"\"\"What work() gives on a new thread.\"\"\"
    given = []
    thread = threading.Thread(target=lambda: given.append(work()))
    thread.start()
    thread.join()
    return given[0]

def other_library_team():
    \"\"\"Runs a thread team of another library of the process.\"\"\"
    assert ctypes.CDLL(os.environ["OTHER_OPENMP_LIBRARY"]).team_size() > 0

scenario = sys.argv[1]
if scenario == "before any team":
    child = forked(results)
    expected = results()
elif scenario == "after a team":
    expected = results()
    child = forked(results)
elif scenario == "from a thread that ran no team, after another did":
    worker = threading.Thread(target=results)
    worker.start()
    worker.join()
    child = forked(results)
    expected = results()
elif scenario == "after another library ran a team":
    other_library_team()
    child = forked(results)
    expected = results()
elif scenario.startswith("from a thread that ran a team, the child leaving it by "):
    # The child's thread ends by returning or by SystemExit, not os._exit:
    # ending a thread waits for the workers of its last team.
    leave = {"returning": lambda status: None, "sys.exit": sys.exit}[scenario.split(" by ")[1]]
    expected = results()
    child = in_thread(lambda: [results(), forked(results, leave)][1])
elif scenario == "from a thread where another library ran a team, the child returning":
    expected = results()
    child = in_thread(lambda: [other_library_team(), forked(results, lambda status: None)][1])
elif scenario == "from a forked child":
    expected = results()
    child = forked(lambda: forked(results))
elif scenario == "pool of forked workers":
    expected = [results(seed) for seed in range(4)]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        with multiprocessing.get_context("fork").Pool(2) as pool:
            child = repr(pool.map_async(results, range(4)).get(20))
print("same" if child == repr(expected) else f"child: {child}\\nparent: {expected!r}")
"""

SCENARIOS = ["before any team", "after a team", "from a thread that ran no team, after another did",
             "after another library ran a team",
             "from a thread that ran a team, the child leaving it by returning",
             "from a thread that ran a team, the child leaving it by sys.exit",
             "from a thread where another library ran a team, the child returning",
             "from a forked child", "pool of forked workers"]

# Another library of the process with a thread team of its own, on the same
# OpenMP runtime.
OTHER_LIBRARY = """
#include <omp.h>
extern "C" int team_size() {
    int size = 0;
#pragma omp parallel
#pragma omp single
    size = omp_get_num_threads();
    return size;
}
"""


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_a_forked_child_computes_what_its_parent_computes(scenario, shared_library):
    library = shared_library("team", OTHER_LIBRARY, "-fopenmp")
    environment = dict(os.environ, OTHER_OPENMP_LIBRARY=str(library))
    process = subprocess.Popen([sys.executable, "-c", SCENARIO, scenario], text=True, env=environment,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True, cwd=pathlib.Path(__file__).parent)
    output = ended(process, timeout=30)
    if output is None:
        pytest.fail(f"{scenario}: a process hung")
    out, err = output
    assert (process.returncode, out.strip()) == (0, "same"), out + err


# The forking process itself: the fork ended the workers of its team, and
# the next call must look for room for new ones, which the cap leaves none
# for. Both calls are large enough for a team of every thread, and add in
# place, so that the second needs no memory of its own.
NO_ROOM_FOR_A_NEW_TEAM_AFTER_A_FORK = """
import os, time, warnings, tavro
from limited_memory import address_space_capped

def threads():
    return len(os.listdir("/proc/self/task"))

a = tavro.ones(4096, 4096)
a.add_(1)
team = threads()
with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    if os.fork() == 0:
        os._exit(0)
os.wait()
while threads() > 1:
    time.sleep(0.01)
with address_space_capped(4 << 20):
    a.add_(1)
print(team, a.sum().item())
"""


@pytest.mark.skipif(SANITIZED, reason="a sanitizer's runtime needs more address space than any cap")
def test_after_a_fork_a_team_starts_only_where_there_is_room_for_its_workers():
    environment = dict(os.environ, OMP_NUM_THREADS="8", OMP_STACKSIZE="32M")
    process = subprocess.Popen([sys.executable, "-c", NO_ROOM_FOR_A_NEW_TEAM_AFTER_A_FORK],
                               text=True, env=environment, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True,
                               cwd=pathlib.Path(__file__).parent)
    output = ended(process, timeout=30)
    if output is None:
        pytest.fail("the process hung")
    out, err = output
    assert (process.returncode, out.strip()) == (0, f"8 {3.0 * 4096 * 4096}"), out + err
