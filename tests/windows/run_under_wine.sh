#!/usr/bin/env bash
# Runs vtfmu-win-host.exe under Wine and checks its result and the trace that
# reaches Wine's debug-string channel.
#
#   run_under_wine.sh PREFIX HOST_EXE LIBRARY_DLL [--jvm JVM_DLL] [--path PATH]...
#                     [--work] -- EXPECTED...
#
# The host gets the library, the VM library and each PATH as Windows paths,
# in that order, then with --work a fresh folder of its own.
# EXPECTED is "W:text" for a line sent with OutputDebugStringW, "A:text" for
# one sent with OutputDebugStringA, "!text" for a line that must not appear.
# Exits 77 (skipped) when Wine is missing or cannot set up its prefix: a
# machine without Wine proves nothing either way.
set -uo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  failed=1
}

[ $# -ge 4 ] || { echo "usage: $0 PREFIX HOST_EXE LIBRARY_DLL [--jvm JVM_DLL] [--path PATH]... [--work] -- EXPECTED..."; exit 2; }
prefix=$1 host=$2 dll=$3
shift 3
jvm=
paths=()
want_work=0
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case "$1" in
    --jvm) jvm=$2; shift 2 ;;
    --path) paths+=("$2"); shift 2 ;;
    --work) want_work=1; shift ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
[ "${1:-}" = "--" ] && shift

command -v wine >/dev/null 2>&1 || skip "wine is not installed"

export WINEPREFIX=$prefix
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
unset DISPLAY

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One prefix for all runs; tests that start together wait for the first.
mkdir -p "$(dirname "$prefix")"
if ! flock "$prefix.lock" bash -c '
    [ -f "$WINEPREFIX/system.reg" ] && exit 0
    # The registry files appear when the wine server saves them on exit.
    WINEDEBUG=-all timeout 300 wineboot --init && timeout 60 wineserver -w &&
      [ -f "$WINEPREFIX/system.reg" ]' \
    >"$work/wineboot.log" 2>&1; then
  tail -n 20 "$work/wineboot.log"
  skip "wine cannot set up its prefix in $prefix"
fi

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
args=("$(windows_path "$dll")")
[ -n "$jvm" ] && args+=("$(windows_path "$jvm")")
for path in "${paths[@]}"; do args+=("$(windows_path "$path")"); done
if [ $want_work -eq 1 ]; then
  mkdir -p "$work/host"
  args+=("$(windows_path "$work/host")")
fi

# Wine 8 reports OutputDebugStringA on its debugstr channel and the texts of
# OutputDebugStringW on its exception channel (seh), as the wide debug event
# it raises before falling back to the narrow one.
failed=0
WINEDEBUG=+debugstr,warn+seh timeout 120 wine "$host" "${args[@]}" >"$work/out" 2>"$work/err"
status=$?
cat "$work/out"
[ $status -eq 0 ] || fail "the host program exited with $status"
grep -q '^win-host: all checks passed' "$work/out" || fail "the host program did not pass"

# Wine quotes each text: "OutputDebugStringA \"text\"" matches that text only.
traces=$(grep -E ':OutputDebugString[AW] "' "$work/err")
for expected in "$@"; do
  case "$expected" in
    '!'*)
      text=${expected#!}
      if grep -qF " \"$text\"" <<<"$traces"; then fail "trace line \"$text\" should not appear"; fi
      ;;
    A:*)
      text=${expected#A:}
      grep -qF "debugstr:OutputDebugStringA \"$text\"" <<<"$traces" ||
        fail "no narrow trace line \"$text\""
      ;;
    W:*)
      text=${expected#W:}
      lines=$(grep -F "OutputDebugString" <<<"$traces" | grep -F " \"$text\"")
      if [ -z "$lines" ]; then
        fail "no wide trace line \"$text\""
      elif grep -qF "debugstr:OutputDebugStringA \"$text\"" <<<"$lines"; then
        fail "trace line \"$text\" was sent with OutputDebugStringA"
      fi
      ;;
    *)
      echo "bad expectation '$expected'"
      exit 2
      ;;
  esac
done

if [ $failed -ne 0 ]; then
  echo "--- trace lines seen:"
  printf '%s\n' "$traces"
  exit 1
fi
echo "trace: all $# expectations met"
