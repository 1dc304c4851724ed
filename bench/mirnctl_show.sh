#!/usr/bin/env bash
# What `mirnctl show peers` costs as a whole process at 1k to 200k peers, beside the socket floor (a
# reader that only takes the answer off the same socket, bench/support/read_socket) and Python's
# json.load + dumps(indent=2, sort_keys=True) of the same bytes, in one run. Each contender runs RUNS
# times per size (Python PY_RUNS times) with its output to /dev/null; the table gives the median CPU
# (user + system, from wait4: bench/support/rusage.cpp), the largest peak RSS and the median minor page faults.
#
#   bench/mirnctl_show.sh BUILD_DIR [PEERS...]      (default 1000 10000 100000 200000)
# MIRNCTL=PATH measures another mirnctl with the same tools; BASELINE=PATH adds an older mirnctl to the
# same run, interleaved with the others, as the contender "baseline".
set -euo pipefail
build=${1:?usage: bench/mirnctl_show.sh BUILD_DIR [PEERS...]}
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000 200000)
mirnctl=${MIRNCTL:-$build/mirnctl}
runs=${RUNS:-5}
py_runs=${PY_RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/mirn-show-bench-XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# One run of a command: "CPU_MS RSS_KB MINOR_FAULTS".
measure() { "$build/bench/rusage" "$@"; }

# Over the lines of a file: the median of column 1, the largest of column 2, the median of column 3.
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
summarize() {
  echo "$(cut -d' ' -f1 "$1" | median) $(cut -d' ' -f2 "$1" | sort -n | tail -1) $(cut -d' ' -f3 "$1" | median)"
}

python_show='import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["data"], indent=2, sort_keys=True, ensure_ascii=False))'

echo "| peers | answer MB | contender | CPU ms (median) | x floor | peak RSS MB | RSS / answer | minor faults |"
echo "|---:|---:|:---|---:|---:|---:|---:|---:|"
for peers in "${sizes[@]}"; do
  python3 "$here/make_peers.py" "$peers" > "$work/answer.json"
  bytes=$(stat -c %s "$work/answer.json")
  "$build/bench/serve_file" "$work/d.sock" "$work/answer.json" > "$work/server.log" &
  server_pid=$!
  for _ in $(seq 200); do grep -q ready "$work/server.log" 2>/dev/null && break; sleep 0.05; done

  # The output holds the answer's payload: the same value as Python reads (the texts differ only where
  # Python writes a float as 1e-05 and mirnctl as 0.00001).
  if [ "${CHECK:-1}" = 1 ]; then
    "$mirnctl" -s "$work/d.sock" show peers > "$work/out.json"
    python3 -c 'import json,sys; sys.exit(json.load(open(sys.argv[1])) != json.load(open(sys.argv[2]))["data"])' \
      "$work/out.json" "$work/answer.json" || echo "(at $peers peers mirnctl printed another value)" >&2
    rm -f "$work/out.json"
  fi

  : > "$work/floor"; : > "$work/mirnctl"; : > "$work/baseline"; : > "$work/python"
  contenders=(floor mirnctl)
  [ -n "${BASELINE:-}" ] && contenders+=(baseline)
  contenders+=(python)
  # Interleaved, so that a burst of load elsewhere hits every contender alike.
  for i in $(seq "$runs"); do
    measure "$build/bench/read_socket" "$work/d.sock" '{"command":"show_peers"}' >> "$work/floor"
    measure "$mirnctl" -s "$work/d.sock" show peers >> "$work/mirnctl"
    if [ -n "${BASELINE:-}" ]; then measure "$BASELINE" -s "$work/d.sock" show peers >> "$work/baseline"; fi
    if [ "$i" -le "$py_runs" ]; then measure python3 -c "$python_show" "$work/answer.json" >> "$work/python"; fi
  done
  read -r floor_cpu _ _ < <(summarize "$work/floor")
  for who in "${contenders[@]}"; do
    read -r cpu rss faults < <(summarize "$work/$who")
    awk -v p="$peers" -v b="$bytes" -v w="$who" -v c="$cpu" -v f="$floor_cpu" -v r="$rss" -v pf="$faults" \
      'BEGIN {printf "| %d | %.1f | %s | %.1f | %.1f | %.1f | %.2f | %d |\n",
              p, b / 1e6, w, c, (f > 0 ? c / f : 0), r / 1024, r * 1024 / b, pf}'
  done
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
done
