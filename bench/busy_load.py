"""Load from other processes for the busy-machine bench, the environment of
its workers, and what the machine's host and other programs took while a
part ran."""

import contextlib
import multiprocessing
import os
import time

# Kernel threads, interrupts and the system's own services use about a
# hundredth of a CPU, and workers throttled by a CPU quota read as up to six
# hundredths more (the kernel's two counts of their time part there); a
# burst of other work of a few seconds in a block of tens, a tenth or more.
OTHERS_NOTED = 0.08
# The kernel counts the machine's time and each process's in ticks of its
# own, which differ by a few: over a short block that is a large share.
OTHERS_SECONDS = 1.0


def environment(threads):
    """This process's environment without the OpenMP runtime's variables,
    and with OMP_NUM_THREADS when threads is given."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("OMP_", "GOMP_"))}
    if threads is not None:
        env["OMP_NUM_THREADS"] = str(threads)
    return env


def spin():
    while True:
        pass


@contextlib.contextmanager
def spinning(count):
    spinners = [multiprocessing.Process(target=spin, daemon=True) for _ in range(count)]
    for s in spinners:
        s.start()
    try:
        time.sleep(0.2 if count else 0)  # let the scheduler spread them
        yield
    finally:
        for s in spinners:
            s.terminate()
            s.join()


def cpu_ticks():
    """Ticks all CPUs spent stolen by the host, busy, and in all, from /proc/stat."""
    with open("/proc/stat") as f:
        user, nice, system, idle, iowait, irq, softirq, steal, *_ = (
            int(v) for v in f.readline().split()[1:] + ["0"] * 8)
    busy = user + nice + system + irq + softirq
    return steal, busy, busy + idle + iowait + steal


def _descendants_ticks():
    """CPU ticks of the live descendants of this process."""
    children, ticks = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # it ended meanwhile
        children.setdefault(int(fields[1]), []).append(int(entry))
        ticks[int(entry)] = int(fields[11]) + int(fields[12])
    total, todo = 0, list(children.get(os.getpid(), []))
    while todo:
        pid = todo.pop()
        total += ticks[pid]
        todo.extend(children.get(pid, []))
    return total


def own_ticks():
    """CPU ticks used so far by this process and its descendants: the live
    ones from /proc, the reaped ones as the kernel summed them for us."""
    t = os.times()
    seconds = t.user + t.system + t.children_user + t.children_system
    return round(seconds * os.sysconf("SC_CLK_TCK")) + _descendants_ticks()


@contextlib.contextmanager
def steal_report(label):
    """Prints, after the block, the CPUs that the host took and that processes
    other than this bench's used meanwhile: a part meant for a quiet machine
    that shares it with other work measures that work too."""
    stolen0, busy0, total0 = cpu_ticks()
    own0 = own_ticks()
    start = time.perf_counter()
    yield
    stolen1, busy1, total1 = cpu_ticks()
    own1 = own_ticks()
    seconds = time.perf_counter() - start
    cpus = os.cpu_count() or 1
    per_cpu = cpus / max(1, total1 - total0)
    stolen = (stolen1 - stolen0) * per_cpu
    others = max(0.0, (busy1 - busy0) - (own1 - own0)) * per_cpu
    if seconds < OTHERS_SECONDS:
        others_text = "other processes not told apart in under a second"
    else:
        note = " (other work ran: figures may be disturbed)" if others > OTHERS_NOTED else ""
        others_text = f"other processes {others:.2f} CPUs{note}"
    print(f"   {label}: {seconds:.1f} s, steal {stolen:.2f} CPUs, {others_text}", flush=True)
