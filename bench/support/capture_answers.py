#!/usr/bin/env python3
"""Captures answer lines from a node for serve_answers.

  capture_answers.py SOCKET DIR COUNT COMMAND...   asks each COMMAND COUNT times (the node moves on
                                                   between two answers) and writes DIR/COMMAND.N.json
"""
import os
import socket
import sys


def ask(path, command):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        s.sendall(('{"command":"%s"}\n' % command).encode())
        s.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
    return b"".join(chunks)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    path, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    os.makedirs(out, exist_ok=True)
    for n in range(count):
        for command in sys.argv[4:]:
            with open(os.path.join(out, f"{command}.{n}.json"), "wb") as f:
                f.write(ask(path, command))


if __name__ == "__main__":
    main()
