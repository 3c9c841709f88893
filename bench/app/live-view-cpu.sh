#!/usr/bin/env bash
# CPU share of the wizard while its Module at Work page watches one module sending its three
# temperature messages every 10 ms (300 frames/s at 500 kbit/s): a private droxd, one simulated
# module that holds that configuration and ramps its temperatures, and the wizard's window on the
# page (kalvocfg-live-harness, offscreen). Each run measures the window's process over SECONDS from
# /proc/PID/stat (user + system ticks / wall time) once the page reads the bus; prints every run and
# the median in % of one core. Afterwards the points a plotted line holds after ten minutes of 10 ms
# frames (the recorder fed in a quick loop).
#
# Usage: bench/app/live-view-cpu.sh [SECONDS] [RUNS] [BUILD_DIR]   (default 20 s, 3 runs,
# build/release; build first: ./scripts/build release --target kalvocfg-live-harness kalvo droxd
# kalvo-module-sim)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-20}
runs=${2:-3}
build=${3:-build/release}
bin=$build/bin
harness=$build/bench/kalvocfg-live-harness
for p in "$bin/kalvo" "$bin/kalvo-module-sim" "$bin/droxd" "$harness"; do
  [ -x "$p" ] || { echo "no $p: build it first (./scripts/build release --target kalvocfg-live-harness kalvo droxd kalvo-module-sim)" >&2; exit 3; }
done
work=$(mktemp -d /tmp/kalvo-live-cpu.XXXXXX)
export DROX_RUNTIME_DIR=$work/rt KELO_REGISTRY_DIR=$work/reg XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/xdg TMPDIR=$work/tmp QT_QPA_PLATFORM=offscreen LANG=en_US.UTF-8
export KALVO_UPDATE_URL=http://127.0.0.1:9/software/Kalvocfg/1.0/Version.txt
mkdir -p "$DROX_RUNTIME_DIR" "$KELO_REGISTRY_DIR" "$XDG_RUNTIME_DIR" "$TMPDIR" && chmod 700 "$XDG_RUNTIME_DIR"
droxd_pid="" sim_pid="" harness_pid=""
stop() { [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null || true; }
cleanup() {
  stop "$harness_pid"; stop "$sim_pid"; stop "$droxd_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# Module 1's configuration: the CAN 2.0 default at 500 kbit/s with every message at 10 ms.
cfg=$work/live.kalv
"$bin/kalvo" new --module-id 1 --bitrate 500k --output "$cfg" >/dev/null
"$bin/kalvo" set "$cfg" tempCh12.period=10 tempCh34.period=10 tempChRef.period=10 >/dev/null
mkdir -p "$work/state/module-1"
"$bin/kalvo" show --config-text --file "$cfg" --module 1 >"$work/state/module-1/config-00000001-1.ini"

"$bin/droxd" --runtime-dir "$DROX_RUNTIME_DIR" --no-socketcan &
droxd_pid=$!
for _ in $(seq 100); do [ -S "$DROX_RUNTIME_DIR/droxd.sock" ] && break; sleep 0.05; done
"$bin/kalvo-module-sim" --runtime-dir "$DROX_RUNTIME_DIR" --state-dir "$work/state" --hardware 1 --module 1 \
  --profile 1:1A=ramp:20:160:90s --profile 1:2A=ramp:10:90:120s --profile 1:1B=sine:60:25:40s >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q ': measuring' "$work/sim.out" && break; sleep 0.1; done
grep -q ': measuring' "$work/sim.out" || { echo "the module did not start measuring:" >&2; cat "$work/sim.out" >&2; exit 1; }

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
shares=()
for run in $(seq "$runs"); do
  out=$work/harness-$run.out
  # The window runs a little longer than it is measured: it is measured from a second after the page
  # started reading (start-up and the first batch are not the steady state).
  # (A window that does not end in time is stopped.)
  timeout $((seconds + 60)) "$harness" watch --config "$cfg" --hardware 1 --seconds $((seconds + 3)) \
    >"$out" 2>"$work/harness-$run.err" &
  harness_pid=$!
  for _ in $(seq 300); do grep -q '^watching' "$out" && break; kill -0 "$harness_pid" 2>/dev/null || break; sleep 0.1; done
  grep -q '^watching' "$out" || { echo "the window did not reach the page:" >&2; cat "$out" "$work/harness-$run.err" >&2; exit 1; }
  window_pid=$(sed -n 's/^watching //p' "$out")
  sleep 1
  c0=$(ticks "$window_pid") t0=$(date +%s.%N)
  sleep "$seconds"
  c1=$(ticks "$window_pid") t1=$(date +%s.%N)
  wait "$harness_pid" || { echo "the window recorded nothing:" >&2; cat "$out" "$work/harness-$run.err" >&2; exit 1; }
  harness_pid=""
  share=$(awk -v c="$((c1 - c0))" -v hz="$hz" -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", c / hz * 100 / (b - a)}')
  shares+=("$share")
  frames=$(sed -n 's/^frames recorded: //p' "$out")
  points=$(sed -n 's/^points per line: at most \([0-9]*\).*/\1/p' "$out")
  echo "run $run: $share % of one core over ${seconds} s ($frames frames recorded, at most $points points per line)"
done
printf '%s\n' "${shares[@]}" | sort -n | awk '{a[NR]=$1} END {printf "median: %s %% of one core (target: under 10 %%)\n", a[int((NR+1)/2)]}'

echo "ten minutes of 10 ms frames, fed to the recorder:"
"$harness" points --config "$cfg" --minutes 10 --period-ms 10 | sed -n 's/^/  /; /fed\|points per line\|rows kept/p'
