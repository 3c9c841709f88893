#!/usr/bin/env bash
# A production line over simulated modules: a private droxd, an empty station's bus, a station
# (kalvo station --serial-from-input --check 1 --json) and N modules plugged in one after the other,
# some of them faulty, each serial number typed as a barcode scanner types it, each module pulled out
# once the station showed its line. At the end: the station's lines, kalvo records --summary, and
# per module the station's own time against the bus time of its transfer and check.
#
# Faulty modules (by the module's number i): every 10th a broken sensor (its check fails), every
# 13th another family (refused), every 17th a firmware that refuses the bit rate, every 23rd one
# that hands out an old configuration (the read-back differs), every 29th pulled out mid-transfer,
# every 41st a module that stops sending; a module that failed its check (every 10th) is plugged in
# again, sound, as its second attempt.
#
# Usage: bench/station/line.sh [MODULES] [BUILD_DIR] [RECORDS]   (default 100, build/release, a
# records file in a temporary folder; build first with ./scripts/build release). The records file is
# kept where RECORDS names one; KEEP=1 keeps the temporary folder (the station's and simulator's
# output) and names it.
set -euo pipefail
cd "$(dirname "$0")/../.."
modules=${1:-100}
build=${2:-build/release}
bin=$build/bin
for p in kalvo kalvo-module-sim droxd; do
  [ -x "$bin/$p" ] || { echo "no $bin/$p: build it first (./scripts/build release)" >&2; exit 3; }
done
work=$(mktemp -d /tmp/kalvo-station-line.XXXXXX)
records=${3:-$work/records.sqlite}
export DROX_RUNTIME_DIR=$work/rt KELO_REGISTRY_DIR=$work/reg XDG_STATE_HOME=$work/state
mkdir -p "$DROX_RUNTIME_DIR" "$KELO_REGISTRY_DIR"
droxd_pid="" sim_pid="" station_pid=""
cleanup() {
  exec 7>&- 2>/dev/null || true
  for pid in $station_pid $sim_pid $droxd_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  [ -n "${KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

"$bin/droxd" --runtime-dir "$DROX_RUNTIME_DIR" --hardware 2 >"$work/droxd.log" 2>&1 &
droxd_pid=$!
for _ in $(seq 50); do [ -S "$DROX_RUNTIME_DIR/droxd.sock" ] && break; sleep 0.1; done
"$bin/kalvo-module-sim" --runtime-dir "$DROX_RUNTIME_DIR" --hardware 1 --empty --reset-ms 300 >"$work/sim.log" 2>&1 &
sim_pid=$!
control() {
  for _ in $(seq 50); do
    "$bin/kalvo-module-sim" control --runtime-dir "$DROX_RUNTIME_DIR" --hardware 1 "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "control $*: no answer from the simulator" >&2
  return 1
}

# The line's configuration moves every module to 250 kbit/s.
"$bin/kalvo" new --output "$work/line.kalv" >/dev/null
"$bin/kalvo" set "$work/line.kalv" bitrate=250k >/dev/null

mkfifo "$work/scanner"
"$bin/kalvo" station --file "$work/line.kalv" --hardware 1 --records "$records" --station L1-S1 --operator Ana \
  --reset-time 1000 --serial-from-input --check 1 --json <"$work/scanner" >"$work/station.out" 2>"$work/station.err" &
station_pid=$!
exec 7>"$work/scanner"

lines() { grep -c '^{"line"' "$work/station.out" || true; }
taken=0
take() {  # ID SERIAL [plug words...]
  local id=$1 serial=$2 scenario=${3:-}
  shift 2
  control plug "$id" "serial=$serial" "$@"
  echo "$serial" >&7
  taken=$((taken + 1))
  local waited=0
  until [ "$(lines)" -ge "$taken" ]; do
    sleep 0.1
    waited=$((waited + 1))
    if [ $waited -gt 1200 ] || ! kill -0 "$station_pid" 2>/dev/null; then
      echo "module $serial: no line from the station" >&2
      cat "$work/station.err" >&2
      exit 1
    fi
  done
  tail -n 1 "$work/station.out" | sed 's/^{"line":"\([^"]*\)".*/\1/'
  # A module that left the bus by itself may be gone from the simulator already.
  if [ "$scenario" = "scenario=pulled-mid-transfer" ]; then
    "$bin/kalvo-module-sim" control --runtime-dir "$DROX_RUNTIME_DIR" --hardware 1 pull "$id" >/dev/null 2>&1 || true
  else
    control pull "$id"
  fi
}

start=$(date +%s.%N)
for i in $(seq 1 "$modules"); do
  id=$((i % 16))
  serial=$(printf 'K-%04d' "$i")
  fault=()
  if ((i % 41 == 0)); then fault=(scenario=stop-sending)
  elif ((i % 29 == 0)); then fault=(scenario=pulled-mid-transfer)
  elif ((i % 23 == 0)); then fault=(scenario=old-config)
  elif ((i % 17 == 0)); then fault=(scenario=refuse-bitrate)
  elif ((i % 13 == 0)); then fault=(family=12)
  elif ((i % 10 == 0)); then fault=(scenario=broken-sensor)
  fi
  take "$id" "$serial" "${fault[@]}"
  # A module whose check failed is mended and taken again: its second attempt.
  if [ "${fault[0]:-}" = "scenario=broken-sensor" ]; then take "$(((i + 8) % 16))" "$serial"; fi
done
end=$(date +%s.%N)
kill -TERM "$station_pid"
wait "$station_pid" || true
station_pid=""

echo
"$bin/kalvo" records --records "$records" --summary
echo
# The station's own time per module against the bus time of its steps (transfer, follow, read-back,
# check, information, detection), from the --json lines.
python3 - "$work/station.out" "$start" "$end" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.startswith('{"line"')]
own = [r["time_ms"]["station"] for r in rows]
bus = [r["time_ms"]["bus"] for r in rows]
rec = [r["time_ms"]["record"] for r in rows]
passed = [r for r in rows if r["record"]["verdict"] == "pass"]
def q(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(p * len(v)))]
print(f"{len(rows)} modules in {float(sys.argv[3]) - float(sys.argv[2]):.0f} s, {len(passed)} passed")
print(f"station's own time per module: median {statistics.median(own):.1f} ms, p95 {q(own, .95):.1f} ms, max {max(own):.1f} ms")
print(f"  of it the record's write: median {statistics.median(rec):.1f} ms, max {max(rec):.1f} ms")
print(f"bus time per module (detection, information, transfer, follow, read-back, check): median {statistics.median(bus):.0f} ms")
if passed:
    pb = [r["time_ms"]["bus"] for r in passed]
    pt = [r["time_ms"]["total"] for r in passed]
    print(f"passing modules: total median {statistics.median(pt):.0f} ms, bus median {statistics.median(pb):.0f} ms")
PY
