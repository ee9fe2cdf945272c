# Sourced by the Xvfb tests of the desktop program.

LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# fresh_home OUT PROBE: an empty output folder whose home holds every XDG folder and the
# runtime folder, an unlocked keyring of the test's own (private_keyring), the probe script
# the test build runs (use_probe; a PROBE written into OUT afterwards is given to use_probe
# then), and the web-process sandbox left on unless it cannot start here (as root without
# user namespaces); only then is it switched off, for this test only.
fresh_home() {
  rm -rf "$1"
  mkdir -p "$1/home"
  mkdir -m 700 "$1/home/run"
  export HOME="$1/home" XDG_DATA_HOME="$1/home/data" XDG_STATE_HOME="$1/home/state" \
    XDG_CACHE_HOME="$1/home/cache" XDG_CONFIG_HOME="$1/home/config" XDG_RUNTIME_DIR="$1/home/run"
  private_keyring || exit 1
  export LODESTONE_SHELL_PROBE="$1/probe.run.js" LODESTONE_SHELL_PROBE_OUT="$1/probe.jsonl"
  [ -f "$2" ] && use_probe "$2"
  if [ "$(id -u)" = 0 ] && ! bwrap --ro-bind / / --unshare-user --unshare-pid true 2>/dev/null; then
    export LODESTONE_SHELL_NO_SANDBOX=1
    echo "note: bubblewrap cannot start here; web-process sandbox off for this test"
  fi
}

# private_keyring: an unlocked throwaway gnome-keyring on the test's own session bus (every
# Xvfb test runs under dbus-run-session), with its files and control folder in the test's
# home ($HOME and $XDG_RUNTIME_DIR set first). It owns the Secret Service name before the
# program starts, so the program's keychain reads never start a keyring in the home of the
# person running the tests, nor wait on one; it ends with the bus. Its process id is in
# KEYRING_PID. Fails when it does not come up within a minute.
private_keyring() {
  case "${DBUS_SESSION_BUS_ADDRESS:-}" in
    "" | *nonexistent*)
      echo "no session bus of the test's own: run the test under dbus-run-session"
      return 1
      ;;
  esac
  eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
  KEYRING_PID=${GNOME_KEYRING_PID:-}
  local _
  for _ in $(seq 1 600); do
    # Only once the daemon owns the name: a call before that would have the bus start a second,
    # locked keyring whose store waits for a password prompt that never comes.
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' &&
      printf x | timeout 20 secret-tool store --label=probe lodestone-test probe 2>/dev/null; then
      secret-tool clear lodestone-test probe 2>/dev/null
      return 0
    fi
    sleep 0.1
  done
  echo "the test's own keyring did not come up"
  return 1
}

# use_probe PROBE: the script the test build runs in the main window: probe_prelude.js
# (what every probe starts with), then PROBE.
use_probe() {
  cat "$LIB_DIR/probe_prelude.js" "$1" >"$LODESTONE_SHELL_PROBE"
}

# A program that dies of a signal leaves a core file where the core pattern puts it (the
# working folder on a stock kernel), for program_ended to read.
ulimit -c unlimited 2>/dev/null || true

# program_ended CODE: says how the program ended. When a signal other than the test's own
# TERM ended it: the end of its output and, where a core file and gdb are at hand, the stack
# of every thread, since a crash seen once on a busy machine may not come again.
program_ended() {
  echo "program exit code: $1"
  if [ "$1" -le 128 ] || [ "$1" = 143 ]; then return 0; fi
  echo "--- the program's last output"
  tail -n 40 "$OUT/lodestone.out" 2>/dev/null
  local core
  core=$(ls -t core core.* 2>/dev/null | head -n 1)
  [ -n "$core" ] || return 0
  if command -v gdb >/dev/null; then
    echo "--- the stacks in $core"
    gdb -batch -nx -ex "thread apply all bt 30" "$BIN" "$core" 2>&1 | grep -v '^\[New LWP' | head -n 600
  fi
  rm -f "$core"
}

# start_program: runs $BIN with its output in $OUT/lodestone.out as $PID, stopped when the
# test exits.
# serve_history FAKE: fake_databento serving history on this machine, with a key for it, so
# the charts show a source's bars and a price to trade at (demo bars are never traded); the
# live feed goes to a closed port. FAKE_PID is its process id.
serve_history() {
  # It ends when its standard input does: a pipe this shell holds open keeps it serving.
  mkfifo "$OUT/fake.in"
  exec 7<>"$OUT/fake.in"
  "$1" <&7 >"$OUT/fake.out" 2>"$OUT/fake.err" &
  FAKE_PID=$!
  timeout 60 tail -n +1 -f "$OUT/fake.out" | grep -q -m1 '^http'
  export LODESTONE_TEST_DATABENTO_URL="$(head -1 "$OUT/fake.out")"
  export LODESTONE_TEST_DATABENTO_LIVE=127.0.0.1:9
  export DATABENTO_API_KEY=db-0123456789abcdefghijklmnopqrs
}

start_program() {
  "$BIN" >"$OUT/lodestone.out" 2>&1 &
  PID=$!
  trap 'kill -TERM "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; [ -z "${FAKE_PID:-}" ] || kill "$FAKE_PID" 2>/dev/null' EXIT
}

# new_shots PREFIX: one screenshot for each "PREFIX-shot NAME" line the program has logged
# that has none yet (the names taken so far are kept in TAKEN).
TAKEN=""
new_shots() {
  local name
  for name in $(grep -o "$1-shot [a-z-]*" "$OUT/lodestone.out" 2>/dev/null | awk '{print $2}'); do
    case " $TAKEN " in *" $name "*) continue ;; esac
    import -window root "$OUT/$name.png" || echo "screenshot $name failed"
    TAKEN="$TAKEN $name"
  done
}

# How long the screenshot loops below wait for the probe at most: a ceiling for a program
# that hangs, far above what a busy machine takes, and inside the test's own time-out.
SHOTS_CEILING_SECS=480

# take_shots PREFIX [LINES]: every 0.2 s, new screenshots (new_shots), until the probe has
# written LINES lines (2 by default: a run and its restart), the program ends or the
# ceiling passes.
take_shots() {
  local until=$((SECONDS + SHOTS_CEILING_SECS))
  while [ "$SECONDS" -lt "$until" ]; do
    new_shots "$1"
    [ -f "$OUT/probe.jsonl" ] && [ "$(wc -l <"$OUT/probe.jsonl")" -ge "${2:-2}" ] && return
    if ! kill -0 "$PID" 2>/dev/null; then
      echo "the program ended early"
      return
    fi
    sleep 0.2
  done
  echo "the probe did not finish within ${SHOTS_CEILING_SECS} s"
}

# shots_until_done PREFIX: every 0.2 s, new screenshots, until the probe answers "done" or
# an error or the ceiling passes; then the program is stopped.
shots_until_done() {
  local until=$((SECONDS + SHOTS_CEILING_SECS))
  while [ "$SECONDS" -lt "$until" ]; do
    new_shots "$1"
    grep -q '"done":true' "$OUT/probe.jsonl" 2>/dev/null && break
    grep -q '"error"' "$OUT/probe.jsonl" 2>/dev/null && break
    sleep 0.2
  done
  kill -TERM "$PID" 2>/dev/null
  wait "$PID" 2>/dev/null
  [ -z "${FAKE_PID:-}" ] || kill "$FAKE_PID" 2>/dev/null
  trap - EXIT
}
