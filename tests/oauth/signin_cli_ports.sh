#!/usr/bin/env bash
# The browser sign-in end to end as a person drives it: lodestone-cli against the
# fake_signin program, curl as the browser, secret-tool reading the keyring. Runs inside
# its own D-Bus session with an unlocked gnome-keyring:
#   dbus-run-session -- bash tests/oauth/signin_cli_ports.sh build/lodestone-cli build/tests/fake_signin
set -uo pipefail
CLI="$1"
FAKE="$2"
W=$(mktemp -d)
export HOME=$W XDG_DATA_HOME=$W/data XDG_STATE_HOME=$W/state XDG_CACHE_HOME=$W/cache XDG_CONFIG_HOME=$W/config
unset LODESTONE_TT_SANDBOX
. "$(dirname "$0")/../shell/cli_lib.sh"
cleanup() {
  exec 7>&- 8>&- 9>&- 2>/dev/null
  [ -n "${CLI_PID:-}" ] && kill "$CLI_PID" 2>/dev/null
  [ -n "${FAKE_PID:-}" ] && kill "$FAKE_PID" 2>/dev/null
  [ -n "${KEYRING_PID:-}" ] && kill "$KEYRING_PID" 2>/dev/null
  rm -rf "$W"
}
trap cleanup EXIT
eval "$(echo -n pw | gnome-keyring-daemon --unlock --components=secrets)"
KEYRING_PID=${GNOME_KEYRING_PID:-}

