#!/usr/bin/env bash
# Transfers to a simulated module on a bus whose receivers lose frames (controller overruns), against
# the same transfers on an undisturbed bus: how many succeed, and their median time.
# Usage: bench/cli/transmit-with-overruns.sh [RUNS] [DROP_PERCENT] [SEED]   (defaults 20, 1 and droxd's seed)
# The losses are drawn from a seeded generator: the same seed loses the same frames in every run.
# Runs on a private droxd (its own runtime folder) with the release build (./scripts/build release).
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-20}
drop=${2:-1}
seed=${3:-}
bin=${KALVO_BIN:-./build/release/bin}
work=$(mktemp -d)
export DROX_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -p "$DROX_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$DROX_RUNTIME_DIR"
cleanup() {
  [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null || true
  [ -n "${droxd:-}" ] && kill "$droxd" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$bin/droxd" --no-socketcan >"$work/droxd.log" 2>&1 &
droxd=$!
for _ in $(seq 50); do [ -S "$DROX_RUNTIME_DIR/droxd.sock" ] && break; sleep 0.1; done
"$bin/kalvo-module-sim" --hardware 1 --module 1 --state-dir "$work/state" --quiet >"$work/sim.log" 2>&1 &
sim=$!
sleep 1

series() {  # label: runs transfers, prints successes and the median of the successful ones in ms
  local label=$1 ok=0 times=()
  for i in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    if "$bin/kalvo" transmit --module 1 --hardware 1 --reset-time 500 --quiet >"$work/out.$i" 2>&1; then
      ok=$((ok + 1))
      t1=$(date +%s%N)
      times+=($(((t1 - t0) / 1000000)))
    else
      echo "$label: run $i failed: $(grep -v '^Progress' "$work/out.$i" | tail -n 3 | tr '\n' ' ')" >&2
    fi
  done
  local median=-
  if [ ${#times[@]} -gt 0 ]; then
    median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  fi
  local repeats
  repeats=$(cat "$work"/out.* | grep -c "repeating" || true)
  if [ -n "${KEEP_OUTPUT:-}" ]; then cat "$work"/out.* >&2; fi
  rm -f "$work"/out.*
  printf '%-28s %3d of %3d succeeded, median %6s ms, %d repetitions\n' "$label" "$ok" "$runs" "$median" "$repeats"
  rm -f "$work"/out.*
}

series "undisturbed"
"$bin/drox" faults 1 --drop "$drop" ${seed:+--seed "$seed"} >/dev/null
series "${drop} % receive overruns${seed:+ (seed $seed)}"
