#!/usr/bin/env python3
"""mirnctl hosts check on hosts files of about 10 MB made only of bad lines, next to an awk one-liner
that reads the same file and reports every line without two fields (the yardstick: reading and judging
each line, no hostname or npub rules). For each shape: the best wall time of RUNS runs and the peak
resident memory (ru_maxrss of the child), also as a multiple of the file size.

Usage: bench/hosts_check.py BUILD_DIR   (SIZE_MB=10 RUNS=3 by default)
"""
import os
import sys
import tempfile
import time

NPUB = "npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6"

SHAPES = [
    ("one-field lines 'x'", lambda i: b"x\n"),
    ("three fields (trailing comment)", lambda i: b"gw%d %s # comment\n" % (i, NPUB.encode())),
    ("invalid npub", lambda i: b"gw%d npub1notanpub%d\n" % (i, i)),
    ("invalid hostname", lambda i: b"gw.%d %s\n" % (i, NPUB.encode())),
    ("not UTF-8 (Latin-1)", lambda i: b"caf\xe9%d %s\n" % (i, NPUB.encode())),
]


def make(path, line, size):
    written = 0
    i = 0
    with open(path, "wb") as f:
        while written < size:
            chunk = b"".join(line(i + k) for k in range(1000))
            f.write(chunk)
            written += len(chunk)
            i += 1000
    return os.path.getsize(path)


def run(argv):
    """Wall seconds and peak RSS in bytes of one run, standard output to /dev/null."""
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        null = os.open("/dev/null", os.O_WRONLY)
        os.dup2(null, 1)
        os.execv(argv[0], argv)
    _, status, usage = os.wait4(pid, 0)
    return time.monotonic() - start, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)


def main():
    build = sys.argv[1]
    mirnctl = os.path.join(build, "mirnctl")
    size = int(float(os.environ.get("SIZE_MB", "10")) * 1_000_000)
    runs = int(os.environ.get("RUNS", "3"))
    awk = "/usr/bin/awk"
    print("| file (%d runs each) | bytes | lines | mirnctl hosts check | peak RSS | RSS / size | awk 'NF != 2' | awk peak RSS |" % runs)
    print("|:---|---:|---:|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory(prefix="mirn-hosts-bench-") as work:
        for label, line in SHAPES:
            path = os.path.join(work, "hosts")
            nbytes = make(path, line, size)
            with open(path, "rb") as f:
                lines = sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
            ours = [run([mirnctl, "hosts", "check", path]) for _ in range(runs)]
            if any(status != 1 for _, _, status in ours):
                sys.exit("hosts check did not end with status 1 on %s" % label)
            yard = [run([awk, 'NF != 2 { print FILENAME ":" NR ": bad" }', path]) for _ in range(runs)]
            t = min(r[0] for r in ours)
            rss = max(r[1] for r in ours)
            print("| %s | %d | %d | %.2f s | %.1f MB | %.2fx | %.2f s | %.1f MB |" % (
                label, nbytes, lines, t, rss / 1e6, rss / nbytes, min(r[0] for r in yard),
                max(r[1] for r in yard) / 1e6))


if __name__ == "__main__":
    main()
