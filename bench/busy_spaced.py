"""Calls spaced by the program's own work, on an otherwise idle machine: a
program rarely calls back to back, and between its calls the team's threads
spin, then sleep, and have to be woken. The figure is the mean call, which
counts the rare slow one."""

import statistics

import busy_teams
from busy_load import steal_report

CALLS = 40
# Calls of about a hundred microseconds vary by more than a ratio between runs.
SMALL_SLACK = 20e-6


def _cases():
    cases = []
    for label, n in (("1e5", 100_000), ("1e6", 1_000_000), ("4e6", 4_000_000),
                     ("1.6e7", 16_000_000)):
        setup = f"a = tavro.rand({n}); b = tavro.rand({n})"
        slack = SMALL_SLACK if n == 100_000 else 0.0
        for call in ("a + b", "a.exp()", "a.sum()"):
            cases.append((f"{call} {label}", setup, call, slack))
    for n in (256, 512, 1024):
        cases.append((f"p @ p {n}x{n}", f"p = tavro.rand({n}, {n})", "p @ p",
                      SMALL_SLACK if n == 256 else 0.0))
    return cases


CASES = _cases()

# What the calling thread does between two calls: pure-Python work keeps its
# core busy; a sleep leaves the machine idle long enough for every thread of
# the team to fall asleep.
SPACINGS = (
    ("back to back", {}),
    ("0.5 ms of Python work between calls", {"work": 0.0005}),
    ("2 ms of Python work between calls", {"work": 0.002}),
    ("5 ms of Python work between calls", {"work": 0.005}),
    ("20 ms asleep between calls", {"sleep": 0.02}),
)


def spaced(filters=()):
    cases = [c for c in CASES if not filters or any(f in c[0] for f in filters)]
    worst = busy_teams.Worst()
    with steal_report("spaced part"), busy_teams.workers() as workers:
        for title, spacing in SPACINGS:
            busy_teams.header(f"{title}, idle machine: mean per call, {CALLS} calls "
                              f"per pass, two passes")
            # Per spacing too: a few seconds of other work would be lost in
            # the whole part's average.
            with steal_report("this spacing"):
                for name, setup, call, slack in cases:
                    times = busy_teams.in_turn(
                        lambda team: workers[team].calls(setup, call, CALLS, **spacing))
                    means = {team: statistics.mean(t) for team, t in times.items()}
                    worst.note(busy_teams.row(name, means, slack), f"{name}, {title}")
    worst.print()
