#!/bin/sh
# Runs a unit test program under Wine (the first argument), and runs it once
# more when Wine failed to start it at all. On two busy cores a Wine start
# now and then ends at once, with a failed status and not one byte of output.
# A GoogleTest program that started has always printed its header before any
# test ran, so a failed run without output never hides a failed test.
output=$(mktemp) || exit 1
"$@" >"$output" 2>&1
status=$?
if [ "$status" -ne 0 ] && [ ! -s "$output" ]; then
  echo "wine_start_retry: Wine ended with status $status before the program printed anything; starting it once more" >&2
  "$@" >"$output" 2>&1
  status=$?
fi
cat "$output"
rm -f "$output"
exit "$status"
