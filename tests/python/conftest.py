import faulthandler
import functools
import os
import signal
import subprocess

import numpy as np
import pytest

import tavro

# Each element type with the NumPy type that stores the same values.
DTYPES = [
    (tavro.float32, np.float32),
    (tavro.float64, np.float64),
    (tavro.int32, np.int32),
    (tavro.int64, np.int64),
    (tavro.bool, np.bool_),
]

# Under the sanitizers, whose runtime is preloaded into the interpreter.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

INT32_MIN = -(2**31)
INT64_MIN = -(2**63)


def stored(values, np_dtype):
    """Doubles converted to an element type the way tavro stores them."""
    values = np.asarray(values, dtype=np.float64)
    if np_dtype == np.bool_:
        return (values != 0) | np.isnan(values)
    if np_dtype in (np.int32, np.int64):
        info = np.iinfo(np_dtype)
        bad = ~np.isfinite(values) | (values <= info.min - 1.0) | (values >= info.max + 1.0)
        safe = np.where(bad, 0.0, values)
        return np.where(bad, info.min, np.trunc(safe)).astype(np_dtype)
    with np.errstate(over="ignore"):
        return values.astype(np_dtype)


class Claims:
    """A sequence that claims to hold `length` items but holds only the
    given ones: reading past them raises the tuple's IndexError."""

    def __init__(self, *items, length=2**62):
        self.items = items
        self.length = length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        return self.items[i]


# How long past its time bound a test may go before the run ends.
WATCHDOG_MARGIN = 30


def pytest_configure(config):
    # Output capture is paused here: this is the terminal's stderr, where the
    # watchdog writes, as a process that it ends leaves no captured output.
    config.watchdog_stderr = os.dup(2)


@pytest.fixture(autouse=True)
def watchdog(request):
    """The time bound raises in the test's Python code, so a call that loops
    in C++ without returning to the interpreter never sees it. The
    interpreter's own watchdog thread, which needs no interpreter lock, then
    prints every thread's traceback and ends the run, and the test command
    goes on with the next interpreter."""
    marker = request.node.get_closest_marker("timeout")
    bound = marker.args[0] if marker and marker.args else request.config.getini("timeout")
    faulthandler.dump_traceback_later(float(bound) + WATCHDOG_MARGIN, exit=True,
                                      file=request.config.watchdog_stderr)
    yield
    faulthandler.cancel_dump_traceback_later()


def as_numpy(t):
    """The elements of a tensor as a float64 array of its shape."""
    return np.array(t.tolist(), dtype=np.float64).reshape(t.shape)


@pytest.fixture(params=DTYPES, ids=lambda p: str(p[1].__name__))
def dtype_pair(request):
    return request.param


@pytest.fixture(scope="session")
def shared_library(tmp_path_factory):
    """Builds a shared library from C++ source text with the compiler that
    builds the module, once per session; gives its path."""
    @functools.cache
    def build(name, source, *flags):
        folder = tmp_path_factory.mktemp(name)
        (folder / f"{name}.cpp").write_text(source)
        subprocess.run([os.environ.get("CXX", "g++"), "-shared", "-fPIC", "-O2", *flags,
                        "-o", f"lib{name}.so", f"{name}.cpp"], cwd=folder, check=True)
        return folder / f"lib{name}.so"
    return build


def ended(process, timeout):
    """(stdout, stderr) of a process started in a session of its own, or
    None when it has not ended after `timeout` seconds: its whole process
    group is then killed, so that no child it made hangs on."""
    try:
        return process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return None
