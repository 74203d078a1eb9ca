#!/usr/bin/env bash
# Installs the Debian packages the build needs when a fresh machine lacks them.
# Sourced by the other scripts; does nothing when everything is present.
set -euo pipefail

vtfmu_packages=(
  cmake g++ make
  openjdk-17-jdk-headless
  libgtest-dev libgmock-dev libbenchmark-dev
  libzip-dev libpugixml-dev libcli11-dev libcairo2-dev
  zip unzip
  # a Python host that starts its own Java before a self-contained FMU
  python3-jpype
  # libvtfmu.dll: the cross compiler, its binutils, and Wine to run the DLL's host test
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine
  # the fuzz target: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # the Octave/MATLAB toolbox's tests: GNU Octave and its MEX headers (mkoctfile)
  octave liboctave-dev
  # the sweep's shards under a real single-node Slurm cluster (its test starts one)
  slurmctld slurmd slurm-client munge
)

vtfmu_missing=()
for pkg in "${vtfmu_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
    || vtfmu_missing+=("$pkg")
done

if [ "${#vtfmu_missing[@]}" -gt 0 ]; then
  echo "Installing: ${vtfmu_missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # Another apt run on the machine holds the package locks for a while:
  # wait for it rather than fail.
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq && break
    [ "$attempt" -lt 10 ] || exit 1
    sleep 30
  done
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    "${vtfmu_missing[@]}"
fi

# Debian's OpenJDK, whatever other JDKs the machine has.
if [ -z "${JAVA_HOME:-}" ] || [ ! -x "${JAVA_HOME}/bin/javac" ]; then
  JAVA_HOME="$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")"
  case "$JAVA_HOME" in
    /usr/lib/jvm/java-*-openjdk-*) ;;
    *) JAVA_HOME=$(ls -d /usr/lib/jvm/java-17-openjdk-* 2>/dev/null | head -n 1) ;;
  esac
  export JAVA_HOME
fi
