#!/usr/bin/env bash
# kalvo diff of two large CANdb files against canmatrix's compare (python3-canmatrix from Debian),
# the tool a user would otherwise pick: two databases of MESSAGES messages of four signals each, the
# second with one message in a hundred changed (a cycle time, a factor, a length) and some added and
# removed. Each is timed as a whole process, median of RUNS.
# Usage: bench/cli/diff-large-db.sh [MESSAGES] [RUNS]   (defaults 2000 3); KALVO_BIN=build/release/bin
set -euo pipefail
cd "$(dirname "$0")/../.."
messages=${1:-2000}
runs=${2:-3}
bin=${KALVO_BIN:-build/release/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KELO_REGISTRY_DIR="$work/registry"

/usr/bin/python3 - "$work/a.dbc" "$work/b.dbc" "$messages" <<'PY'
import sys
a, b, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
def write(path, changed):
    with open(path, "w") as f:
        f.write('VERSION ""\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n')
        cycles = []
        for i in range(n):
            if changed and i % 500 == 7:
                continue  # removed in b
            length = 8
            factor = 0.1
            cycle = 100
            if changed and i % 100 == 3:
                factor, cycle = 0.2, 200
            if changed and i % 100 == 5:
                length = 6
            f.write("BO_ %d M%d: %d ECU\n" % (i + 1, i, length))
            for s in range(4):
                f.write(" SG_ s%d_%d : %d|16@1+ (%g,0) [0|100] \"degC\" Vector__XXX\n" % (i, s, s * 16 if length == 8 or s < 3 else 32, factor))
            f.write("\n")
            cycles.append((i + 1, cycle))
        if changed:
            for k in range(n // 500):
                f.write("BO_ %d N%d: 8 ECU\n SG_ n%d : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\n\n" % (0x1000000 + k, k, k))
        f.write('BA_DEF_ BO_ "GenMsgCycleTime" INT 0 65535;\nBA_DEF_DEF_ "GenMsgCycleTime" 100;\n')
        for mid, cycle in cycles:
            if cycle != 100:
                f.write('BA_ "GenMsgCycleTime" BO_ %d %d;\n' % (mid, cycle))
write(a, False)
write(b, True)
PY
cat > "$work/compare.py" <<'PY'
import sys, io, contextlib
with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
    import canmatrix.formats, canmatrix.compare
    a = list(canmatrix.formats.loadp(sys.argv[1]).values())[0]
    b = list(canmatrix.formats.loadp(sys.argv[2]).values())[0]
    result = canmatrix.compare.compare_db(a, b)
def count(r):
    return (0 if r.result == "equal" else 1) + sum(count(c) for c in r._children)
print(count(result), "differences")
PY

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
time_runs() {
  local walls=()
  for i in $(seq "$runs"); do
    local start
    start=$(date +%s.%N)
    "$@" > "$work/out" 2>/dev/null || true
    walls+=("$(echo "$(date +%s.%N) - $start" | bc -l)")
  done
  printf '%s\n' "${walls[@]}" | median
}
echo "databases: $messages messages of 4 signals ($(du -h "$work/a.dbc" | cut -f1), $(du -h "$work/b.dbc" | cut -f1))"
kalvo=$(time_runs "$bin/kalvo" diff "$work/a.dbc" "$work/b.dbc" --json)
printf 'kalvo diff --json:  median %.3f s of %d runs (%s)\n' "$kalvo" "$runs" \
  "$(/usr/bin/python3 -c 'import json,sys,collections; d=json.load(open(sys.argv[1])); c=collections.Counter(x["kind"] for x in d["differences"]); print(len(d["differences"]), "differences:", ", ".join("%d %s" % (n, k) for k, n in sorted(c.items())))' "$work/out" 2>/dev/null || echo '?')"
py=$(time_runs /usr/bin/python3 "$work/compare.py" "$work/a.dbc" "$work/b.dbc")
printf 'canmatrix compare: median %.3f s of %d runs (%s)\n' "$py" "$runs" "$(cat "$work/out")"
