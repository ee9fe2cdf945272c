#!/usr/bin/env bash
# Rithmic orders end to end as a person drives them: lodestone-cli against fake_rithmic,
# a login stored in a private keyring. Runs inside its own D-Bus session:
#   dbus-run-session -- bash tests/rithmic/rithmic_orders_cli.sh build/lodestone-cli build/tests/fake_rithmic
set -uo pipefail
CLI="$1"
FAKE="$2"
W=$(mktemp -d)
export HOME=$W XDG_DATA_HOME=$W/data XDG_STATE_HOME=$W/state XDG_CACHE_HOME=$W/cache XDG_CONFIG_HOME=$W/config
. "$(dirname "$0")/../shell/cli_lib.sh"
cleanup() {
  exec 8>&- 9>&- 2>/dev/null
  [ -n "${CLI_PID:-}" ] && kill "$CLI_PID" 2>/dev/null
  [ -n "${FAKE_PID:-}" ] && kill "$FAKE_PID" 2>/dev/null
  [ -n "${KEYRING_PID:-}" ] && kill "$KEYRING_PID" 2>/dev/null
  [ -n "${KEEP:-}" ] && cp -r "$W" /tmp/rithmic-orders-keep; rm -rf "$W"
}
trap cleanup EXIT
eval "$(echo -n pw | gnome-keyring-daemon --unlock --components=secrets)"
KEYRING_PID=${GNOME_KEYRING_PID:-}

answers() { grep -v '^{"event"' "$W/cli.out"; }
events() { grep '^{"event"' "$W/cli.out"; }
ask() {  # request line; prints its answer (one request at a time)
  local n
  n=$(($(answers | wc -l) + 1))
  echo "$1" >&8
  for _ in $(seq 1 600); do [ "$(answers | wc -l)" -ge "$n" ] && break; sleep 0.1; done
  answers | sed -n "${n}p"
}
count() { events | grep -c -- "$1"; }
wait_count() {  # pattern, at least, seconds
  for _ in $(seq 1 $(($3 * 10))); do [ "$(count "$1")" -ge "$2" ] && return 0; sleep 0.1; done
  return 1
}
# Gives the fake its next order's fate and waits until it has read it.
tell_fake() {  # reject, mute, late or drop
  local said
  said=$(grep -c "the next order request: $1" "$W/fake.err")
  echo "$1" >&9
  for _ in $(seq 1 600); do [ "$(grep -c "the next order request: $1" "$W/fake.err")" -gt "$said" ] && return 0; sleep 0.1; done
  return 1
}

start_fake fake 9 1 "$FAKE" --rate=0
URL=$(sed -n 1p "$W/fake.out")
start_cli cli --rithmic-url="$URL"

[ "$(ask '{"cmd":"rithmic_connect","args":{"user":"demo","password":"demo-pass","system":"Rithmic Test"}}')" = '{"ok":null}' ]
check "the login is stored" $?
[ "$(ask '{"cmd":"rithmic_orders_start","args":{}}')" = '{"ok":1}' ]
check "rithmic_orders_start answers the number of its ask" $?
wait_count '{"event":"rithmic-orders","payload":"up"}' 1 60
check "the order session comes up" $?
wait_count '{"event":"rithmic-listing","payload":{"asked":1}}' 1 60
check "the login's listing answers that ask" $?
for t in "300 RequestLoginInfo" "302 RequestAccountList" "310 RequestTradeRoutes" "308 RequestSubscribeForOrderUpdates"; do
  grep -q "order <- $t" "$W/fake.err"
  check "the order plant saw $t" $?
done
for _ in $(seq 1 600); do grep -q 'pnl <- 400 .*"account_id":"DEMO1"' "$W/fake.err" && break; sleep 0.1; done
grep -q 'pnl <- 400 .*"account_id":"DEMO1"' "$W/fake.err"
check "the PnL plant saw a 400 for DEMO1" $?

[ "$(ask '{"cmd":"rithmic_place_order","args":{"symbol":"ES.v.0","side":"buy","qty":2,"orderType":"market","limitPrice":null}}')" = '{"ok":"1001"}' ]
check "a market buy of 2 answers 1001" $?
line=$(grep 'order <- 312 ' "$W/fake.err" | tail -1)
echo "$line" | grep -q '"price_type":2' && echo "$line" | grep -q '"duration":1' &&
  echo "$line" | grep -q '"trade_route":"DEMO-ROUTE"' && ! echo "$line" | grep -q '"price":' &&
  echo "$line" | grep -q '"user_msg":\["[^",]*"\]'
check "the 312: market, day, DEMO-ROUTE, no price, one tag" $?
wait_count '"event":"rithmic-order","payload":{"basketId":"1001".*"filled":2,"price":5000.25,"source":"exchange"' 1 60
check "a fill event for 1001" $?
wait_count '"event":"rithmic-position","payload":{"symbol":"ESZ5","qty":2' 1 60
check "a position of 2 ESZ5" $?

n312=$(grep -c 'order <- 312 ' "$W/fake.err")
[ "$(ask '{"cmd":"rithmic_place_order","args":{"symbol":"ES.v.0","side":"Buy","qty":1,"orderType":"market","limitPrice":null}}')" = '{"err":"invalid side"}' ]
check "side Buy is refused" $?
[ "$(ask '{"cmd":"rithmic_place_order","args":{"symbol":"ES.v.0","side":"buy","qty":1,"orderType":"limit","limitPrice":0}}')" = '{"err":"invalid limit price"}' ]
check "a limit at 0 is refused" $?
[ "$(ask '{"cmd":"rithmic_place_order","args":{"symbol":"ESZ5","side":"buy","qty":1.5,"orderType":"market","limitPrice":null}}')" = '{"err":"Futures trade in whole contracts: 1.5 ESZ5 cannot be sent."}' ]
check "a part of a contract is refused in plain words" $?
[ "$(grep -c 'order <- 312 ' "$W/fake.err")" = "$n312" ]
check "and none of them reached the plant" $?

tell_fake reject
[ "$(ask '{"cmd":"rithmic_place_order","args":{"symbol":"ES.v.0","side":"sell","qty":1,"orderType":"market","limitPrice":null}}')" = '{"err":"rithmic rejected the sell 1 ESZ5 (market): 5 bad price"}' ]
check "a refused order says why" $?

tell_fake drop
ups=$(count '"event":"rithmic-orders","payload":"up"')
[ "$(ask '{"cmd":"rithmic_place_order","args":{"symbol":"ES.v.0","side":"buy","qty":1,"orderType":"market","limitPrice":null}}')" = '{"err":"the Rithmic order session lost the connection after sending the buy 1 ESZ5 (market) -- it may have been placed; check your working orders before retrying"}' ]
check "a dropped line says the order may have been placed" $?
wait_count '"event":"rithmic-orders","payload":"down"' 1 60
check "the session goes down" $?
wait_count '"event":"rithmic-orders","payload":"up"' $((ups + 1)) 60
check "and comes up again" $?
exit $fail
