# Sourced by the end-to-end scripts that drive lodestone-cli against fake programs, after
# they set W (their work folder).

fail=0
# check WHAT STATUS: "ok: WHAT" when STATUS is 0, else "FAILED: WHAT" and the script fails.
check() {
  if [ "$2" = 0 ]; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}

# wait_lines FILE COUNT SECONDS: until FILE holds COUNT lines; fails when time runs out.
wait_lines() {
  for _ in $(seq 1 $(($3 * 10))); do [ "$(wc -l <"$1")" -ge "$2" ] && return 0; sleep 0.1; done
  return 1
}

# start_fake NAME FD LINES PROGRAM [ARG...]: PROGRAM, a fake that serves until its standard
# input closes, reads the fifo $W/NAME.in (held open on descriptor FD) and writes
# $W/NAME.out and $W/NAME.err; its process id goes in NAME_PID (upper case). Returns once
# the fake printed its first LINES lines (its addresses), and fails if it never does.
start_fake() {
  local name=$1 fd=$2 lines=$3
  shift 3
  [ -p "$W/$name.in" ] || mkfifo "$W/$name.in"
  "$@" <"$W/$name.in" >"$W/$name.out" 2>"$W/$name.err" &
  printf -v "${name^^}_PID" %s "$!"
  eval "exec $fd>\"\$W/\$name.in\""
  wait_lines "$W/$name.out" "$lines" 60
}

# start_cli NAME [ARG...]: lodestone-cli ($CLI) reading requests from the fifo $W/NAME.in,
# written on descriptor 8, into $W/NAME.out and $W/NAME.err; its process id in CLI_PID.
start_cli() {
  local name=$1
  shift
  [ -p "$W/$name.in" ] || mkfifo "$W/$name.in"
  "$CLI" "$@" <"$W/$name.in" >"$W/$name.out" 2>"$W/$name.err" &
  CLI_PID=$!
  exec 8>"$W/$name.in"
}
