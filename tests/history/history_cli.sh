#!/usr/bin/env bash
# One-minute history from a Databento server that does not answer, as a person drives it:
# lodestone-cli against fake_databento holding every request, and against one that answers
# only the dataset range. Each load ends at its bound and says why; once the server
# answers again, the next load brings bars.
#   bash tests/history/history_cli.sh build/lodestone-cli build/tests/fake_databento
set -uo pipefail
CLI="$1"
FAKE="$2"
W=$(mktemp -d)
export HOME=$W XDG_DATA_HOME=$W/data XDG_STATE_HOME=$W/state XDG_CACHE_HOME=$W/cache XDG_CONFIG_HOME=$W/config
export DATABENTO_API_KEY=db-0123456789abcdefghijklmnopqrs
. "$(dirname "$0")/../shell/cli_lib.sh"
cleanup() {
  exec 5>&- 6>&- 7>&- 9>&- 2>/dev/null
  [ -n "${A_PID:-}" ] && kill "$A_PID" 2>/dev/null
  [ -n "${B_PID:-}" ] && kill "$B_PID" 2>/dev/null
  [ -n "${HELD_PID:-}" ] && kill "$HELD_PID" 2>/dev/null
  [ -n "${RANGES_PID:-}" ] && kill "$RANGES_PID" 2>/dev/null
  rm -rf "$W"
}
trap cleanup EXIT

# The old road took 300 s (360 s with the dataset range answered): far past this ceiling.
CEILING=150
REQ='{"cmd":"load_history","args":{"symbol":"ESZ5","via":"databento"}}'
WANT='{"err":"no history for ESZ5 (Databento did not answer in 60 s)"}'

start_fake held 7 1 "$FAKE" --hold
check "fake_databento holding every request" $?
start_fake ranges 9 1 "$FAKE" --hold-ranges
check "fake_databento answering only the dataset range" $?
HELD=$(sed -n 1p "$W/held.out")
RANGES=$(sed -n 1p "$W/ranges.out")

# run_cli NAME FD URL: lodestone-cli on Databento at URL, reading the fifo $W/NAME.in held
# open on descriptor FD, answering into $W/NAME.out, logging under $W/NAME.
run_cli() {
  local name=$1 fd=$2 url=$3
  mkfifo "$W/$name.in"
  mkdir -p "$W/$name"
  XDG_STATE_HOME=$W/$name "$CLI" --databento-url="$url" <"$W/$name.in" >"$W/$name.out" 2>"$W/$name.err" &
  printf -v "${name^^}_PID" %s "$!"
  eval "exec $fd>\"\$W/\$name.in\""
}

# Both at once: each has the whole minute to itself.
run_cli a 5 "$HELD"
run_cli b 6 "$RANGES"
echo "$REQ" >&5
echo "$REQ" >&6
wait_lines "$W/a.out" 1 "$CEILING"
check "a server that never answers: $(head -c 200 "$W/a.out")" "$([ "$(sed -n 1p "$W/a.out")" = "$WANT" ]; echo $?)"
wait_lines "$W/b.out" 1 "$CEILING"
check "a server that answers only the dataset range: $(head -c 200 "$W/b.out")" \
  "$([ "$(sed -n 1p "$W/b.out")" = "$WANT" ]; echo $?)"
for run in a b; do
  LOG=$(find "$W/$run" -name lodestone.log | head -1)
  grep -q 'load_history ESZ5: databento did not answer in 60000ms, load given up' "$LOG" 2>/dev/null
  check "the log of run $run says the load was given up" $?
done

# The same server answering again: the next load brings bars.
echo serve >&7
# Waits for the fake to say it serves again (the ceiling only guards a fake that never does).
timeout 60 tail -n +1 -f "$W/held.err" | grep -q -m1 'requests so far'
echo "$REQ" >&5
wait_lines "$W/a.out" 2 60
sed -n 2p "$W/a.out" | grep -q '^{"ok":\[{"time":'
check "once the server answers, bars come back" $?
exec 5>&- 6>&-
wait "$A_PID" "$B_PID" 2>/dev/null
A_PID= B_PID=

if [ "$fail" = 0 ]; then echo "history end to end: all checks passed"; else
  for f in a.out a.err b.out b.err held.err ranges.err; do echo "--- $f"; tail -5 "$W/$f" | cut -c 1-300; done
fi
exit $fail
