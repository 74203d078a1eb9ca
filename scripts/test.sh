#!/usr/bin/env bash
# Builds everything and runs every test (unit, JNI, end-to-end, packaging) in
# three builds: the normal one, one under the address and undefined-behaviour
# sanitizers, and the FMI call-sequence fuzz target. Every build runs even
# when an earlier one fails; the last lines say how each went, and the exit
# status is non-zero when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-deps.sh || exit 1
# ensure-deps.sh turns on errexit; here a failed preset must not end the run.
set +e

jobs="$(nproc)"
summary=()
failed=0

# One preset: configure, build, test. Its steps stop at the first failure
# (errexit in a subshell that is not an if's condition, where bash would
# ignore it); the preset's result goes into the summary either way.
run_preset() {
  local name="$1" label="$2"
  shift 2
  echo
  echo "=== $label ==="
  local start=$SECONDS
  (set -e; "$@")
  local status=$?
  if [[ $status -eq 0 ]]; then
    summary+=("PASSED  $name ($((SECONDS - start)) s): $label")
  else
    summary+=("FAILED  $name ($((SECONDS - start)) s, status $status): $label")
    failed=1
  fi
}

default_preset() {
  cmake --preset default
  cmake --build --preset default -j "$jobs"
  ctest --preset default -j "$jobs"
  # The trace tests once more while a demo run loops and a viewer listens
  # on the user's own trace socket, as on a developer's machine: they must
  # not notice.
  bash scripts/test-beside-others.sh
}

# The same suite under the sanitizers (a Debug build without benchmarks;
# the JVM runs inside it).
sanitize_preset() {
  cmake --preset sanitize
  cmake --build --preset sanitize -j "$jobs"
  ctest --preset sanitize -j "$jobs"
}

# The fuzz target (clang, libFuzzer, sanitizers) fuzzes for a minute and
# replays the inputs that once broke an invariant.
fuzz_preset() {
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$jobs" --target fmi_calls_fuzzer
  ctest --preset fuzz
}

run_preset default "normal build, whole suite, trace tests beside a demo run and a viewer" default_preset
run_preset sanitize "address and undefined-behaviour sanitizers, whole suite" sanitize_preset
run_preset fuzz "FMI call-sequence fuzzing" fuzz_preset

echo
echo "=== Summary ==="
for line in "${summary[@]}"; do echo "$line"; done
exit "$failed"
