#!/usr/bin/env python3
"""CPU time of process trees, from /proc (utime + stime of each process, in seconds).

  proc_cpu.py snapshot LABEL=PID...   prints one JSON object: for each LABEL, its root process and every
                                      live descendant (pid, comm, own CPU, CPU of its reaped children)
  proc_cpu.py diff BEFORE AFTER       prints "LABEL ROLE SECONDS" lines: the CPU used between the two
                                      snapshots, grouped as the root itself ("self"), the children it
                                      reaped meanwhile ("reaped"), and its descendants by command name
                                      (and "NAME-reaped" for what those reaped)
"""
import json
import os
import sys

TICKS = os.sysconf("SC_CLK_TCK")


def stat(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    # The command name is in parentheses and may hold blanks; the fields after it are plain.
    comm = text[text.index("(") + 1 : text.rindex(")")]
    fields = text[text.rindex(")") + 2 :].split()
    ppid = int(fields[1])
    own = (int(fields[11]) + int(fields[12])) / TICKS
    reaped = (int(fields[13]) + int(fields[14])) / TICKS
    return ppid, comm, own, reaped


def snapshot(roots):
    table = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            s = stat(int(name))
            if s:
                table[int(name)] = s
    children = {}
    for pid, (ppid, *_rest) in table.items():
        children.setdefault(ppid, []).append(pid)
    out = {}
    for label, root in roots:
        procs = {}
        todo = [root]
        while todo:
            pid = todo.pop()
            if pid not in table:
                continue
            _, comm, own, reaped = table[pid]
            procs[str(pid)] = {"comm": comm, "own": own, "reaped": reaped, "root": pid == root}
            todo.extend(children.get(pid, []))
        out[label] = procs
    return out


def diff(before, after):
    for label, procs in after.items():
        groups = {}
        old = before.get(label, {})
        for pid, p in procs.items():
            o = old.get(pid, {"own": 0.0, "reaped": 0.0})
            if p["root"]:
                groups["self"] = groups.get("self", 0.0) + p["own"] - o["own"]
                groups["reaped"] = groups.get("reaped", 0.0) + p["reaped"] - o["reaped"]
            else:
                groups[p["comm"]] = groups.get(p["comm"], 0.0) + p["own"] - o["own"]
                if p["reaped"] != o["reaped"]:
                    key = p["comm"] + "-reaped"
                    groups[key] = groups.get(key, 0.0) + p["reaped"] - o["reaped"]
        for role, seconds in sorted(groups.items()):
            print(f"{label} {role} {seconds:.3f}")


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "snapshot":
        roots = [(a.split("=", 1)[0], int(a.split("=", 1)[1])) for a in sys.argv[2:]]
        json.dump(snapshot(roots), sys.stdout)
    elif len(sys.argv) == 4 and sys.argv[1] == "diff":
        with open(sys.argv[2]) as b, open(sys.argv[3]) as a:
            diff(json.load(b), json.load(a))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
