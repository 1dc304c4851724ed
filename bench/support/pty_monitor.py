#!/usr/bin/env python3
"""Runs mirntop on a pseudo-terminal of 200x60 and measures what its user pays on one tab.

  pty_monitor.py MIRNTOP SOCKET GATEWAY LOG ANSWERS TAB_KEY [SECONDS [KEYS [REFRESH]]]

LOG is the request log of serve_answers (one command per line): a refresh is one "show_status".
ANSWERS is its directory of answers (COMMAND.N.json), read by the yardstick. The monitor is started
on the Node tab; then:
  - tab switch: TAB_KEY is pressed, and the time until the first output byte that draws a row of
    the tab's data ("npub1" followed by letters, which the Node tab does not show after the switch),
    repeated 3 times from the Node tab;
  - steady: SECONDS on that tab with a refresh every REFRESH seconds, while KEYS keys (Down and Up
    in turn, at random gaps) are written; each key's latency is the time from its write to the first
    output byte after it;
  - the process's CPU, minor page faults and context switches (all threads) over the steady part,
    per refresh, and its peak RSS (VmHWM);
  - the yardstick: Python's json.loads of the answers of one refresh of that tab, CPU per refresh.
Prints "name value" lines.
"""
import fcntl
import glob
import json
import os
import pty
import random
import re
import struct
import sys
import termios
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")
TAB_COMMANDS = {
    "2": ["show_peers", "show_links", "show_transports"],
    "4": ["show_sessions"],
    "7": ["show_mmp"],
}
ROW = re.compile(rb"npub1[a-z0-9]{4}")


class Output:
    """Everything the monitor writes, with the time each piece arrived."""

    def __init__(self, fd):
        self.fd = fd
        self.lock = threading.Condition()
        self.chunks = []  # (time, bytes)
        self.closed = False
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            try:
                data = os.read(self.fd, 1 << 16)
            except OSError:
                data = b""
            now = time.monotonic()
            with self.lock:
                if not data:
                    self.closed = True
                    self.lock.notify_all()
                    return
                self.chunks.append((now, data))
                self.lock.notify_all()

    def wait_for(self, since, test, timeout):
        """The time of the first chunk after `since` (a chunk index) for which test(bytes so far) holds."""
        deadline = time.monotonic() + timeout
        seen = b""
        i = since
        with self.lock:
            while True:
                while i < len(self.chunks):
                    t, data = self.chunks[i]
                    seen += data
                    i += 1
                    if test(seen):
                        return t
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    return None
                self.lock.wait(left)

    def mark(self):
        with self.lock:
            return len(self.chunks)


def proc_figures(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / TICKS
    faults = int(fields[7])
    switches = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except OSError:
            pass
    return cpu, faults, switches


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM"):
                return int(line.split()[1]) / 1024
    return 0.0


def refreshes(log):
    with open(log) as f:
        return sum(1 for line in f if line.strip() == "show_status")


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def python_yardstick(answers, tab_key):
    texts = []
    for command in ["show_status"] + TAB_COMMANDS[tab_key]:
        for path in sorted(glob.glob(os.path.join(answers, f"{command}.*.json"))):
            with open(path, "rb") as f:
                texts.append((command, f.read()))
    versions = max(1, len(texts) // (1 + len(TAB_COMMANDS[tab_key])))
    start = time.process_time()
    rounds = 0
    while rounds < 3 or time.process_time() - start < 2:
        for _, text in texts:
            json.loads(text)
        rounds += 1
    return (time.process_time() - start) / (rounds * versions)


def main():
    if len(sys.argv) < 7:
        sys.exit(__doc__)
    mirntop, sock, gateway, log, answers, tab_key = sys.argv[1:7]
    seconds = float(sys.argv[7]) if len(sys.argv) > 7 else 10
    keys = int(sys.argv[8]) if len(sys.argv) > 8 else 100
    refresh = sys.argv[9] if len(sys.argv) > 9 else "1"

    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 60, 200, 0, 0))
        os.environ["TERM"] = "xterm-256color"
        os.execv(mirntop, [mirntop, "-s", sock, "--gateway-socket", gateway, "-r", refresh, "--no-config"])
    out = Output(fd)
    write = lambda text: os.write(fd, text)

    # Connected: the first refresh is in and drawn.
    deadline = time.monotonic() + 30
    while refreshes(log) < 1 and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(1)

    switch = []
    for _ in range(3):
        write(b"1")
        time.sleep(1.5)
        mark = out.mark()
        sent = time.monotonic()
        write(tab_key.encode())
        shown = out.wait_for(mark, lambda seen: ROW.search(seen) is not None, 30)
        switch.append((shown - sent) if shown else float("nan"))
        time.sleep(1)
    # Two refreshes on the tab before anything is counted.
    start_count = refreshes(log)
    while refreshes(log) < start_count + 2 and time.monotonic() < deadline + 120:
        time.sleep(0.05)

    before = proc_figures(pid)
    before_refreshes = refreshes(log)
    started = time.monotonic()
    latencies = []
    missed = 0
    for k in range(keys):
        mark = out.mark()
        sent = time.monotonic()
        write(b"\x1b[B" if k % 2 == 0 else b"\x1b[A")
        answered = out.wait_for(mark, lambda seen: True, 2)
        if answered is None:
            missed += 1
        else:
            latencies.append(answered - sent)
        # Keys spread over the steady part, at random gaps.
        gap = max(0.0, seconds / keys * random.uniform(0.5, 1.5) - (time.monotonic() - sent))
        time.sleep(gap)
    left = seconds - (time.monotonic() - started)
    if left > 0:
        time.sleep(left)
    after = proc_figures(pid)
    after_refreshes = refreshes(log)
    peak = peak_rss_mb(pid)
    write(b"q")
    os.waitpid(pid, 0)

    n = max(1, after_refreshes - before_refreshes)
    print(f"refreshes {after_refreshes - before_refreshes}")
    print(f"cpu_ms_per_refresh {1000 * (after[0] - before[0]) / n:.1f}")
    print(f"faults_per_refresh {(after[1] - before[1]) / n:.0f}")
    print(f"switches_per_refresh {(after[2] - before[2]) / n:.0f}")
    print(f"peak_rss_mb {peak:.1f}")
    ms = [1000 * v for v in latencies]
    if ms:
        print(f"key_ms p50 {percentile(ms, 50):.1f} p90 {percentile(ms, 90):.1f} "
              f"p99 {percentile(ms, 99):.1f} max {max(ms):.1f} (missed {missed})")
    # The first switch waits for the tab's answers; the later ones show what is stored at once.
    if any(v != v for v in switch):
        print("tab_switch_ms - (the tab draws no npub)")
    else:
        print(f"tab_switch_ms first {1000 * switch[0]:.0f} later " + " ".join(f"{1000 * v:.0f}" for v in switch[1:]))
    print(f"python_ms_per_refresh {1000 * python_yardstick(answers, tab_key):.1f}")


if __name__ == "__main__":
    main()
