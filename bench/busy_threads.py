"""Calls from more than one Python thread, on an otherwise idle machine. In
GCC's OpenMP runtime every thread that calls gets a team of its own: one
that called once and then waits keeps its team's threads, and threads that
take turns at the interpreter lock take turns with their teams too."""

import statistics

import busy_teams
from busy_load import steal_report

CASES = (("a + b 1e5", 100_000), ("a + b 1e6", 1_000_000))
# The waiting thread's one call, on operands of its own.
OTHER_SETUP = "x = tavro.rand(1_000_000); y = tavro.rand(1_000_000)"
OTHER_CALL = "x + y"
BESIDE_CALLS, BESIDE_SECONDS = 20, 0.3
CALLING_THREADS = (4, 16)
CALLING_SECONDS = 1.0


def beside_waiting_thread(workers, setup):
    """Mean per call of the main thread, back to back."""
    times = busy_teams.in_turn(lambda team: workers[team].beside_waiting_thread(
        setup, "a + b", BESIDE_CALLS, BESIDE_SECONDS, OTHER_SETUP, OTHER_CALL))
    return {team: statistics.mean(t) for team, t in times.items()}


def threads_at_once(workers, setup, threads):
    """Wall time per call over all threads: the interpreter lock lets one
    call run at a time, so this is what the program gets through."""
    runs = busy_teams.in_turn(lambda team: [workers[team].threads_calling(
        setup, "a + b", threads, CALLING_SECONDS)])
    return {team: sum(r["wall"] for r in rs) / sum(r["calls"] for r in rs)
            for team, rs in runs.items()}


def threads():
    worst = busy_teams.Worst()
    with steal_report("threads part"), busy_teams.workers() as workers:
        busy_teams.header("other calling threads, idle machine: time per call, two passes")
        for name, n in CASES:
            setup = f"a = tavro.rand({n}); b = tavro.rand({n})"
            label = f"{name}, beside a waiting thread"
            worst.note(busy_teams.row(label, beside_waiting_thread(workers, setup)), label)
            for count in CALLING_THREADS:
                label = f"{name}, {count} threads at once"
                worst.note(busy_teams.row(label, threads_at_once(workers, setup, count)), label)
    worst.print()
