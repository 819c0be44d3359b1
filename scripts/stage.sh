# Sourced by the build and test scripts. The compiler cache (when installed) is keyed on paths
# relative to the tree, so a fresh clone elsewhere on the machine reuses earlier objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime,time_macros,pch_defines}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
# Every lookup, hit or miss, hashes each header the compile read, and the precompiled headers of the
# header checks are hundreds of megabytes: the inode cache keeps a file's hash until the file
# changes, so each is hashed once per build instead of once per object (12 s to 0.1 s a hit).
export CCACHE_INODECACHE="${CCACHE_INODECACHE:-true}"
# The test scripts give the tests a HOME and XDG folders of their own, and the builds they start
# after that (the sanitizer and fuzz builds) would find the compiler cache in that empty HOME and
# compile everything again on every run: the user's cache and its settings are fixed here, before.
if command -v ccache >/dev/null 2>&1; then
  : "${CCACHE_DIR:=$(ccache -k cache_dir)}"
  : "${CCACHE_CONFIGPATH:=$(ccache -sv 2>/dev/null | sed -n 's/^Config file: *//p')}"
  export CCACHE_DIR
  [ -z "$CCACHE_CONFIGPATH" ] || export CCACHE_CONFIGPATH
fi

# How many tests run at once: most wait on real peers rather than compute, so below eight cores
# twice as many run at once as there are cores.
test_jobs() {
  local n
  n=$(nproc)
  [ "$n" -ge 8 ] || n=$((n * 2))
  echo "$n"
}

# `stage NAME command...` runs one step and, when
# BREVANE_STAGE_LOG names a file, appends "NAME wall-seconds cpu-seconds" to it. The CPU time is
# that of every child the step waited for (bash's `times`), so it counts all cores' work.
_stage_cpu() {
  # The second line of `times` holds the children's user and system time, as "XmY.ZZZs". `times`
  # must run in this shell, not in a command substitution's subshell, to see this shell's children.
  local f
  f=$(mktemp)
  times >"$f"
  awk 'NR==2 { t=0; for (i=1;i<=2;i++) { split($i, a, "m"); sub("s","",a[2]); t+=a[1]*60+a[2] } printf "%.2f", t }' "$f"
  rm -f "$f"
}
stage() {
  local name=$1 rc=0 t0 c0 t1 c1
  shift
  t0=$(date +%s.%N)
  _stage_cpu >"${TMPDIR:-/tmp}/.bv-stage-$$"; c0=$(cat "${TMPDIR:-/tmp}/.bv-stage-$$")
  "$@" || rc=$?
  t1=$(date +%s.%N)
  _stage_cpu >"${TMPDIR:-/tmp}/.bv-stage-$$"; c1=$(cat "${TMPDIR:-/tmp}/.bv-stage-$$"); rm -f "${TMPDIR:-/tmp}/.bv-stage-$$"
  if [ -n "${BREVANE_STAGE_LOG:-}" ]; then
    awk -v n="$name" -v a="$t0" -v b="$t1" -v c="$c0" -v d="$c1" -v r="$rc" \
      'BEGIN { printf "%s %.1f %.1f %s\n", n, b-a, d-c, r }' >>"$BREVANE_STAGE_LOG"
  fi
  return "$rc"
}

# `ctest_counts LOG` adds the closing line of a ctest run ("99% tests passed, 1 tests failed out
# of 1144") to BREVANE_TEST_SUMMARY as "passed failed", so CI's last lines can say what ran.
ctest_counts() {
  [ -n "${BREVANE_TEST_SUMMARY:-}" ] || return 0
  sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$1" |
    awk '{ print $2 - $1, $1 }' >>"$BREVANE_TEST_SUMMARY.counts"
  awk '{ p += $1; f += $2 } END { printf "ctest: %d passed, %d failed\n", p, f }' \
    "$BREVANE_TEST_SUMMARY.counts" >"$BREVANE_TEST_SUMMARY"
}

# ctest starts the tests it knows to be long first when it has their costs from an earlier run;
# a fresh build folder gets the committed costs, so a clean clone packs the cores as well.
seed_ctest_costs() {
  local dir=$1/Testing/Temporary
  [ -f "$dir/CTestCostData.txt" ] || { mkdir -p "$dir" && cp "$(dirname "${BASH_SOURCE[0]}")/../tests/ctest-costs.txt" "$dir/CTestCostData.txt"; }
}

# `beside LABEL command...` starts a command in the background, in a shell that has these functions
# (so the command may be `stage NAME ...`), with its output kept apart; `await LABEL` waits for it,
# prints that output and returns its status; `beside_stop` ends every one still running (for an
# EXIT trap). The command runs outside this shell's children, in a session of its own: bash's
# `times` takes in a child's CPU time when the child is reaped, which would put a background
# command's CPU into whatever stage of this shell was running when it ended.
_beside_dir=
beside() {
  local label=$1
  shift
  [ -n "$_beside_dir" ] || _beside_dir=$(mktemp -d "${TMPDIR:-/tmp}/brevane-beside.XXXXXX")
  rm -f "$_beside_dir/$label.rc"
  (
    setsid bash -c 'source "$1"; out=$2; shift 2; rc=0; "$@" >"$out.log" 2>&1 || rc=$?; echo "$rc" >"$out.rc"' \
      bash "${BASH_SOURCE[0]}" "$_beside_dir/$label" "$@" </dev/null &
    echo $! >"$_beside_dir/$label.pid"
  )
}
await() {
  local f=$_beside_dir/$1 pid
  pid=$(cat "$f.pid")
  # Polled rather than waited for: the command is not this shell's child.
  while [ ! -s "$f.rc" ] && kill -0 "$pid" 2>/dev/null; do sleep 1; done
  cat "$f.log" 2>/dev/null || true
  if [ ! -s "$f.rc" ]; then
    echo "$1 ended without a status" >&2
    return 1
  fi
  return "$(cat "$f.rc")"
}
beside_stop() {
  local p pid
  [ -n "$_beside_dir" ] && [ -d "$_beside_dir" ] || return 0
  for p in "$_beside_dir"/*.pid; do
    [ -e "$p" ] || continue
    pid=$(cat "$p")
    [ -s "${p%.pid}.rc" ] || kill -TERM -- "-$pid" 2>/dev/null || true
  done
  rm -rf "$_beside_dir"
}
