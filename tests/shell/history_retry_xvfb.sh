#!/usr/bin/env bash
# A stalled history load in the desktop program under Xvfb, against fake_databento holding
# every request: CL's load gives up after 60 s and the chart says it will try again; once
# the fake has said it serves again, the chart loads its bars by itself, with no one
# touching it. Both moments are captured.
#   xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- bash tests/shell/history_retry_xvfb.sh \
#     build/lodestone-test-shell build/tests/fake_databento build/history-retry-test
set -uo pipefail
BIN="$(realpath "$1")"
FAKE="$(realpath "$2")"
OUT="$(realpath -m "$3")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/history_retry_probe.js"

mkfifo "$OUT/fake.in"
"$FAKE" --hold <"$OUT/fake.in" >"$OUT/fake.out" 2>"$OUT/fake.err" &
FAKE_PID=$!
exec 8>"$OUT/fake.in"
timeout 60 tail -n +1 -f "$OUT/fake.out" | grep -q -m1 '^http'
export LODESTONE_TEST_DATABENTO_URL="$(head -1 "$OUT/fake.out")"
# The live feed goes to a closed port on this machine: the chart's bars come from history only.
export LODESTONE_TEST_DATABENTO_LIVE=127.0.0.1:9
export DATABENTO_API_KEY=db-0123456789abcdefghijklmnopqrs

"$BIN" >"$OUT/lodestone.out" 2>&1 &
PID=$!
cleanup() {
  kill -TERM "$PID" 2>/dev/null
  wait "$PID" 2>/dev/null
  exec 8>&-
  wait "$FAKE_PID" 2>/dev/null
  [ -n "${KEYRING_PID:-}" ] && kill "$KEYRING_PID" 2>/dev/null
}
trap cleanup EXIT

# Waits, as the file is written, for a line matching $2 in $1: until it comes, the program
# ends, or the ceiling passes (only a hung program meets it). Answers whether it came.
wait_line() {
  local fd tail_pid found=1
  exec {fd}< <(exec timeout "$SHOTS_CEILING_SECS" tail --pid="$PID" -n +1 -F "$1" 2>/dev/null)
  tail_pid=$!
  grep -q -m1 -e "$2" <&"$fd" && found=0
  kill "$tail_pid" 2>/dev/null
  exec {fd}<&-
  return "$found"
}

if wait_line "$OUT/lodestone.out" 'history-shot stalled'; then
  new_shots history
  echo serve >&8
  # Waits for the fake to say it serves again (the ceiling only guards a fake that never does).
  timeout 60 tail -n +1 -f "$OUT/fake.err" | grep -q -m1 'requests so far'
  wait_line "$OUT/lodestone.out" 'history-shot recovered' && new_shots history
fi
wait_line "$OUT/probe.jsonl" '"done":true\|"error"' || echo "the program ended early, or the probe did not finish"
new_shots history
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
echo "--- requests at the fake"; grep -c 'POST /v0/timeseries.get_range' "$OUT/fake.err"
node - "$OUT/probe.jsonl" "$OUT" "$HERE/probe_checks.cjs" <<'JS'
const { stage, check, screenshots, done } = require(process.argv[4]);
const r = stage('stall');
check('the cause is told', r.notice === 'no history for CL.v.0 (Databento did not answer in 60 s)', r.notice);
check('what comes next is told', /^Trying again in \d+ s$/.test(r.when ?? ''), r.when);
check('a plain retry is offered', r.button === 'Retry', r.button);
check('demo bars meanwhile, marked as such', r.demoBefore === true && r.pillBefore === 'Sim', [r.demoBefore, r.pillBefore]);
check('the chart loaded again by itself', r.recovered === true, r);
check('the notice is gone', r.noticeAfter === null && r.retryAfter === null, [r.noticeAfter, r.retryAfter]);
check('the bars are the source\'s (the fake\'s prices begin at 5000, demo CL stays under 2000)', r.demoAfter === false && r.firstClose >= 5000, [r.demoAfter, r.firstClose]);
check('the data status is live', r.pillAfter === 'Live', r.pillAfter);
screenshots(['stalled', 'recovered']);
done();
JS
