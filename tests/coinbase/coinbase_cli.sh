#!/usr/bin/env bash
# Kraken history and Coinbase trading as a person drives them: lodestone-cli against the
# fake_kraken and fake_coinbase programs, inside its own D-Bus session with an unlocked
# gnome-keyring holding the Coinbase sign-in record as the token store writes it:
#   dbus-run-session -- bash tests/coinbase/coinbase_cli.sh build/lodestone-cli \
#       build/tests/fake_kraken build/tests/fake_coinbase
set -uo pipefail
CLI="$1"
KRAKEN="$2"
COINBASE="$3"
TOKEN=cb-test-token
W=$(mktemp -d)
export HOME=$W XDG_DATA_HOME=$W/data XDG_STATE_HOME=$W/state XDG_CACHE_HOME=$W/cache XDG_CONFIG_HOME=$W/config
. "$(dirname "$0")/../shell/cli_lib.sh"
cleanup() {
  exec 7>&- 8>&- 9>&- 2>/dev/null
  for p in "${CLI_PID:-}" "${KRAKEN_PID:-}" "${COINBASE_PID:-}" "${KEYRING_PID:-}"; do
    [ -n "$p" ] && kill "$p" 2>/dev/null
  done
  rm -rf "$W"
}
trap cleanup EXIT
eval "$(echo -n pw | gnome-keyring-daemon --unlock --components=secrets)"
KEYRING_PID=${GNOME_KEYRING_PID:-}

