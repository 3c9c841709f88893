#!/usr/bin/env bash
# The same healthy module gives the same verdict at the least duration that judges every rule: a
# private droxd, one simulated module whose configuration sends its reference temperatures every
# 1000 ms (the slowest message), and `kalvo check` run RUNS times with `--duration` at the least
# window the check asks for (and, for comparison, at 1.5 s, which it refuses, with --skip of the rules
# that need more). Prints each run's exit code and the tally: every run at the least duration ends 0.
#
# Usage: bench/monitor/verdict-at-least-window.sh [RUNS] [BUILD_DIR]   (default 20 runs, build/release;
# build first: ./scripts/build release --target kalvo droxd kalvo-module-sim)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-20}
build=${2:-build/release}
bin=$build/bin
for p in "$bin/kalvo" "$bin/kalvo-module-sim" "$bin/droxd"; do
  [ -x "$p" ] || { echo "no $p: build it first (./scripts/build release --target kalvo droxd kalvo-module-sim)" >&2; exit 3; }
done
work=$(mktemp -d /tmp/kalvo-verdict.XXXXXX)
export DROX_RUNTIME_DIR=$work/rt KELO_REGISTRY_DIR=$work/reg XDG_CONFIG_HOME=$work/config
mkdir -p "$DROX_RUNTIME_DIR" "$KELO_REGISTRY_DIR"
droxd_pid="" sim_pid=""
stop() { [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null || true; }
trap 'stop "$sim_pid"; stop "$droxd_pid"; rm -rf "$work"' EXIT

# Module 2's configuration: its own identifiers, the reference temperatures every 1000 ms.
cfg=$work/m2.kalv
"$bin/kalvo" new --module-id 2 --output "$cfg" >/dev/null
"$bin/kalvo" set "$cfg" tempCh12.id=0x200 tempCh34.id=0x201 tempChRef.id=0x202 tempChRef.period=1000 >/dev/null
mkdir -p "$work/state/module-2"
"$bin/kalvo" show --config-text --file "$cfg" --module 2 >"$work/state/module-2/config-00000001-2.ini"
"$bin/droxd" --runtime-dir "$DROX_RUNTIME_DIR" --no-socketcan &
droxd_pid=$!
for _ in $(seq 100); do [ -S "$DROX_RUNTIME_DIR/droxd.sock" ] && break; sleep 0.05; done
"$bin/kalvo-module-sim" --runtime-dir "$DROX_RUNTIME_DIR" --state-dir "$work/state" --hardware 1 --module 2 \
  >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q ': measuring' "$work/sim.out" && break; sleep 0.1; done
grep -q ': measuring' "$work/sim.out" || { echo "the module did not start measuring:" >&2; cat "$work/sim.out" >&2; exit 1; }

# The least duration, as the check says it when refusing a shorter one.
least=$( { "$bin/kalvo" check --hardware 1 --file "$cfg" --duration 0.1 2>&1 || true; } | sed -n 's/.*the least duration that judges is \([0-9.]*\) s.*/\1/p')
[ -n "$least" ] || { echo "no least duration in the refusal" >&2; exit 1; }
echo "least duration that judges every rule: $least s"
declare -A tally=()
for run in $(seq "$runs"); do
  code=0
  "$bin/kalvo" check --hardware 1 --file "$cfg" --duration "$least" --quiet >"$work/run.out" 2>&1 || code=$?
  tally[$code]=$(( ${tally[$code]:-0} + 1 ))
  printf 'run %2d: exit %d\n' "$run" "$code"
  [ "$code" -eq 0 ] || sed 's/^/    /' "$work/run.out"
done
for code in "${!tally[@]}"; do echo "exit $code: ${tally[$code]} of $runs"; done
[ "${tally[0]:-0}" -eq "$runs" ]
