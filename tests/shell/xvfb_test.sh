#!/usr/bin/env bash
# Runs the desktop program under Xvfb (started by xvfb-run) with its packaged interface:
# the probe checks the page, the bridge, events, frames and served files, restarts the
# program and checks that local storage survived; a screenshot is kept as an artifact.
#   xvfb-run -a bash tests/shell/xvfb_test.sh build/lodestone build/shell-test
set -uo pipefail
BIN="$(realpath "$1")"
OUT="$(realpath -m "$2")"
HERE="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$OUT"
mkdir -p "$OUT/home"
export HOME="$OUT/home" XDG_DATA_HOME="$OUT/home/data" XDG_STATE_HOME="$OUT/home/state" \
  XDG_CACHE_HOME="$OUT/home/cache" XDG_CONFIG_HOME="$OUT/home/config"
export LODESTONE_SHELL_PROBE="$HERE/probe.js" LODESTONE_SHELL_PROBE_OUT="$OUT/probe.jsonl"
# The web-process sandbox stays on unless it cannot start here (as root without user
# namespaces); only then is it switched off, and only for this test.
if [ "$(id -u)" = 0 ] && ! bwrap --ro-bind / / --unshare-user --unshare-pid true 2>/dev/null; then
  export LODESTONE_SHELL_NO_SANDBOX=1
  echo "note: bubblewrap cannot start here; web-process sandbox off for this test"
fi

"$BIN" >"$OUT/lodestone.out" 2>&1 &
PID=$!
cleanup() { kill -TERM "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; }
trap cleanup EXIT

# Wait for both probe runs (the second after the restart), at most 90 s.
for _ in $(seq 1 180); do
  [ -f "$OUT/probe.jsonl" ] && [ "$(wc -l <"$OUT/probe.jsonl")" -ge 2 ] && break
  if ! kill -0 "$PID" 2>/dev/null; then echo "the program ended early"; break; fi
  sleep 0.5
done
sleep 1
import -window root "$OUT/screenshot.png" || echo "screenshot failed"
kill -TERM "$PID"
wait "$PID"
CODE=$?
trap - EXIT
echo "program exit code: $CODE"
echo "--- program output"; cat "$OUT/lodestone.out"
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
node "$HERE/check_probe.mjs" "$OUT/probe.jsonl" "$HERE/../../src/desktop/config.hpp" && [ "$CODE" = 0 ] && [ -s "$OUT/screenshot.png" ]
