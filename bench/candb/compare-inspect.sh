#!/usr/bin/env bash
# Compares two builds of kalvo on `kalvo inspect FILE` and `kalvo inspect FILE --json`: standard
# output, error output and exit code must be the same bytes for every file. The files: the CANdb
# and symbol files of a folder (default /work/shared/peer-files), each also damaged (cut at random
# points, random bytes changed), large CANdb files made of each CANdb file and the 2,000-message
# benchmark file (their messages before and after the benchmark's), and damaged copies of those.
#
#   bench/candb/compare-inspect.sh OLD_BIN_DIR NEW_BIN_DIR [FOLDER] [DAMAGED_PER_FILE] [SEED]
#
# OLD_BIN_DIR and NEW_BIN_DIR hold kalvo (and libLexica.so with its MANIFEST.sha256 beside it, for
# symbol files): e.g. a copy of build/release/bin made before a change, and build/release/bin.
# The benchmark file is written by build/release/bench/bench_candb when it is there.
# Prints the files that differ and a count; exit 1 when any differs.
set -euo pipefail
cd "$(dirname "$0")/../.."
old=${1:?usage: compare-inspect.sh OLD_BIN_DIR NEW_BIN_DIR [FOLDER] [DAMAGED_PER_FILE] [SEED]}
new=${2:?usage: compare-inspect.sh OLD_BIN_DIR NEW_BIN_DIR [FOLDER] [DAMAGED_PER_FILE] [SEED]}
folder=${3:-/work/shared/peer-files}
per_file=${4:-3}
seed=${5:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files"

python3 - "$folder" "$work/files" "$per_file" "$seed" <<'EOF'
import os, random, sys
folder, out, per_file, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(seed)
def damage(name, data, n, prefix):
    ext = os.path.splitext(name)[1]
    for i in range(n):
        d = bytearray(data)
        kind = i % 3
        if kind in (0, 2) and d:  # cut at a random point
            d = d[: rnd.randrange(len(d))]
        if kind in (1, 2) and d:  # change a few bytes
            for _ in range(rnd.randint(1, 6)):
                d[rnd.randrange(len(d))] = rnd.choice([0, 10, 13, 34, 59, 58, 32, 0xC3, 0xFF, rnd.randrange(256)])
        open(os.path.join(out, f"{prefix}{os.path.splitext(name)[0]}.damaged{i}{ext}"), "wb").write(bytes(d))
files = []
for root, _, names in os.walk(folder):
    for name in sorted(names):
        if name.lower().endswith((".dbc", ".sym")):
            files.append(os.path.join(root, name))
big = os.environ.get("BIG_DBC")
big_body = b""
if big and os.path.exists(big):
    data = open(big, "rb").read()
    big_body = data[data.index(b"\nBO_ ") + 1 :]
    open(os.path.join(out, "big.dbc"), "wb").write(data)
    damage("big.dbc", data, max(per_file, 6), "")
for path in files:
    name = os.path.basename(path)
    data = open(path, "rb").read()
    open(os.path.join(out, name), "wb").write(data)
    damage(name, data, per_file, "")
    if big_body and name.lower().endswith(".dbc"):
        # The file's messages first, then the benchmark's; and the benchmark's before the file's.
        after = data + b"\n" + big_body
        at = data.find(b"\nBO_ ")
        before = data[: at + 1] + big_body + b"\n" + data[at + 1 :] if at >= 0 else after
        for tag, d in (("after", after), ("before", before)):
            open(os.path.join(out, f"big-{tag}-{name}"), "wb").write(d)
            damage(name, d, 1, f"big-{tag}-")
EOF

differ=0
count=0
for f in "$work"/files/*; do
  for json in "" --json; do
    set +e
    "$old/kalvo" inspect "$f" $json >"$work/o.out" 2>"$work/o.err"
    orc=$?
    "$new/kalvo" inspect "$f" $json >"$work/n.out" 2>"$work/n.err"
    nrc=$?
    set -e
    count=$((count + 1))
    if [ "$orc" != "$nrc" ] || ! cmp -s "$work/o.out" "$work/n.out" || ! cmp -s "$work/o.err" "$work/n.err"; then
      echo "differs: $(basename "$f") $json (exit $orc / $nrc)"
      differ=$((differ + 1))
    fi
  done
done
echo "$count runs, $differ differ"
[ "$differ" = 0 ]
