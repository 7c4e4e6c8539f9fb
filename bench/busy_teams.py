"""The three thread teams that the call-pattern parts of the busy-machine
bench compare, and how a row of their figures is printed: tavro's default
team against the better of the two settings a user could have pinned
instead, one thread and every core."""

import contextlib
import os
import time

from busy_worker import Worker

TEAMS = ("default", "one", "every")
HEADINGS = {"default": "default", "one": "one thread", "every": "every core"}
# A default team slower than this times the better pinned setting is flagged.
LIMIT = 1.3
# Between two workers' turns: the last one's idle threads spin a few
# milliseconds after its last call, and would take the cores of the next.
SETTLE_SECONDS = 0.02


def cores():
    return len(os.sched_getaffinity(0))


def threads_of(team):
    """OMP_NUM_THREADS of a team; None leaves the default team."""
    return {"default": None, "one": 1, "every": cores()}[team]


# Two passes in opposite order, so that a drift in the machine weighs on all.
PASSES = (TEAMS, TEAMS[::-1])


@contextlib.contextmanager
def workers():
    """A worker per team, kept for the whole part as a program's process is."""
    started = {team: Worker(threads_of(team)) for team in TEAMS}
    try:
        for w in started.values():
            w.ready()
        yield started
    finally:
        for w in started.values():
            w.close()


def in_turn(measure):
    """measure(team) for each team, one at a time, in both passes; the lists
    it returns are joined per team."""
    joined = {team: [] for team in TEAMS}
    for order in PASSES:
        for team in order:
            joined[team].extend(measure(team))
            time.sleep(SETTLE_SECONDS)
    return joined


def seconds_text(s):
    if s is None:
        return "-"
    if s < 1e-3:
        return f"{s * 1e6:.0f}us"
    if s < 1:
        return f"{s * 1e3:.2f}ms"
    return f"{s:.2f}s"


def header(title, first="case", width=34):
    print(f"\n{title}", flush=True)
    print(f"  {first:<{width}}" + "".join(f"{HEADINGS[t]:>12}" for t in TEAMS)
          + f"{'ratio':>8}")


def ratio(figures):
    """default / the better of the pinned settings."""
    return figures["default"] / min(figures["one"], figures["every"])


def over(figures, slack=0.0):
    return figures["default"] > LIMIT * min(figures["one"], figures["every"]) + slack


def row(label, figures, slack=0.0, width=34):
    """Prints one row of seconds per team and returns the ratio; `! over`
    marks a default team over LIMIT times the better setting by more than
    `slack` seconds (calls of tens of microseconds vary by more than a
    ratio)."""
    flag = "  ! over" if over(figures, slack) else ""
    print(f"  {label:<{width}}" + "".join(f"{seconds_text(figures[t]):>12}" for t in TEAMS)
          + f"{ratio(figures):>8.2f}{flag}", flush=True)
    return ratio(figures)


class Worst:
    """The largest ratio of a part and the row it came from."""

    def __init__(self):
        self.ratio, self.label = 0.0, ""

    def note(self, ratio_, label):
        if ratio_ > self.ratio:
            self.ratio, self.label = ratio_, label

    def print(self):
        if self.label:
            print(f"   worst ratio {self.ratio:.2f} ({self.label})", flush=True)
