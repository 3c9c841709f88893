#!/usr/bin/env bash
# Times the reading of the 2,000-message CANdb benchmark file (2000 messages x 16 signals, a value
# table per signal, about 3.6 MB) as whole processes: `kalvo inspect big.dbc --json` against
# python3-canmatrix (Debian's package) loading the same file (`canmatrix.formats.loadp_flat`).
# Prints the medians of RUNS runs (default 11) of each, wall and processor time in ms, and how many
# times faster kalvo is (by processor time, the steadier figure on a shared machine, and by wall
# time).
#
#   ./scripts/build release --target kalvo Lexica bench_candb
#   bench/candb/inspect-vs-canmatrix.sh [BUILD_DIR] [RUNS]
#
# The file is written by the CANdb benchmark itself (KELO_BENCH_DBC_FILE), so the figures are those
# of the file the library benchmark reads. Only common tools are used.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
runs=${2:-11}
kalvo=$build/bin/kalvo
python=/usr/bin/python3  # Debian's python3-canmatrix lives beside the system's Python
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$kalvo" ] || { echo "no $kalvo: build the release preset first" >&2; exit 3; }
"$python" -c 'import canmatrix.formats' 2>/dev/null || { echo "no python3-canmatrix: apt-get install python3-canmatrix" >&2; exit 3; }
# kalvo loads libLexica.so only when the integrity manifest beside it lists its digest; a build of
# single targets does not write the manifest, so its line is written here when missing or stale.
manifest=$build/bin/MANIFEST.sha256
if [ -f "$build/bin/libLexica.so" ]; then
  lexica_line="$(cd "$build/bin" && sha256sum libLexica.so)"
  if ! grep -qxF "$lexica_line" "$manifest" 2>/dev/null; then
    { grep -v '  libLexica.so$' "$manifest" 2>/dev/null || true; echo "$lexica_line"; } > "$manifest.tmp"
    mv "$manifest.tmp" "$manifest"
  fi
fi
KELO_BENCH_DBC_FILE=$work/big.dbc "$build/bench/bench_candb" --benchmark_filter=NONE >/dev/null 2>&1 || true
[ -s "$work/big.dbc" ] || { echo "the benchmark did not write big.dbc" >&2; exit 1; }


. bench/lib/timing.sh

# canmatrix must have read every message and signal, or its time is no figure.
read -r frames signals <<<"$("$python" -c 'import sys, canmatrix.formats
db = canmatrix.formats.loadp_flat(sys.argv[1])
print(len(db.frames), sum(len(f.signals) for f in db.frames))' "$work/big.dbc" 2>/dev/null)"
[ "$frames" = 2000 ] && [ "$signals" = 32000 ] || { echo "canmatrix read $frames messages, $signals signals" >&2; exit 1; }

printf '%-40s %8s %8s\n' "command (median of $runs)" "wall ms" "cpu ms"
read -r k_wall k_cpu <<<"$(median_ms "$kalvo" inspect "$work/big.dbc" --json)"
printf '%-40s %8s %8s\n' "kalvo inspect big.dbc --json" "$k_wall" "$k_cpu"
read -r c_wall c_cpu <<<"$(median_ms "$python" -c 'import sys, canmatrix.formats
canmatrix.formats.loadp_flat(sys.argv[1])' "$work/big.dbc")"
printf '%-40s %8s %8s\n' "canmatrix loadp_flat big.dbc" "$c_wall" "$c_cpu"
awk -v kc="$k_cpu" -v cc="$c_cpu" -v kw="$k_wall" -v cw="$c_wall" \
  'BEGIN {printf "kalvo is %.1f times faster (processor time), %.1f times (wall time)\n", cc / (kc > 0 ? kc : 1), cw / (kw > 0 ? kw : 1)}'
