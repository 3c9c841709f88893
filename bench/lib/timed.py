#!/usr/bin/env python3
"""Runs a command RUNS times (after one warm-up run that must succeed) with its output thrown away,
and prints the medians of its wall time and processor time (user + system, from the kernel's
account of the child) in milliseconds, to a tenth: "wall cpu".

  python3 bench/lib/timed.py RUNS CMD [ARGS...]

A shell's `time` gives milliseconds, which for a command of about ten milliseconds rounds the
figure by up to five per cent; the kernel keeps the child's times to the microsecond."""
import os
import statistics
import subprocess
import sys
import time


def once(cmd):
    start = time.perf_counter()
    pid = os.posix_spawnp(cmd[0], cmd, os.environ, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)} (exit code {os.waitstatus_to_exitcode(status)})")
    return wall * 1000, (usage.ru_utime + usage.ru_stime) * 1000


def main():
    runs, cmd = int(sys.argv[1]), sys.argv[2:]
    warm = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if warm.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)} ({warm.stderr[:300].decode(errors='replace')})")
    samples = [once(cmd) for _ in range(runs)]
    print(f"{statistics.median(s[0] for s in samples):.1f} {statistics.median(s[1] for s in samples):.1f}")


if __name__ == "__main__":
    main()
