#!/usr/bin/env bash
# One size of the live CPU benchmark (see live_cpu.sh), run inside xvfb-run and
# dbus-run-session: a fresh home, the feed fake, the program, then the phases the probe
# marks, each measured from /proc.
#   live_cpu_run.sh BIN FEED OUT WxH SECS RATE
set -uo pipefail
BIN="$1" FEED="$2" OUT="$3" SIZE="$4" SECS="$5" RATE="$6"
HERE="$(cd "$(dirname "$0")" && pwd)"
SETTLE=10
. "$HERE/../../tests/shell/lib.sh"
fresh_home "$OUT" /dev/null
{ echo "const PHASE_SECS = $((SETTLE + SECS + 2));"; cat "${LIVE_CPU_PROBE:-$HERE/live_cpu_probe.js}"; } >"$OUT/probe.js"
use_probe "$OUT/probe.js"

# The feed: history and live trades on one path per symbol; paused until the live phase.
KEY=db-0123456789abcdefghijklmnopqrs
mkfifo "$OUT/feed.in"
exec 7<>"$OUT/feed.in"
"$FEED" --key="$KEY" --rate="$RATE" --symbols=9 <&7 >"$OUT/feed.out" 2>"$OUT/feed.err" &
FEED_PID=$!
echo pause >&7
for _ in $(seq 1 300); do [ "$(wc -l <"$OUT/feed.out")" -ge 2 ] && break; sleep 0.2; done
export LODESTONE_TEST_DATABENTO_URL="$(sed -n 1p "$OUT/feed.out")"
export LODESTONE_TEST_DATABENTO_LIVE="$(sed -n 2p "$OUT/feed.out")"
export DATABENTO_API_KEY="$KEY"

"$BIN" >"$OUT/lodestone.out" 2>&1 &
PID=$!
echo "$PID" >"$OUT/program.pid"
trap 'kill -TERM "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; kill "$FEED_PID" 2>/dev/null' EXIT

# Waits for the probe's mark NAME (a ceiling for a program that hangs, not a speed goal).
await_mark() {
  for _ in $(seq 1 1500); do
    grep -q "livecpu-mark $1" "$OUT/lodestone.out" 2>/dev/null && return 0
    kill -0 "$PID" 2>/dev/null || { echo "the program ended before mark $1"; return 1; }
    sleep 0.2
  done
  echo "no mark $1 within 300 s"
  return 1
}
# measure NAME: settles, then the share of one core over SECS, program and web processes.
measure() {
  sleep "$SETTLE"
  bash "$HERE/idle_cpu_sample.sh" "$PID" "$SECS" >"$OUT/$1.txt"
  import -window root "$OUT/$1.png" 2>/dev/null || true
  echo "$1-cpu $SIZE $(awk '$1 == "total" {print $2}' "$OUT/$1.txt")"
}

await_mark ready || exit 1
measure idle
await_mark play || exit 1
echo play >&7
measure live
echo count >&7
echo pause >&7
await_mark toured || exit 1
measure tour-idle
sleep 0.5
echo "feed: $(grep '^sent' "$OUT/feed.out" | tail -1)"
cat "$OUT/probe.jsonl" 2>/dev/null
