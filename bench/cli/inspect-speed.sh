#!/usr/bin/env bash
# Times `kalvo inspect` of the 2,000-message benchmark files as whole processes: the symbol file
# (2000 messages x 16 variables, a value table per variable, about 4.5 MB) and the CANdb file
# (2000 messages x 16 signals, a value table per signal, about 3.6 MB), each as text and as JSON.
# Prints the median of RUNS runs (default 11) of each command in milliseconds.
#
#   ./scripts/build release --target kalvo Lexica bench_lexica_file bench_candb
#   bench/cli/inspect-speed.sh [BUILD_DIR] [RUNS]
#
# The files are written by the benchmarks themselves (KELO_BENCH_SYM_FILE, KELO_BENCH_DBC_FILE), so
# the figures are those of the files the library benchmarks read. Only common tools are used.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
runs=${2:-11}
kalvo=$build/bin/kalvo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$kalvo" ] || { echo "no $kalvo: build the release preset first" >&2; exit 3; }
# kalvo loads libLexica.so only when the integrity manifest beside it lists its digest; a build of
# single targets does not write the manifest (it waits for every deliverable), so its line is
# written here when it is missing or out of date.
manifest=$build/bin/MANIFEST.sha256
lexica_line="$(cd "$build/bin" && sha256sum libLexica.so)"
if ! grep -qxF "$lexica_line" "$manifest" 2>/dev/null; then
  { grep -v '  libLexica.so$' "$manifest" 2>/dev/null || true; echo "$lexica_line"; } > "$manifest.tmp"
  mv "$manifest.tmp" "$manifest"
fi
KELO_BENCH_SYM_FILE=$work/big.sym "$build/bench/bench_lexica_file" --benchmark_filter=NONE >/dev/null 2>&1 || true
KELO_BENCH_DBC_FILE=$work/big.dbc "$build/bench/bench_candb" --benchmark_filter=NONE >/dev/null 2>&1 || true
for f in big.sym big.dbc; do
  [ -s "$work/$f" ] || { echo "the benchmark did not write $f" >&2; exit 1; }
done

# The wall time of one run of the command in milliseconds (date's nanoseconds).
time_once() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median_ms() {
  local i samples=()
  # One warm-up run (the file in the page cache), which must succeed: a failing command is no figure.
  "$@" >/dev/null 2>"$work/err" || { echo "failed: $* ($(head -c 300 "$work/err"))" >&2; exit 1; }
  for ((i = 0; i < runs; i++)); do samples+=("$(time_once "$@")"); done
  printf '%s\n' "${samples[@]}" | sort -n | awk -v n="$runs" '{a[NR]=$1} END {printf "%.1f", a[int((n+1)/2)]/1000}'
}

printf '%-40s %10s\n' "command (median of $runs)" "ms"
for args in "big.sym" "big.sym --json" "big.dbc" "big.dbc --json"; do
  # shellcheck disable=SC2086
  printf '%-40s %10s\n' "kalvo inspect $args" "$(median_ms "$kalvo" inspect $work/$args)"
done
