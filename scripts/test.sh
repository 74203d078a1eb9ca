#!/usr/bin/env bash
# Builds everything and runs every test (unit, JNI, end-to-end, packaging).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-deps.sh

jobs="$(nproc)"
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

# The same suite once more under the address and undefined-behaviour
# sanitizers (a Debug build without benchmarks; the JVM runs inside it).
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

# The FMI call-sequence fuzz target (clang, libFuzzer, sanitizers) fuzzes for
# a minute and replays the inputs that once broke an invariant.
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs" --target fmi_calls_fuzzer
ctest --preset fuzz
