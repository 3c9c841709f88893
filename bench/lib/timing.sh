# Timing of whole commands for the benchmark scripts (sourced): `median_ms CMD...` prints the
# medians of $runs runs as "wall cpu" in ms, after one warm-up run that must succeed; the caller
# sets $work (a scratch folder) and $runs.

# The medians come from bench/lib/timed.py: the kernel's account of each run, to a tenth of a
# millisecond (a shell's `time` rounds to whole milliseconds, five per cent of a ten-millisecond
# command). On a machine that others share, the processor time is the steadier figure; on an idle
# one the two agree.
median_ms() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/timed.py" "$runs" "$@"
}
