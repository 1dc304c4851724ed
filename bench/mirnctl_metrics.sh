#!/usr/bin/env bash
# `mirnctl metrics` against fixed answers of a node with N peers, N sessions and N links (10,000 and
# 100,000), beside `mirnctl show peers` on the same node and `cat` of the answer files (the floor):
# process CPU, peak RSS (VmHWM) and minor page faults of each whole process, in one run.
# Usage: bench/mirnctl_metrics.sh BUILD_DIR   (SIZES="10000 100000", RUNS=5; BEFORE=PATH adds a row for
# another mirnctl binary, for example one built from an older commit)
set -euo pipefail
build=${1:?usage: bench/mirnctl_metrics.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
runs=${RUNS:-5}
work=$(mktemp -d /tmp/mirn-metrics-bench-XXXXXX)
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT INT TERM

for n in ${SIZES:-10000 100000}; do
  dir="$work/answers-$n"
  python3 "$here/make_node_answers.py" "$n" "$dir"
  "$build/bench/serve_answers" "$work/d.sock" "$dir" > "$work/server.log" &
  server_pid=$!
  for _ in $(seq 100); do grep -q ready "$work/server.log" 2>/dev/null && break; sleep 0.05; done

  metrics=("$build/mirnctl" -s "$work/d.sock" metrics --gateway-socket "$work/none.sock" --timeout 120)
  out_bytes=$("${metrics[@]}" 2>/dev/null | wc -c)
  echo "== $n peers, $n sessions, $n links: show_peers $(stat -c %s "$dir/show_peers.json") bytes," \
    "show_sessions $(stat -c %s "$dir/show_sessions.json"), show_links $(stat -c %s "$dir/show_links.json")," \
    "all answers $(cat "$dir"/*.json | wc -c); metrics output $out_bytes bytes"
  echo "| process | CPU ms, median (min) | peak RSS MB | minor faults |"
  echo "|---|---|---|---|"
  python3 "$here/support/rusage.py" "cat show_peers.json" "$runs" cat "$dir/show_peers.json"
  python3 "$here/support/rusage.py" "cat of all answers" "$runs" sh -c "cat $dir/*.json"
  python3 "$here/support/rusage.py" "mirnctl show peers" "$runs" "$build/mirnctl" -s "$work/d.sock" show peers
  python3 "$here/support/rusage.py" "mirnctl metrics" "$runs" "${metrics[@]}"
  python3 "$here/support/rusage.py" "mirnctl metrics --no-per-peer" "$runs" "${metrics[@]}" --no-per-peer
  if [ -n "${BEFORE:-}" ]; then
    python3 "$here/support/rusage.py" "mirnctl metrics (before)" "$runs" \
      "$BEFORE" -s "$work/d.sock" metrics --gateway-socket "$work/none.sock"
  fi
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
done
