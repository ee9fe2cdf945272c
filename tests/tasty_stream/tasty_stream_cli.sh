#!/usr/bin/env bash
# The tastytrade streams as a person drives them: lodestone-cli against fake_signin and
# fake_tastytrade (whose streaming token points at its own fake DXLink server), inside its
# own D-Bus session with an unlocked gnome-keyring:
#   dbus-run-session -- bash tests/tasty_stream/tasty_stream_cli.sh build/lodestone-cli \
#       build/tests/fake_signin build/tests/fake_tastytrade
set -uo pipefail
CLI="$1"
SIGNIN="$2"
TASTY="$3"
W=$(mktemp -d)
export HOME=$W XDG_DATA_HOME=$W/data XDG_STATE_HOME=$W/state XDG_CACHE_HOME=$W/cache XDG_CONFIG_HOME=$W/config
unset LODESTONE_TT_SANDBOX
. "$(dirname "$0")/../shell/cli_lib.sh"
cleanup() {
  exec 7>&- 8>&- 9>&- 2>/dev/null
  for p in "${CLI_PID:-}" "${SIGNIN_PID:-}" "${TASTY_PID:-}" "${KEYRING_PID:-}"; do
    [ -n "$p" ] && kill "$p" 2>/dev/null
  done
  rm -rf "$W"
}
trap cleanup EXIT
eval "$(echo -n pw | gnome-keyring-daemon --unlock --components=secrets)"
KEYRING_PID=${GNOME_KEYRING_PID:-}

count() { grep -cF -- "$2" "$1" 2>/dev/null || true; }
# Waits until the file holds more than `n` lines with the text.
wait_more() {  # file, text, n, seconds
  for _ in $(seq 1 $(($4 * 10))); do [ "$(count "$1" "$2")" -gt "$3" ] && return 0; sleep 0.1; done
  return 1
}
wait_for() { wait_more "$1" "$2" 0 "$3"; }
ask() {  # request; prints the answer line
  local before; before=$(grep -c '^{"ok"\|^{"err"' "$W/cli.out" 2>/dev/null)
  echo "$1" >&8
  for _ in $(seq 1 400); do
    local now; now=$(grep -c '^{"ok"\|^{"err"' "$W/cli.out" 2>/dev/null)
    [ "$now" -gt "$before" ] && { grep '^{"ok"\|^{"err"' "$W/cli.out" | tail -1; return 0; }
    sleep 0.1
  done
  echo "<no answer>"
}

start_fake signin 9 1 "$SIGNIN" --grant=grant-1
start_fake tasty 7 1 "$TASTY"
SURL=$(head -1 "$W/signin.out")
TURL=$(head -1 "$W/tasty.out")
start_cli cli --signin-url="$SURL" --signin-fallback-url="$SURL" --tastytrade-url="$TURL"
OUT="$W/cli.out"
UP='{"event":"tasty-stream","payload":"up"}'
DOWN='{"event":"tasty-stream","payload":"down"}'
TOKENS="fake_tastytrade: GET /api-quote-tokens"

A=$(ask '{"cmd":"oauth_set_grant","args":{"provider":"tastytrade","refreshToken":"grant-1"}}')
[ "$A" = '{"ok":null}' ]
check "grant stored: $A" $?

A=$(ask '{"cmd":"tasty_watch","args":{"symbols":["stock:AAPL"]}}')
[ "$A" = '{"ok":null}' ]
check "watch: $A" $?
A=$(ask '{"cmd":"tasty_stream_start","args":{"symbol":"ES.v.0"}}')
[ "$A" = '{"ok":null}' ]
check "chart: $A" $?
wait_for "$OUT" "$UP" 60
check "stream up" $?
for ev in 'tasty-trade","payload":{"symbol":"stock:AAPL"' 'tasty-trade","payload":{"symbol":"ES.v.0"' \
          'tasty-candle","payload":{"symbol":"ES.v.0"' 'tasty-quote","payload":{"symbol":"ES.v.0"'; do
  wait_for "$OUT" "$ev" 60
  check "event $ev" $?
done

ups=$(count "$OUT" "$UP"); downs=$(count "$OUT" "$DOWN")
echo kill >&7
wait_more "$OUT" "$DOWN" "$downs" 60 && wait_more "$OUT" "$UP" "$ups" 60
check "kill: down, then up again" $?

ups=$(count "$OUT" "$UP"); tokens=$(count "$W/tasty.err" "$TOKENS")
echo deauth >&7
wait_more "$W/tasty.err" "$TOKENS" "$tokens" 60 && wait_more "$OUT" "$UP" "$ups" 60
check "deauth: a new quote token, then up again" $?

A=$(ask '{"cmd":"tasty_history","args":{"symbol":"stock:AAPL","hours":2}}')
echo "$A" | python3 -c '
import json, sys
bars = json.loads(sys.stdin.read())["ok"]
times = [b["time"] for b in bars]
assert 115 <= len(bars) <= 122, len(bars)
assert all(a < b for a, b in zip(times, times[1:]))
'
check "history of 2 h: about 120 bars in ascending time" $?
A=$(ask '{"cmd":"tasty_history","args":{"symbol":"tt:DOGE/XYZ"}}')
[ "$A" = '{"err":"unknown tastytrade crypto DOGE/XYZ"}' ]
check "unknown crypto: $A" $?

A=$(ask '{"cmd":"tasty_options_stream","args":{"symbols":["SPY",".SPY250117C500"]}}')
[ "$A" = '{"ok":null}' ]
check "options stream: $A" $?
wait_for "$OUT" '{"event":"tasty-options-stream","payload":"up"}' 60
check "options up" $?
wait_for "$OUT" '"greeks":[{"symbol":".SPY250117C500","volatility":0.2,"delta":0.5,"gamma":0.01' 60
check "greeks of .SPY250117C500" $?
A=$(ask '{"cmd":"tasty_options_stream_stop","args":{}}')
[ "$A" = '{"ok":null}' ]
check "options stop: $A" $?

downs=$(count "$OUT" "$DOWN")
A=$(ask '{"cmd":"tasty_stream_shutdown","args":{}}')
[ "$A" = '{"ok":null}' ]
check "shutdown: $A" $?
wait_more "$OUT" "$DOWN" "$downs" 60
check "down after shutdown" $?
# A trade after the "down" shows in this window; a slow machine only makes it look at less.
sleep 0.3
trades=$(count "$OUT" '"event":"tasty-trade"')
sleep 1.5
[ "$(count "$OUT" '"event":"tasty-trade"')" = "$trades" ]
check "no trade after shutdown" $?

exec 8>&-
wait "$CLI_PID" 2>/dev/null
CLI_PID=
! grep -rqs --devices=skip -e "grant-1" -e "dxlink-token-" "$W/cli.err" "$W/state" "$W/data" "$W/cache"
check "neither the grant nor a streaming token is in a log line" $?

if [ "$fail" = 0 ]; then echo "tastytrade streams end to end: all checks passed"; else
  echo "--- cli.err"; tail -30 "$W/cli.err"; echo "--- tasty.err"; tail -30 "$W/tasty.err"; fi
exit $fail
