#!/usr/bin/env bash
# mirntop on the Peers tab in a 200x60 tmux terminal with `-r RATE` against mirnsim holding PEERS peers
# (and as many sessions), long enough for its history to fill (600 refreshes take ten minutes at -r 1):
# its VmRSS and VmHWM (/proc/PID/status) and the CPU it used (utime + stime) every EVERY seconds.
# mirnsim runs on the wall clock (--wall-clock), so its node moves in the time mirntop measures.
# Usage: bench/mirntop_history_rss.sh BUILD_DIR   (PEERS=10000 RATE=1 EVERY=60 TOTAL=660 by default)
set -euo pipefail
build=${1:?usage: bench/mirntop_history_rss.sh BUILD_DIR}
peers=${PEERS:-10000}
rate=${RATE:-1}
every=${EVERY:-60}
total=${TOTAL:-660}
export MIRNSIM_OPTIONS=${MIRNSIM_OPTIONS:---wall-clock}
for tool in tmux "$build/mirntop" "$build/mirnsim"; do
  command -v "$tool" >/dev/null || { echo "(skipped: needs $tool)"; exit 0; }
done

. "$(dirname "$0")/support/monitor_in_tmux.sh"
start_monitor "$build" "$peers" mirn-history -r $rate
tmux -L "$server" send-keys Tab

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
echo "== mirntop -r $rate on the Peers tab against mirnsim ($peers peers, $peers sessions)"
before=$(cpu)
for ((t = every; t <= total; t += every)); do
  sleep "$every"
  after=$(cpu)
  awk -v t="$t" -v d=$((after - before)) -v k="$ticks" -v s="$every" \
    '/VmRSS/ {rss = $2} /VmHWM/ {hwm = $2}
     END {printf "%4d s: VmRSS %.1f MB, VmHWM %.1f MB, CPU %.1f%% of one core\n", t, rss / 1024, hwm / 1024, 100 * d / k / s}' \
    "/proc/$pid/status"
  before=$after
done
tmux -L "$server" send-keys q
