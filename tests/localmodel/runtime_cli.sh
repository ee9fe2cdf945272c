#!/usr/bin/env bash
# The local model runtime end to end as a person drives it: lodestone-cli against the
# fake_release program (release archive and hub), each case in a fresh home:
#   bash tests/localmodel/runtime_cli.sh build/lodestone-cli build/tests/fake_release
set -uo pipefail
CLI="$1"
FAKE="$2"
W=$(mktemp -d)
. "$(dirname "$0")/../shell/cli_lib.sh"
stop_all() {
  [ -n "${TRACE:-}" ] && echo "stop_all $(date +%s)" >&2
  exec 8>&- 9>&-
  [ -n "${CLI_PID:-}" ] && { wait "$CLI_PID" 2>/dev/null || kill "$CLI_PID" 2>/dev/null; }
  [ -n "${FAKE_PID:-}" ] && kill "$FAKE_PID" 2>/dev/null
  [ -n "${HOLD_PID:-}" ] && kill "$HOLD_PID" 2>/dev/null
  CLI_PID= FAKE_PID= HOLD_PID=
}
trap 'stop_all; rm -rf "$W"' EXIT
ask() {  # request line; prints its answer
  local n
  n=$(($(wc -l < "$H/cli.out") + 1))
  [ -n "${TRACE:-}" ] && echo "ask $(date +%s) $1" >&2
  echo "$1" >&8
  wait_lines "$H/cli.out" "$n" 60
  sed -n "${n}p" "$H/cli.out"
}
begin() {  # case name, fake mode, lodestone-cli flags...
  stop_all
  H="$W/$1"
  mkdir -p "$H"
  export HOME=$H XDG_DATA_HOME=$H/data XDG_STATE_HOME=$H/state XDG_CACHE_HOME=$H/cache XDG_CONFIG_HOME=$H/config
  export HF_HOME=$H/hf
  W="$H" start_fake fake 9 2 "$FAKE" --mode="$2"
  URL=$(sed -n 1p "$H/fake.out")
  SHA=$(sed -n 2p "$H/fake.out")
  shift 2
  local flags=()
  for f in "$@"; do flags+=("${f//@SHA@/$SHA}"); done
  W="$H" start_cli cli --release-url="$URL" --hub-url="$URL" "${flags[@]}"
}
START='{"cmd":"run_bundled_model","args":{"model":"org/name","quant":"Q4_K_M"}}'
STATUS='{"cmd":"runtime_status","args":{}}'
ROOT=data/lodestone/runtime/b9487

AVAILABLE='{"cmd":"bundled_model_available","args":{}}'
begin good good --release-sha256=@SHA@
A=$(ask "$AVAILABLE")
check "with a digest the built-in server is offered ($A)" "$([ "$A" = '{"ok":true}' ]; echo $?)"
A=$(ask "$START")
check "start answers the chat URL ($A)" "$([ "$A" = '{"ok":"http://localhost:8767/v1/chat/completions"}' ]; echo $?)"
A=$(ask "$STATUS")
check "status while running ($A)" "$([ "$A" = '{"ok":{"installed":true,"running_model":"org/name:Q4_K_M","download_pct":null,"backend":"cpu","gpu":false}}' ]; echo $?)"
check "model file in place" "$([ -f "$H/data/lodestone/models/org--name--m-Q4_K_M.gguf" ]; echo $?)"
check "no .part left" "$([ -z "$(find "$H/data" -name '*.part')" ]; echo $?)"
check "no archive left" "$([ -z "$(find "$H/data" -name '*.tar.gz')" ]; echo $?)"
check "install marker" "$([ -f "$H/$ROOT/cpu/.installed" ]; echo $?)"
EXE=$(find "$H/$ROOT/cpu" -name llama-server -type f)
check "llama-server is 0755" "$([ "$(stat -c %a "$EXE")" = 755 ]; echo $?)"
A=$(ask '{"cmd":"stop_bundled_model","args":{}}')
check "stop ($A)" "$([ "$A" = '{"ok":null}' ]; echo $?)"
A=$(ask "$STATUS")
check "status after stop ($A)" "$([ "$A" = '{"ok":{"installed":true,"running_model":null,"download_pct":null,"backend":null,"gpu":false}}' ]; echo $?)"

begin nopin good
A=$(ask "$AVAILABLE")
check "without a digest it is not ($A)" "$([ "$A" = '{"ok":false}' ]; echo $?)"
A=$(ask "$START")
check "no digest fails closed ($A)" "$(echo "$A" | grep -q '"err":"no pinned checksum for asset llama-b9487-bin-' ; echo $?)"
check "no variant folder" "$([ ! -e "$H/$ROOT/cpu" ]; echo $?)"

begin symlink symlink --release-sha256=@SHA@
A=$(ask "$START")
check "symlink archive refused ($A)" "$([ "$A" = '{"err":"unsafe link entry in archive"}' ]; echo $?)"
A=$(ask "$STATUS")
check "not installed ($A)" "$(echo "$A" | grep -q '"installed":false'; echo $?)"

begin taken good --release-sha256=@SHA@
python3 -c 'import socket,time,sys
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", 8767)); s.listen(4)
print("ready", flush=True); time.sleep(60)' > "$H/hold.out" 8>&- 9>&- &
HOLD_PID=$!
wait_lines "$H/hold.out" 1 60
A=$(ask "$START")
check "taken port ($A)" "$([ "$A" = '{"err":"port 8767 is already in use"}' ]; echo $?)"

export FAKE_LLAMA_MODE=crash-after-ready
begin crash good --release-sha256=@SHA@
A=$(ask "$START")
check "crashing server starts ($A)" "$([ "$A" = '{"ok":"http://localhost:8767/v1/chat/completions"}' ]; echo $?)"
for _ in $(seq 1 600); do  # until the crash is noticed, a minute at most
  A=$(ask "$STATUS")
  echo "$A" | grep -q '"running_model":null' && break
  sleep 0.1
done
check "crashed server not running ($A)" "$(echo "$A" | grep -q '"running_model":null'; echo $?)"
unset FAKE_LLAMA_MODE
stop_all
exit $fail
