#!/usr/bin/env bash
# Runs a test command; prints its closing summary when it passes and all of
# its output when it fails.
# Usage: tools/quiet.sh <lines of summary> <command...>
set -uo pipefail
keep=$1; shift
log=$(mktemp)
"$@" >"$log" 2>&1
status=$?
if [ $status -eq 0 ]; then tail -n "$keep" "$log"; else cat "$log"; fi
rm -f "$log"
exit $status
