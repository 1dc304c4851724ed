#!/usr/bin/env bash
# Two builds of mirntop in turn on the same captured answers, for a before/after figure that one run of
# bench/mirntop_scale.sh per build cannot resolve on a busy machine: per pair, each build's process CPU,
# page faults per refresh and peak RSS on one tab, with Python's json.loads of the same answers beside it
# (bench/support/pty_monitor.py).
# Usage: bench/mirntop_scale_pair.sh BEFORE_BUILD AFTER_BUILD   (PEERS=100000 TAB=2 PAIRS=3
#        SECONDS_PER_RUN=15 KEYS=50; the answers are captured from AFTER_BUILD's mirnsim, moving)
set -euo pipefail
before=${1:?usage: bench/mirntop_scale_pair.sh BEFORE_BUILD AFTER_BUILD}
after=${2:?usage: bench/mirntop_scale_pair.sh BEFORE_BUILD AFTER_BUILD}
here=$(cd "$(dirname "$0")" && pwd)
peers=${PEERS:-100000}
tab=${TAB:-2}
pairs=${PAIRS:-3}
seconds=${SECONDS_PER_RUN:-15}
keys=${KEYS:-50}
for build in "$before" "$after"; do
  for tool in "$build/mirntop" "$build/bench/serve_answers"; do
    [ -x "$tool" ] || { echo "(skipped: needs $tool)"; exit 0; }
  done
done

work=$(mktemp -d /tmp/mirn-scale-pair-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT INT TERM

"$after/mirnsim" --socket "$work/sim.sock" --gateway-socket "$work/sim-gw.sock" --peers "$peers" --sessions "$peers" &
sim=$!
pids+=("$sim")
for _ in $(seq 400); do [ -S "$work/sim.sock" ] && break; sleep 0.05; done
python3 "$here/support/capture_answers.py" "$work/sim.sock" "$work/answers" 2 \
  show_status show_peers show_links show_transports show_sessions show_mmp
kill "$sim"
wait "$sim" 2>/dev/null || true

echo "$peers peers, moving answers, tab $tab"
for pair in $(seq "$pairs"); do
  for side in before after; do
    build=$before
    [ "$side" = after ] && build=$after
    : > "$work/requests.log"
    "$build/bench/serve_answers" "$work/c.sock" "$work/answers" "$work/requests.log" > /dev/null &
    server=$!
    "$build/bench/serve_answers" "$work/g.sock" "$work/answers" /dev/null > /dev/null &
    gateway=$!
    pids+=("$server" "$gateway")
    for _ in $(seq 100); do [ -S "$work/c.sock" ] && [ -S "$work/g.sock" ] && break; sleep 0.05; done
    figures=$(python3 "$here/support/pty_monitor.py" "$build/mirntop" "$work/c.sock" "$work/g.sock" \
      "$work/requests.log" "$work/answers" "$tab" "$seconds" "$keys" 1 |
      grep -E '^(cpu_ms_per_refresh|faults_per_refresh|peak_rss_mb|python_ms_per_refresh) ' | tr '\n' ' ')
    echo "pair $pair $side: $figures"
    kill "$server" "$gateway"
    wait "$server" "$gateway" 2>/dev/null || true
    rm -f "$work/c.sock" "$work/g.sock"
  done
done
