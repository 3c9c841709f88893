#!/usr/bin/env bash
# Times `kalvo inspect` of the 2,000-message benchmark files as whole processes: the symbol file
# (2000 messages x 16 variables, a value table per variable, about 4.5 MB) and the CANdb file
# (2000 messages x 16 signals, a value table per signal, about 3.6 MB), each as text and as JSON.
# Prints the medians of RUNS runs (default 11) of each command: wall and processor time, in ms.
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


. bench/lib/timing.sh

printf '%-32s %8s %8s\n' "command (median of $runs)" "wall ms" "cpu ms"
for args in "big.sym" "big.sym --json" "big.dbc" "big.dbc --json"; do
  # shellcheck disable=SC2086
  read -r wall cpu <<<"$(median_ms "$kalvo" inspect $work/$args)"
  printf '%-32s %8s %8s\n' "kalvo inspect $args" "$wall" "$cpu"
done
