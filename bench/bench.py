"""Times tavro and NumPy side by side in one process.

    python bench/bench.py [--threads N|all] [substring ...]

Each case gives a tavro call and the NumPy call that does the same work. The
two are timed alternately, each run repeated until it takes long enough to
measure, and the medians are compared: ratio = NumPy time / tavro time, so
above 1 means tavro is faster. Only cases whose name contains one of the
given substrings run. Run by hand; no test depends on timings.

--threads gives both libraries the same number of threads: tavro's OpenMP team
and NumPy's BLAS (the only part of NumPy that runs threads). The default,
"all", gives the BLAS every core and leaves tavro its default team, which
takes the cores that are free.
"""

import argparse
import importlib
import os
import pathlib
import statistics
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROUNDS = 7
MIN_SECONDS = 0.02

# Kept by some machines to pin an old OpenBLAS kernel; a current NumPy runs
# slower with them, so they are dropped for the bench run only.
SLOWING_BLAS_VARIABLES = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")


def prepare_environment(threads, default_team):
    """Must run before NumPy and tavro are imported: both runtimes read their
    settings once, when loaded."""
    dropped = [name for name in SLOWING_BLAS_VARIABLES if os.environ.pop(name, None) is not None]
    count = str(threads)
    if default_team:
        os.environ.pop("OMP_NUM_THREADS", None)
    else:
        os.environ["OMP_NUM_THREADS"] = count
    os.environ["OPENBLAS_NUM_THREADS"] = count
    # OpenBLAS's idle threads spin for a while after each product and would
    # starve tavro's team, which runs next; a short spin hands the cores back.
    os.environ.setdefault("OPENBLAS_THREAD_TIMEOUT", "4")
    return dropped


def load_cases():
    """Every CASES list of the bench/cases_*.py modules, in file order."""
    sys.path.insert(0, str(HERE))
    cases = []
    for path in sorted(HERE.glob("cases_*.py")):
        cases.extend(importlib.import_module(path.stem).CASES)
    return cases


def calls_per_run(fn):
    """Enough back-to-back calls for one run to last MIN_SECONDS."""
    count = 1
    while True:
        start = time.perf_counter()
        for _ in range(count):
            fn()
        if time.perf_counter() - start >= MIN_SECONDS or count >= 1 << 20:
            return count
        count *= 2


def seconds_per_call(fn, count):
    start = time.perf_counter()
    for _ in range(count):
        fn()
    return (time.perf_counter() - start) / count


def measure(tavro_fn, numpy_fn):
    tavro_count, numpy_count = calls_per_run(tavro_fn), calls_per_run(numpy_fn)
    tavro_times, numpy_times = [], []
    for _ in range(ROUNDS):
        tavro_times.append(seconds_per_call(tavro_fn, tavro_count))
        numpy_times.append(seconds_per_call(numpy_fn, numpy_count))
    return statistics.median(tavro_times), statistics.median(numpy_times)


def describe_machine(threads, default_team, dropped):
    import numpy as np
    import threadpoolctl

    tavro_threads = "default team" if default_team else threads
    print(f"cores: {os.cpu_count()}  tavro threads: {tavro_threads}  numpy {np.__version__}")
    if dropped:
        print(f"unset for this run: {', '.join(dropped)}")
    threadpoolctl.threadpool_limits(limits=threads, user_api="blas")
    for pool in threadpoolctl.threadpool_info():
        if pool["user_api"] == "blas":
            print(f"numpy BLAS: {pool['internal_api']} {pool.get('version')} "
                  f"kernel {pool.get('architecture')}, {pool['num_threads']} threads")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--threads", default="all",
                        help="threads for tavro and for NumPy's BLAS: a count, or 'all' "
                             "(every core for the BLAS, tavro's default team)")
    parser.add_argument("filters", nargs="*", help="run only cases whose name contains one")
    args = parser.parse_args(argv)
    args.default_team = args.threads == "all"
    args.threads = os.cpu_count() if args.default_team else int(args.threads)
    return args


def main(argv):
    args = parse_arguments(argv)
    dropped = prepare_environment(args.threads, args.default_team)
    describe_machine(args.threads, args.default_team, dropped)
    print(f"{'case':<48}{'tavro':>12}{'numpy':>12}{'ratio':>8}")
    for name, make in load_cases():
        if args.filters and not any(f in name for f in args.filters):
            continue
        tavro_fn, numpy_fn = make()
        tavro_s, numpy_s = measure(tavro_fn, numpy_fn)
        print(f"{name:<48}{tavro_s * 1e6:>10.1f}us{numpy_s * 1e6:>10.1f}us"
              f"{numpy_s / tavro_s:>8.2f}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
