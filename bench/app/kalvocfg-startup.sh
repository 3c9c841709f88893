#!/usr/bin/env bash
# Start-up time of the wizard: from the process start to its first painted window, over N runs
# (a new process each time), under a virtual X server. Prints every run and the median in ms.
# Usage: bench/app/kalvocfg-startup.sh [BIN_DIR] [RUNS]   (BIN_DIR default build/release/bin)
set -euo pipefail
bin=${1:-build/release/bin}
runs=${2:-15}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export KELO_REGISTRY_DIR="$scratch/registry" XDG_DATA_HOME="$scratch/data" DROX_RUNTIME_DIR="$scratch/drox"
export KALVOCFG_QUIT_AFTER_SHOW=1
run_all() {
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$bin/kalvocfg" >/dev/null 2>&1
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "runs (ms, sorted): "; for (i=1;i<=NR;i++) printf "%s ", a[i]; printf "\nmedian: %s ms\n", a[int((NR+1)/2)]}'
}
if [ "${1:-}" = "--inner" ]; then
  shift
  bin=${1:-build/release/bin}; runs=${2:-15}
  run_all
elif [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --inner "$bin" "$runs"
else
  run_all
fi
