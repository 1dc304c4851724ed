#!/usr/bin/env bash
# mirntop at fleet scale, as its user pays: the real monitor on a pseudo-terminal of 200x60, refreshing
# every second against fixed answers captured from mirnsim (two of each command served in turn, so every
# refresh brings new bytes; and "same", one answer served every time), on the Peers, Sessions and
# Performance tabs. Per run: process CPU, page faults and context switches per refresh, peak RSS, key
# latency, the time from the tab key to the first row of the tab, and Python's json.loads of the same
# answers (bench/support/pty_monitor.py).
# Usage: bench/mirntop_scale.sh BUILD_DIR    (SIZES="10000 100000" TABS="2 4 7" SECONDS_PER_RUN=10
#        KEYS=100, KEY_SIZE=200000 for the key latency run on the Peers tab, MODES="moving same")
set -euo pipefail
build=${1:?usage: bench/mirntop_scale.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
sizes=${SIZES:-10000 100000}
tabs=${TABS:-2 4 7}
seconds=${SECONDS_PER_RUN:-10}
keys=${KEYS:-100}
key_size=${KEY_SIZE-200000}
modes=${MODES:-moving same}
serve=${SERVE_ANSWERS:-$build/bench/serve_answers}
[ -x "$serve" ] || serve=$build/serve_answers
for tool in "$build/mirntop" "$build/mirnsim" "$serve" python3; do
  command -v "$tool" >/dev/null || { echo "(skipped: needs $tool)"; exit 0; }
done

work=$(mktemp -d /tmp/mirn-scale-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT INT TERM

commands="show_status show_peers show_links show_transports show_sessions show_mmp"
capture() {  # peers dir
  "$build/mirnsim" --socket "$work/sim.sock" --gateway-socket "$work/sim-gw.sock" --peers "$1" --sessions "$1" &
  local sim=$!
  for _ in $(seq 400); do [ -S "$work/sim.sock" ] && break; sleep 0.05; done
  python3 "$here/support/capture_answers.py" "$work/sim.sock" "$2/moving" 2 $commands
  kill "$sim"
  wait "$sim" 2>/dev/null || true
  mkdir -p "$2/same"
  for c in $commands; do ln "$2/moving/$c.0.json" "$2/same/$c.0.json"; done
}

run() {  # peers mode tab seconds keys
  local dir=$work/$1/$2
  : > "$work/requests.log"
  "$serve" "$work/c.sock" "$dir" "$work/requests.log" &
  local server=$!
  pids+=("$server")
  "$serve" "$work/g.sock" "$dir" /dev/null &
  local gateway=$!
  pids+=("$gateway")
  for _ in $(seq 100); do [ -S "$work/c.sock" ] && [ -S "$work/g.sock" ] && break; sleep 0.05; done
  echo "-- $1 peers, $2 answers, tab $3"
  python3 "$here/support/pty_monitor.py" "$build/mirntop" "$work/c.sock" "$work/g.sock" "$work/requests.log" \
    "$dir" "$3" "$4" "$5" 1
  kill "$server" "$gateway"
  wait "$server" "$gateway" 2>/dev/null || true
  rm -f "$work/c.sock" "$work/g.sock"
}

for peers in $sizes; do
  capture "$peers" "$work/$peers"
  ls -l "$work/$peers/moving/show_peers.0.json" | awk '{printf "show_peers answer: %.1f MB\n", $5 / 1e6}'
  for mode in $modes; do
    for tab in $tabs; do run "$peers" "$mode" "$tab" "$seconds" "$keys"; done
  done
  rm -rf "${work:?}/$peers"
done
if [ -n "$key_size" ]; then
  capture "$key_size" "$work/$key_size"
  ls -l "$work/$key_size/moving/show_peers.0.json" | awk '{printf "show_peers answer: %.1f MB\n", $5 / 1e6}'
  run "$key_size" moving 2 "$seconds" "$keys"
fi
