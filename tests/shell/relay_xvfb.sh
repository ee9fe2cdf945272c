#!/usr/bin/env bash
# The settings dialog's Trading tab in the real program, with the paper relay pointed at
# fake_relay and a private unlocked keyring: the page saves the service key, the status
# line reads, and a screenshot is kept. Runs inside dbus-run-session under xvfb-run:
#   xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- bash tests/shell/relay_xvfb.sh \
#     build/lodestone-test-shell build/tests/fake_relay build/relay-test
set -uo pipefail
BIN="$(realpath "$1")"
FAKE="$(realpath "$2")"
OUT="$(realpath -m "$3")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/relay_probe.js"

coproc FAKEP { exec "$FAKE" 2>"$OUT/fake.err"; }
FAKE_PID=$FAKEP_PID
read -r LODESTONE_TEST_RELAY_URL <&"${FAKEP[0]}"
read -r LODESTONE_TEST_RELAY_FALLBACK_URL <&"${FAKEP[0]}"
export LODESTONE_TEST_RELAY_URL LODESTONE_TEST_RELAY_FALLBACK_URL

"$BIN" >"$OUT/lodestone.out" 2>&1 &
PID=$!
cleanup() {
  kill -TERM "$PID" 2>/dev/null
  wait "$PID" 2>/dev/null
  [ -n "${FAKEP[1]:-}" ] && eval "exec ${FAKEP[1]}>&-"
  kill "$FAKE_PID" 2>/dev/null
  [ -n "${KEYRING_PID:-}" ] && kill "$KEYRING_PID" 2>/dev/null
}
trap cleanup EXIT

shot=0
until_secs=$((SECONDS + SHOTS_CEILING_SECS))
while [ "$SECONDS" -lt "$until_secs" ]; do
  if [ $shot = 0 ] && grep -q 'relay-shot trading-tab' "$OUT/lodestone.out" 2>/dev/null; then
    import -window root "$OUT/trading-tab.png" || echo "screenshot failed"
    shot=1
  fi
  [ -s "$OUT/probe.jsonl" ] && break
  if ! kill -0 "$PID" 2>/dev/null; then echo "the program ended early"; break; fi
  sleep 0.2
done
kill -TERM "$PID"
wait "$PID"
CODE=$?
program_ended "$CODE"
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
echo "--- fake relay"; cat "$OUT/fake.err" 2>/dev/null
fail=0
if grep -qF "relay-test-key-123" "$OUT/lodestone.out" "$OUT/home" -r 2>/dev/null; then echo "FAILED: the key shows in the output or a file"; fail=1; fi
node - "$OUT/probe.jsonl" <<'JS' || fail=1
const fs = require('fs');
const line = fs.readFileSync(process.argv[2], 'utf8').trim().split('\n').pop();
const rec = JSON.parse(line);
const r = rec.result ?? rec;
const want = {
  opensOn: 'Data',
  keyLine: 'A service key is saved in your keychain.',
  present: true,
  fieldEmpty: true,
  keyInStorage: false,
  status: 'On. No resting paper orders to hold.',
  done: true,
};
let ok = true;
for (const [k, v] of Object.entries(want)) {
  if (JSON.stringify(r[k]) !== JSON.stringify(v)) {
    console.log(`FAILED: ${k} is ${JSON.stringify(r[k])}, expected ${JSON.stringify(v)}`);
    ok = false;
  }
}
process.exit(ok ? 0 : 1);
JS
[ -s "$OUT/trading-tab.png" ] || { echo "FAILED: no screenshot"; fail=1; }
[ $fail = 0 ] && [ "$CODE" = 0 ] && echo "relay shell: all passed"
