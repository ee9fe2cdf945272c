#!/usr/bin/env bash
# Idle cost of the desktop program: starts it (its test build) under Xvfb with a fresh home,
# takes the first-run card's demo-data way (idle_start.js) so it shows one chart on demo
# data, lets it settle, then sums user + system CPU time of the
# program and each of its WebKit child processes from /proc over a window, and prints the
# share of one core each used.
#   bench/shell/idle_cpu.sh [build/lodestone-test-shell] [out dir] [settle s] [measure s]
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BIN="$(realpath "${1:-$HERE/../../build/lodestone-test-shell}")"
OUT="$(realpath -m "${2:-$HERE/../../build/idle-cpu}")"
SETTLE="${3:-20}"
MEASURE="${4:-20}"
rm -rf "$OUT" && mkdir -p "$OUT/home"
cat >"$OUT/inner.sh" <<INNER
set -uo pipefail
export HOME="$OUT/home" XDG_DATA_HOME="$OUT/home/data" XDG_STATE_HOME="$OUT/home/state" \\
  XDG_CACHE_HOME="$OUT/home/cache" XDG_CONFIG_HOME="$OUT/home/config"
export LODESTONE_SHELL_PROBE="$HERE/idle_start.js" LODESTONE_SHELL_PROBE_OUT="$OUT/start.jsonl"
# As in the Xvfb test: the web-process sandbox goes off only where it cannot start.
if [ "\$(id -u)" = 0 ] && ! bwrap --ro-bind / / --unshare-user --unshare-pid true 2>/dev/null; then
  export LODESTONE_SHELL_NO_SANDBOX=1
fi
"$BIN" >"$OUT/lodestone.out" 2>&1 &
PID=\$!
sleep "$SETTLE"
cat "$OUT/start.jsonl" 2>/dev/null || echo "the start script did not answer"
import -window root "$OUT/idle.png" 2>/dev/null || true
bash "$HERE/idle_cpu_sample.sh" "\$PID" "$MEASURE"
kill -TERM "\$PID"; wait "\$PID" || true
INNER
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$OUT/inner.sh"
