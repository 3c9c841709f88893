#!/usr/bin/env bash
# Decoding a recorded log into NDJSON: kalvo monitor --input against the pipeline a user would
# otherwise write in Python (python-can's CanutilsLogReader with canmatrix's decode, from Debian).
# Both decode the same log of the CAN 2.0 default configuration's messages through the same
# database; each is timed as a whole process, median of RUNS.
# Usage: bench/cli/monitor-log-speed.sh [FRAMES] [RUNS] [PY_FRAMES]   (defaults 1000000 5 100000)
# KALVO_BIN=build/release/bin by default.
set -euo pipefail
cd "$(dirname "$0")/../.."
frames=${1:-1000000}
runs=${2:-5}
py_frames=${3:-100000}
bin=${KALVO_BIN:-build/release/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KELO_REGISTRY_DIR="$work/registry"

"$bin/kalvo" export dbc --output "$work/default.dbc" >/dev/null
# Frames of every message of the database, at their periods, with changing temperatures.
/usr/bin/python3 - "$work/default.dbc" "$work/big.log" "$frames" <<'PY'
import re, sys, random
dbc, out, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
msgs = [(int(m.group(1)), int(m.group(2))) for m in re.finditer(r"^BO_ (\d+) \w+\s*: (\d+)", open(dbc, encoding="latin-1").read(), re.M)]
random.seed(1)
t = 1765000000.0
with open(out, "w") as f:
    for i in range(n):
        mid, length = msgs[i % len(msgs)]
        ext = mid & 0x80000000
        ident = ("%08X" % (mid & 0x1FFFFFFF)) if ext else ("%03X" % mid)
        data = bytes(random.randrange(0x40, 0x60) if k % 2 else random.randrange(256) for k in range(length))
        t += 0.0002
        f.write("(%.6f) can0 %s#%s\n" % (t, ident, data.hex().upper()))
PY
head -n "$py_frames" "$work/big.log" > "$work/small.log"

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
time_of() {  # "WALL CPU" seconds of one whole run of the command, to the millisecond
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" > /dev/null 2>/dev/null; } 2> "$work/time"
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$work/time"
}
medians() {  # the medians of the wall and the cpu column
  local lines; lines=$(cat)
  echo "$(echo "$lines" | cut -d' ' -f1 | median) $(echo "$lines" | cut -d' ' -f2 | median)"
}

echo "log: $frames frames ($(du -h "$work/big.log" | cut -f1)), database: $(grep -c '^BO_' "$work/default.dbc") messages"
read -r kalvo_times kalvo_cpu < <(for i in $(seq "$runs"); do time_of "$bin/kalvo" monitor --input "$work/big.log" --db "$work/default.dbc" --json; done | medians)
kalvo_rate=$(echo "$frames / $kalvo_times" | bc -l)
printf 'kalvo monitor --input --json: %d frames, median %.3f s wall (%.3f s cpu), %.0f frames/s (%.0f per cpu second)\n' \
  "$frames" "$kalvo_times" "$kalvo_cpu" "$kalvo_rate" "$(echo "$frames / $kalvo_cpu" | bc -l)"
"$bin/kalvo" monitor --input "$work/small.log" --db "$work/default.dbc" --json | sed -n 1p

cat > "$work/pipeline.py" <<'PY'
import json, sys
import can, canmatrix.formats
db = canmatrix.formats.loadp_flat(sys.argv[1])
for msg in can.CanutilsLogReader(sys.argv[2]):
    frame = db.frame_by_id(canmatrix.ArbitrationId(msg.arbitration_id, extended=msg.is_extended_id))
    if frame is None:
        continue
    values = {name: s.phys_value if isinstance(s.phys_value, str) else float(s.phys_value)
              for name, s in frame.decode(bytes(msg.data)).items()}
    print(json.dumps({"t": msg.timestamp, "id": msg.arbitration_id, "name": frame.name, "signals": values}))
PY
read -r py_times py_cpu < <(for i in $(seq "$runs"); do time_of /usr/bin/python3 "$work/pipeline.py" "$work/default.dbc" "$work/small.log"; done | medians)
py_rate=$(echo "$py_frames / $py_times" | bc -l)
printf 'python-can + canmatrix:       %d frames, median %.3f s wall (%.3f s cpu), %.0f frames/s (%.0f per cpu second)\n' \
  "$py_frames" "$py_times" "$py_cpu" "$py_rate" "$(echo "$py_frames / $py_cpu" | bc -l)"
/usr/bin/python3 "$work/pipeline.py" "$work/default.dbc" "$work/small.log" 2>/dev/null | sed -n 1p
printf 'kalvo is %.0f times faster (frames per second)\n' "$(echo "$kalvo_rate / $py_rate" | bc -l)"
