#!/usr/bin/env python3
"""Runs a command RUNS times (standard output to /dev/null) under GNU time and prints what the whole
process paid: CPU (user + system, median and min), peak RSS (VmHWM) and minor page faults.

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
                status = subprocess.run(["/usr/bin/time", "-f", "%U %S %M %R", "-o", report.name, *command],
                                        stdout=null).returncode
            if status != 0:
                sys.exit(f"{label}: {command[0]} exited with {status}")
            report.seek(0)
            user, system, max_kb, minor = report.read().split()[-4:]
            cpu.append((float(user) + float(system)) * 1000)
            rss.append(int(max_kb) / 1024)
            faults.append(int(minor))
    print(f"| {label} | {statistics.median(cpu):.0f} ({min(cpu):.0f}) | {max(rss):.1f} | "
          f"{statistics.median(faults):.0f} |")


main()
