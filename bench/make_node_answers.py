#!/usr/bin/env python3
"""Writes the answers of a node with N peers, N sessions and N links into DIR, one file per command
(DIR/show_peers.json, ...), each one compact line, for bench/support/serve_answers.

Peers come from make_peers.py; sessions and links follow what the daemon reports for each. Usage:
make_node_answers.py N DIR. Deterministic for a given N.
"""
import json
import os
import random
import subprocess
import sys

ALPHABET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def session(rng, i):
    return {
        "npub": "npub1" + "".join(rng.choice(ALPHABET) for _ in range(58)),
        "display_name": "node-%d" % i,
        "remote_addr": "%032x" % rng.getrandbits(128),
        "state": rng.choice(["established", "established", "established", "initiating"]),
        "is_initiator": rng.random() < 0.5,
        "last_activity_ms": 1700000000000 + rng.randint(0, 100000),
        "stats": {
            "bytes_sent": rng.randint(0, 1 << 40),
            "bytes_recv": rng.randint(0, 1 << 40),
            "packets_sent": rng.randint(0, 1 << 30),
            "packets_recv": rng.randint(0, 1 << 30),
        },
        "mmp": {
            "srtt_ms": rng.random() * 400,
            "smoothed_loss": rng.random() / 10,
            "smoothed_etx": 1 + rng.random(),
            "sqi": rng.random() * 10,
            "goodput_bps": rng.random() * 1e8,
            "path_mtu": rng.choice([1280, 1400, 1452]),
            "delivery_ratio_forward": rng.random(),
            "delivery_ratio_reverse": rng.random(),
        },
    }


def link(rng, i):
    return {
        "link_id": i,
        "transport_id": i % 4,
        "state": rng.choice(["connected", "connected", "connecting"]),
        "direction": rng.choice(["Inbound", "Outbound"]),
        "remote_addr": "192.0.2.%d:%d" % (i % 256, 2000 + i % 60000),
    }


def write(directory, command, data):
    with open(os.path.join(directory, command + ".json"), "w") as f:
        f.write(json.dumps({"status": "ok", "data": data}, separators=(",", ":"), ensure_ascii=False) + "\n")


def main():
    n = int(sys.argv[1])
    directory = sys.argv[2]
    os.makedirs(directory, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(directory, "show_peers.json"), "w") as f:
        subprocess.run([sys.executable, os.path.join(here, "make_peers.py"), str(n)], stdout=f, check=True)
    rng = random.Random(n)
    write(directory, "show_sessions", {"sessions": [session(rng, i) for i in range(n)]})
    write(directory, "show_links", {"links": [link(rng, i) for i in range(n)]})
    write(directory, "show_status", {"version": "0.3.0", "npub": "npub1self", "state": "running",
                                     "uptime_secs": 3600, "peer_count": n, "session_count": n, "link_count": n,
                                     "transport_count": 4, "connection_count": 0, "estimated_mesh_size": 2 * n})
    write(directory, "show_transports", {"transports": [
        {"transport_id": t, "type": kind, "state": "up", "mtu": 1472,
         "stats": {"bytes_recv": 1 << 30, "bytes_sent": 1 << 31, "packets_recv": 1 << 20, "packets_sent": 1 << 21,
                   "send_errors": 3}}
        for t, kind in enumerate(["udp", "tcp", "tor", "ethernet"])]})
    write(directory, "show_tree", {"root": "ff" * 16, "is_root": False, "depth": 3, "declaration_sequence": 9,
                                   "stats": {"received": 400, "parent_switches": 2}})
    write(directory, "show_bloom", {"sequence": 5, "leaf_dependent_count": 0, "stats": {"received": 40},
                                    "peer_filters": [{"has_filter": i % 3 != 0} for i in range(min(n, 1000))]})
    write(directory, "show_cache", {"entries": 500, "max_entries": 10000, "fill_ratio": 0.05,
                                    "default_ttl_ms": 300000, "expired": 20, "avg_age_ms": 1500})
    write(directory, "show_routing", {"identity_cache_entries": 30, "pending_lookups": 1, "recent_requests": 4,
                                      "forwarding": {"delivered_packets": 10, "delivered_bytes": 1000},
                                      "discovery": {"req_received": 6}, "error_signals": {"path_broken": 1},
                                      "congestion": {"ce_received": 2}})


main()
