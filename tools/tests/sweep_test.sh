#!/usr/bin/env bash
# vtfmu-run sweep and merge, end to end: a sweep's runs equal single runs;
# a failing, a crashing and a hanging run are recorded and the others
# complete; --resume skips complete runs; shards merged equal one sweep.
# Usage: sweep_test.sh VTFMU_RUN DEMO_FMU FAULTY_FMU DECAY_FMU
set -uo pipefail
run=$1
demo=$2
faulty=$3
decay=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The demo (Java): rows equal single runs with the same values; a bad value fails only its run.
printf 'run,mass,stiffness,force\nlight,0.5,4,0\nheavy,2,6,0.5\nbad,-1x,4,0\n' > "$work/demo.csv"
"$run" sweep "$demo" --runs "$work/demo.csv" --output "$work/demo" --stop 1 --step 0.01 --jobs 2 --quiet 2> "$work/err"
[ $? = 15 ] || fail "a sweep with a failing run does not exit 15"
"$run" "$demo" --stop 1 --step 0.01 --start-value mass=2 --start-value stiffness=6 --input force=0.5 \
  --output "$work/heavy.csv" --quiet || fail "single run"
cmp -s "$work/heavy.csv" "$work/demo/heavy.csv" || fail "a sweep's run differs from the same single run"
grep -q '^3,bad,-1x,4,0,,,failed,"mass=-1x: ""-1x"" is not a finite number",' "$work/demo/summary.csv" ||
  fail "the failed run's reason is not in the summary: $(cat "$work/demo/summary.csv")"
head -1 "$work/demo/summary.csv" | grep -qx 'row,run,mass,stiffness,force,position,velocity,status,reason,wall_seconds' ||
  fail "summary header: $(head -1 "$work/demo/summary.csv")"
[ ! -e "$work/demo/bad.csv" ] || fail "a failed run left a result file"

# The demo's own classes are loaded once for the whole study, not once per
# run (--trace shows the library's lines on stderr): the class loader is
# closed only when the study ends.
printf 'run,mass\na,1\nb,2\nc,3\n' > "$work/three.csv"
"$run" sweep "$demo" --runs "$work/three.csv" --output "$work/three" --stop 0.01 --step 0.001 --jobs 1 --quiet \
  --trace 2> "$work/trace" || fail "three runs"
[ "$(grep -c 'FMU class path: ' "$work/trace")" -ge 1 ] || fail "--trace shows no trace lines of a sweep"
closed=$(grep -c 'FMU class loader closed' "$work/trace")
[ "$closed" = 1 ] || fail "the FMU's class loader was closed $closed times in a study of 3 runs"
"$run" "$demo" --stop 0.01 --step 0.001 --start-value mass=2 --output "$work/one-b.csv" --quiet || fail "single run b"
cmp -s "$work/one-b.csv" "$work/three/b.csv" || fail "a run after another in the same study differs from a single run"

# Containment (plain C FMU): a crash and a hung step end only their runs.
printf 'run,fault,faultTime\na,0,0\nb,8,0\nc,1,0.5\nd,8,0\ne,0,0\nf,6,0\ng,0,0\n' > "$work/faulty.csv"
timeout 60 "$run" sweep "$faulty" --runs "$work/faulty.csv" --output "$work/faulty" --stop 1 --step 0.1 \
  --jobs 3 --timeout 1 --quiet 2> "$work/err"
[ $? = 15 ] || fail "a sweep with a crashed run does not exit 15"
summary=$(cut -d, -f2,6 "$work/faulty/summary.csv" | tr '\n' ' ')
[ "$summary" = "run,status a,ok b,ok c,crashed d,ok e,ok f,failed g,ok " ] || fail "containment: $summary"
grep -q 'f,6,0,,failed,--timeout 1 s expired' "$work/faulty/summary.csv" || fail "the hung run's reason"

# --resume: complete runs are not run again (their files keep their time stamps).
touch -d '2000-01-01' "$work/faulty/a.csv"
"$run" sweep "$faulty" --runs "$work/faulty.csv" --output "$work/faulty" --stop 1 --step 0.1 --jobs 3 \
  --timeout 1 --resume --quiet 2> "$work/err"
[ "$(stat -c %Y "$work/faulty/a.csv")" = "$(date -d 2000-01-01 +%s)" ] || fail "--resume ran a complete run again"
[ "$(wc -l < "$work/faulty/summary.csv")" = 8 ] || fail "--resume: the summary lacks runs"

# A stop signal (as Ctrl+C) stops starting runs and abandons the running
# ones; the summary lists what ran; --resume completes the study.
{ echo fault; for _ in $(seq 1 30); do echo 8; done; } > "$work/slow.csv"
"$run" sweep "$faulty" --runs "$work/slow.csv" --output "$work/slow" --stop 1 --step 0.1 --jobs 2 --quiet &
pid=$!
# The signal comes once a run is under way, however slowly the process
# starts (a sanitizer build on a busy machine takes seconds).
for _ in $(seq 1 300); do
  ls "$work/slow/.sweep/"*.started > /dev/null 2>&1 && break
  sleep 0.1
done
sleep 0.3
kill -TERM "$pid"
wait "$pid"
[ $? = 130 ] || fail "a stopped sweep does not exit 130"
# Runs under way either finish or are marked interrupted, depending on
# where in its step each one was when the signal came; none is lost.
[ "$(grep -vc -e ',ok,' -e ',interrupted,' "$work/slow/summary.csv")" = 1 ] ||
  fail "a stopped sweep left runs that are neither ok nor interrupted: $(cat "$work/slow/summary.csv")"
ran=$(($(wc -l < "$work/slow/summary.csv") - 1))
[ "$ran" -lt 30 ] || fail "a stopped sweep went on starting runs"
"$run" sweep "$faulty" --runs "$work/slow.csv" --output "$work/slow" --stop 1 --step 0.1 --jobs 2 --resume --quiet ||
  fail "the resumed sweep did not complete"
[ "$(grep -c ',ok,' "$work/slow/summary.csv")" = 30 ] || fail "the resumed sweep lacks runs"

# Shards (plain C FMU): three shards merged equal one sweep, but for wall times.
{
  echo "k,u"
  for i in $(seq 1 10); do echo "0.$i,$((i % 3))"; done
} > "$work/decay.csv"
"$run" sweep "$decay" --runs "$work/decay.csv" --output "$work/one" --jobs 2 --quiet || fail "decay sweep"
for k in 1 2 3; do
  "$run" sweep "$decay" --runs "$work/decay.csv" --output "$work/s$k" --shard "$k/3" --jobs 1 --quiet || fail "shard $k"
done
"$run" merge --output "$work/merged" "$work/s3" "$work/s1" "$work/s2" || fail "merge"
strip_wall() { awk -F, 'BEGIN { OFS = "," } { NF = NF - 1; print }' "$1"; }
cmp -s <(strip_wall "$work/one/summary.csv") <(strip_wall "$work/merged/summary.csv") ||
  fail "merged shards differ from one sweep"
for f in "$work"/one/run*.csv; do cmp -s "$f" "$work/merged/$(basename "$f")" || fail "$(basename "$f") differs"; done
"$run" merge --output "$work/twice" "$work/s1" "$work/s1" 2> "$work/err" && fail "a shard merged twice is accepted"
echo "PASS"
