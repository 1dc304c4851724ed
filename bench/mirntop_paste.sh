#!/usr/bin/env bash
# Pastes into mirntop's filter line: the real mirntop in a 200x60 tmux terminal against mirnsim holding
# PEERS peers, on the Peers tab with the filter line open. Each paste (tmux paste-buffer, marked with -p
# as bracketed paste or sent as typed keys) is followed by Esc; the figure is the CPU mirntop spends from
# the paste until the screen shows Esc's result (the plain table title again), with the wall time of the
# same span and the peak resident memory. The yardstick in the same run: one typed key and Esc.
# CPU is read from /proc/PID/stat (utime + stime, in ticks of 10 ms); the peak from VmHWM.
# Usage: bench/mirntop_paste.sh BUILD_DIR    (PEERS=1000 by default; LIMIT=900 seconds per paste)
set -euo pipefail
build=${1:?usage: bench/mirntop_paste.sh BUILD_DIR}
peers=${PEERS:-1000}
limit=${LIMIT:-900}
for tool in tmux python3 "$build/mirntop" "$build/mirnsim"; do
  command -v "$tool" >/dev/null || { echo "(skipped: needs $tool)"; exit 0; }
done

. "$(dirname "$0")/support/monitor_in_tmux.sh"
start_monitor "$build" "$peers" mirn-paste --no-config
t() { tmux -L "$server" "$@"; }
t send-keys Tab
# The plain title, whatever the count (mirnsim's peers come and go).
plain() { t capture-pane -p | grep -qE " Peers \([0-9]+\) ─"; }
for _ in $(seq 100); do plain && break; sleep 0.1; done

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# paste LABEL PIECE TIMES MARKED(1/0)
paste() {
  python3 -c 'import sys; sys.stdout.write(sys.argv[1] * int(sys.argv[2]))' "$2" "$3" >"$work/paste"
  t send-keys /
  for _ in $(seq 100); do t capture-pane -p | grep -q "/_" && break; sleep 0.05; done
  local before after start end
  before=$(cpu)
  start=$(date +%s.%N)
  if [ "$3" = 0 ]; then
    t send-keys a
  else
    t load-buffer "$work/paste"
    if [ "$4" = 1 ]; then t paste-buffer -d -p; else t paste-buffer -d; fi
  fi
  t send-keys Escape
  for _ in $(seq $((limit * 20))); do plain && break; sleep 0.05; done
  end=$(date +%s.%N)
  after=$(cpu)
  awk -v l="$1" -v d=$((after - before)) -v k="$ticks" -v w="$(echo "$end - $start" | bc -l)" \
    'BEGIN { printf "%-34s %8.2f s CPU %8.2f s wall\n", l, d / k, w }'
}
echo "mirntop $("$build/mirntop" -V | cut -d' ' -f2-), $peers peers"
paste "yardstick: one key, then Esc" x 0 0
paste "50,000 x 'x', bracketed" x 50000 1
paste "50,000 x 'x', as typed keys" x 50000 0
paste "10,000 x 'Ω', bracketed" Ω 10000 1
paste "10,000 x 'Ω', as typed keys" Ω 10000 0
echo "peak RSS $(awk '/VmHWM/ {print $2, $3}' "/proc/$pid/status")"
