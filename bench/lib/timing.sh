# Timing of whole commands for the benchmark scripts (sourced): `median_ms CMD...` prints the
# medians of $runs runs as "wall cpu" in ms, after one warm-up run that must succeed; the caller
# sets $work (a scratch folder) and $runs.

# One run of the command: its wall time and its processor time (user + system), in milliseconds,
# from bash's own `time` (millisecond resolution). On a machine that others share, the processor
# time is the steadier figure; on an idle one the two agree.
time_once() {
  local TIMEFORMAT='%3R %3U %3S' line
  line=$({ time "$@" >/dev/null 2>/dev/null; } 2>&1)
  awk '{printf "%.0f %.0f\n", $1 * 1000, ($2 + $3) * 1000}' <<<"$line"
}

median_ms() {
  local i
  # One warm-up run (the file in the page cache), which must succeed: a failing command is no figure.
  "$@" >/dev/null 2>"$work/err" || { echo "failed: $* ($(head -c 300 "$work/err"))" >&2; exit 1; }
  for ((i = 0; i < runs; i++)); do time_once "$@"; done >"$work/samples"
  local wall cpu
  wall=$(cut -d' ' -f1 "$work/samples" | sort -n | awk -v n="$runs" '{a[NR]=$1} END {print a[int((n+1)/2)]}')
  cpu=$(cut -d' ' -f2 "$work/samples" | sort -n | awk -v n="$runs" '{a[NR]=$1} END {print a[int((n+1)/2)]}')
  echo "$wall $cpu"
}
