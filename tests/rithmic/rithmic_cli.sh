#!/usr/bin/env bash
# Rithmic market data end to end as a person drives it: lodestone-cli against the
# fake_rithmic program (with late history replies), a login stored in a private keyring.
# Runs inside its own D-Bus session with an unlocked gnome-keyring:
#   dbus-run-session -- bash tests/rithmic/rithmic_cli.sh build/lodestone-cli build/tests/fake_rithmic
set -uo pipefail
CLI="$1"
FAKE="$2"
W=$(mktemp -d)
export HOME=$W XDG_DATA_HOME=$W/data XDG_STATE_HOME=$W/state XDG_CACHE_HOME=$W/cache XDG_CONFIG_HOME=$W/config
LOG=$W/state/com.lodestone.desktop/logs/lodestone.log
. "$(dirname "$0")/../shell/cli_lib.sh"
cleanup() {
  exec 8>&- 9>&- 2>/dev/null
  [ -n "${CLI_PID:-}" ] && kill "$CLI_PID" 2>/dev/null
  [ -n "${FAKE_PID:-}" ] && kill "$FAKE_PID" 2>/dev/null
  [ -n "${KEYRING_PID:-}" ] && kill "$KEYRING_PID" 2>/dev/null
  [ -n "${KEEP:-}" ] && cp -r "$W" /tmp/rithmic-keep; rm -rf "$W"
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
wait_for() {  # pattern, file, seconds
  for _ in $(seq 1 $(($3 * 10))); do grep -q -- "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

start_fake fake 9 1 "$FAKE" --history-leftovers=held
URL=$(sed -n 1p "$W/fake.out")

start_cli cli --rithmic-url="$URL"

[ "$(ask '{"cmd":"rithmic_connect","args":{"user":"demo","password":"demo-pass","system":"Rithmic Test"}}')" = '{"ok":null}' ]
check "the login is stored" $?

# Every book of this stream goes out after this instant: however slowly this machine runs,
# at most 10 a second means no more than one per 100 ms of the time since.
started=$(date +%s%N)
[ "$(ask '{"cmd":"rithmic_start","args":{"symbol":"ES.v.0"}}')" = '{"ok":null}' ]
check "rithmic_start answers null" $?
wait_for '"payload":"up"' "$W/cli.out" 60
check "the stream comes up" $?
wait_count '"event":"rithmic-trade","payload":{"symbol":"ES.v.0"' 3 60
check "trades carry ES.v.0" $?
wait_count '"event":"rithmic-quote","payload":{"symbol":"ES.v.0"' 3 60
check "quotes carry ES.v.0" $?
# Thirty books: three seconds at the cap, while the fake's twenty depth messages a second
# would give them in one and a half uncapped.
wait_count '"event":"rithmic-book","payload":{"product":"ES.v.0"' 30 60
books=$(count '"event":"rithmic-book","payload":{"product":"ES.v.0"')
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
[ "$books" -ge 30 ] && [ $(((books - 1) * 100)) -le "$elapsed_ms" ]
check "books carry ES.v.0, at most 10 a second ($books in $elapsed_ms ms)" $?
grep -q 'ticker <- 113 RequestFrontMonthContract {"symbol":"ES"' "$W/fake.err"
check "the fake saw a 113 for ES" $?
grep -q 'ticker <- 100 RequestMarketDataUpdate .*"symbol":"ESZ5","exchange":"CME"' "$W/fake.err" &&
  grep -q 'ticker <- 117 RequestDepthByOrderUpdates .*"symbol":"ESZ5","exchange":"CME"' "$W/fake.err"
check "then a 100 and a 117 for ESZ5 on CME" $?

downs=$(count '"payload":"down"')
[ "$(ask '{"cmd":"rithmic_stop","args":{}}')" = '{"ok":null}' ]
check "rithmic_stop" $?
wait_count '"payload":"down"' $((downs + 1)) 60
ups=$(count '"payload":"up"'); downs=$(count '"payload":"down"')
[ "$(ask '{"cmd":"rithmic_start","args":{"symbol":"CL.v.0"}}')" = '{"ok":null}' ]
wait_count '"payload":"down"' $((downs + 1)) 60
sleep 1.5  # room for a wrong second down or an up to show; a slow machine only shows less
[ "$(count '"payload":"down"')" = $((downs + 1)) ] && [ "$(count '"payload":"up"')" = "$ups" ]
check "CL.v.0 gives one down and no up" $?

[ "$(ask '{"cmd":"rithmic_start","args":{"symbol":"RTY.v.0"}}')" = '{"ok":null}' ]
wait_for 'ticker subscribed: RTYZ5/CME' "$LOG" 60
check "RTY.v.0 comes up" $?
grep -q 'front-month directory has no RTY; borrowing Z5 from NQ' "$LOG"
check "after borrowing NQ's month" $?
[ "$(ask '{"cmd":"rithmic_stop","args":{}}')" = '{"ok":null}' ]

# A chart switching from ES to NQ: the replaced session logs out without a word, so the
# stream's last event is NQ's "up".
es=$(grep -c 'ticker subscribed: ESZ5/CME' "$LOG")
ups=$(count '"payload":"up"')
[ "$(ask '{"cmd":"rithmic_start","args":{"symbol":"ES.v.0"}}')" = '{"ok":null}' ]
for _ in $(seq 1 600); do [ "$(grep -c 'ticker subscribed: ESZ5/CME' "$LOG")" -gt "$es" ] && break; sleep 0.1; done
wait_count '"payload":"up"' $((ups + 1)) 60  # ES is up before NQ replaces it
[ "$(ask '{"cmd":"rithmic_start","args":{"symbol":"NQ.v.0"}}')" = '{"ok":null}' ]
wait_for 'ticker subscribed: NQZ5/CME' "$LOG" 60
check "NQ.v.0 comes up" $?
wait_count '"payload":"up"' $((ups + 2)) 60  # ES's and NQ's
sleep 2  # room for a wrong down from the replaced session to show; a slow machine only shows less
[ "$(events | grep '"event":"rithmic-stream"' | tail -1)" = '{"event":"rithmic-stream","payload":"up"}' ]
check "ES then NQ leaves the stream's last event up" $?
[ "$(ask '{"cmd":"rithmic_stop","args":{}}')" = '{"ok":null}' ]
last_stream() { events | grep '"event":"rithmic-stream"' | tail -1; }
for _ in $(seq 1 600); do [ "$(last_stream)" = '{"event":"rithmic-stream","payload":"down"}' ] && break; sleep 0.1; done
[ "$(last_stream)" = '{"event":"rithmic-stream","payload":"down"}' ]
check "rithmic_stop then says down" $?

H=$(ask '{"cmd":"load_history","args":{"symbol":"ES.v.0","days":1}}')
echo "$H" | jq -e '.ok | length == 1440 and (map(.time) == (map(.time) | sort))' > /dev/null
check "load_history answers 1,440 bars in ascending time" $?
grep -q 'history ES.v.0 -> ESZ5: 1440 bars (1440m window)' "$LOG"
check "and logs the replay" $?
D=$(ask '{"cmd":"load_daily","args":{"symbol":"ES.v.0","years":2}}')
echo "$D" | jq -e '.ok | length > 400' > /dev/null
check "load_daily answers more than 400 bars" $?
# The late replies of both requests reach the history socket before the next request: it
# must drop them, however slowly this machine runs.
echo leftovers >&9
wait_for 'leftover replies sent' "$W/fake.err" 60
H2=$(ask '{"cmd":"load_history","args":{"symbol":"ES.v.0","days":1}}')
echo "$H2" | jq -e '.ok | length == 1440 and all(.time >= 978307200)' > /dev/null
check "the next answer holds no bar before 2001" $?
grep -q 'leftover replies dropped' "$LOG"
check "the late replies were dropped" $?
exit $fail
