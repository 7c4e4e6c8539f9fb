"""A short seeded run of the surface fuzzer (tests/fuzz) finds nothing: every
call of it returns a sound result or fails with a documented exception."""

import pathlib
import subprocess
import sys

FUZZER = pathlib.Path(__file__).resolve().parents[1] / "fuzz" / "fuzz_surface.py"


def test_a_short_seeded_fuzz_run_finds_nothing():
    done = subprocess.run([sys.executable, str(FUZZER), "--seed", "9", "--calls", "5000"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]
    assert done.stdout.startswith("seed 9: 5000 calls;")
