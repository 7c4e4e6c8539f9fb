#!/usr/bin/env bash
# Runs the C++ tests and the Python suite against a build instrumented with
# AddressSanitizer and UndefinedBehaviorSanitizer. Any report fails the run.
#
#   tools/run_sanitized_tests.sh [version]     default 3.12
#
# Expects the plain test run (tools/run_tests.sh) to have made build/venv-<version>.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
version="${1:-3.12}"
venv="$root/build/venv-$version"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
source "$root/tools/step_output.sh"

# The interpreter itself is not instrumented, so the runtime is preloaded,
# with the C++ runtime whose exceptions it intercepts.
# Leak checking is off because the interpreter keeps memory alive at exit;
# huge requests must come back as failures (MemoryError), not aborts.
asan_runtime="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

[ -x "$venv/bin/python" ] || { echo "missing $venv: run tools/run_tests.sh $version first" >&2; exit 1; }

printf '\n=== sanitized C++ unit tests\n'
PATH="$venv/bin:$PATH" quietly cmake -S "$root" -B "$root/build/sanitize-cpp" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_BUILD_TESTS=ON -DTAVRO_BUILD_MODULE=OFF -DTAVRO_SANITIZE=ON ||
    exit 1
PATH="$venv/bin:$PATH" quietly cmake --build "$root/build/sanitize-cpp" || exit 1
summarized 3 ctest --test-dir "$root/build/sanitize-cpp" --output-on-failure -j "$CMAKE_BUILD_PARALLEL_LEVEL" ||
    exit 1

printf '\n=== sanitized Python %s suite\n' "$version"
sanitized="$root/build/venv-$version-sanitize"
if [ ! -x "$sanitized/bin/python" ]; then
    quietly "$venv/bin/python" -m venv "$sanitized" &&
        quietly "$sanitized/bin/python" -m pip install -q -r "$root/tests/requirements.txt" || exit 1
fi
quietly "$sanitized/bin/python" -m pip install -q --no-build-isolation \
    -C cmake.define.TAVRO_SANITIZE=ON -C cmake.build-type=RelWithDebInfo \
    -C "build-dir=build/sanitize-{wheel_tag}" "$root" || exit 1
cd "$root" && LD_PRELOAD="$asan_runtime" "$sanitized/bin/python" -m pytest -q -p no:cacheprovider "${@:2}"
status=$?

# A bounded, seeded run: the same calls every time, a minute or two on two cores.
# Each worker's loops run on a team of two threads (one on a single core), and
# workers times threads stay within the cores: every worker's team would
# otherwise take all of them. (nproc alone would answer OMP_NUM_THREADS.)
printf '\n=== sanitized fuzzing of the Python surface\n'
cores="$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)"
fuzz_threads=$(( cores >= 2 ? 2 : 1 ))
fuzz_jobs=$(( cores / fuzz_threads ))
[ "$fuzz_jobs" -gt "$CMAKE_BUILD_PARALLEL_LEVEL" ] && fuzz_jobs="$CMAKE_BUILD_PARALLEL_LEVEL"
OMP_NUM_THREADS="$fuzz_threads" LD_PRELOAD="$asan_runtime" "$sanitized/bin/python" \
    "$root/tests/fuzz/fuzz_surface.py" --seed 1 --calls 200000 --jobs "$fuzz_jobs" || status=1
exit $status
