#!/usr/bin/env bash
# Builds everything and runs every test (unit, JNI, end-to-end, packaging).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-deps.sh

jobs="$(nproc)"
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
