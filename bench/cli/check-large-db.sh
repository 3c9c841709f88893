#!/usr/bin/env bash
# kalvo check against a database of many messages: the time of the whole run (reading the CANdb
# file, the check, the plain table of every message and its findings), and how soon SIGTERM ends
# it when it comes halfway through the run.
# Usage: bench/cli/check-large-db.sh [MESSAGES] [RUNS]   (defaults 200000 3); KALVO_BIN=build/release/bin
set -euo pipefail
cd "$(dirname "$0")/../.."
messages=${1:-200000}
runs=${2:-3}
bin=${KALVO_BIN:-build/release/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KELO_REGISTRY_DIR="$work/registry"

/usr/bin/python3 - "$work/big.dbc" "$work/few.log" "$messages" <<'PY'
import sys
dbc, log, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(dbc, "w") as f:
    f.write('VERSION ""\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n')
    for i in range(n):
        f.write("BO_ %d M%d: 8 ECU\n SG_ s%d : 0|16@1+ (0.1,0) [0|100] \"degC\" Vector__XXX\n\n" % (i + 1, i, i))
    f.write('BA_DEF_ BO_ "GenMsgCycleTime" INT 0 65535;\nBA_DEF_DEF_ "GenMsgCycleTime" 100;\n')
with open(log, "w") as f:
    for k in range(20):
        f.write("(%.6f) can0 001#1000000000000000\n" % (1765000000 + k * 0.1))
PY

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
echo "database: $messages messages ($(du -h "$work/big.dbc" | cut -f1)), log: 20 frames of one message"
walls=()
for i in $(seq "$runs"); do
  start=$(date +%s.%N)
  "$bin/kalvo" check --db "$work/big.dbc" --input "$work/few.log" > "$work/out" 2>/dev/null || true
  walls+=("$(echo "$(date +%s.%N) - $start" | bc -l)")
done
wall=$(printf '%s\n' "${walls[@]}" | median)
printf 'kalvo check, plain table: median %.3f s of %d runs (%s lines printed)\n' "$wall" "$runs" "$(wc -l < "$work/out")"

# SIGTERM halfway through.
half=$(echo "$wall / 2" | bc -l)
reacts=()
for i in $(seq "$runs"); do
  "$bin/kalvo" check --db "$work/big.dbc" --input "$work/few.log" > /dev/null 2>&1 &
  pid=$!
  sleep "$half"
  sent=$(date +%s.%N)
  kill -TERM "$pid" 2>/dev/null || true
  code=0
  wait "$pid" || code=$?
  reacts+=("$(echo "($(date +%s.%N) - $sent) * 1000" | bc -l)")
  last_code=$code
done
printf 'SIGTERM at %.3f s: ended after a median of %.1f ms (exit code %d)\n' "$half" \
  "$(printf '%s\n' "${reacts[@]}" | median)" "$last_code"
