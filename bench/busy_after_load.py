"""How a program's calls fare while other processes take every core for a
while, and how soon after they stop its calls are as fast as before. A team
shrunk under load has to find the freed cores again; until it does, the
program runs slower than it could."""

import statistics
import time

import busy_teams
from busy_load import spinning, steal_report

SETUP = ("a = tavro.rand(8_000_000, dtype=tavro.float64); "
         "b = tavro.rand(8_000_000, dtype=tavro.float64)")
CALL = "a + b"
WORK = 0.002  # seconds of Python work between calls
QUIET, LOADED, AFTER = 2.0, 3.0, 4.0
# The worker calls a little longer than the parent's schedule, which the
# spinners' start and stop stretch by some milliseconds.
MARGIN = 0.5
WINDOW = 0.25
TARGET = 2.0  # seconds after the load within which the team should be back


def mean_between(calls, start, end):
    """Mean seconds of the calls that started in [start, end), or None."""
    inside = [d for s, d in calls if start <= s < end]
    return statistics.mean(inside) if inside else None


def loaded_run(worker):
    """The calls' timeline and the CLOCK_MONOTONIC times the load began and
    ended."""
    started = worker.start_timeline(SETUP, CALL, QUIET + LOADED + AFTER + MARGIN, work=WORK)
    time.sleep(max(0.0, started + QUIET - time.monotonic()))
    load_began = time.monotonic()
    with spinning(busy_teams.cores()):
        time.sleep(max(0.0, load_began + LOADED - time.monotonic()))
    load_ended = time.monotonic()
    return worker.timeline_calls(), started, load_began, load_ended


def windows_after(calls, load_ended):
    count = int(AFTER / WINDOW)
    return [mean_between(calls, load_ended + i * WINDOW, load_ended + (i + 1) * WINDOW)
            for i in range(count)]


def back_after(windows, baseline):
    """Seconds after the load's end from which every window's mean is within
    LIMIT times the baseline (a window without a call start lies inside a
    slow call); None if the last one is not."""
    back = None
    for i in reversed(range(len(windows))):
        if windows[i] is None or windows[i] > busy_teams.LIMIT * baseline:
            break
        back = i * WINDOW
    return back


def after_load():
    cores = busy_teams.cores()
    busy_teams.header(
        f"a + b of 8e6 float64 with {WORK * 1e3:.0f} ms of Python work between calls: "
        f"{QUIET:.0f} s quiet, {LOADED:.0f} s with {cores} processes spinning, then "
        f"{AFTER:.0f} s quiet; mean per call", first="when")
    with steal_report("after-load part"):
        runs = {}
        with busy_teams.workers() as workers:
            # One team at a time, so that no worker's own calls load the others'.
            for team in busy_teams.TEAMS:
                runs[team] = loaded_run(workers[team])
                time.sleep(busy_teams.SETTLE_SECONDS)
        figures = {team: summary(*run) for team, run in runs.items()}
        worst = print_rows(figures)
        print_recovery(figures)
    worst.print()


def summary(calls, started, load_began, load_ended):
    baseline = mean_between(calls, started, load_began)
    windows = windows_after(calls, load_ended)
    return {"baseline": baseline, "load": mean_between(calls, load_began, load_ended),
            "windows": windows, "back": back_after(windows, baseline)}


def print_rows(figures):
    worst = busy_teams.Worst()

    def line(label, pick):
        by_team = {team: pick(f) for team, f in figures.items()}
        if any(v is None for v in by_team.values()):
            print(f"  {label:<34}" + "".join(f"{busy_teams.seconds_text(by_team[t]):>12}"
                                             for t in busy_teams.TEAMS))
            return
        worst.note(busy_teams.row(label, by_team), label)

    line("quiet, before the load", lambda f: f["baseline"])
    line("under the load", lambda f: f["load"])
    for i in range(int(AFTER / WINDOW)):
        line(f"after the load, {i * WINDOW:.2f}-{(i + 1) * WINDOW:.2f} s",
             lambda f: f["windows"][i])
    return worst


def print_recovery(figures):
    for team in busy_teams.TEAMS:
        back = figures[team]["back"]
        if back is None:
            text = "not yet in the last window"
        else:
            text = f"in every window from {back:.2f} s after the load"
        late = back is None or back > TARGET
        flag = "  ! over" if team == "default" and late else ""
        print(f"   {busy_teams.HEADINGS[team]}: within {busy_teams.LIMIT}x its quiet mean "
              f"{text}{flag}")
    print(f"   (target for the default team: within {TARGET:.0f} s)", flush=True)
