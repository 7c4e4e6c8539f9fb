"""A cgroup with a CPU quota, made by the busy-machine bench for its workers
(cgroup v1's cpu controller, or v2's where it is enabled). Making one needs
the right to write the cgroup tree, as root has on most machines; where that
is missing, creating a QuotaGroup raises OSError with the reason."""

import os

PERIOD_US = 100_000


def _mounts():
    """(mount point, file system type, super options) of each cgroup mount."""
    with open("/proc/self/mountinfo") as f:
        for line in f:
            left, right = line.split(" - ")
            fstype, _, options = right.split()
            if fstype in ("cgroup", "cgroup2"):
                yield left.split()[4], fstype, set(options.split(","))


def _own_path(controller):
    """This process's cgroup for a v1 controller, or its v2 cgroup (None)."""
    with open("/proc/self/cgroup") as f:
        for line in f:
            _, names, path = line.rstrip("\n").split(":", 2)
            if (controller is None and names == "") or controller in names.split(","):
                return path.lstrip("/")
    raise OSError(f"no cgroup of this process for {controller or 'cgroup v2'}")


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)


class QuotaGroup:
    """A cgroup whose processes may use `cpus` CPUs' time per period in all;
    None leaves it without a quota."""

    def __init__(self, name, cpus):
        for mount, fstype, options in _mounts():
            if fstype == "cgroup" and "cpu" in options:
                self.path = os.path.join(mount, _own_path("cpu"), name)
                self.v2 = False
                os.mkdir(self.path)
                _write(os.path.join(self.path, "cpu.cfs_period_us"), str(PERIOD_US))
                self.set_quota(cpus)
                return
        for mount, fstype, _ in _mounts():
            if fstype == "cgroup2":
                parent = os.path.join(mount, _own_path(None))
                with open(os.path.join(parent, "cgroup.controllers")) as f:
                    if "cpu" not in f.read().split():
                        continue
                _write(os.path.join(parent, "cgroup.subtree_control"), "+cpu")
                self.path = os.path.join(parent, name)
                self.v2 = True
                os.mkdir(self.path)
                self.set_quota(cpus)
                return
        raise OSError("no cgroup hierarchy with the cpu controller")

    def set_quota(self, cpus):
        """Sets the quota to `cpus` CPUs, or lifts it (None), also while the
        group's processes run."""
        if self.v2:
            quota = "max" if cpus is None else str(cpus * PERIOD_US)
            _write(os.path.join(self.path, "cpu.max"), f"{quota} {PERIOD_US}")
        else:
            quota = -1 if cpus is None else cpus * PERIOD_US
            _write(os.path.join(self.path, "cpu.cfs_quota_us"), str(quota))

    def add(self, pid):
        _write(os.path.join(self.path, "cgroup.procs"), str(pid))

    def remove(self):
        os.rmdir(self.path)
