"""A memory cgroup with a limit, made for one child process to join, where
the machine lets the tests make one (cgroup v2 with the memory controller
delegated, or v1's memory hierarchy, as root or with write access)."""

import contextlib
import os
import pathlib
import time

import pytest


def _mounts():
    """(filesystem type, mount root, mount point, super options) of every
    cgroup file system."""
    with open("/proc/self/mountinfo") as mountinfo:
        for line in mountinfo:
            fields, rest = line.split(" - ")
            fields, rest = fields.split(), rest.split()
            if rest[0] in ("cgroup", "cgroup2"):
                yield rest[0], fields[3], fields[4], rest[2].split(",")


def _own_path(controller):
    """This process's cgroup path in the hierarchy of `controller` ("" for v2)."""
    with open("/proc/self/cgroup") as cgroups:
        for line in cgroups:
            _, controllers, path = line.rstrip("\n").split(":", 2)
            if controller in controllers.split(","):
                return path
    return None


def _in_mount(root, point, path):
    relative = os.path.relpath(path, root) if path.startswith(root) else None
    return None if relative is None else pathlib.Path(point, relative).resolve()


def _parent_and_limits(limit):
    """Where a new memory cgroup can go and what its files get to hold
    `limit` bytes without swap, or None and the reason there is none."""
    reasons = []
    for kind, root, point, options in _mounts():
        if kind == "cgroup2":
            own = _own_path("")
            here = own is not None and _in_mount(root, point, own)
            if not here:
                continue
            # A v2 cgroup with processes can have no children with controllers:
            # the new one goes beside this process's own, under their parent.
            parent = here if own == "/" else here.parent
            with contextlib.suppress(OSError):
                if "memory" in (parent / "cgroup.subtree_control").read_text().split():
                    return parent, {"memory.max": limit, "memory.swap.max": 0}
            reasons.append(f"cgroup2 at {point} does not delegate the memory controller to {parent}")
        elif "memory" in options:
            own = _own_path("memory")
            here = own is not None and _in_mount(root, point, own)
            if here:
                return here, {"memory.limit_in_bytes": limit, "memory.memsw.limit_in_bytes": limit}
    return None, "; ".join(reasons) or "no memory cgroup hierarchy is mounted"


@contextlib.contextmanager
def memory_cgroup(limit):
    """The cgroup.procs file of a new memory cgroup limited to `limit` bytes
    without swap, removed on the way out; skips the test where none can be
    made. A child process joins it by writing its pid there."""
    parent, limits = _parent_and_limits(limit)
    if parent is None:
        pytest.skip(f"no memory cgroup can be made: {limits}")
    group = parent / f"tavro-test-{os.getpid()}"
    try:
        group.mkdir()
    except OSError as error:
        pytest.skip(f"no memory cgroup can be made under {parent}: {error}")
    try:
        for name, value in limits.items():
            if (group / name).exists():  # no swap accounting, no file
                (group / name).write_text(str(value))
        yield group / "cgroup.procs"
    finally:
        # The child has been waited for; the kernel may still be moving it out.
        for _ in range(100):
            try:
                group.rmdir()
                break
            except OSError:
                time.sleep(0.05)
