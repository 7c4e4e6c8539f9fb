"""The worker process of the busy-machine bench, and the parent's handle on
it. A worker imports tavro under the environment it was started with, which
sets its thread team, then reads one JSON request per line and answers each
with one JSON line. The parent chooses the call pattern and the worker only
runs it, so nothing but tavro's calls and the pattern's own Python work runs
in the process being timed.

    python bench/busy_worker.py
"""

import json
import subprocess
import sys
import threading
import time

from busy_load import environment

WARMUP_CALLS = 2


def python_work(seconds):
    """Keeps the calling thread busy in the interpreter for `seconds`, as a
    program's own code between two calls would; a sleep would leave the core
    idle, which is another pattern (the `sleep` of a request)."""
    deadline = time.perf_counter() + seconds
    x = 0
    while time.perf_counter() < deadline:
        x = (x * 31 + 7) % 1_000_003
    return x


def between_calls(request):
    if request.get("work"):
        python_work(request["work"])
    if request.get("sleep"):
        time.sleep(request["sleep"])


def timed_calls(scope, code, request):
    """Seconds of each call after the warm-up ones: at least `count` calls in
    all and for at least `seconds`, with the request's spacing between them,
    outside the timing."""
    times = []
    end = time.perf_counter() + request.get("seconds", 0.0)
    while len(times) < request["count"] or time.perf_counter() < end:
        start = time.perf_counter()
        eval(code, scope)
        times.append(time.perf_counter() - start)
        between_calls(request)
    return times[WARMUP_CALLS:]


def timeline(scope, code, request):
    """[start, seconds] of every call for `seconds` after the warm-up. The
    start time is announced first, so that the parent can change the machine
    at known times meanwhile; time.monotonic() is CLOCK_MONOTONIC, which the
    parent's process reads alike (perf_counter's origin is its own)."""
    for _ in range(WARMUP_CALLS):
        eval(code, scope)
        between_calls(request)
    started = time.monotonic()
    print(json.dumps({"started": started}), flush=True)
    calls = []
    while (start := time.monotonic()) < started + request["seconds"]:
        eval(code, scope)
        calls.append([start, time.monotonic() - start])
        between_calls(request)
    return calls


def beside_waiting_thread(scope, code, request):
    """timed_calls while another Python thread, which made one call of its own
    (and so has a team of its own in the OpenMP runtime), waits."""
    other_scope = {**scope}
    exec(request["other_setup"], other_scope)
    other_code = compile(request["other_call"], "other", "eval")
    called, done = threading.Event(), threading.Event()

    def other():
        eval(other_code, other_scope)
        called.set()
        done.wait()

    thread = threading.Thread(target=other)
    thread.start()
    called.wait()
    try:
        return timed_calls(scope, code, request)
    finally:
        done.set()
        thread.join()


def threads_calling(scope, code, request):
    """Calls made by `threads` threads at once, each calling for `seconds`,
    and the wall time until the last one is done."""
    threads = request["threads"]
    counts = [0] * threads
    ready = threading.Barrier(threads + 1)
    deadline = []

    def loop(i):
        ready.wait()
        while time.perf_counter() < deadline[0]:
            eval(code, scope)
            counts[i] += 1

    pool = [threading.Thread(target=loop, args=(i,)) for i in range(threads)]
    for t in pool:
        t.start()
    start = time.perf_counter()
    deadline.append(start + request["seconds"])
    ready.wait()
    for t in pool:
        t.join()
    return {"calls": sum(counts), "wall": time.perf_counter() - start}


KINDS = {"calls": timed_calls, "timeline": timeline,
         "beside_waiting_thread": beside_waiting_thread, "threads": threads_calling}


def serve():
    import tavro

    print(json.dumps({"ready": True}), flush=True)
    # Requests with the same setup share its operands, made once.
    namespaces = {}
    for line in sys.stdin:
        request = json.loads(line)
        setup = request["setup"]
        if setup not in namespaces:
            namespaces[setup] = {"tavro": tavro}
            exec(setup, namespaces[setup])
        code = compile(request["call"], "call", "eval")
        answer = KINDS[request["kind"]](namespaces[setup], code, request)
        print(json.dumps(answer), flush=True)


class Worker:
    """A worker process with `threads` as OMP_NUM_THREADS (None: the default
    team), moved into `cgroup` where one is given."""

    def __init__(self, threads, cgroup=None):
        self.process = subprocess.Popen(
            [sys.executable, __file__], env=environment(threads),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if cgroup is not None:
            cgroup.add(self.process.pid)
        self.is_ready = False

    def ready(self):
        """Waits until the worker has imported tavro: starting a process
        takes the CPU that its siblings' calls would be timed on."""
        if not self.is_ready:
            self.process.stdout.readline()
            self.is_ready = True

    def send(self, kind, setup, call, **options):
        request = {"kind": kind, "setup": setup, "call": call, **options}
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()

    def answer(self):
        self.ready()
        return json.loads(self.process.stdout.readline())

    def calls(self, setup, call, count, **options):
        """Seconds of each of `count` timed calls after WARMUP_CALLS ones;
        options: seconds (at least that long), work or sleep (seconds between
        calls)."""
        self.send("calls", setup, call, count=WARMUP_CALLS + count, **options)
        return self.answer()

    def beside_waiting_thread(self, setup, call, count, seconds, other_setup, other_call):
        """calls(), while another thread of the worker that made one call of
        `other_call` (on operands of `other_setup`) waits."""
        self.send("beside_waiting_thread", setup, call, count=WARMUP_CALLS + count,
                  seconds=seconds, other_setup=other_setup, other_call=other_call)
        return self.answer()

    def threads_calling(self, setup, call, threads, seconds):
        """{"calls": made by `threads` threads calling at once for `seconds`,
        "wall": seconds until the last was done}."""
        self.send("threads", setup, call, threads=threads, seconds=seconds)
        return self.answer()

    def start_timeline(self, setup, call, seconds, work=0.0):
        """Starts calling for `seconds`; returns the CLOCK_MONOTONIC time of the
        start. timeline_calls() then waits for the [start, seconds] of each call."""
        self.send("timeline", setup, call, seconds=seconds, work=work)
        return self.answer()["started"]

    def timeline_calls(self):
        return self.answer()

    def close(self):
        self.process.stdin.close()
        self.process.wait()


if __name__ == "__main__":
    serve()
