#!/usr/bin/env bash
# Load of measuring modules: 16 simulated modules, each sending 3 messages every 10 ms at
# 1 Mbit/s (500 kbit/s cannot carry 4800 frames/s), through a private droxd. Reports frames per
# second received by a client (drox dump), CPU time of droxd and the simulator per 1,000 frames
# (from /proc/PID/stat), and the period jitter per message as the client receives it (median and
# p99 of |period - 10 ms|).
#
# With MONITOR=1, `kalvo monitor --json` decodes the same net meanwhile against the 16 modules'
# exported databases, and its CPU share of one core is reported too. With CHECK=1, `kalvo check`
# judges the same net meanwhile against the 16 modules' configuration files (a healthy bus under
# this load must give no finding); its findings are printed.
#
# Usage: bench/sim/measure-load.sh [SECONDS] [BUILD_DIR]   (default 10 s, build/release; build it
# first with ./scripts/build release)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
build=${2:-build/release}
bin=$build/bin
for p in kalvo kalvo-module-sim droxd drox; do
  [ -x "$bin/$p" ] || { echo "no $bin/$p: build it first (./scripts/build release)" >&2; exit 3; }
done
work=$(mktemp -d /tmp/kalvo-measure-bench.XXXXXX)
export DROX_RUNTIME_DIR=$work/rt KELO_REGISTRY_DIR=$work/reg
mkdir -p "$DROX_RUNTIME_DIR" "$KELO_REGISTRY_DIR"
droxd_pid="" sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  [ -n "$droxd_pid" ] && kill "$droxd_pid" 2>/dev/null && wait "$droxd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One configuration per module: module ID N, identifiers 0x300 + 3N + k, 10 ms, 1 Mbit/s.
for n in $(seq 0 15); do
  f=$work/m$n.kalv
  "$bin/kalvo" new --bitrate 1M --module-id "$n" --output "$f" >/dev/null
  args=()
  k=0
  for m in tempCh12 tempCh34 tempChRef; do
    args+=("$m.id=$(printf '0x%X' $((0x300 + 3 * n + k)))" "$m.period=10")
    k=$((k + 1))
  done
  "$bin/kalvo" set "$f" "${args[@]}" >/dev/null
  mkdir -p "$work/state/module-$n"
  "$bin/kalvo" show --config-text --file "$f" --module "$n" >"$work/state/module-$n/config-00000001-$n.ini"
  "$bin/kalvo" export dbc --file "$f" --output "$work/m$n.dbc" >/dev/null
done

"$bin/droxd" --runtime-dir "$DROX_RUNTIME_DIR" --hardware 2 --no-socketcan &
droxd_pid=$!
for _ in $(seq 50); do [ -S "$DROX_RUNTIME_DIR"/*.sock ] 2>/dev/null && break; "$bin/drox" status >/dev/null 2>&1 && break; sleep 0.1; done

mods=()
for n in $(seq 0 15); do mods+=(--module "$n"); done
"$bin/kalvo-module-sim" --runtime-dir "$DROX_RUNTIME_DIR" --state-dir "$work/state" "${mods[@]}" \
  --profile 0:1A=sine:100:50:10s >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ "$(grep -c ': measuring' "$work/sim.out" || true)" -ge 16 ] && break; sleep 0.1; done
grep -q "at 1 Mbit/s" "$work/sim.out" || { echo "the modules did not come up at 1 Mbit/s:" >&2; cat "$work/sim.out" >&2; exit 1; }
net=$(grep -o "net '[^']*'" "$work/sim.out" | head -1 | cut -d"'" -f2)
sleep 1

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
d0=$(ticks "$droxd_pid") s0=$(ticks "$sim_pid") t0=$(date +%s.%N)
if [ -n "${MONITOR:-}" ]; then
  dbs=()
  for n in $(seq 0 15); do dbs+=(--db "$work/m$n.dbc"); done
  /usr/bin/time -f "%e %U %S" -o "$work/monitor.time" \
    "$bin/kalvo" monitor --net "$net" "${dbs[@]}" --duration "$seconds" --json >"$work/monitor.ndjson" 2>/dev/null &
  monitor_pid=$!
fi
if [ -n "${CHECK:-}" ]; then
  files=()
  for n in $(seq 0 15); do files+=(--file "$work/m$n.kalv"); done
  "$bin/kalvo" check --net "$net" "${files[@]}" --duration "$seconds" --json >"$work/check.json" 2>/dev/null &
  check_pid=$!
fi
"$bin/drox" dump "$net" -n $((seconds * 4800)) --timeout 2000 -t a >"$work/dump.txt" || true
t1=$(date +%s.%N) d1=$(ticks "$droxd_pid") s1=$(ticks "$sim_pid")
if [ -n "${MONITOR:-}" ]; then
  wait "$monitor_pid" || true
  read -r mwall muser msys < "$work/monitor.time"
  mframes=$(wc -l < "$work/monitor.ndjson")
  unknown=$(grep -c '"unknown":true' "$work/monitor.ndjson" || true)
  awk -v f="$mframes" -v u="$unknown" -v w="$mwall" -v c1="$muser" -v c2="$msys" \
    'BEGIN {printf "kalvo monitor: %d frames decoded in %.2f s (%d unknown), CPU %.2f s = %.1f %% of one core\n", f, w, u, c1 + c2, (c1 + c2) * 100 / w}'
fi

if [ -n "${CHECK:-}" ]; then
  wait "$check_pid" || true
  python3 - "$work/check.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
msgs = d.get("can_messages", [])
print("kalvo check: %s, %d finding(s), %d messages, %d frames in %.2f s" % (
    "PASSED" if d.get("passed") else "FAILED", len(d.get("findings", [])), len(msgs), d.get("frames", 0),
    d.get("window_s") or 0))
if msgs:
    print("  longest gap of any message: %.2f ms" % max(m["max_gap_ms"] or 0 for m in msgs))
for f in d.get("findings", [])[:10]:
    print("  %s %s: %s" % (f["rule"], f.get("message"), f["text"]))
PY
fi

python3 - "$work/dump.txt" "$t0" "$t1" "$d0" "$d1" "$s0" "$s1" "$hz" <<'EOF'
import re, statistics, sys
dump, t0, t1, d0, d1, s0, s1, hz = sys.argv[1], *map(float, sys.argv[2:])
times = {}
n = 0
for line in open(dump):
    m = re.match(r"\s*\((\d+\.\d+)\)\s+.*?\s([0-9A-F]{3,8})\s+\S*\[", line)
    if not m:
        continue
    n += 1
    times.setdefault(m.group(2), []).append(float(m.group(1)))
wall = t1 - t0
dev = []
for ts in times.values():
    dev += [abs((b - a) * 1000 - 10.0) for a, b in zip(ts, ts[1:])]
dev.sort()
cpu_d = (d1 - d0) / hz * 1000
cpu_s = (s1 - s0) / hz * 1000
print(f"frames received: {n} in {wall:.2f} s = {n / wall:.0f} frames/s ({len(times)} identifiers; expected 4800/s)")
if n:
    print(f"CPU per 1,000 frames: droxd {cpu_d * 1000 / n:.1f} ms, kalvo-module-sim {cpu_s * 1000 / n:.1f} ms")
if dev:
    p99 = dev[min(len(dev) - 1, int(len(dev) * 0.99))]
    print(f"period jitter |period - 10 ms|: median {statistics.median(dev) * 1000:.0f} us, p99 {p99 * 1000:.0f} us, max {dev[-1] * 1000:.0f} us over {len(dev)} periods")
EOF
