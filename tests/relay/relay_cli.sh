#!/usr/bin/env bash
# The paper relay end to end as a person drives it: lodestone-cli against the fake_relay
# program, secret-tool reading the keyring. Runs inside its own D-Bus session with an
# unlocked gnome-keyring:
#   dbus-run-session -- bash tests/relay/relay_cli.sh build/lodestone-cli build/tests/fake_relay
set -uo pipefail
CLI="$1"
FAKE="$2"
KEY=relay-test-key-123
W=$(mktemp -d)
export HOME=$W XDG_DATA_HOME=$W/data XDG_STATE_HOME=$W/state XDG_CACHE_HOME=$W/cache XDG_CONFIG_HOME=$W/config
. "$(dirname "$0")/../shell/cli_lib.sh"
cleanup() {
  exec 8>&- 9>&- 2>/dev/null
  [ -n "${CLI_PID:-}" ] && kill "$CLI_PID" 2>/dev/null
  [ -n "${FAKE_PID:-}" ] && kill "$FAKE_PID" 2>/dev/null
  [ -n "${KEYRING_PID:-}" ] && kill "$KEYRING_PID" 2>/dev/null
  [ -n "${KEEP:-}" ] && cp -r "$W" /tmp/relay-keep; rm -rf "$W"
}
trap cleanup EXIT
eval "$(echo -n pw | gnome-keyring-daemon --unlock --components=secrets)"
KEYRING_PID=${GNOME_KEYRING_PID:-}

ask() {  # request line; prints its answer (one request at a time)
  local n
  n=$(($(wc -l < "$W/cli.out") + 1))
  echo "$1" >&8
  wait_lines "$W/cli.out" "$n" 60
  sed -n "${n}p" "$W/cli.out"
}
hits() { grep -c "$1" "$W/fake.err"; }
control() {  # control lines for the fake; returns once it has applied each
  local line n
  for line in "$@"; do
    n=$(grep -cxF "fake_relay: applied $line" "$W/fake.err")
    echo "$line" >&9
    for _ in $(seq 1 600); do [ "$(grep -cxF "fake_relay: applied $line" "$W/fake.err")" -gt "$n" ] && break; sleep 0.1; done
  done
}

start_fake fake 9 2 "$FAKE"
PRIMARY=$(sed -n 1p "$W/fake.out")
FALLBACK=$(sed -n 2p "$W/fake.out")

start_cli cli --relay-url="$PRIMARY" --relay-fallback-url="$FALLBACK"

ORDER='{"id":"o1","symbol":"PF_XBTUSD","side":"buy","kind":"limit","qty":0.5,"price":60000}'
[ "$(ask '{"cmd":"set_relay_key","args":{"key":"short"}}')" = '{"err":"service key must be 8 to 256 printable characters"}' ]
check "a short key is refused" $?
[ "$(ask '{"cmd":"set_relay_key","args":{"key":"'$KEY'"}}')" = '{"ok":null}' ]
check "the key is saved" $?
[ "$(secret-tool lookup service com.lodestone.desktop account relay)" = "$KEY" ]
check "the keychain holds it" $?
[ "$(ask '{"cmd":"relay_key_present","args":{}}')" = '{"ok":true}' ]
check "the key is present" $?
[ "$(ask '{"cmd":"relay_sync","args":{"orders":['"$ORDER"']}}')" = '{"ok":{"status":200}}' ]
check "a sync reaches the primary" $?
[ "$(hits 'fake_relay: primary POST /sync key=ok')" = 1 ]
check "the primary saw the sync with the key" $?
before=$(wc -l < "$W/fake.err")
[ "$(ask '{"cmd":"relay_sync","args":{"orders":[{"id":"o2","symbol":"ES","side":"buy","kind":"limit","qty":1,"price":5000}]}}')" = '{"err":"invalid order 0: symbol"}' ]
check "an ES order is refused" $?
sleep 0.3  # a request shows in this window; a slow machine only makes it look at less
[ "$(wc -l < "$W/fake.err")" = "$before" ]
check "and nothing was sent" $?
control "primary 503"
[ "$(ask '{"cmd":"relay_sync","args":{"orders":['"$ORDER"']}}')" = '{"ok":{"status":200}}' ]
check "after a 503 the fallback answers" $?
[ "$(hits 'fake_relay: fallback POST /sync key=ok')" = 1 ]
check "the fallback saw the sync" $?
control "primary 404"
[ "$(ask '{"cmd":"relay_sync","args":{"orders":['"$ORDER"']}}')" = '{"ok":{"status":404}}' ]
check "a 404 is the answer" $?
[ "$(hits 'fake_relay: fallback')" = 1 ]
check "and no fallback was asked" $?
control "primary ok" "fill o1 PF_XBTUSD buy 0.5 59990 1700000000000"
ask '{"cmd":"relay_state","args":{}}' | grep -qF '"fills":[{"id":"o1","symbol":"PF_XBTUSD","side":"buy","qty":0.5,"fillPrice":59990.0,"filledAt":1700000000000}]'
check "a queued fill comes back" $?
[ "$(ask '{"cmd":"relay_ack","args":{"id":"a/b?c#d.."}}')" = '{"ok":{"status":200}}' ]
check "an acknowledgement is answered" $?
[ "$(hits 'fake_relay: primary DELETE /fills/a%2Fb%3Fc%23d%2E%2E key=ok')" = 1 ]
check "its id is encoded" $?
control "primary down" "fallback down"
[ "$(ask '{"cmd":"relay_state","args":{}}')" = '{"err":"unreachable"}' ]
check "both down is unreachable" $?
exec 8>&-
wait "$CLI_PID" 2>/dev/null
CLI_PID=
! grep -rqF "$KEY" "$W/cli.out" "$W/cli.err" "$W/state" "$W/data" "$W/cache" "$W/config" 2>/dev/null
check "no log, answer or file holds the key" $?
if [ $fail = 0 ]; then echo "relay end to end: all passed"; fi
exit $fail
