"""Times tavro's default thread team against one thread on a machine that is
doing other work too.

    python bench/busy_machine.py [--calls N] [--parts a,b,...] [substring ...]

Two worker processes run the same calls: one with the default team (no
OMP_* or GOMP_* variable set) and one with OMP_NUM_THREADS=1. For each busy
level (0, 1, cores/4 and cores/2 other processes spinning) every case is
timed call by call in both, in alternating passes, and the medians are
compared: ratio = team time / one-thread time, so below 1 means the team is
faster ("means" compares the mean times, which count the rare slow call that
the median passes over). Then the same in two cgroups limited to two CPUs by a CPU quota,
one per worker, where the machine lets this program make them, and last
four processes that each run the same loop, with the default team and then
with OMP_NUM_THREADS=2 each. The steal time seen during each part is
printed: a virtual machine's host may run its CPUs on fewer real cores.

The parts after those time the default team against both one thread and a
team of every core under call patterns of real programs: calls spaced by
the program's own work, calls during and after a load, from several
Python threads, under a CPU quota changed live, and a new process's first
calls (bench/busy_spaced.py and the other bench/busy_*.py modules).
Run by hand on Linux; no test depends on timings.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

import busy_cgroup
from busy_after_load import after_load
from busy_fresh import fresh
from busy_load import environment, spinning, steal_report
from busy_quota_change import quota_change
from busy_spaced import spaced
from busy_threads import threads
from busy_worker import Worker

QUOTA_SECONDS = 0.3
FOUR_PROCESS_ROUNDS = 500
FOUR_PROCESS_RUNS = 3

# name, setup (run once in the worker, binds the call's operands), call.
CASES = [
    *[case for label, n in (("1e5", 100_000), ("1e6", 1_000_000), ("1e7", 10_000_000))
      for case in (
          (f"a + b {label}", f"a = tavro.rand({n}); b = tavro.rand({n})", "a + b"),
          (f"a.sum() {label}", f"a = tavro.rand({n})", "a.sum()"),
          (f"a.exp() {label}", f"a = tavro.rand({n})", "a.exp()"),
          (f"where {label}", f"c = tavro.rand({n}) < 0.5; a = tavro.rand({n}); "
                             f"b = tavro.rand({n})", "tavro.where(c, a, b)"),
      )],
    ("m.sum(1) 1000x1000", "m = tavro.rand(1000, 1000)", "m.sum(1)"),
    ("m.T.contiguous() 1000x1000", "m = tavro.rand(1000, 1000)", "m.T.contiguous()"),
    ("p @ p 256x256", "p = tavro.rand(256, 256)", "p @ p"),
    ("q @ q 1024x1024", "q = tavro.rand(1024, 1024)", "q @ q"),
]

# What every process of the four-processes part runs, FOUR_PROCESS_ROUNDS times.
FOUR_PROCESS_LOOP = """
import tavro
a = tavro.rand(1_000_000); b = tavro.rand(1_000_000); s = tavro.rand(100_000)
m = tavro.rand(1000, 1000); p = tavro.rand(256, 256)
for _ in range({rounds}):
    for _ in range(10):
        a + b; a.sum(); s.exp(); s + s
    m.sum(1); m.T.contiguous(); p @ p
