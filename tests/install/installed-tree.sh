#!/usr/bin/env bash
# Installs the build into a temporary folder (DESTDIR), moves the tree away from its prefix, and runs
# the installed programs only: kalvo selfcheck, a detection against the installed simulator over the
# installed droxd (a private one), the wizard shown and closed, droxd started by its socket as the
# service manager would, and a library changed after installation refused.
# Usage: installed-tree.sh BUILD_DIR [CMAKE]
set -euo pipefail
build=${1:?usage: installed-tree.sh BUILD_DIR [CMAKE]}
cmake=${2:-cmake}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kalvo-install.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }

step "no program or library of the build tree looks for libraries in the current folder"
# An empty or relative entry of a run path is a folder relative to wherever the program was started.
for f in "$build"/bin/*; do
  [ -f "$f" ] && [ ! -L "$f" ] && readelf -h "$f" >/dev/null 2>&1 || continue
  path=$(readelf -d "$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
  [ -n "$path" ] || continue
  case ":$path:" in *::*) fail "$(basename "$f") has an empty entry in its run path '$path'" ;; esac
  for part in ${path//:/ }; do
    case $part in /* | '$ORIGIN'*) ;; *) fail "$(basename "$f") has a relative entry '$part' in its run path" ;; esac
  done
done

step "install into $tmp/stage (prefix /usr)"
DESTDIR="$tmp/stage" "$cmake" --install "$build" --prefix /usr >"$tmp/install.log" || {
  cat "$tmp/install.log"
  fail "cmake --install"
}
# The tree must not depend on where it was installed: it moves.
mv "$tmp/stage/usr" "$tmp/suite"
root="$tmp/suite"
for f in bin/kalvocfg bin/kalvo bin/drox bin/droxd bin/kalvo-module-sim \
  lib/kalvo/libLinkora.so lib/kalvo/libLexica.so lib/kalvo/libDROXBasic.so lib/kalvo/MANIFEST.sha256 \
  share/applications/kalvocfg.desktop share/icons/hicolor/scalable/apps/kalvocfg.svg \
  share/mime/packages/kalvo.xml share/metainfo/example.kelo.kalvocfg.metainfo.xml \
  share/bash-completion/completions/kalvo share/bash-completion/completions/drox \
  lib/systemd/user/droxd.socket lib/systemd/user/droxd.service; do
  [ -s "$root/$f" ] || fail "$f is not installed"
done
for page in kalvo kalvocfg drox droxd kalvo-module-sim; do
  ls "$root/share/man/man1/$page.1"* >/dev/null 2>&1 || fail "the manual page of $page is not installed"
done
grep -q "^ExecStart=/usr/bin/droxd " "$root/lib/systemd/user/droxd.service" || fail "droxd.service does not start /usr/bin/droxd"
if readelf -d "$root"/bin/* "$root"/lib/kalvo/*.so | grep -E "R(UN)?PATH" | grep -q "$build"; then
  fail "an installed file has a run path into the build tree"
fi
# The manifest names every program and library of the installed tree with its digest.
(cd "$root/lib/kalvo" && for f in libLinkora.so libLexica.so libDROXBasic.so; do
  grep -q "  $f\$" MANIFEST.sha256 || exit 1
  [ "$(sha256sum "$f" | cut -d' ' -f1)" = "$(grep "  $f\$" MANIFEST.sha256 | cut -d' ' -f1)" ] || exit 1
done) || fail "the installed manifest does not match the installed libraries"

# Private settings and runtime folders: nothing of the user's is read or written.
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_RUNTIME_DIR="$tmp/run" DROX_RUNTIME_DIR="$tmp/run/drox" KELO_REGISTRY_DIR="$tmp/registry"
export KALVO_UPDATE_URL="http://127.0.0.1:9/version.txt"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$KELO_REGISTRY_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Only the installed programs on the path.
export PATH="$root/bin:/usr/bin:/bin"

step "kalvo version / selfcheck"
kalvo version
kalvo selfcheck >"$tmp/selfcheck.txt" || {
  cat "$tmp/selfcheck.txt"
  fail "kalvo selfcheck"
}
grep -q "Library folder: $root/lib/kalvo" "$tmp/selfcheck.txt" || {
  cat "$tmp/selfcheck.txt"
  fail "selfcheck does not use the installed library folder"
}

step "detection against the installed simulator"
droxd --runtime-dir "$DROX_RUNTIME_DIR" --parent-pid $$ &
pids+=($!)
for _ in $(seq 100); do [ -S "$DROX_RUNTIME_DIR/droxd.sock" ] && break; sleep 0.05; done
[ -S "$DROX_RUNTIME_DIR/droxd.sock" ] || fail "droxd did not open its socket"
kalvo-module-sim --module 3 --module 5 --quiet &
sim=$!
pids+=($sim)
found=""
for _ in $(seq 20); do
  out=$(kalvo detect --json 2>&1) || true
  if [[ $out == *'"id":3,'* && $out == *'"id":5,'* ]]; then
    found=1
    break
  fi
  sleep 0.25
done
[ -n "$found" ] || fail "kalvo detect did not find modules 3 and 5: $out"
echo "$out"
kill "$sim"
wait "$sim" 2>/dev/null || true

step "the wizard shows its window and ends"
QT_QPA_PLATFORM=offscreen KALVOCFG_QUIT_AFTER_SHOW=1 kalvocfg || fail "kalvocfg"
kalvocfg --version

step "droxd started by its socket"
# As the service manager does: the socket is bound and listening before droxd runs, handed over as
# file descriptor 3 with LISTEN_PID and LISTEN_FDS; it stays in place when droxd ends.
python3 - "$root/bin/droxd" "$tmp/activated" <<'PY'
import os, socket, subprocess, sys, time
droxd, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, mode=0o700)
path = os.path.join(folder, "droxd.sock")
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.bind(path)
s.listen(16)
# sh puts the socket on descriptor 3 and becomes droxd (same process ID, as LISTEN_PID says).
p = subprocess.Popen(["sh", "-c", 'exec 3<&"$3"; LISTEN_PID=$$ LISTEN_FDS=1 exec "$0" --runtime-dir "$1" --parent-pid "$2"',
                      droxd, folder, str(os.getpid()), str(s.fileno())], pass_fds=(s.fileno(),))
s.close()
try:
    out = subprocess.run(["drox", "--runtime-dir", folder, "status"], capture_output=True, text=True, timeout=20)
    if out.returncode != 0:
        sys.exit("drox status over the handed-over socket failed: " + out.stderr)
    print(out.stdout.splitlines()[0] if out.stdout else "")
finally:
    p.terminate()
    p.wait(timeout=10)
if not os.path.exists(path):
    sys.exit("droxd removed the socket of the service manager")
PY

step "a library changed after installation is refused"
printf 'x' >>"$root/lib/kalvo/libLinkora.so"
if kalvo selfcheck >"$tmp/selfcheck2.txt" 2>&1; then
  fail "selfcheck passed with a changed library"
fi
if kalvo detect >"$tmp/detect2.txt" 2>&1; then
  fail "kalvo detect loaded a changed library"
fi
echo "refused: $(grep -i -m1 "linkora" "$tmp/detect2.txt" || head -1 "$tmp/detect2.txt")"
echo "installed tree: all checks passed"
