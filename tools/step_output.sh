# Sourced by the test scripts. A step's output is held back while it runs and
# shown whole when the step fails, so that a failure shows its own text (the
# compiler's error, the failing test's output); its exit status is kept.

# summarized LINES COMMAND...: the last LINES lines of the output on success.
summarized() {
    local lines="$1" output status
    shift
    output="$("$@" 2>&1)"
    status=$?
    if [ "$status" -ne 0 ]; then
        printf '%s\n' "$output"
    elif [ "$lines" -gt 0 ]; then
        printf '%s\n' "$output" | tail -n "$lines"
    fi
    return "$status"
}

# quietly COMMAND...: nothing on success.
quietly() { summarized 0 "$@"; }
