#!/usr/bin/env bash
# The smallest dropout that kalvo check catches: a message at its cycle time (10 ms and 300 ms)
# for 20 s, with K consecutive frames missing in the middle, K = 1, 2, ...; each log is checked with
# the default rules (--max-gap 2.5) and the first K that fails is reported with the dropout's length
# (the time between the last frame before and the first after). Frames carry a jitter of up to 2 %
# of the cycle time, as a module's own timer gives them.
# Usage: bench/cli/check-dropouts.sh   (KALVO_BIN=build/release/bin by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${KALVO_BIN:-build/release/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KELO_REGISTRY_DIR="$work/registry"
for cycle in 10 300; do
  /usr/bin/python3 - "$work" "$cycle" <<'PY'
import random, sys
work, cycle = sys.argv[1], int(sys.argv[2])
with open("%s/c%d.dbc" % (work, cycle), "w") as f:
    f.write('VERSION ""\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\nBO_ 256 M: 8 ECU\n SG_ s : 0|16@1+ (1,0) [0|0] "" Vector__XXX\n\n')
    f.write('BA_DEF_ BO_ "GenMsgCycleTime" INT 0 65535;\nBA_DEF_DEF_ "GenMsgCycleTime" 0;\n')
    f.write('BA_ "GenMsgCycleTime" BO_ 256 %d;\n' % cycle)
n = 20000 // cycle
for k in range(0, 8):
    random.seed(k)
    middle = n // 2
    with open("%s/c%d-k%d.log" % (work, cycle, k), "w") as f:
        for i in range(n):
            if middle <= i < middle + k:
                continue
            t = 1765000000 + (i * cycle + random.uniform(-0.02, 0.02) * cycle) / 1000.0
            f.write("(%.6f) can0 100#0100000000000000\n" % t)
PY
  caught=""
  for k in $(seq 0 7); do
    code=0
    "$bin/kalvo" check --db "$work/c$cycle.dbc" --input "$work/c$cycle-k$k.log" --json > "$work/out.json" 2>/dev/null || code=$?
    rules=$(/usr/bin/python3 -c "import json,sys; print(','.join(sorted({f['rule'] for f in json.load(open(sys.argv[1]))['findings']})) or '-')" "$work/out.json")
    gap=$(/usr/bin/python3 -c "import json,sys; print('%.1f' % json.load(open(sys.argv[1]))['can_messages'][0]['max_gap_ms'])" "$work/out.json")
    printf 'cycle %3d ms, %d frame(s) missing: longest gap %7s ms, exit %d, findings: %s\n' "$cycle" "$k" "$gap" "$code" "$rules"
    if [ -z "$caught" ] && [ "$code" -eq 9 ]; then caught="$k frame(s), a gap of $gap ms"; fi
  done
  echo "cycle $cycle ms: the smallest dropout caught is $caught"
done
