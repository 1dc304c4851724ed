#!/usr/bin/env python3
"""Writes a daemon answer to show_peers with N peers (default 10,000, about 10 MB) as one compact line.

The shape follows what the daemon reports per peer: identity, addresses, link and transport, traffic
counters, MMP metrics, tree position and bloom filter state. Deterministic for a given N.
"""
import json
import random
import sys

ALPHABET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def peer(rng, i):
    return {
        "npub": "npub1" + "".join(rng.choice(ALPHABET) for _ in range(58)),
        "node_addr": "%032x" % rng.getrandbits(128),
        "ipv6_addr": "fd%02x:%04x::%x" % (i % 256, i, i),
        "display_name": "peer-%d" % i,
        "link_id": i,
        "transport_id": i % 4,
        "transport_type": rng.choice(["udp", "tcp", "tor", "ethernet"]),
        "remote_addr": "192.0.2.%d:%d" % (i % 256, 2000 + i % 60000),
        "direction": rng.choice(["inbound", "outbound"]),
        "connected_at_ms": 1700000000000 + i * 1000,
        "last_seen_ms": rng.randint(0, 100000),
        "stats": {
            "bytes_sent": rng.randint(0, 1 << 40),
            "bytes_recv": rng.randint(0, 1 << 40),
            "packets_sent": rng.randint(0, 1 << 30),
            "packets_recv": rng.randint(0, 1 << 30),
        },
        "mmp": {
            "srtt_ms": rng.random() * 200,
            "loss_rate": rng.random() / 10,
            "etx": 1 + rng.random(),
            "lqi": rng.random() * 10,
            "goodput_bps": rng.random() * 1e8,
            "jitter_ms": rng.random() * 20,
            "trend": rng.choice(["rising", "falling", "stable"]),
        },
        "tree": {
            "depth": rng.randint(0, 10),
            "is_parent": rng.random() < 0.1,
            "is_child": rng.random() < 0.3,
            "coords": ["%016x" % rng.getrandbits(64) for _ in range(rng.randint(1, 6))],
        },
        "bloom": {
            "fill_ratio": rng.random(),
            "est_count": rng.randint(0, 5000),
            "bits": "".join("%02x" % rng.getrandbits(8) for _ in range(64)),
        },
        "note": "caf\u00e9 \u00fcber \"quoted\" \\ back\ttab",
    }


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    rng = random.Random(n)
    answer = {"status": "ok", "data": {"peers": [peer(rng, i) for i in range(n)], "count": n}}
    sys.stdout.write(json.dumps(answer, separators=(",", ":"), ensure_ascii=False) + "\n")


main()