wait_for() {  # file, pattern, seconds
  for _ in $(seq 1 $(($3 * 10))); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# Sends one request and waits for one more answer line; prints that line.
ask() {  # out file, request
  local before; before=$(grep -c '"ok"\|"err"' "$1" 2>/dev/null)
  echo "$2" >&8
  for _ in $(seq 1 400); do
    local now; now=$(grep -c '"ok"\|"err"' "$1" 2>/dev/null)
    [ "$now" -gt "$before" ] && { grep '"ok"\|"err"' "$1" | tail -1; return 0; }
    sleep 0.1
  done
  echo "<no answer>"
}

printf '%s' "{\"access_token\":\"$TOKEN\",\"refresh_token\":null,\"expires_at\":0}" |
  secret-tool store --label="lodestone-oauth coinbase" xdg:schema com.lodestone.desktop.Password \
    service lodestone-oauth account coinbase
check "sign-in record stored" $?

start_fake kraken 7 3 "$KRAKEN"
start_fake coinbase 9 1 "$COINBASE"
KFUT=$(sed -n 1p "$W/kraken.out")
KDEMO=$(sed -n 2p "$W/kraken.out")
KSPOT=$(sed -n 3p "$W/kraken.out")
CURL=$(head -1 "$W/coinbase.out")
[ -n "$KSPOT" ]
check "fake_kraken prints its spot address third: $KSPOT" $?

start_cli cli --kraken-futures-url="$KFUT" --kraken-demo-url="$KDEMO" --kraken-spot-url="$KSPOT" --coinbase-url="$CURL"

A=$(ask "$W/cli.out" '{"cmd":"load_history","args":{"symbol":"kraken:PF_XBTUSD"}}')
echo "$A" | grep -qF '{"ok":[{"time":1714564800,"open":65000.5,"high":65010,"low":64990,"close":65005.5,"volume":12.5},'
check "three candles, the first in full: $A" $?
[ "$(echo "$A" | grep -o '"time"' | wc -l)" = 3 ]
check "exactly three candles" $?
wait_for "$W/kraken.err" "fake_kraken: live GET /api/charts/v1/trade/PF_XBTUSD/1m?from=" 60
check "candles asked of the live Futures host" $?

A=$(ask "$W/cli.out" '{"cmd":"load_history","args":{"symbol":"kraken:PF_BADUSD"}}')
echo "$A" | grep -qF '{"err":"error decoding response body'
check "a number open fails the answer: $A" $?

A=$(ask "$W/cli.out" '{"cmd":"load_daily","args":{"symbol":"tt:BTC/USD"}}')
TODAY=$(( $(date -u +%s) / 86400 * 86400 ))
echo "$A" | grep -qF "{\"ok\":[{\"time\":$((TODAY - 172800)),"
check "the first closed day: $A" $?
echo "$A" | grep -qF "{\"time\":$((TODAY - 86400)),"
check "the second closed day" $?
[ "$(echo "$A" | grep -o '"time"' | wc -l)" = 2 ]
check "today's unfinished bar left out" $?
wait_for "$W/kraken.err" "pair=XBTUSD&interval=1440" 60
check "the fake logged pair=XBTUSD&interval=1440" $?

A=$(ask "$W/cli.out" '{"cmd":"cb_account","args":{}}')
[ "$A" = '{"ok":{"usd":15.0,"holdings":[{"currency":"BTC","qty":0.25},{"currency":"USDC","qty":100.0}]}}' ]
check "account: $A" $?

A=$(ask "$W/cli.out" '{"cmd":"cb_orders","args":{}}')
[ "$A" = '{"ok":[{"id":"cb-open-1","product":"ETH-USD","side":"sell","qty":1.5,"limit_price":3500.25}]}' ]
check "open orders: $A" $?

A=$(ask "$W/cli.out" '{"cmd":"cb_place_order","args":{"symbol":"PF_XBTUSD","side":"Sell","qty":0.5,"orderType":"market"}}')
[ "$A" = '{"err":"invalid side"}' ]
check "side Sell refused: $A" $?
A=$(ask "$W/cli.out" '{"cmd":"cb_place_order","args":{"symbol":"PF_XBTUSD","side":"buy","qty":0.5,"orderType":"stop","limitPrice":60000}}')
[ "$A" = '{"err":"invalid order type"}' ]
check "order type stop refused: $A" $?
[ "$(grep -c 'fake_coinbase: POST' "$W/coinbase.err")" = 0 ]
check "neither reached the fake" $?

A=$(ask "$W/cli.out" '{"cmd":"cb_place_order","args":{"symbol":"PF_XBTUSD","side":"buy","qty":0.5,"orderType":"market"}}')
[ "$A" = '{"ok":{"order_id":"cb-1","filled_qty":0.5,"avg_price":65010.5,"final":true}}' ]
check "market buy filled: $A" $?
grep -qE '^fake_coinbase: POST /api/v3/brokerage/orders body=\{"client_order_id":"[0-9a-f]{32}","order_configuration":\{"market_market_ioc":\{"base_size":"0.5"\}\},"product_id":"BTC-USD","side":"BUY"\} auth=ok$' "$W/coinbase.err"
check "the order body, byte for byte" $?
grep -qF 'fake_coinbase: GET /api/v3/brokerage/orders/historical/cb-1 body= auth=ok' "$W/coinbase.err"
check "the fill read of cb-1" $?

A=$(ask "$W/cli.out" '{"cmd":"cb_place_order","args":{"symbol":"NOCONFIRM","side":"buy","qty":1,"orderType":"limit","limitPrice":2}}')
[ "$A" = '{"err":"order state unknown -- check your Coinbase orders before retrying (Coinbase did not confirm the order)"}' ]
check "an answer without success: $A" $?
A=$(ask "$W/cli.out" '{"cmd":"cb_cancel_order","args":{"id":"x"}}')
[ "$A" = '{"err":"cancel failed"}' ]
check "cancel of x: $A" $?
[ "$(grep -c 'auth=bad' "$W/coinbase.err")" = 0 ]
check "every request carried the token and the user agent" $?

exec 8>&-
wait "$CLI_PID" 2>/dev/null
CLI_PID=
LOG=$(find "$W/state" -name lodestone.log | head -1)
[ -n "$LOG" ] && [ -s "$LOG" ]
check "lodestone.log written" $?
! grep -rqs --devices=skip "$TOKEN" "$W/cli.out" "$W/cli.err" "$W/state" "$W/data" "$W/cache" "$W/config"
check "the token is in no log line or file" $?

if [ "$fail" = 0 ]; then echo "coinbase end to end: all checks passed"; else
  echo "--- cli.err"; tail -20 "$W/cli.err"; echo "--- coinbase.err"; cat "$W/coinbase.err"
  echo "--- kraken.err"; cat "$W/kraken.err"; fi
exit $fail
