"""A CPU quota set or lifted while a program runs, as a container's limits
may be changed under it: a default team sized for the old quota should,
soon after, do as well as one started under the new one."""

import itertools
import os
import statistics
import time

import busy_cgroup
import busy_teams
from busy_load import steal_report
from busy_worker import Worker

SETUP = ("a = tavro.rand(8_000_000, dtype=tavro.float64); "
         "b = tavro.rand(8_000_000, dtype=tavro.float64)")
CALL = "a + b"
QUOTA_CPUS = 2
BEFORE, SETTLE, MEASURED = 1.0, 2.0, 1.0  # seconds of calls before the change, ...

# title, the quota the group starts with and the one it is changed to.
DIRECTIONS = (
    (f"a {QUOTA_CPUS}-CPU quota set live", None, QUOTA_CPUS),
    (f"a {QUOTA_CPUS}-CPU quota lifted live", QUOTA_CPUS, None),
)

_names = itertools.count()


def new_group(cpus):
    return busy_cgroup.QuotaGroup(f"tavro-bench-{os.getpid()}-{next(_names)}", cpus=cpus)


def window_calls(team, first_quota, last_quota, change):
    """Seconds of the calls back to back that start SETTLE to SETTLE +
    MEASURED s after the change, in a worker whose group had first_quota
    until then (change) or last_quota from the start (not change): both have
    called for as long before the window."""
    group = new_group(first_quota if change else last_quota)
    try:
        worker = Worker(busy_teams.threads_of(team), group)
        try:
            started = worker.start_timeline(SETUP, CALL, BEFORE + SETTLE + MEASURED)
            time.sleep(max(0.0, started + BEFORE - time.monotonic()))
            changed = time.monotonic()
            if change:
                group.set_quota(last_quota)
            calls = worker.timeline_calls()
        finally:
            worker.close()
    finally:
        group.remove()
    return [d for s, d in calls if changed + SETTLE <= s < changed + SETTLE + MEASURED]


def one_direction(title, first_quota, last_quota, worst):
    busy_teams.header(f"{title}: a + b of 8e6 float64 back to back, mean per call "
                      f"{SETTLE:.0f} to {SETTLE + MEASURED:.0f} s after the change; "
                      f"two passes", first="worker")
    times = {change: {team: [] for team in busy_teams.TEAMS} for change in (True, False)}
    for order in busy_teams.PASSES:
        for team in order:
            for change in (True, False):
                times[change][team].extend(window_calls(team, first_quota, last_quota, change))
    means = {change: {team: statistics.mean(t) for team, t in by_team.items()}
             for change, by_team in times.items()}
    after = "without a quota" if last_quota is None else f"under the {QUOTA_CPUS}-CPU quota"
    worst.note(busy_teams.row("changed live", means[True]), f"{title}, changed live")
    worst.note(busy_teams.row(f"started {after}", means[False]), f"{title}, started so")
    live = means[True]["default"] / means[False]["default"]
    flag = "  ! over" if live > busy_teams.LIMIT else ""
    print(f"   default team, changed live / started {after}: {live:.2f}{flag}", flush=True)


def quota_change():
    try:
        new_group(None).remove()
    except OSError as e:
        print(f"\nquota change: skipped, this machine does not let the bench make a cgroup ({e})")
        return
    worst = busy_teams.Worst()
    with steal_report("quota-change part"):
        for title, first_quota, last_quota in DIRECTIONS:
            # Per direction too: a few seconds of other work would be lost in
            # the whole part's average.
            with steal_report("this direction"):
                one_direction(title, first_quota, last_quota, worst)
    worst.print()
