#!/usr/bin/env bash
# Runs every test of tavro: the C++ unit tests (ctest), then, for each
# supported CPython, builds and installs the module into a virtual environment
# of its own and runs the Python suite there.
#
#   tools/run_tests.sh             all four interpreters
#   tools/run_tests.sh 3.12 3.13   only these
#
# An interpreter that cannot be found is skipped with a warning, except under
# CI=true, where it fails the run.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
versions=("$@")
[ ${#versions[@]} -eq 0 ] && versions=(3.10 3.11 3.12 3.13)
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export PIP_DISABLE_PIP_VERSION_CHECK=1
source "$root/tools/step_output.sh"

failures=()
log() { printf '\n=== %s\n' "$*"; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else return 1; fi
}

# GoogleTest comes from Debian's libgtest-dev; install it when it is missing.
ensure_gtest() {
    [ -f /usr/include/gtest/gtest.h ] && return 0
    log "installing libgtest-dev"
    # The first try may fail only for want of package lists; the second shows why it failed.
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q libgtest-dev >/dev/null 2>&1 ||
        { quietly as_root apt-get update -q && quietly as_root env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -q libgtest-dev; }
}

# The newest python<version> from pyenv, else from PATH, that really is that version.
find_python() {
    local version="$1" candidate
    local pyenv_root="${PYENV_ROOT:-$HOME/.pyenv}"
    for candidate in $(ls -d "$pyenv_root"/versions/"$version".*/bin/python"$version" 2>/dev/null | sort -V -r) \
                     "$(command -v "python$version" 2>/dev/null)"; do
        [ -n "$candidate" ] && [ -x "$candidate" ] || continue
        if "$candidate" -c "import sys; sys.exit(sys.version_info[:2] != tuple(map(int, '$version'.split('.'))))" 2>/dev/null; then
            echo "$candidate"
            return 0
        fi
    done
    return 1
}

# Builds the library and its C++ tests with the build tools of a venv, then runs ctest.
run_cpp_tests() {
    local venv="$1"
    log "C++ unit tests"
    ensure_gtest || { echo "libgtest-dev is missing and cannot be installed"; return 1; }
    PATH="$venv/bin:$PATH" quietly cmake -S "$root" -B "$build/cpp" -G Ninja \
        -DTAVRO_BUILD_TESTS=ON -DTAVRO_BUILD_MODULE=OFF &&
        PATH="$venv/bin:$PATH" cmake --build "$build/cpp" &&
        summarized 3 ctest --test-dir "$build/cpp" --output-on-failure -j "$CMAKE_BUILD_PARALLEL_LEVEL"
}

# pip install into a virtual environment, its output shown only when it fails.
quiet_pip() {
    local venv="$1"; shift
    quietly "$venv/bin/python" -m pip install -q "$@"
}

prepare_venv() {
    local python="$1" venv="$2"
    [ -x "$venv/bin/python" ] || "$python" -m venv "$venv" || return 1
    quiet_pip "$venv" -r "$root/tests/requirements.txt"
}

run_python_tests() {
    local version="$1" python="$2"
    local venv="$build/venv-$version"
    log "Python $version ($python)"
    prepare_venv "$python" "$venv" || { echo "could not prepare $venv"; return 1; }
    quiet_pip "$venv" --no-build-isolation "$root" || { echo "tavro did not build for $version"; return 1; }
    (cd "$root" && "$venv/bin/python" -m pytest -q -p no:cacheprovider)
}

cpp_done=false
sanitize_with=""
for version in "${versions[@]}"; do
    if ! python="$(find_python "$version")"; then
        if [ "${CI:-}" = "true" ]; then
            echo "error: CPython $version not found" >&2
            failures+=("python $version: interpreter not found")
        else
            echo "warning: CPython $version not found, skipped" >&2
        fi
        continue
    fi
    run_python_tests "$version" "$python" || failures+=("python $version")
    sanitize_with="$version"
    if [ "$cpp_done" = false ]; then
        run_cpp_tests "$build/venv-$version" || failures+=("C++ tests")
        cpp_done=true
    fi
done
[ "$cpp_done" = true ] || failures+=("C++ tests: no interpreter to provide cmake and ninja")
if [ -n "$sanitize_with" ]; then
    "$root/tools/run_sanitized_tests.sh" "$sanitize_with" || failures+=("sanitized tests")
fi

if [ ${#failures[@]} -gt 0 ]; then
    log "FAILED: ${failures[*]}"
    exit 1
fi
log "all tests passed"
