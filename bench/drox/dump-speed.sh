#!/usr/bin/env bash
# drox dump of a busy net beside python-can reading what it wrote (there is no candump here: no
# AF_CAN): a private droxd with the net "Bench" at 1 Mbit/s; drox play puts FRAMES frames of 8 bytes
# on it as fast as the bus takes them while drox dump writes them into a log of each FORM. For
# each form, the medians of RUNS runs of:
#   drox dump   wall time from its start to its FRAMES-th frame, and its cpu time (user + system)
#   python-can  wall and cpu time of a whole run of python3 iterating every message of that log
#               (CanutilsLogReader, ASCReader, BLFReader), the interpreter's start included; and
#               of python3 -c "import can" alone, the part of it that is no reading
# Usage: bench/drox/dump-speed.sh [FRAMES] [RUNS] [FORMS]   (defaults 10000 5 "log asc blf")
# BUILD_DIR=build/release by default (its drox and droxd).
set -euo pipefail
cd "$(dirname "$0")/../.."
frames=${1:-10000}
runs=${2:-5}
forms=${3:-log asc blf}
bin=${BUILD_DIR:-build/release}/bin
work=$(mktemp -d)
export DROX_RUNTIME_DIR=$work/rt
mkdir -p "$DROX_RUNTIME_DIR"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$bin/droxd" --runtime-dir "$DROX_RUNTIME_DIR" --no-socketcan --log "$work/droxd.log" &
pids+=($!)
for _ in $(seq 50); do [ -S "$DROX_RUNTIME_DIR/droxd.sock" ] && break; sleep 0.1; done
"$bin/drox" net add Bench 1 --btr 0014 >/dev/null

# The frames to play: FRAMES frames of 8 bytes with changing data, 0.1 ms apart (the bus at
# 1 Mbit/s takes about 0.11 ms for each: it sets the pace).
awk -v n="$frames" 'BEGIN { for (i = 0; i < n; i++) printf "(%.6f) can0 %03X#%016X\n", 1765000000 + i * 0.0001, 0x100 + i % 64, i * 7919 }' \
  > "$work/source.log"

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
reader_of() { case $1 in log) echo CanutilsLogReader ;; asc) echo ASCReader ;; blf) echo BLFReader ;; trc) echo TRCReader ;; esac; }

for form in $forms; do
  dump_wall=() dump_cpu=() py_wall=() py_cpu=()
  for _ in $(seq "$runs"); do
    out="$work/dump.$form"
    rm -f "$out"
    /usr/bin/time -f "%e %U %S" -o "$work/dump.time" "$bin/drox" dump Bench -n "$frames" --timeout 10000 --output "$out" 2>>"$work/dump.err" &
    dump=$!
    sleep 0.3  # drox dump listens before the first frame
    "$bin/drox" play "$work/source.log" --net Bench --gap 0 >/dev/null 2>&1
    wait "$dump"
    read -r wall user sys < "$work/dump.time"
    got=$(/usr/bin/python3 -c "import can, sys
print(sum(1 for _ in can.$(reader_of "$form")(sys.argv[1])))" "$out")
    [ "$got" = "$frames" ] || { echo "$form: python-can read $got frames of $frames" >&2; exit 1; }
    # drox dump's own time without the 0.3 s it listened before the first frame
    dump_wall+=("$(echo "$wall - 0.3" | bc -l)")
    dump_cpu+=("$(echo "$user + $sys" | bc -l)")
    /usr/bin/time -f "%e %U %S" -o "$work/py.time" /usr/bin/python3 -c "import can, sys
for m in can.$(reader_of "$form")(sys.argv[1]): pass" "$out"
    read -r wall user sys < "$work/py.time"
    py_wall+=("$wall")
    py_cpu+=("$(echo "$user + $sys" | bc -l)")
  done
  base_wall=() base_cpu=()
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %U %S" -o "$work/base.time" /usr/bin/python3 -c "import can"
    read -r wall user sys < "$work/base.time"
    base_wall+=("$wall")
    base_cpu+=("$(echo "$user + $sys" | bc -l)")
  done
  m() { printf '%s\n' "$@" | median; }
  printf '%s, %d frames (%s): drox dump   median %.3f s wall, %.3f s cpu\n' "$form" "$frames" \
    "$(du -h "$work/dump.$form" | cut -f1)" "$(m "${dump_wall[@]}")" "$(m "${dump_cpu[@]}")"
  printf '%s, %d frames: python-can %-17s median %.3f s wall, %.3f s cpu\n' "$form" "$frames" "$(reader_of "$form")" \
    "$(m "${py_wall[@]}")" "$(m "${py_cpu[@]}")"
  printf '%s: python3 -c "import can" alone           median %.3f s wall, %.3f s cpu\n' "$form" \
    "$(m "${base_wall[@]}")" "$(m "${base_cpu[@]}")"
done
