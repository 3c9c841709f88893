#!/usr/bin/env bash
# kalvo plot of a recorded log into a PNG: 10^5 and 10^6 frames of the CAN 2.0 default configuration's
# messages (twelve temperature lines), read, decoded, thinned to the picture's width and drawn by
# libKalvoPlot.so; and the same with --check (the verdict drawn in). Each timed as a whole process,
# medians of RUNS (bench/lib/timed.py), in milliseconds.
# Usage: bench/cli/plot-speed.sh [RUNS]   (default 5; KALVO_BIN=build/release/bin by default; build
# first: ./scripts/build release --target kalvo KalvoPlot kelo_manifest)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
bin=${KALVO_BIN:-build/release/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KELO_REGISTRY_DIR="$work/registry"
for frames in 100000 1000000; do
  # The three messages in turn, 3.3 ms apart, temperatures rising and falling.
  /usr/bin/python3 - "$work/log-$frames.log" "$frames" <<'PY'
import math, sys
out, n = sys.argv[1], int(sys.argv[2])
with open(out, "w") as f:
    t = 1765000000.0
    for i in range(n):
        ident = 0x100 + i % 3
        v = int((500 + 400 * math.sin(i / 20000.0) + (i % 7)) * 16)
        data = (v.to_bytes(2, "little", signed=True) * 4).hex().upper()
        t += 0.0033
        f.write("(%.6f) can0 %03X#%s\n" % (t, ident, data))
PY
done
for frames in 100000 1000000; do
  read -r wall cpu < <(python3 bench/lib/timed.py "$runs" "$bin/kalvo" plot --input "$work/log-$frames.log" --output "$work/p.png")
  printf 'kalvo plot, %7d frames: median %8.1f ms wall (%.1f ms cpu)\n' "$frames" "$wall" "$cpu"
  read -r wall cpu < <(python3 bench/lib/timed.py "$runs" "$bin/kalvo" plot --input "$work/log-$frames.log" --output "$work/p.png" --check)
  printf 'kalvo plot --check, %7d frames: median %8.1f ms wall (%.1f ms cpu)\n' "$frames" "$wall" "$cpu"
done
"$bin/kalvo" plot --input "$work/log-1000000.log" --output "$work/p.svg" --json | python3 -c 'import json,sys; d=json.load(sys.stdin); print("1000000 frames drawn as", d["points"], "points in", len(d["lines"]), "lines")'
