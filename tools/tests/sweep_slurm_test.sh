#!/usr/bin/env bash
# A 40-run study as a Slurm job array of 4 shards on a single-node cluster
# started here (munged, slurmctld and slurmd on this machine, with a
# configuration of our own in a temporary folder), merged, must equal the
# same study swept by one process: summary.csv bit for bit but for the
# wall_seconds column, and every run's CSV bit for bit.
# Usage: sweep_slurm_test.sh VTFMU_RUN FMU
# Exit 77 (skipped) where the cluster cannot start: not root, no Slurm or
# munge installed, or the daemons refuse this machine.
set -uo pipefail
run=$(realpath "$1")
fmu=$(realpath "$2")

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "starting munged, slurmctld and slurmd here needs root"
for tool in munged slurmctld slurmd sbatch sinfo; do
  command -v "$tool" > /dev/null || PATH=$PATH:/usr/sbin command -v "$tool" > /dev/null ||
    skip "$tool is not installed (scripts/ensure-deps.sh installs slurmctld, slurmd, slurm-client and munge)"
done
export PATH=$PATH:/usr/sbin

work=$(mktemp -d /tmp/vtfmu-slurm-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  # Our daemons only, by the ids they were started with or wrote.
  for f in "$work/slurmd.pid" "$work/slurmctld.pid" "$work/munged.pid"; do
    [ -s "$f" ] && kill "$(cat "$f")" 2> /dev/null
  done
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null; done
  sleep 0.5
  for f in "$work/slurmd.pid" "$work/slurmctld.pid" "$work/munged.pid"; do
    [ -s "$f" ] && kill -9 "$(cat "$f")" 2> /dev/null
  done
  for p in "${pids[@]}"; do kill -9 "$p" 2> /dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
host=$(hostname -s)

# munge: a key and a socket of our own.
mkdir -m 700 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
munged --force --key-file="$work/munge/munge.key" --socket="$work/munge/munge.sock" \
  --pid-file="$work/munged.pid" --log-file="$work/munge/munged.log" --seed-file="$work/munge/seed" ||
  skip "munged does not start: $(tail -n 3 "$work/munge/munged.log" 2> /dev/null)"

mkdir -p "$work/state" "$work/spool"
cat > "$work/slurm.conf" << CONF
ClusterName=vtfmutest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/munge.sock
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=study Nodes=$host Default=YES MaxTime=INFINITE State=UP OverSubscribe=YES
CONF
export SLURM_CONF=$work/slurm.conf
printf "CgroupPlugin=autodetect\nIgnoreSystemd=yes\n" > "$work/cgroup.conf"

slurmctld -i -f "$SLURM_CONF" || skip "slurmctld does not start: $(tail -n 3 "$work/slurmctld.log" 2> /dev/null)"
slurmd -f "$SLURM_CONF" || skip "slurmd does not start: $(tail -n 3 "$work/slurmd.log" 2> /dev/null)"
for _ in $(seq 1 60); do
  state=$(sinfo -h -n "$host" -o %t 2> /dev/null)
  case $state in idle*|mix*|alloc*) break ;; esac
  sleep 0.5
done
case $state in
  idle*|mix*|alloc*) ;;
  *) skip "the node does not come up (state '$state'): $(tail -n 3 "$work/slurmd.log" 2> /dev/null)" ;;
esac

# The study: 40 runs of the FMU with their own mass and stiffness.
{
  echo "run,mass,stiffness"
  for i in $(seq 1 40); do printf 'case%02d,%s,%s\n' "$i" "$(awk -v i="$i" 'BEGIN { printf "%.2f", 1 + i / 20 }')" $((3 + i % 5)); done
} > "$work/runs.csv"
options=(--stop 2 --step 0.01 --quiet)

"$run" sweep "$fmu" --runs "$work/runs.csv" --output "$work/one" --jobs 2 "${options[@]}" ||
  { echo "FAIL: the one-process sweep failed"; exit 1; }

cat > "$work/study.sbatch" << JOB
#!/bin/bash
#SBATCH --array=1-4
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --output=$work/shard-%a.log
exec "$run" sweep "$fmu" --runs "$work/runs.csv" --output "$work/shard-\$SLURM_ARRAY_TASK_ID" \\
  --shard "\$SLURM_ARRAY_TASK_ID/\$SLURM_ARRAY_TASK_COUNT" --jobs 1 ${options[*]}
JOB
timeout 100 sbatch --wait --chdir="$work" "$work/study.sbatch" ||
  { echo "FAIL: the job array failed"; tail -n 5 "$work"/shard-*.log "$work/slurmd.log"; exit 1; }

"$run" merge --output "$work/merged" "$work"/shard-{1,2,3,4} || { echo "FAIL: merge failed"; exit 1; }

strip_wall() { awk -F, 'BEGIN { OFS = "," } { NF = NF - 1; print }' "$1"; }
if ! cmp <(strip_wall "$work/one/summary.csv") <(strip_wall "$work/merged/summary.csv"); then
  echo "FAIL: the merged summary differs from the one-process sweep's"
  diff <(strip_wall "$work/one/summary.csv") <(strip_wall "$work/merged/summary.csv") | head
  exit 1
fi
[ "$(wc -l < "$work/merged/summary.csv")" = 41 ] || { echo "FAIL: the merged summary lacks runs"; exit 1; }
for i in $(seq -w 1 40); do
  cmp -s "$work/one/case$i.csv" "$work/merged/case$i.csv" || { echo "FAIL: case$i.csv differs"; exit 1; }
done
echo "PASS: 4 Slurm shards merged equal the one-process sweep"
