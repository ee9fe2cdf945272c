#!/usr/bin/env bash
# The Alpaca side of the interface in the real program, against fake_alpaca with a private
# unlocked keyring: the quote badge, the positions page with the paper account's rows, the
# order ticket's review overlay, and the Coinbase and Kraken connect cards. Screenshots are
# kept in the output folder. Runs inside dbus-run-session under xvfb-run:
#   xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- bash tests/shell/alpaca_xvfb.sh \
#     build/lodestone-test-shell build/tests/fake_alpaca build/alpaca-test
set -uo pipefail
BIN="$(realpath "$1")"
FAKE="$(realpath "$2")"
OUT="$(realpath -m "$3")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/alpaca_probe.js"

coproc FAKEP { exec "$FAKE" 2>"$OUT/fake.err"; }
FAKE_PID=$FAKEP_PID
read -r LODESTONE_TEST_ALPACA_PAPER_URL <&"${FAKEP[0]}"
read -r LODESTONE_TEST_ALPACA_LIVE_URL <&"${FAKEP[0]}"
read -r LODESTONE_TEST_ALPACA_DATA_URL <&"${FAKEP[0]}"
read -r LODESTONE_TEST_ALPACA_STREAM_URL <&"${FAKEP[0]}"
export LODESTONE_TEST_ALPACA_PAPER_URL LODESTONE_TEST_ALPACA_LIVE_URL LODESTONE_TEST_ALPACA_DATA_URL \
  LODESTONE_TEST_ALPACA_STREAM_URL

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

take_shots alpaca
sleep 1
kill -TERM "$PID"
wait "$PID"
CODE=$?
program_ended "$CODE"
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
fail=0
if grep -qF "paper-secret" "$OUT/lodestone.out" 2>/dev/null || grep -rqF "paper-secret" "$OUT/home" 2>/dev/null; then
  echo "FAILED: the secret shows in the output or a file"
  fail=1
fi
node - "$OUT/probe.jsonl" "$OUT" "$HERE/probe_checks.cjs" <<'JS' || fail=1
const { fs, dir, rows, line, check, done } = require(process.argv[4]);
const first = line(0);
const r = line(1);
check('the paper pair was stored', first.stored === true, first.stored);
check('the quote badge shows AAPL', typeof r.badge === 'string' && r.badge.startsWith('AAPL') && r.badge.endsWith('Alpaca'), r.badge);
check('the mode switch reads Paper and Live', r.header === 'PositionsPaperLive', r.header);
check('the account strip', Array.isArray(r.cells) && r.cells.length === 3 && r.cells[0].startsWith('Equity'), r.cells);
check('the short AAPL position', Array.isArray(r.rows) && r.rows.some((x) => x.startsWith('AAPL S')), r.rows);
check('the review button', r.ticket === 'Review buy 1 AAPL', r.ticket);
check('a paper review', r.dialog === 'Confirm paper order', r.dialog);
check('the Coinbase sign-in card', r.coinbase === 'Log in with Coinbase', r.coinbase);
check('the Kraken key card', r.kraken === 'Connect Kraken Futures', r.kraken);
for (const n of ['badge', 'positions', 'review', 'coinbase', 'kraken'])
  check(`screenshot ${n}`, fs.existsSync(`${dir}/${n}.png`) && fs.statSync(`${dir}/${n}.png`).size > 0, n);
done();
JS
[ "$fail" = 0 ] && [ "$CODE" = 0 ]
