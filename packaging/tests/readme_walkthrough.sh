#!/usr/bin/env bash
# Runs the README's walk-through exactly as written, in an empty folder, with
# the built tools on PATH, then checks the lag it co-simulated against
# y = K u (1 - exp(-t / T)) for the values the walk-through sets.
# Usage: readme_walkthrough.sh README PACK_DIR RUN_DIR JAVA_BIN_DIR
set -euo pipefail
readme=$1
export PATH="$2:$3:$4:$PATH"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/<!-- walkthrough:begin -->/ { on = 1; next }
     /<!-- walkthrough:end -->/ { on = 0 }
     on && !/^```/' "$readme" > "$work/walkthrough.sh"
if ! grep -q "vtfmu-pack --model-class" "$work/walkthrough.sh"; then
  echo "FAIL: no walk-through found between the markers in $readme"
  exit 1
fi

cd "$work"
mkdir empty && cd empty
if ! bash -euo pipefail ../walkthrough.sh > ../out.txt 2>&1; then
  cat ../out.txt
  echo "FAIL: the walk-through did not run through"
  exit 1
fi
cat ../out.txt

csv=lag/lag.csv
[ -f "$csv" ] || { echo "FAIL: the walk-through left no $csv"; exit 1; }
awk -F, -v K=1 -v u=1 -v T=0.5 '
  NR == 1 { if ($0 != "time,y") { print "FAIL: header " $0; bad = 1 }; next }
  { rows++; want = K * u * (1 - exp(-$1 / T));
    if ($2 - want > 1e-12 || want - $2 > 1e-12) { print "FAIL: t=" $1 " y=" $2 " expected " want; bad = 1 } }
  END { if (rows != 51) { print "FAIL: " rows " rows, expected 51 (0 to 5 by 0.1)"; bad = 1 }
        if (!bad) print "the walk-through co-simulated the lag: " rows " rows as expected"
        exit bad }' "$csv"