wait_for() {  # file, pattern, seconds
  for _ in $(seq 1 $(($3 * 10))); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# The sign-in's tokens are due at once; refreshed ones are not, so however the five probes
# below fall in time, one refresh serves them all.
start_fake fake 9 1 "$FAKE" --expires-in=30 --refreshed-expires-in=900 --token-delay-ms=300
URL=$(head -1 "$W/fake.out")

start_cli cli --signin-url="$URL" --signin-fallback-url="$URL"
echo '{"cmd":"oauth_begin","args":{"provider":"Tastytrade"}}' >&8
wait_for "$W/cli.out" "unknown provider" 60
check "unknown provider named as passed" "$(grep -cxF '{"err":"unknown provider '"'"'Tastytrade'"'"'"}' "$W/cli.out" | grep -qx 1; echo $?)"
echo '{"cmd":"oauth_begin","args":{"provider":"tastytrade"}}' >&8
wait_for "$W/cli.out" '"ok":"http' 60
SIGNIN=$(grep -o '"ok":"http[^"]*"' "$W/cli.out" | head -1 | sed 's/^"ok":"//;s/"$//')
echo "$SIGNIN" | grep -qE "^$URL/tastytrade/authorize\?state=[A-Za-z0-9_-]{32}&code_challenge=[A-Za-z0-9_-]{43}&env=live$"
check "sign-in URL" $?

exec 7<>/dev/tcp/127.0.0.1/8451                # an idle pre-connect
WRONG=$(curl -s --max-time 10 "http://127.0.0.1:8451/cb?code=x&state=wrong")
echo "$WRONG" | grep -q "<h2>Sign-in failed</h2>"
check "a wrong state gets the failure page" $?
PAGE=$(curl -sL --max-time 60 "$SIGNIN")
echo "$PAGE" | grep -qF "<h2>lodestone connected</h2>"
check "the browser sees the success page" $?
exec 7>&-
wait_for "$W/cli.out" "oauth-result" 60
sleep 0.5  # a second result shows in this window; a slow machine only makes it look at less
check "one oauth-result" "$(grep -c 'oauth-result' "$W/cli.out" | grep -qx 1; echo $?)"
grep -qxF '{"event":"oauth-result","payload":{"ok":true,"provider":"tastytrade"}}' "$W/cli.out"
check "oauth-result ok" $?

# Deny at the provider: its error comes back without a state, behind idle connections.
echo '{"cmd":"oauth_begin","args":{"provider":"coinbase"}}' >&8
wait_for "$W/cli.out" '"ok":"http[^"]*coinbase' 60
for fd in 3 4 5 6; do eval "exec $fd<>/dev/tcp/127.0.0.1/8452"; done
T0=$(date +%s)
DENIED=$(curl -s --max-time 10 "http://127.0.0.1:8452/cb?error=access_denied")
echo "$DENIED" | grep -q "<h2>Sign-in failed</h2>"
check "the refusal gets the failure page" $?
wait_for "$W/cli.out" '"provider":"coinbase"' 5
grep -qxF '{"event":"oauth-result","payload":{"error":"sign-in failed: access_denied","ok":false,"provider":"coinbase"}}' \
  "$W/cli.out"
ENDED=$?
check "four idle connections, then the refusal ends the flow at once ($(($(date +%s) - T0)) s)" "$ENDED"
exec 3>&- 4>&- 5>&- 6>&-
exec 8>&-
wait "$CLI_PID"
CLI_PID=

RECORD=$(secret-tool lookup service lodestone-oauth account tastytrade)
echo "$RECORD" | grep -qE '^\{"access_token":"at-[^"]+","refresh_token":"rt-[^"]+","expires_at":[0-9]+\}$'
check "secret-tool shows the record" $?
ANSWER=$(echo '{"cmd":"oauth_connected","args":{"provider":"tastytrade"}}' | "$CLI" 2>/dev/null)
check "a new CLI finds it connected" "$([ "$ANSWER" = '{"ok":true}' ]; echo $?)"

PROBES=$( (for _ in 1 2 3 4 5; do echo '{"cmd":"oauth_probe","args":{"provider":"tastytrade"}}'; done) |
  "$CLI" --signin-url="$URL" --signin-fallback-url="$URL" 2>> "$W/cli.err")
check "five probes answer null" "$([ "$(echo "$PROBES" | grep -cxF '{"ok":null}')" = 5 ]; echo $?)"
# The fake logs a request after answering it: give a loaded machine time to write it.
wait_for "$W/fake.err" 'fake_signin: POST /tastytrade/refresh' 60
sleep 1  # a second refresh shows in this window; a slow machine only makes it look at less
check "the fake saw one refresh" "$(grep -c 'fake_signin: POST /tastytrade/refresh' "$W/fake.err" | grep -qx 1; echo $?)"

ANSWERS=$(printf '%s\n' '{"cmd":"oauth_set_grant","args":{"provider":"tastytrade","refreshToken":" "}}' \
  '{"cmd":"oauth_disconnect","args":{"provider":"tastytrade"}}' \
  '{"cmd":"oauth_connected","args":{"provider":"tastytrade"}}' | "$CLI" 2>/dev/null)
check "blank grant refused" "$(echo "$ANSWERS" | grep -qxF '{"err":"paste the refresh token first"}'; echo $?)"
check "disconnected" "$(echo "$ANSWERS" | tail -1 | grep -qxF '{"ok":false}'; echo $?)"

# Nothing secret in what the program logged.
CODE=$(grep -o 'code=code-[A-Za-z0-9_-]*' "$W/fake.err" | head -1 | cut -d= -f2)
STATE=$(echo "$SIGNIN" | sed 's/.*state=\([^&]*\).*/\1/')
leaked=0
for s in "$CODE" "$STATE" $(echo "$RECORD" | grep -oE '(at|rt)-[A-Za-z0-9_-]+'); do
  [ -n "$s" ] && grep -qF -- "$s" "$W/cli.err" && leaked=1
done
# The answers hold the sign-in URL (with its state) and nothing more.
for s in "$CODE" $(echo "$RECORD" | grep -oE '(at|rt)-[A-Za-z0-9_-]+'); do
  [ -n "$s" ] && grep -qF -- "$s" "$W/cli.out" && leaked=1
done
check "no code, state or token in the log, no code or token in the answers" "$leaked"
grep -q "callback: has_code=true has_state=true state_match=true" "$W/cli.err"
check "the callback line is logged" $?

exec 9>&-
[ "$fail" = 0 ] && echo "sign-in end to end: all checks passed"
exit "$fail"
