"""Times tavro and NumPy side by side in one process.

    python bench/bench.py [substring ...]

Each case gives a tavro call and the NumPy call that does the same work. The
two are timed alternately, each run repeated until it takes long enough to
measure, and the medians are compared: ratio = NumPy time / tavro time, so
above 1 means tavro is faster. Only cases whose name contains one of the
given substrings run. Run by hand; no test depends on timings.
"""

import importlib
import os
import pathlib
import statistics
import sys
import time

import numpy as np

import tavro

HERE = pathlib.Path(__file__).resolve().parent
ROUNDS = 7
MIN_SECONDS = 0.02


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


def describe_machine():
    threads = os.environ.get("OMP_NUM_THREADS", "all")
    print(f"cores: {os.cpu_count()}  OMP_NUM_THREADS: {threads}  numpy {np.__version__}")


def main(filters):
    describe_machine()
    print(f"{'case':<44}{'tavro':>12}{'numpy':>12}{'ratio':>8}")
    for name, make in load_cases():
        if filters and not any(f in name for f in filters):
            continue
        tavro_fn, numpy_fn = make()
        tavro_s, numpy_s = measure(tavro_fn, numpy_fn)
        print(f"{name:<44}{tavro_s * 1e6:>10.1f}us{numpy_s * 1e6:>10.1f}us"
              f"{numpy_s / tavro_s:>8.2f}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
