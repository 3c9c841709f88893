#!/usr/bin/env bash
# Reading BLF and TRC logs: speed beside python-can's readers, and memory.
#  1. For each form, a log of FRAMES frames of the CAN 2.0 default configuration's messages, written
#     by python-can (BLFWriter, TRCWriter): median wall and cpu time of RUNS whole runs of
#     kalvo monitor --input LOG --json, and of python-can's reader (BLFReader, TRCReader) iterating
#     every message of the same file.
#  2. For each form, kalvo check --input on that log and on one of BIG_FRAMES frames: peak resident
#     memory (/usr/bin/time -v), which must not grow with the log.
# Usage: bench/drox/log-forms-speed.sh [FRAMES] [RUNS] [BIG_FRAMES]   (defaults 200000 5 2000000)
# KALVO_BIN=build/release/bin by default.
set -euo pipefail
cd "$(dirname "$0")/../.."
frames=${1:-200000}
runs=${2:-5}
big=${3:-2000000}
bin=${KALVO_BIN:-build/release/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KELO_REGISTRY_DIR="$work/registry"

"$bin/kalvo" export dbc --output "$work/default.dbc" >/dev/null
# Frames of every message of the database, 0.2 ms apart, with changing temperatures.
/usr/bin/python3 - "$work/default.dbc" "$work" "$frames" "$big" <<'PY'
import re, sys, random
import can
dbc, work, n, big = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
msgs = [(int(m.group(1)), int(m.group(2))) for m in re.finditer(r"^BO_ (\d+) \w+\s*: (\d+)", open(dbc, encoding="latin-1").read(), re.M)]
random.seed(1)
frames = []
for i in range(min(n, 20000)):
    mid, length = msgs[i % len(msgs)]
    data = bytes(random.randrange(0x40, 0x60) if k % 2 else random.randrange(256) for k in range(length))
    frames.append((mid & 0x1FFFFFFF, bool(mid & 0x80000000), data))
for name, count in (("small", n), ("big", big)):
    for ext, writer in ((".blf", can.BLFWriter), (".trc", can.TRCWriter)):
        w = writer(work + "/" + name + ext)
        for i in range(count):
            ident, ext_id, data = frames[i % len(frames)]
            w.on_message_received(can.Message(timestamp=1765000000.0 + 0.0002 * i, arbitration_id=ident,
                                              is_extended_id=ext_id, data=data, channel=0))
        w.stop()
PY

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
time_of() {  # "WALL CPU" seconds of one whole run of the command
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" > /dev/null 2>/dev/null || true
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$work/time"
}
medians() {  # "WALL CPU": medians of RUNS runs
  local lines
  lines=$(for _ in $(seq "$runs"); do time_of "$@"; done)
  echo "$(echo "$lines" | cut -d' ' -f1 | median) $(echo "$lines" | cut -d' ' -f2 | median)"
}
peak_of() {  # peak resident memory of one whole run, KiB
  /usr/bin/time -v -o "$work/timev" "$@" > /dev/null 2>&1 || true
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/timev"
}

for form in blf trc; do
  small="$work/small.$form"
  reader=$([ "$form" = blf ] && echo BLFReader || echo TRCReader)
  read -r wall cpu < <(medians "$bin/kalvo" monitor --input "$small" --db "$work/default.dbc" --json)
  printf '%s, %d frames (%s): kalvo monitor --input --json  median %.3f s wall (%.3f s cpu), %.0f frames/s\n' \
    "$form" "$frames" "$(du -h "$small" | cut -f1)" "$wall" "$cpu" "$(echo "$frames / $wall" | bc -l)"
  read -r wall cpu < <(medians /usr/bin/python3 -c "import can, sys
for m in can.$reader(sys.argv[1]): pass" "$small")
  printf '%s, %d frames: python-can %s                median %.3f s wall (%.3f s cpu), %.0f frames/s\n' \
    "$form" "$frames" "$reader" "$wall" "$cpu" "$(echo "$frames / $wall" | bc -l)"
  for name in small big; do
    count=$([ "$name" = small ] && echo "$frames" || echo "$big")
    printf '%s, %d frames (%s): kalvo check --input  peak memory %d KiB\n' "$form" "$count" \
      "$(du -h "$work/$name.$form" | cut -f1)" "$(peak_of "$bin/kalvo" check --input "$work/$name.$form" --db "$work/default.dbc" --quiet)"
  done
done
