"""Fuzzes the whole Python surface of tavro with random, seeded calls.

    python tests/fuzz/fuzz_surface.py --seed 1 --calls 20000
    python tests/fuzz/fuzz_surface.py --seed 7 --seconds 3600 --jobs 4
    python tests/fuzz/fuzz_surface.py --seed 7 --repro 1234

Under the sanitizers, run it with the interpreter and environment that
tools/run_sanitized_tests.sh sets up (its last step is a bounded run). A
request that the sanitizer's operator new aborts on, where a normal build
raises MemoryError, is listed, not reported as a finding.

Calls run in worker processes, a chunk of calls each. Each call is rebuilt
from the seed and its index alone, and a worker writes the index before the
call runs, so a worker that dies (a crash, a sanitizer report, a hang) names
the call that killed it; that call is reported with the command that replays
it, and the rest of the chunk goes on in a new worker. Every other finding
(an exception of a type or with a message the module does not document, an
unsound result, arguments changed by a call that does not write or that
failed) is reported by the worker. The exit status is 1 when anything was
found.
"""

import argparse
import collections
import concurrent.futures
import faulthandler
import json
import os
import pathlib
import re
import resource
import signal
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

# A call taking longer than this is reported as a hang.
CALL_TIMEOUT = 120
# Virtual memory a worker may use, so that a valid but huge request fails
# with MemoryError instead of swapping; a sanitizer's runtime reserves vast
# address space, so under one its allocator is bounded instead.
WORKER_MEMORY = 4 << 30
SANITIZED_ALLOCATION_LIMIT_MB = 1024


def sanitized():
    return "libasan" in os.environ.get("LD_PRELOAD", "")


def worker(seed, start, stop):
    """Runs calls [start, stop). Writes each call's index before it runs and
    how it ended after, so that the parent knows which call a crash ended,
    then a line for each finding."""
    import calls
    import outcomes
    import tavro

    tavro.ones(256, 256).matmul(tavro.ones(256, 256))  # thread team up before the limit
    if not sanitized():
        resource.setrlimit(resource.RLIMIT_AS, (WORKER_MEMORY, WORKER_MEMORY))
    out = sys.stdout
    # A call that takes too long ends the worker with its traceback. An alarm
    # rather than faulthandler's timer: that one ends its watchdog thread and
    # starts another at every call, and a call that forks while the old one
    # is still exiting can leave the child a lock that nobody releases (the
    # sanitizer's allocator has one).
    faulthandler.register(signal.SIGALRM, chain=True)
    for index in range(start, stop):
        out.write(f"> {index}\n")
        out.flush()
        signal.alarm(CALL_TIMEOUT)
        try:
            call = calls.make_call(seed, index)
        except Exception as exc:  # a fault of the harness, not of the module
            ending, problem, shown = "harness", f"making the call: {exc!r}", "?"
        else:
            ending, problem = outcomes.run(call)
            shown = call.describe() if problem else ""
        out.write(f"= {ending}\n")
        if problem:
            out.write("! " + json.dumps({"index": index, "call": shown, "problem": problem}) + "\n")
    signal.alarm(0)
    out.write("done\n")


def describe(seed, index):
    import calls
    print(calls.make_call(seed, index).describe())


def repro(seed, index):
    """Builds one call, shows it and runs it here, with its outcome."""
    import calls
    import outcomes
    call = calls.make_call(seed, index)
    print(call.describe(), flush=True)
    print(outcomes.run(call))


def _command(seed, mode, *numbers):
    return [sys.executable, str(pathlib.Path(__file__).resolve()), "--seed", str(seed),
            mode, *map(str, numbers)]


def _environment():
    env = dict(os.environ)
    if sanitized():
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") +
                               f":max_allocation_size_mb={SANITIZED_ALLOCATION_LIMIT_MB}")
    return env


def run_chunk(seed, start, stop):
    """Runs calls [start, stop) in a worker: (endings, findings, index of the
    call that killed the worker or None, the worker's last words)."""
    process = subprocess.run(_command(seed, "--worker", start, stop), capture_output=True,
                             text=True, env=_environment())
    endings, findings, current = collections.Counter(), [], None
    for line in process.stdout.splitlines():
        if line.startswith("> "):
            current = int(line[2:])
        elif line.startswith("= "):
            endings[line[2:]] += 1
            current = None
        elif line.startswith("! "):
            findings.append(json.loads(line[2:]))
        elif line == "done" and process.returncode == 0:
            return endings, findings, None, ""
    last_words = f"worker ended with status {process.returncode}\n{process.stderr[-4000:]}"
    return endings, findings, start if current is None else current, last_words


