#!/usr/bin/env bash
# Runs the tests that use the trace socket (or a regex of tests given as the
# first argument, "." for all) while this user also runs the demo FMU in a
# loop with vtfmu-run and listens with vtfmu-trace on the user's own trace
# socket, the way a developer's machine looks while the suite runs. The
# tests keep their trace folders to themselves, so they pass as they do
# alone. Needs the default build (scripts/test.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."

tests="${1:-trace|Trace|Viewer|RunnerDemo}"
run=build/tools/vtfmu-run
viewer=build/tools/vtfmu-trace
fmu=build/fmu/vtfmu-demo.fmu
for needed in "$run" "$viewer" "$fmu"; do
  [[ -e "$needed" ]] || { echo "test-beside-others: $needed is missing; build the default preset first" >&2; exit 1; }
done

# The others use the user's own socket, wherever a caller's variable pointed.
unset VTFMU_TRACE_DIR
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Exit 3: a viewer of the user's own listens already, which disturbs as well.
"$viewer" >/dev/null 2>"$work/viewer.err" &
pids+=($!)
(
  # Ended by cleanup: the run under way goes with the loop.
  trap 'kill "$child" 2>/dev/null; exit 0' TERM
  child=
  while :; do
    "$run" "$fmu" --stop 5 --step 0.001 --input force=2 -o "$work/loop.csv" >/dev/null 2>&1 &
    child=$!
    wait "$child" || true
  done
) &
pids+=($!)
sleep 2

status=0
ctest --preset default -R "$tests" || status=$?

# The viewer's closing counts show that the loop's trace did reach it.
kill -INT "${pids[0]}" 2>/dev/null || true
wait "${pids[0]}" 2>/dev/null || true
echo "test-beside-others: what the user's viewer saw meanwhile:"
sed 's/^/  /' "$work/viewer.err"
exit "$status"
