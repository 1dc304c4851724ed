#!/usr/bin/env bash
# What `mirntop --record FILE` costs per refresh: mirntop without and with --record, side by side in
# 200x60 tmux terminals at `-r 2` on the Peers tab (peers, links and transports fetched every refresh),
# each against its own mirnsim holding PEERS peers and as many sessions (same seed, so the same answers),
# all measured over the same BUSY seconds so that the load of the machine falls on each alike. REPS
# rounds; each prints the CPU of every contender (utime + stime from /proc/PID/stat), how much more the
# recording ones took than the one without, and the bytes a recorded refresh took on disk.
# OTHER="PATH..." adds more recording mirntops (earlier builds, other settings) to every round.
# Usage: bench/mirntop_record.sh BUILD_DIR    (PEERS=10000 BUSY=20 REPS=5 by default)
set -euo pipefail
build=${1:?usage: bench/mirntop_record.sh BUILD_DIR}
peers=${PEERS:-10000}
busy=${BUSY:-20}
reps=${REPS:-5}
other=${OTHER:-}
for tool in tmux "$build/mirntop" "$build/mirnsim"; do
  command -v "$tool" >/dev/null || { echo "(skipped: needs $tool)"; exit 0; }
done

work=$(mktemp -d /tmp/mirn-record-XXXXXX)
server="mirn-record-$$"
sims=()
cleanup() {
  tmux -L "$server" kill-server 2>/dev/null || true
  for p in "${sims[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

labels=(without with)
programs=("$build/mirntop" "$build/mirntop")
records=("" "$work/with.rec")
n=0
for program in $other; do
  n=$((n + 1))
  labels+=("other$n")
  programs+=("$program")
  records+=("$work/other$n.rec")
done
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }

for rep in $(seq "$reps"); do
  tmux -L "$server" kill-server 2>/dev/null || true
  for p in "${sims[@]}"; do kill "$p" 2>/dev/null || true; done
  sims=()
  rm -f "$work"/*.rec "$work"/*.rec.1 "$work"/*.sock
  pids=()
  for i in "${!labels[@]}"; do
    dir="$work/${labels[$i]}"
    mkdir -p "$dir"
    "$build/mirnsim" --socket "$dir/c.sock" --gateway-socket "$dir/g.sock" --peers "$peers" --sessions "$peers" &
    sims+=($!)
    for _ in $(seq 200); do [ -S "$dir/c.sock" ] && [ -S "$dir/g.sock" ] && break; sleep 0.05; done
    record=""
    [ -n "${records[$i]}" ] && record="--record ${records[$i]}"
    tmux -L "$server" -f /dev/null new-session -d -s "${labels[$i]}" -x 200 -y 60 \
      "exec ${programs[$i]} -s $dir/c.sock --gateway-socket $dir/g.sock -r 2 $record"
    pids+=("$(tmux -L "$server" list-panes -t "${labels[$i]}" -F '#{pane_pid}')")
  done
  for l in "${labels[@]}"; do
    for _ in $(seq 100); do tmux -L "$server" capture-pane -t "$l" -p | grep -q ' Connected ' && break; sleep 0.1; done
    tmux -L "$server" send-keys -t "$l" Tab
  done
  sleep 3
  before=()
  sizes=()
  for i in "${!labels[@]}"; do
    before+=("$(cpu "${pids[$i]}")")
    sizes+=("$( [ -n "${records[$i]}" ] && stat -c %s "${records[$i]}" || echo 0)")
  done
  sleep "$busy"
  line="round $rep:"
  base=0
  for i in "${!labels[@]}"; do
    d=$(($(cpu "${pids[$i]}") - before[i]))
    [ "$i" -eq 0 ] && base=$d
    line+=$(awk -v d="$d" -v t="$ticks" -v l="${labels[$i]}" 'BEGIN { printf " %s %.2f s", l, d / t }')
    if [ -n "${records[$i]}" ]; then
      grown=$(($(stat -c %s "${records[$i]}") - sizes[i]))
      line+=$(awk -v d="$d" -v b="$base" -v g="$grown" -v r=$((busy / 2)) \
        'BEGIN { printf " (%+.0f %%, %.2f MB a refresh)", b ? 100 * (d - b) / b : 0, g / r / 1e6 }')
    fi
  done
  echo "$line"
done
