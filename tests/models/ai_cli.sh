#!/usr/bin/env bash
# The AI commands end to end as a person drives them: lodestone-cli against the fake_ai
# program, in a fresh home on a machine without nvidia-smi:
#   bash tests/models/ai_cli.sh build/lodestone-cli build/tests/fake_ai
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
  wait_lines "$W/cli.out" "$n" 60
  sed -n "${n}p" "$W/cli.out"
}
field() {  # JSON text, Python expression over `v`
  python3 -c 'import json,sys; v=json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"
}

start_fake fake 9 1 "$FAKE"
URL=$(sed -n 1p "$W/fake.out")

# No nvidia-smi on this PATH, whatever the machine has (the CLI started by hand, not by a
# helper that needs the usual PATH).
mkdir -p "$W/bin" && mkfifo "$W/cli.in"
for p in sh python3; do ln -s "$(command -v $p)" "$W/bin/$p"; done
PATH="$W/bin" LODESTONE_LLM_URL="$URL/v1/chat/completions" LODESTONE_LLM_KEY=sk-fake-key \
  LODESTONE_KRONOS_URL="$URL" LODESTONE_BACKTEST_URL="$URL" \
  "$CLI" --hub-url="$URL" < "$W/cli.in" > "$W/cli.out" 2> "$W/cli.err" &
CLI_PID=$!
exec 8> "$W/cli.in"

[ "$(ask '{"cmd":"probe_llm","args":{}}')" = '{"ok":true}' ]
check "probe_llm" $?
[ "$(ask '{"cmd":"list_models","args":{}}')" = '{"ok":["fake-model"]}' ]
check "list_models" $?
A=$(ask '{"cmd":"run_analysis","args":{"contract":"ES · E-mini","context":"ctx","kind":"fx"}}')
[ "$(field "$A" 'list(v["ok"].keys())')" = "['contract', 'analysts', 'bull', 'bear', 'decision', 'risk']" ]
check "run_analysis answers the six keys in order" $?
[ "$(field "$A" '[(t["role"], t["text"]) for t in v["ok"]["analysts"]]')" = "[('Fundamentals Analyst', 'fake reply 1'), ('Sentiment Analyst', 'fake reply 2'), ('News / Macro Analyst', 'fake reply 3'), ('Technical Analyst', 'fake reply 4')]" ]
check "the four analysts" $?
[ "$(field "$A" 'v["ok"]["risk"]')" = "fake reply 8" ]
check "the risk manager" $?
[ "$(ask '{"cmd":"agent_chat","args":{"messages":[{"role":"user","content":"hi"}]}}')" = '{"ok":"\n fake reply 9 \n"}' ]
check "agent_chat answers untrimmed" $?
[ "$(ask '{"cmd":"set_ai_enabled","args":{"enabled":false}}')" = '{"ok":null}' ]
check "AI off" $?
[ "$(ask '{"cmd":"run_analysis","args":{"contract":"x","context":"y"}}')" = '{"err":"Local AI is off"}' ]
check "run_analysis refuses" $?
[ "$(ask '{"cmd":"agent_chat","args":{"messages":[]}}')" = '{"err":"Local AI is off"}' ]
check "agent_chat refuses" $?
[ "$(ask '{"cmd":"probe_kronos","args":{}}')" = '{"ok":"Connected — Kronos ready"}' ]
check "probe_kronos" $?
[ "$(ask '{"cmd":"ollama_available","args":{}}')" = '{"ok":true}' ]
check "ollama_available" $?
[ "$(ask '{"cmd":"pull_model","args":{"model":"m"}}')" = '{"ok":null}' ]
check "pull_model" $?
F=$(ask '{"cmd":"load_forecast","args":{"candles":[[60,1,2,0.5,1.5,10]],"horizon":2}}')
[ "$(field "$F" '[c["time"] for c in v["ok"]]')" = "[120, 180]" ]
check "load_forecast" $?
M=$(ask '{"cmd":"model_fit","args":{"model":"Qwen/Qwen2.5-7B-Instruct-GGUF"}}')
[ "$(field "$M" '(v["ok"]["params_b"], len(v["ok"]["quants"]), sum(q["recommended"] for q in v["ok"]["quants"]), v["ok"]["backend"])')" = "(7.0, 7, 1, 'cpu')" ]
check "model_fit" $?
S=$(ask '{"cmd":"search_models","args":{"query":"llama 3"}}')
[ "$(field "$S" 'len(v["ok"])')" = 4 ] && grep -q "GET /api/models?search=llama%203&" "$W/fake.err"
check "search_models reaches the hub as search=llama%203" $?
R1=$(ask '{"cmd":"recommended_models","args":{}}')
R2=$(ask '{"cmd":"recommended_models","args":{}}')
[ "$(field "$R1" 'len(v["ok"]["models"])')" = 2 ] && [ "$R1" = "$R2" ]
check "recommended_models" $?
[ "$(stat -c %a "$W/cache/lodestone/recommended.json")" = 600 ]
check "recommended.json is private" $?
# The picker's "local" preset: an empty URL forgets a stored one, so the lookup falls back
# to LODESTONE_LLM_URL (the fake) again.
ask '{"cmd":"set_ai_enabled","args":{"enabled":true}}' >/dev/null
ask '{"cmd":"set_llm_config","args":{"url":"http://127.0.0.1:9/v1/chat/completions","model":"m"}}' >/dev/null
[ "$(ask '{"cmd":"probe_llm","args":{}}')" = '{"ok":false}' ]
check "probe_llm fails against the stored dead URL" $?
ask '{"cmd":"set_llm_config","args":{"url":"","model":""}}' >/dev/null
[ "$(ask '{"cmd":"probe_llm","args":{}}')" = '{"ok":true}' ]
check "an empty URL goes back to LODESTONE_LLM_URL" $?

exec 8>&-
wait "$CLI_PID"
CLI_PID=
exec 9>&-
wait "$FAKE_PID"
FAKE_PID=
COUNTS=$(tail -1 "$W/fake.out")
[ "$COUNTS" = "fake_ai: chat=9 auth=9 hub=1" ]
check "the fake counts chat=9 auth=9 hub=1 ($COUNTS)" $?
! grep -q sk-fake-key "$W/cli.err" "$W/cli.out" "$W/fake.err"
check "the key is never logged" $?

# Model servers send nothing until their whole reply is ready. With the no-data limit cut to
# 1 s, a fake that thinks 1.5 s before each answer stands in for a slow model: the analysis
# and the chat wait for it as long as their time-out allows.
rm -f "$W/cli.out"
start_fake fake 9 1 "$FAKE" --think-ms=1500
URL=$(sed -n 1p "$W/fake.out")
LODESTONE_LLM_URL="$URL/v1/chat/completions" LODESTONE_AGENT_URL="$URL" start_cli cli --no-data-secs=1
A=$(ask '{"cmd":"run_analysis","args":{"contract":"CL","context":"ctx"}}')
[ "$(field "$A" 'v["ok"]["risk"]')" = "fake reply 8" ]
check "run_analysis waits for a model quieter than the no-data limit ($A)" $?
A=$(ask '{"cmd":"agent_chat","args":{"messages":[{"role":"user","content":"hi"}]}}')
[ "$A" = '{"ok":"agent reply"}' ]
check "agent_chat waits for a quiet agent service ($A)" $?
! grep -q 'agent sidecar failed' "$W/cli.err"
check "the agent service was not given up on" $?
exit $fail
