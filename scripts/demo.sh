#!/usr/bin/env bash
# The main job: builds the library, packages the demo model into a real .fmu
# and co-simulates it with the command-line host, through a Java VM that the
# host starts in its own process.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target demo_fmu vtfmu-run vtfmu-trace

fmu=build/fmu/vtfmu-demo.fmu
out=build/demo
mkdir -p "$out"

echo
echo "Co-simulating $fmu: mass-spring-damper (m=1 kg, k=4 N/m, c=0.4 N*s/m),"
echo "released at x=1 m, pushed by a constant force of 2 N, 0..10 s, step 0.01 s."
build/tools/vtfmu-run "$fmu" --start 0 --stop 10 --step 0.01 --input force=2 \
  --output "$out/msd.csv" --plot "$out/msd.svg" "$@"

echo
echo "Every second of the run (the mass settles at force/stiffness = 0.5 m):"
awk -F, 'NR == 1 || (NR - 2) % 100 == 0 { printf "  %-8s %-22s %s\n", $1, $2, $3 }' "$out/msd.csv"
echo
echo "Outputs: $out/msd.csv"
echo "Plot:    $out/msd.svg (open it in a web browser)"
