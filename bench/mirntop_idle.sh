#!/usr/bin/env bash
# mirntop left alone in a 200x60 tmux terminal with `-r 2` against mirnsim holding PEERS peers (and as
# many sessions): the CPU it uses in IDLE seconds on the Node tab, then in BUSY seconds on the Peers tab
# (which fetches every peer, link and transport on every refresh), and its peak resident memory.
# CPU is read from /proc/PID/stat (utime + stime); the peak from VmHWM in /proc/PID/status.
# Usage: bench/mirntop_idle.sh BUILD_DIR    (PEERS=10000 IDLE=60 BUSY=20 by default)
set -euo pipefail
build=${1:?usage: bench/mirntop_idle.sh BUILD_DIR}
peers=${PEERS:-10000}
idle=${IDLE:-60}
busy=${BUSY:-20}
for tool in tmux "$build/mirntop" "$build/mirnsim"; do
  command -v "$tool" >/dev/null || { echo "(skipped: needs $tool)"; exit 0; }
done

. "$(dirname "$0")/support/monitor_in_tmux.sh"
start_monitor "$build" "$peers" mirn-idle -r 2
sleep 1

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
measure() {  # seconds label
  local before after
  before=$(cpu)
  sleep "$1"
  after=$(cpu)
  awk -v d=$((after - before)) -v t="$ticks" -v s="$1" -v l="$2" \
    'BEGIN { printf "%s: %.2f s of CPU in %d s = %.3f%% of one core\n", l, d / t, s, 100 * d / t / s }'
}

echo "== mirntop idle with -r 2 against mirnsim ($peers peers)"
measure "$idle" "Node tab, idle"
tmux -L "$server" send-keys Tab
sleep 3
measure "$busy" "Peers tab, idle ($peers peers re-fetched every refresh)"
tmux -L "$server" send-keys Tab
sleep 3
awk '/VmHWM/ {printf "peak RSS after the Node, Peers and Transports tabs: %.1f MB\n", $2 / 1024}' "/proc/$pid/status"
tmux -L "$server" send-keys q
