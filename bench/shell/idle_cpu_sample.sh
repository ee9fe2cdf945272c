#!/usr/bin/env bash
# Samples a process and all its descendants: CPU ticks (utime + stime from /proc/PID/stat)
# at the start and the end of a window, printed as percent of one core per process kind.
#   idle_cpu_sample.sh PID SECONDS
set -euo pipefail
ROOT="$1"
SECS="$2"
HZ="$(getconf CLK_TCK)"

descendants() {
  local p="$1"
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do descendants "$c"; done
}

# "pid kind ticks" per live process; the kind is the executable's name.
sample() {
  for p in $(descendants "$ROOT"); do
    [ -r /proc/"$p"/stat ] || continue
    local stat comm rest
    stat="$(cat /proc/"$p"/stat 2>/dev/null)" || continue
    comm="${stat#*(}"; comm="${comm%%)*}"
    rest="${stat##*) }"
    # Fields after the name: state is 3rd overall, utime 14th, stime 15th.
    set -- $rest
    echo "$p $comm $(( ${12} + ${13} ))"
  done
}

A="$(sample)"
T0="$(date +%s.%N)"
sleep "$SECS"
B="$(sample)"
T1="$(date +%s.%N)"
awk -v hz="$HZ" -v t0="$T0" -v t1="$T1" -v main="$ROOT" '
  NR == FNR { start[$1] = $3; next }
  {
    d = $3 - (($1 in start) ? start[$1] : 0)
    kind = ($1 == main) ? "main" : $2
    used[kind] += d
    total += d
  }
  END {
    secs = t1 - t0
    for (k in used) printf "%-20s %6.2f %% of one core\n", k, 100 * used[k] / hz / secs
    printf "%-20s %6.2f %% of one core (over %.1f s)\n", "total", 100 * total / hz / secs, secs
  }' <(echo "$A") <(echo "$B")