# A sanitizer's runtime cannot throw std::bad_alloc from the throwing forms of
# operator new: where a normal build raises MemoryError, it reports and aborts.
_SANITIZER_REFUSAL = re.compile(r"^SUMMARY: AddressSanitizer: (out-of-memory|allocation-size-too-big)"
                                r" .* in operator new(\[\])?\(unsigned long\)$", re.M)


def run(seed, first, calls, seconds, jobs, chunk):
    deadline = time.monotonic() + seconds if seconds else None
    last = first + calls if calls else None
    endings = collections.Counter()
    findings = []
    refusals = []  # calls a normal build answers with MemoryError
    pending = []  # ranges still to run
    next_start = first

    def take_range():
        nonlocal next_start
        if pending:
            return pending.pop(0)
        if (last is not None and next_start >= last) or \
                (deadline is not None and time.monotonic() >= deadline):
            return None
        stop = next_start + chunk if last is None else min(next_start + chunk, last)
        taken, next_start = (next_start, stop), stop
        return taken

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        running = set()
        while True:
            while len(running) < jobs and (taken := take_range()):
                running.add(pool.submit(lambda r: (r, run_chunk(seed, *r)), taken))
            if not running:
                break
            done, running = concurrent.futures.wait(running, return_when="FIRST_COMPLETED")
            for future in done:
                (start, stop), (seen, found, crashed, last_words) = future.result()
                endings.update(seen)
                findings.extend(found)
                if crashed is None:
                    continue
                if crashed + 1 < stop:
                    pending.append((crashed + 1, stop))
                shown = subprocess.run(_command(seed, "--describe", crashed), capture_output=True,
                                       text=True, env=_environment()).stdout.strip()
                if sanitized() and _SANITIZER_REFUSAL.search(last_words):
                    endings["MemoryError (sanitizer abort)"] += 1
                    refusals.append(f"{crashed}: {shown}")
                    continue
                endings["crash"] += 1
                alone = run_chunk(seed, crashed, crashed + 1)[2] is not None
                findings.append({"index": crashed, "call": shown, "problem": (
                    "" if alone else "(only after the calls before it in its worker) ") + last_words})

    total = sum(endings.values())
    print(f"seed {seed}: {total} calls; " +
          ", ".join(f"{name} {count}" for name, count in endings.most_common()))
    if refusals:
        print("requests the sanitizer's operator new aborted on (MemoryError in a normal build):")
        print("\n".join(f"  {line}" for line in sorted(refusals, key=lambda r: int(r.split(":")[0]))))
    for f in sorted(findings, key=lambda f: f["index"]):
        print(f"\nFINDING at call {f['index']}: {f['call']}\n  {f['problem']}\n"
              f"  replay: {' '.join(_command(seed, '--repro', f['index'])[1:])}")
    return 1 if findings else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--calls", type=int, help="number of calls to make")
    parser.add_argument("--seconds", type=float, help="stop starting calls after this time")
    parser.add_argument("--start", type=int, default=0, help="index of the first call")
    parser.add_argument("--jobs", type=int, default=1, help="worker processes at once")
    parser.add_argument("--chunk", type=int, default=2000, help="calls per worker")
    parser.add_argument("--worker", type=int, nargs=2, metavar=("START", "STOP"),
                        help=argparse.SUPPRESS)
    parser.add_argument("--describe", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--repro", type=int, metavar="INDEX",
                        help="show call INDEX and run it in this process")
    args = parser.parse_args()
    if args.worker:
        return worker(args.seed, *args.worker)
    if args.describe is not None:
        return describe(args.seed, args.describe)
    if args.repro is not None:
        return repro(args.seed, args.repro)
    if not args.calls and not args.seconds:
        parser.error("give --calls or --seconds")
    return run(args.seed, args.start, args.calls, args.seconds, args.jobs, args.chunk)


if __name__ == "__main__":
    sys.exit(main())
