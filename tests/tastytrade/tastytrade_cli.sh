#!/usr/bin/env bash
# tastytrade end to end as a person drives it: lodestone-cli against the fake_signin and
# fake_tastytrade programs, inside its own D-Bus session with an unlocked gnome-keyring:
#   dbus-run-session -- bash tests/tastytrade/tastytrade_cli.sh build/lodestone-cli \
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

wait_for() {  # file, pattern, seconds
  for _ in $(seq 1 $(($3 * 10))); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
lines() { grep -c '' "$1" 2>/dev/null || echo 0; }
# Sends one request and waits for one more answer line; prints that line.
ask() {  # cli-in fd, out file, request
  local before; before=$(grep -c '"ok"\|"err"' "$2" 2>/dev/null)
  echo "$3" >&8
  for _ in $(seq 1 400); do
    local now; now=$(grep -c '"ok"\|"err"' "$2" 2>/dev/null)
    [ "$now" -gt "$before" ] && { grep '"ok"\|"err"' "$2" | tail -1; return 0; }
    sleep 0.1
  done
  echo "<no answer>"
}

start_fake signin 9 1 "$SIGNIN" --grant=grant-1
start_fake tasty 7 1 "$TASTY" --order-delay=20
SURL=$(head -1 "$W/signin.out")
TURL=$(head -1 "$W/tasty.out")

start_cli cli --signin-url="$SURL" --signin-fallback-url="$SURL" --tastytrade-url="$TURL"

A=$(ask 8 "$W/cli.out" '{"cmd":"tasty_account","args":{}}')
[ "$A" = '{"err":"tastytrade is not connected"}' ]
check "not signed in: $A" $?
[ "$(grep -c 'fake_tastytrade:' "$W/tasty.err")" = 0 ]
check "nothing reached the broker before the sign-in" $?

A=$(ask 8 "$W/cli.out" '{"cmd":"oauth_set_grant","args":{"provider":"tastytrade","refreshToken":"grant-1"}}')
[ "$A" = '{"ok":null}' ]
check "grant stored: $A" $?

A=$(ask 8 "$W/cli.out" '{"cmd":"tasty_account","args":{}}')
[ "$A" = '{"ok":{"account":"5WT00001","equity":100250.5,"cash":25000.0,"buying_power":50000.25}}' ]
check "account: $A" $?

A=$(ask 8 "$W/cli.out" '{"cmd":"tasty_place_order","args":{"symbol":"ES","side":"BUY","qty":1,"orderType":"limit","limitPrice":5001.25}}')
[ "$A" = '{"err":"invalid side"}' ]
check "side BUY refused: $A" $?
[ "$(grep -c 'fake_tastytrade: POST' "$W/tasty.err")" = 0 ]
check "no POST for BUY" $?

A=$(ask 8 "$W/cli.out" '{"cmd":"tasty_cancel_order","args":{"id":"../positions"}}')
[ "$A" = '{"err":"Order not found"}' ]
check "cancel of ../positions: $A" $?
wait_for "$W/tasty.err" "fake_tastytrade: DELETE /accounts/5WT00001/orders/..%2Fpositions " 60
check "the id stays one path segment" $?

A=$(ask 8 "$W/cli.out" '{"cmd":"tasty_orders","args":{}}')
echo "$A" | grep -qF '"id":"9007199254740993"'
check "order id kept digit for digit" $?

A=$(ask 8 "$W/cli.out" '{"cmd":"tasty_option_chain","args":{"underlying":" spy "}}')
echo "$A" | grep -qF '{"ok":{"underlying":"SPY","expirations":['
check "option chain of \" spy \"" $?

# The fake answers orders 20 s late: past the 15 s time-out the order's fate is unknown.
A=$(ask 8 "$W/cli.out" '{"cmd":"tasty_place_order","args":{"symbol":"ES","side":"buy","qty":1,"orderType":"limit","limitPrice":5001.25}}')
[ "$A" = '{"err":"no answer from tastytrade -- the order may have been placed; check your working orders before retrying"}' ]
check "delayed order: $A" $?
wait_for "$W/tasty.err" 'fake_tastytrade: POST /accounts/5WT00001/orders {"legs":[{"action":"Buy to Close","instrument-type":"Future","quantity":1.0,"symbol":"/ESZ5"}],"order-type":"Limit","price":"5001.25","price-effect":"Debit","time-in-force":"GTC"}' 60
check "the order body, byte for byte" $?
exec 8>&-
wait "$CLI_PID" 2>/dev/null
CLI_PID=
! grep -rqs --devices=skip "grant-1" "$W/cli.err" "$W/state" "$W/data" "$W/cache"
check "the grant is in no log line" $?

# A second fake with no delay: the order is accepted and answered with its id.
exec 7>&-
kill "$TASTY_PID" 2>/dev/null
start_fake tasty2 7 1 "$TASTY"
TASTY_PID=$TASTY2_PID
TURL=$(head -1 "$W/tasty2.out")
start_cli cli2 --signin-url="$SURL" --signin-fallback-url="$SURL" --tastytrade-url="$TURL"
A=$(ask 8 "$W/cli2.out" '{"cmd":"tasty_place_order","args":{"symbol":"ES","side":"buy","qty":1,"orderType":"limit","limitPrice":5001.25}}')
[ "$A" = '{"ok":{"id":"500","status":"Received","qty":1.0,"filled_qty":0.0}}' ]
check "order accepted: $A" $?
wait_for "$W/tasty2.err" 'fake_tastytrade: POST /accounts/5WT00001/orders {"legs":[{"action":"Buy to Close","instrument-type":"Future","quantity":1.0,"symbol":"/ESZ5"}],"order-type":"Limit","price":"5001.25","price-effect":"Debit","time-in-force":"GTC"}' 60
check "accepted order body, byte for byte" $?

# 6E is a futures root with a digit: the futures list is asked, and a Future goes out.
A=$(ask 8 "$W/cli2.out" '{"cmd":"tasty_place_order","args":{"symbol":"6E","side":"buy","qty":1,"orderType":"market"}}')
[ "$A" = '{"ok":{"id":"501","status":"Received","qty":1.0,"filled_qty":0.0}}' ]
check "6E order accepted: $A" $?
wait_for "$W/tasty2.err" 'fake_tastytrade: GET /instruments/futures?product-code%5B%5D=6E ' 60
check "the futures list asked for 6E" $?
wait_for "$W/tasty2.err" 'fake_tastytrade: POST /accounts/5WT00001/orders {"legs":[{"action":"Buy to Open","instrument-type":"Future","quantity":1.0,"symbol":"/6EH6"}],"order-type":"Market","time-in-force":"Day"}' 60
check "the 6E order posted as the Future /6EH6" $?
! grep -q '"instrument-type":"Equity","quantity":1.0,"symbol":"6E"' "$W/tasty2.err"
check "no stock order for 6E" $?

# A quantity past the largest order quantity is refused before anything is sent.
POSTS=$(grep -c 'fake_tastytrade: POST' "$W/tasty2.err")
A=$(ask 8 "$W/cli2.out" '{"cmd":"tasty_place_order","args":{"symbol":"6E","side":"buy","qty":1e308,"orderType":"market"}}')
[ "$A" = '{"err":"Quantity 1e+308 is more than the largest order quantity, 1,000,000,000."}' ]
check "qty 1e308 refused: $A" $?
sleep 0.3  # a post shows in this window; a slow machine only makes it look at less
[ "$(grep -c 'fake_tastytrade: POST' "$W/tasty2.err")" = "$POSTS" ]
check "nothing posted for 1e308" $?

if [ "$fail" = 0 ]; then echo "tastytrade end to end: all checks passed"; else
  echo "--- cli.err"; tail -20 "$W/cli.err"; echo "--- tasty.err"; cat "$W/tasty.err"; fi
exit $fail
