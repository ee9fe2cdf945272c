#!/usr/bin/env bash
# The options page and the tastytrade sign-in card of the desktop program under Xvfb, with a
# fresh home and no sign-in stored: the page shows its sign-in prompt and the broker
# picker's tastytrade card its connect button. Screenshots are kept in the output folder.
#   xvfb-run -a -s "-screen 0 1440x900x24" bash tests/shell/options_xvfb.sh \
#     build/lodestone-test-shell build/options-test
set -uo pipefail
BIN="$(realpath "$1")"
OUT="$(realpath -m "$2")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/options_probe.js"
# Sign-in and tastytrade requests go to a closed port on this machine, never outside.
export LODESTONE_TEST_SIGNIN_URL="http://127.0.0.1:9" LODESTONE_TEST_TASTYTRADE_URL="http://127.0.0.1:9"

"$BIN" >"$OUT/lodestone.out" 2>&1 &
PID=$!
cleanup() { kill -TERM "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; }
trap cleanup EXIT

take_shots options
new_shots options
kill -TERM "$PID"
wait "$PID"
CODE=$?
trap - EXIT
program_ended "$CODE"
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
node - "$OUT/probe.jsonl" "$OUT" "$HERE/probe_checks.cjs" <<'JS'
const { fs, dir, line, check, done } = require(process.argv[4]);
const r = line(1);
check('the options page asks for a sign-in', r.gate === 'Options need a tastytrade connection' && r.gateButton, r);
check('the tastytrade card offers its sign-in', r.cardTitle === 'Log in with tastytrade' && /lodestone never sees your password/.test(r.cardBlurb ?? ''), r);
for (const n of ['options-gate', 'signin-card'])
  check(`screenshot ${n}`, fs.existsSync(`${dir}/${n}.png`) && fs.statSync(`${dir}/${n}.png`).size > 0, n);
done();
JS
RES=$?
[ "$RES" = 0 ] && [ "$CODE" = 0 ]
