#!/usr/bin/env bash
# The options page of the desktop program under Xvfb, signed in to fake_tastytrade: a
# private D-Bus session and unlocked gnome-keyring hold a stored tastytrade sign-in, the
# page shows the fake SPY chain and, once the fake stream's frames arrive, the "Net GEX"
# tile. Screenshots are kept in the output folder.
#   xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- bash tests/shell/options_chain_xvfb.sh \
#     build/lodestone-test-shell build/tests/fake_tastytrade build/options-chain-test
set -uo pipefail
BIN="$(realpath "$1")"
FAKE="$(realpath "$2")"
OUT="$(realpath -m "$3")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/options_chain_probe.js"
export LODESTONE_TEST_SIGNIN_URL="http://127.0.0.1:9"
# A stored sign-in as the token store writes it; an expiry of 0 is never refreshed.
printf '%s' '{"access_token":"tt-test-token","refresh_token":null,"expires_at":0}' |
  secret-tool store --label="lodestone-oauth tastytrade" xdg:schema com.lodestone.desktop.Password \
    service lodestone-oauth account tastytrade || echo "storing the sign-in failed"

mkfifo "$OUT/fake.in"
"$FAKE" <"$OUT/fake.in" >"$OUT/fake.out" 2>"$OUT/fake.err" &
FAKE_PID=$!
exec 7>"$OUT/fake.in"
for _ in $(seq 1 600); do [ -s "$OUT/fake.out" ] && break; sleep 0.1; done
export LODESTONE_TEST_TASTYTRADE_URL="$(head -1 "$OUT/fake.out")"

"$BIN" >"$OUT/lodestone.out" 2>&1 &
PID=$!
cleanup() {
  kill -TERM "$PID" 2>/dev/null
  wait "$PID" 2>/dev/null
  exec 7>&-
  kill "$FAKE_PID" 2>/dev/null
  wait "$FAKE_PID" 2>/dev/null
  [ -n "$KEYRING_PID" ] && kill "$KEYRING_PID" 2>/dev/null
}
trap cleanup EXIT

take_shots options
new_shots options
cleanup
trap - EXIT
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
node - "$OUT/probe.jsonl" "$OUT" "$HERE/probe_checks.cjs" <<'JS'
const { fs, dir, line, check, done } = require(process.argv[4]);
const r = line(1);
check('the fake SPY chain is shown', (r.strikes ?? []).includes('600') && (r.expirations ?? []).length > 0, r);
check('the Net GEX tile shows once frames arrive', typeof r.netGex === 'string' && r.netGex.startsWith('$') || /^-\$/.test(r.netGex ?? ''), r.netGex);
for (const n of ['options-chain', 'options-gex'])
  check(`screenshot ${n}`, fs.existsSync(`${dir}/${n}.png`) && fs.statSync(`${dir}/${n}.png`).size > 0, n);
done();
JS
