#!/usr/bin/env bash
# A study of N runs of the demo FMU (stop 10, step 0.001, each with its own
# mass) two ways, on the same machine in the same invocation:
#   (a) N separate vtfmu-run processes, two at a time (xargs -P2);
#   (b) one vtfmu-run sweep --jobs 2.
# Usage: bench/sweep_vs_processes.sh VTFMU_RUN DEMO_FMU [N]   (N: default 200)
# Prints a Markdown table of wall times.
set -euo pipefail
run=$1
fmu=$2
n=${3:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
  echo "run,mass"
  for i in $(seq 1 "$n"); do printf 'm%04d,%s\n' "$i" "$(awk -v i="$i" 'BEGIN { printf "%.3f", 1 + i / 1000 }')"; done
} > "$work/runs.csv"

now() { date +%s.%N; }

mkdir -p "$work/a"
t0=$(now)
tail -n +2 "$work/runs.csv" | tr ',' ' ' |
  xargs -P2 -n2 sh -c '"$0" "$1" --stop 10 --step 0.001 --start-value mass="$4" --output "$2/$3.csv" --quiet' \
    "$run" "$fmu" "$work/a"
t1=$(now)
"$run" sweep "$fmu" --runs "$work/runs.csv" --output "$work/b" --stop 10 --step 0.001 --jobs 2 --quiet
t2=$(now)

# Both ways give the same rows.
for i in 1 "$n"; do
  name=$(printf 'm%04d' "$i")
  cmp -s "$work/a/$name.csv" "$work/b/$name.csv" || { echo "FAIL: $name differs between (a) and (b)" >&2; exit 1; }
done

awk -v n="$n" -v t0="$t0" -v t1="$t1" -v t2="$t2" 'BEGIN {
  a = t1 - t0; b = t2 - t1
  printf "| %d runs of the demo (stop 10, step 0.001) | wall time | per run |\n", n
  printf "|---|---|---|\n"
  printf "| (a) %d vtfmu-run processes, 2 at a time | %.1f s | %.0f ms |\n", n, a, 1000 * a / n
  printf "| (b) vtfmu-run sweep --jobs 2 | %.1f s | %.0f ms |\n", b, 1000 * b / n
  printf "| (a) / (b) | %.1fx | |\n", a / b
}'
