#!/usr/bin/env python3
"""Runs a command RUNS times (standard output to /dev/null) and prints what the whole process paid: CPU
(user + system, median and min), peak RSS (VmHWM) and minor page faults.

The command runs under GNU time, a small process, so that the peak RSS is the command's own and not that
of a copy of this Python process; the CPU is wait4's figure for time and what it reaped (microseconds,
time's own share is well under a millisecond).

  rusage.py LABEL RUNS COMMAND [ARG...]   prints one row: LABEL | CPU ms median (min) | peak RSS MB | faults
"""
import os
import statistics
import subprocess
import sys
import tempfile


def main():
    label, runs, command = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    cpu, rss, faults = [], [], []
    with tempfile.NamedTemporaryFile(mode="r") as report:
        for _ in range(runs):
            with open(os.devnull, "wb") as null:
                child = subprocess.Popen(["/usr/bin/time", "-f", "%M %R", "-o", report.name, *command], stdout=null)
                _, status, usage = os.wait4(child.pid, 0)
            if os.waitstatus_to_exitcode(status) != 0:
                sys.exit(f"{label}: {command[0]} exited with {os.waitstatus_to_exitcode(status)}")
            report.seek(0)
            max_kb, minor = report.read().split()[-2:]
            cpu.append((usage.ru_utime + usage.ru_stime) * 1000)
            rss.append(int(max_kb) / 1024)
            faults.append(int(minor))
    print(f"| {label} | {statistics.median(cpu):.0f} ({min(cpu):.0f}) | {max(rss):.1f} | "
          f"{statistics.median(faults):.0f} |")


main()
