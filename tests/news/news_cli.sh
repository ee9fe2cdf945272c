#!/usr/bin/env bash
# The event sweep end to end as a person drives it: lodestone-cli against fake_news with
# troubled feeds (an item dated 2099, one ten minutes ahead, a malformed item, ids that
# change at every request), two sweeps in a fresh home:
#   bash tests/news/news_cli.sh build/lodestone-cli build/tests/fake_news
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
  rm -rf "$W"
}
trap cleanup EXIT

ask() {  # request line; prints its answer (one request at a time)
  local n
  n=$(($(wc -l < "$W/cli.out") + 1))
  echo "$1" >&8
  wait_lines "$W/cli.out" "$n" 90
  sed -n "${n}p" "$W/cli.out"
}
# Runs a Python expression over the answer `v` (its "ok" list as `ok`) and `now`.
field() {  # JSON text, expression
  python3 -c '
import json, sys, time
v = json.loads(sys.argv[1]); ok = v.get("ok") or []; now = int(time.time())
print(eval(sys.argv[2]))' "$1" "$2"
}

start_fake fake 9 1 "$FAKE" --troubled
URL=$(sed -n 1p "$W/fake.out")

LODESTONE_LLM_URL="$URL/v1/chat/completions" start_cli cli --news-url="$URL" --nws-url="$URL"

# The universe in its pair form and its object form.
UNIVERSE='[["CL","Crude Oil"],{"symbol":"HG","name":"Copper"}]'
A=$(ask "{\"cmd\":\"load_events\",\"args\":{\"universe\":$UNIVERSE}}")
B=$(ask "{\"cmd\":\"load_events\",\"args\":{\"universe\":$UNIVERSE}}")
for run in A B; do
  R=${!run}
  N=$(field "$R" 'len(ok)')
  [ "$(field "$R" '"ok" in v and len(ok) > 100')" = True ]
  check "sweep $run answers the headlines ($N events)" $?
  [ "$(field "$R" '[e["title"] for e in ok if e["time"] > now]')" = "[]" ]
  check "sweep $run: no time in the future" $?
  [ "$(field "$R" '[e["title"] for e in ok if "Malformed" in e["title"] or "A3-mal" in e["title"]]')" = "[]" ]
  check "sweep $run: no garbled title" $?
  [ "$(field "$R" 'len(ok) == len({e["title"].lower() for e in ok})')" = True ]
  check "sweep $run: one copy of each headline" $?
done
[ "$(field "$A" 'len(ok)')" = "$(field "$B" 'len(ok)')" ]
check "the second sweep adds no copy though every id changed" $?
[ "$(field "$B" 'len([e for e in ok if e["title"].startswith("Dated in 2099")])')" -gt 0 ]
check "the items dated 2099 kept, dated when first seen" $?
[ "$(field "$A" 'sorted((e["id"], e["time"]) for e in ok if e["title"].startswith("Dated in 2099"))')" = \
  "$(field "$B" 'sorted((e["id"], e["time"]) for e in ok if e["title"].startswith("Dated in 2099"))')" ]
check "and not dated again by the second sweep" $?
[ "$(field "$B" 'len([e for e in ok if "CL" in e["tags"]])')" -gt 0 ]
check "the pair-form universe tags crude headlines CL" $?

exec 8>&-
wait "$CLI_PID" 2>/dev/null
CLI_PID=
LOG=$(find "$W/state" -name lodestone.log | head -1)
N=$(grep -c 'failed: the document is malformed' "$LOG" 2>/dev/null)
[ "$N" = 48 ]
check "each malformed feed fetch is one warning ($N)" $?
grep -q 'feed Al Jazeera failed: the document is malformed (line ' "$LOG"
check "the warning names its feed" $?

if [ "$fail" = 0 ]; then echo "news end to end: all checks passed"; else
  echo "--- cli.err"; tail -20 "$W/cli.err"; echo "--- log"; tail -20 "$LOG" 2>/dev/null; fi
exit $fail
