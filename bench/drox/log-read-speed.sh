#!/usr/bin/env bash
# Reading logs a piece at a time: speed and memory.
#  1. kalvo monitor --input LOG --json on a candump log of FRAMES frames of the CAN 2.0 default
#     configuration's messages: median wall and cpu time of RUNS whole runs.
#  2. kalvo check --input on a generated candump log of BIG_MB MiB: wall time and peak resident
#     memory (/usr/bin/time -v), which must not grow with the log.
#  3. drox play on a private droxd with a log whose second line is BIG_MB MiB long (a bad line):
#     peak resident memory.
# With BEFORE_BIN set (a program folder of another build), every figure is taken for both.
# Usage: bench/drox/log-read-speed.sh [FRAMES] [RUNS] [BIG_MB]   (defaults 200000 5 1024)
# KALVO_BIN=build/release/bin by default.
set -euo pipefail
cd "$(dirname "$0")/../.."
frames=${1:-200000}
runs=${2:-5}
big_mb=${3:-1024}
bin=${KALVO_BIN:-build/release/bin}
work=$(mktemp -d)
droxd_pid=
cleanup() {
  [ -n "$droxd_pid" ] && kill "$droxd_pid" 2>/dev/null && wait "$droxd_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export KELO_REGISTRY_DIR="$work/registry"

"$bin/kalvo" export dbc --output "$work/default.dbc" >/dev/null
# Frames of every message of the database at their periods, with changing temperatures; then a
# log of BIG_MB MiB made of the same lines with times that go on rising.
/usr/bin/python3 - "$work/default.dbc" "$work/small.log" "$frames" "$work/big.log" "$big_mb" <<'PY'
import re, sys, random
dbc, out, n, big, big_mb = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
msgs = [(int(m.group(1)), int(m.group(2))) for m in re.finditer(r"^BO_ (\d+) \w+\s*: (\d+)", open(dbc, encoding="latin-1").read(), re.M)]
random.seed(1)
frames = []
for i in range(n):
    mid, length = msgs[i % len(msgs)]
    ident = ("%08X" % (mid & 0x1FFFFFFF)) if mid & 0x80000000 else ("%03X" % mid)
    data = bytes(random.randrange(0x40, 0x60) if k % 2 else random.randrange(256) for k in range(length))
    frames.append(" can0 %s#%s\n" % (ident, data.hex().upper()))
with open(out, "w") as f:
    f.write("".join("(%.6f)%s" % (1765000000.0 + 0.0002 * i, fr) for i, fr in enumerate(frames)))
written, i, limit = 0, 0, big_mb << 20
with open(big, "w") as f:
    while written < limit:
        block = "".join("(%d.%06d)%s" % (1765000000 + (i + k) // 5000, ((i + k) % 5000) * 200, frames[k % n])
                        for k in range(100000))
        f.write(block)
        written += len(block)
        i += 100000
PY

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
time_of() {  # "WALL CPU" seconds of one whole run of the command
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" > /dev/null 2>/dev/null || true
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$work/time"
}
peak_of() {  # "WALL PEAK_KIB" of one whole run
  /usr/bin/time -v -o "$work/timev" "$@" > /dev/null 2>"$work/stderr" || true
  awk -F': ' '/Elapsed \(wall clock\)/ {w=$2} /Maximum resident set size/ {m=$2} END {print w, m}' "$work/timev"
}

echo "logs: $frames frames ($(du -h "$work/small.log" | cut -f1)); $(du -h "$work/big.log" | cut -f1) ($(wc -l < "$work/big.log") frames)"
for label in after before; do
  b=$bin
  if [ "$label" = before ]; then
    [ -n "${BEFORE_BIN:-}" ] || continue
    b=$BEFORE_BIN
  fi
  read -r wall cpu < <(for i in $(seq "$runs"); do time_of "$b/kalvo" monitor --input "$work/small.log" --db "$work/default.dbc" --json; done |
    awk '{print}' | { lines=$(cat); echo "$(echo "$lines" | cut -d' ' -f1 | median) $(echo "$lines" | cut -d' ' -f2 | median)"; })
  printf '%-6s kalvo monitor --input --json, %d frames: median %.3f s wall (%.3f s cpu)\n' "$label" "$frames" "$wall" "$cpu"
  read -r wall peak < <(peak_of "$b/kalvo" check --input "$work/big.log" --db "$work/default.dbc" --quiet)
  printf '%-6s kalvo check --input, %d MiB log: %s wall, peak memory %d KiB\n' "$label" "$big_mb" "$wall" "$peak"
done

# drox play: a log whose second line is BIG_MB MiB long, onto a net of a private droxd.
mkdir -p "$work/run"
"$bin/droxd" --runtime-dir "$work/run" --no-socketcan --parent-pid $$ >/dev/null 2>&1 &
droxd_pid=$!
for _ in $(seq 50); do "$bin/drox" --runtime-dir "$work/run" status >/dev/null 2>&1 && break; sleep 0.1; done
"$bin/drox" --runtime-dir "$work/run" net add Bench 1 --btr 001C >/dev/null
{ echo "(1.0) can0 123#11"; printf '(1.0) can0 123#'; head -c "$((big_mb << 20))" /dev/zero | tr '\0' 'A'; printf '\n(1.0) can0 124#22\n'; } > "$work/long.log"
rm -f "$work/big.log"
for label in after before; do
  b=$bin
  if [ "$label" = before ]; then
    [ -n "${BEFORE_BIN:-}" ] || continue
    b=$BEFORE_BIN
  fi
  read -r wall peak < <(peak_of "$b/drox" --runtime-dir "$work/run" play "$work/long.log" --net Bench)
  printf '%-6s drox play, a line of %d MiB: %s wall, peak memory %d KiB (%s)\n' "$label" "$big_mb" "$wall" "$peak" "$(tail -n 1 "$work/stderr")"
done
