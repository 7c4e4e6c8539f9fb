"""A fresh process's first calls: a short script pays for starting its team
and for whatever the default team learns before it is sized right, and a
script that makes a handful of calls never gets past that."""

import statistics
import subprocess
import sys

import busy_teams
from busy_load import environment, spinning, steal_report

CALLS = 12
REPEATS = 5
# Starting threads costs a fresh process milliseconds whatever the team's size.
SLACK = 0.010

FIRST_CALLS = f"""
import time
import tavro
a = tavro.rand(100_000); b = tavro.rand(100_000)
total = 0.0
for _ in range({CALLS}):
    start = time.perf_counter()
    a + b
    total += time.perf_counter() - start
print(total)
"""


def first_calls_total(team):
    """Seconds of a new process's first CALLS calls of a + b of 1e5 float32."""
    done = subprocess.run([sys.executable, "-c", FIRST_CALLS], check=True, text=True,
                          capture_output=True, env=environment(busy_teams.threads_of(team)))
    return float(done.stdout)


def fresh():
    cores = busy_teams.cores()
    worst = busy_teams.Worst()
    with steal_report("fresh part"):
        for spinners in (0, cores // 2):
            busy_teams.header(f"a new process's first {CALLS} calls of a + b of 1e5 float32, "
                              f"{spinners} other processes spinning: the calls' total, "
                              f"{REPEATS} processes per team", first="total")
            totals = {team: [] for team in busy_teams.TEAMS}
            with spinning(spinners):
                for repeat in range(REPEATS):
                    for team in busy_teams.PASSES[repeat % 2]:
                        totals[team].append(first_calls_total(team))
            means = {team: statistics.mean(t) for team, t in totals.items()}
            for label, figures in (("mean", means),
                                   ("max", {team: max(t) for team, t in totals.items()})):
                worst.note(busy_teams.row(label, figures, SLACK),
                           f"{label}, {spinners} spinning")
            target = busy_teams.LIMIT * means["one"] + SLACK
            met = "met" if means["default"] <= target else "! not met"
            print(f"   target: default mean <= {busy_teams.LIMIT} x one thread's + "
                  f"{SLACK * 1e3:.0f} ms = {busy_teams.seconds_text(target)}: {met}", flush=True)
    worst.print()
