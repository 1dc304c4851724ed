#!/usr/bin/env bash
# mirnctl -H ssh://... show status through the benchmark's own sshd on 127.0.0.1 (its own host key,
# authorized key and client configuration in a temporary directory; nothing of the machine's sshd or
# ~/.ssh), next to `ssh node true` through the same server: what reaching a node over ssh costs
# beyond the ssh session itself. Prints hyperfine's table and the ratio of the means.
# Usage: bench/ssh_show_status.sh BUILD_DIR    (RUNS=30 by default)
set -euo pipefail
build=$(cd "${1:?usage: bench/ssh_show_status.sh BUILD_DIR}" && pwd)
runs=${RUNS:-30}
for tool in /usr/sbin/sshd ssh ssh-keygen hyperfine "$build/mirnctl" "$build/mirnsim"; do
  command -v "$tool" >/dev/null || { echo "(skipped: needs $tool)"; exit 0; }
done

work=$(mktemp -d /tmp/mirn-sshbench-XXXXXX)
sshd_pid="" sim_pid=""
cleanup() {
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

. "$(dirname "$0")/support/own_sshd.sh"
start_own_sshd "$work" "$build"
"$build/mirnsim" --socket "$work/c.sock" --gateway-socket "$work/g.sock" >/dev/null &
sim_pid=$!
for _ in $(seq 200); do [ -S "$work/c.sock" ] && break; sleep 0.05; done

export MIRN_SSH_OPTIONS="-F $work/ssh_config"
"$build/mirnctl" -H "ssh://node$work/c.sock" show status >/dev/null
hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/ssh.json" --export-markdown "$work/ssh.md" \
  -n "mirnctl -H ssh://node show status" "$build/mirnctl -H ssh://node$work/c.sock show status" \
  -n "ssh node true" "ssh -F $work/ssh_config node true" --output=null
cat "$work/ssh.md"
python3 -c 'import json,sys; r = json.load(open(sys.argv[1]))["results"]; print("ratio of the means: %.2f" % (r[0]["mean"] / r[1]["mean"]))' "$work/ssh.json"
