#!/usr/bin/env bash
# droxd as a socketcand server, measured with python-can's socketcand client (from Debian):
#  - round trip: python-can sends a frame, `drox echo` (a droxd client) sends it back with the
#    identifier plus one, python-can receives it; p50 and p99 over ROUNDS frames;
#  - one way: python-can sends FRAMES frames as fast as it can, a droxd client (drox dump) counts
#    them; frames per second, and droxd's CPU time per 1,000 frames (from /proc/PID/stat).
# The net runs at 1 Mbit/s with bus time (a classic 8-byte frame takes about 0.1 ms on the bus).
# Usage: bench/drox/socketcand-speed.sh [ROUNDS] [FRAMES]   (defaults 2000 and 20000)
# BUILD_DIR=build/release by default (./scripts/build release); DROXD_ARGS: more options of droxd
# (e.g. "--batch-us 0" to compare).
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-2000}
frames=${2:-20000}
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
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$bin/droxd" --runtime-dir "$DROX_RUNTIME_DIR" --no-socketcan --socketcand "$port" --log "$work/droxd.log" ${DROXD_ARGS:-} &
droxd=$!
pids+=("$droxd")
for _ in $(seq 50); do [ -S "$DROX_RUNTIME_DIR/droxd.sock" ] && break; sleep 0.1; done
"$bin/drox" net add "Bench 1M" 1 --btr 0014 >/dev/null   # a net that stays, at 1 Mbit/s
"$bin/drox" echo "Bench 1M" &
pids+=($!)
sleep 0.3

/usr/bin/python3 - "$port" "$rounds" <<'PY'
import statistics, sys, time
import can
port, rounds = int(sys.argv[1]), int(sys.argv[2])
bus = can.Bus(interface="socketcand", channel="Bench_1M", host="127.0.0.1", port=port)
time.sleep(0.2)
rtt = []
for i in range(rounds):
    t0 = time.perf_counter()
    bus.send(can.Message(arbitration_id=0x100, data=i.to_bytes(4, "little"), is_extended_id=False))
    while True:
        m = bus.recv(1.0)
        if m is None:
            sys.exit("no answer")
        if m.arbitration_id == 0x101 and bytes(m.data) == i.to_bytes(4, "little"):
            break
    rtt.append((time.perf_counter() - t0) * 1e6)
rtt.sort()
print("round trip python-can -> droxd client -> python-can over %d frames: p50 %.0f us, p99 %.0f us, max %.0f us"
      % (rounds, statistics.median(rtt), rtt[int(len(rtt) * 0.99)], rtt[-1]))
bus.shutdown()
PY

kill "${pids[1]}" 2>/dev/null || true   # no echo for the one-way run
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
"$bin/drox" dump "Bench 1M" -n "$frames" --timeout 5000 -t a > "$work/dump.txt" &
dump=$!
pids+=("$dump")
sleep 0.3
d0=$(ticks "$droxd")
/usr/bin/python3 - "$port" "$frames" <<'PY'
import sys, time
import can
port, n = int(sys.argv[1]), int(sys.argv[2])
bus = can.Bus(interface="socketcand", channel="Bench_1M", host="127.0.0.1", port=port)
time.sleep(0.2)
t0 = time.perf_counter()
for i in range(n):
    bus.send(can.Message(arbitration_id=0x200, data=i.to_bytes(8, "little"), is_extended_id=False))
print("python-can sent %d frames in %.2f s: %.0f frames/s" % (n, time.perf_counter() - t0, n / (time.perf_counter() - t0)))
time.sleep(0.5)
bus.shutdown()
PY
wait "$dump" || true
d1=$(ticks "$droxd")
read -r got first last < <(awk '/ 200 / {gsub(/[()]/, "", $1); if (!n++) f = $1; l = $1} END {print n + 0, f + 0, l + 0}' "$work/dump.txt")
echo "a droxd client received $got of $frames frames, $(echo "$got / ($last - $first)" | bc -l | cut -d. -f1) frames/s on the bus"
echo "droxd CPU per 1,000 frames (socketcand connection and the net): $(echo "($d1 - $d0) * 1000 / $hz * 1000 / $got" | bc -l | cut -c1-5) ms"