"""


# ---------------------------------------------------------------------------
# The parts of the run that compare the default team with one thread.

def compare(team, one, cases, calls, seconds=0.0):
    """Median per call of each case, team and one thread, in two passes of
    opposite order so that a drift in the machine's load weighs on both; each
    pass makes at least `calls` calls and lasts at least `seconds`. Also the
    ratio of the mean times, which counts the rare slow call that the median
    passes over (a try of a larger team, a CPU quota's throttling)."""
    worst = 0.0
    for name, setup, call in cases:
        team_times, one_times = [], []
        for first, second in ((team, one), (one, team)):
            for worker in (first, second):
                times = worker.calls(setup, call, calls, seconds=seconds)
                (team_times if worker is team else one_times).extend(times)
        t, o = statistics.median(team_times), statistics.median(one_times)
        mean_ratio = statistics.mean(team_times) / statistics.mean(one_times)
        worst = max(worst, t / o)
        print(f"  {name:<30}{t * 1e6:>11.0f}us{o * 1e6:>11.0f}us{t / o:>8.2f}{mean_ratio:>8.2f}",
              flush=True)
    return worst


def header(title):
    print(f"\n{title}")
    print(f"  {'case':<30}{'team':>13}{'one thread':>13}{'ratio':>8}{'means':>8}")


def busy_levels(cases, calls):
    cores = len(os.sched_getaffinity(0))
    levels = sorted({0, 1, cores // 4, cores // 2})
    team, one = Worker(None), Worker(1)
    try:
        for level in levels:
            header(f"{level} other processes spinning ({cores} cores)")
            with spinning(level), steal_report("this level"):
                worst = compare(team, one, cases, calls)
            print(f"   worst ratio {worst:.2f}")
    finally:
        team.close()
        one.close()


def cpu_quota(cases, calls):
    header("in a cgroup limited to 2 CPUs by a CPU quota, one per worker")
    try:
        groups = [busy_cgroup.QuotaGroup(f"tavro-bench-{os.getpid()}-{i}", cpus=2) for i in range(2)]
    except OSError as e:
        print(f"  skipped: this machine does not let the bench make a cgroup ({e})")
        return
    try:
        team, one = Worker(None, groups[0]), Worker(1, groups[1])
        try:
            with steal_report("quota part"):
                # Long enough to span several of the quota's periods.
                worst = compare(team, one, cases, calls, seconds=QUOTA_SECONDS)
            print(f"   worst ratio {worst:.2f}")
        finally:
            team.close()
            one.close()
    finally:
        for g in groups:
            g.remove()


def four_processes():
    print("\nfour processes, each running the same loop (wall time of all four)")
    script = FOUR_PROCESS_LOOP.format(rounds=FOUR_PROCESS_ROUNDS)
    walls = {"default team": [], "OMP_NUM_THREADS=2": []}
    for _ in range(FOUR_PROCESS_RUNS):
        for label, threads in (("default team", None), ("OMP_NUM_THREADS=2", 2)):
            with steal_report(label):
                start = time.perf_counter()
                procs = [subprocess.Popen([sys.executable, "-c", script], env=environment(threads))
                         for _ in range(4)]
                for p in procs:
                    p.wait()
                walls[label].append(time.perf_counter() - start)
            print(f"  {label:<30}{walls[label][-1]:>10.2f} s")
    team, two = (statistics.median(walls[k]) for k in walls)
    print(f"   default team / two threads each: {team / two:.2f} "
          f"(medians of {FOUR_PROCESS_RUNS} runs each)")


PARTS = {
    "levels": lambda args, cases: busy_levels(cases, args.calls),
    "quota": lambda args, cases: cpu_quota(cases, args.calls),
    "four": lambda args, cases: four_processes(),
    "spaced": lambda args, cases: spaced(args.filters),
    "after-load": lambda args, cases: after_load(),
    "threads": lambda args, cases: threads(),
    "quota-change": lambda args, cases: quota_change(),
    "fresh": lambda args, cases: fresh(),
}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=11,
                        help="timed calls per pass of the levels and quota parts")
    parser.add_argument("--parts", default=",".join(PARTS),
                        help=f"comma-separated, of: {', '.join(PARTS)} (default: all)")
    parser.add_argument("filters", nargs="*",
                        help="run only cases whose name contains one (levels, quota, spaced)")
    args = parser.parse_args(argv)
    parts = args.parts.split(",")
    unknown = [p for p in parts if p not in PARTS]
    if unknown:
        parser.error(f"unknown parts: {', '.join(unknown)}")
    cases = [c for c in CASES if not args.filters or any(f in c[0] for f in args.filters)]
    print(f"python {sys.version.split()[0]}, {os.cpu_count()} CPUs, "
          f"{len(os.sched_getaffinity(0))} usable; levels and quota: {args.calls} calls per pass, "
          f"two passes")
    # In the order of PARTS, whatever the order asked.
    for name, run in PARTS.items():
        if name in parts:
            run(args, cases)


if __name__ == "__main__":
    main(sys.argv[1:])
