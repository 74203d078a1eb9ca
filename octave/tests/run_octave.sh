#!/usr/bin/env bash
# Runs one group of the toolbox's cases in a real GNU Octave, in batch mode,
# started in an empty folder of its own, and fails when a Java VM's JNI
# check reports anything that names the library, the FMUs or their models.
#
# Usage: run_octave.sh MODE     (with_vm, dynamic, no_vm, first_use, interrupt)
# Environment (set by CTest): VTFMU_OCTAVE, VTFMU_OCTAVE_CONFIG, VTFMU_MKOCTFILE, VTFMU_TOOLBOX,
# VTFMU_GATEWAY_DIR, VTFMU_TEST_DIR, VTFMU_DEMO_FMU, VTFMU_LAG_FMU,
# VTFMU_DECAY_FMU, VTFMU_RUN, VTFMU_JAVA_HOME. Exit code 77: Octave is not installed (skipped).
set -uo pipefail
mode=$1

if [ -z "${VTFMU_OCTAVE:-}" ] || [ ! -x "$VTFMU_OCTAVE" ] || [ ! -x "${VTFMU_OCTAVE_CONFIG:-}" ] ||
   [ ! -x "${VTFMU_MKOCTFILE:-}" ]; then
  echo "Octave or its MEX compiler (mkoctfile) is not installed: the toolbox's tests are skipped"
  echo "(scripts/ensure-deps.sh installs Debian's octave and liboctave-dev)."
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VTFMU_WORK="$work"
export VTFMU_MODE="$mode"

# Octave reads its Java VM's options from java.opts in its Java folder,
# which must also hold its own octave.jar; a folder of our own carries
# -Xcheck:jni without touching the installation.
java_dir="$work/octave-java"
mkdir "$java_dir"
ln -s "$("$VTFMU_OCTAVE_CONFIG" -p FCNFILEDIR)/java/octave.jar" "$java_dir/octave.jar"
printf -- '-Xcheck:jni\n' > "$java_dir/java.opts"
export OCTAVE_JAVA_DIR="$java_dir"

# A copy of the toolbox as users get it, without a gateway: the runs use the
# prebuilt one on the path (the one the cases ask for live instances), or,
# for first_use, build their own.
mkdir "$work/toolbox"
cp -r "$VTFMU_TOOLBOX"/*.m "$VTFMU_TOOLBOX/private" "$work/toolbox/"
rm -f "$work/toolbox/private/"*.mex*
export VTFMU_TOOLBOX="$work/toolbox"

# Octave's tempdir, where the toolbox unpacks FMUs: it must be empty again
# once Octave has exited.
mkdir "$work/tmp"
export TMPDIR="$work/tmp"

start="$work/start"
mkdir "$start"
jars="$work/jars"
mkdir "$jars"
unzip -q -j "$VTFMU_DEMO_FMU" 'resources/*.jar' -d "$jars/demo"
unzip -q -j "$VTFMU_LAG_FMU" 'resources/*.jar' -d "$jars/lag"
export VTFMU_JARS="$jars"

if [ -n "${VTFMU_JAVA_HOME:-}" ]; then
  export JAVA_HOME="$VTFMU_JAVA_HOME"
fi

case $mode in
  with_vm)
    # The FMUs' own classes on the static class path too: the self-contained
    # FMUs must still run their own copies.
    ls "$jars"/demo/*.jar "$jars"/lag/lag.jar > "$start/javaclasspath.txt"
    ;;
  no_vm)
    # Octave 7 has no switch to turn Java off; a JAVA_HOME without a VM
    # library keeps its VM from starting. The FMU then starts one itself,
    # found through the java on PATH, and checks JNI there.
    export JAVA_HOME="$work/no-java-here"
    export JAVA_TOOL_OPTIONS=-Xcheck:jni
    ;;
  first_use)
    # No prebuilt gateway: the toolbox's copy builds its own.
    export VTFMU_GATEWAY_DIR=""
    ;;
esac

run_octave() {
  (cd "$start" && "$VTFMU_OCTAVE" --no-gui --no-window-system --norc -q \
     --eval "addpath('$VTFMU_TEST_DIR'); toolbox_cases('$1')" >> "$work/out.txt" 2>&1)
}

status=0
case $mode in
  first_use)
    # First as on a machine without the compiler mkoctfile uses (Octave puts
    # its own bin folder, which holds gcc, on PATH; the CC it reads names
    # the compiler).
    CC=vtfmu-no-such-compiler run_octave no_compiler || status=$?
    [ $status -eq 0 ] && { run_octave first_use || status=$?; }
    ;;
  *)
    run_octave "$mode" || status=$?
    ;;
esac

left=$(find "$work/tmp" -maxdepth 1 -name 'vtfmu-*' 2>/dev/null)
if [ -n "$left" ]; then
  echo "FAIL: the unpacked FMUs outlived the Octave session: $left"
  status=1
fi

# A JNI check's report is a block of lines up to an empty line. Octave's own
# native code draws many (it calls on with exceptions unchecked); they are
# counted, not shown. None may name what we ship or the models in it.
if ! awk '
    /WARNING in native method|FATAL ERROR in native method|^WARNING: JNI/ { inblock = 1; block = "" }
    inblock { block = block $0 "\n"; if ($0 ~ /^[[:space:]]*$/) { inblock = 0; check() }; next }
    /X11 DISPLAY|disabling GUI features|^Picked up JAVA_TOOL_OPTIONS/ { next }
    { print }
    END {
      if (inblock) check()
      if (others) printf "(%d JNI check reports about Octave'"'"'s own native code left out)\n", others
      exit bad
    }
    function check() {
      if (block ~ /vtfmu|veltra|com\.example|decay|gateway/) {
        printf "FAIL: a JNI check names the library or a model:\n%s", block; bad = 1
      } else others++
    }' "$work/out.txt"; then
  status=1
fi
exit $status
