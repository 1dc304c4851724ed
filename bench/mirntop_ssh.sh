#!/usr/bin/env bash
# The real mirntop in a 200x60 tmux terminal on the Peers tab (peers, links and transports fetched every
# refresh) against one mirnsim holding PEERS peers and as many sessions, once through the local socket
# and once over ssh://127.0.0.1:PORT/SOCKET to the same mirnsim, through the benchmark's own sshd
# (bench/support/own_sshd.sh: its own keys and client configuration, never the machine's sshd or ~/.ssh).
# The two runs alternate ROUNDS times. Each measures MEASURE seconds at `-r REFRESH` and prints the CPU
# per refresh of what the user pays on the local side (mirntop and its ssh child), and apart from it the
# ssh client, the remote side (sshd and `mirnctl dial-stdio` under our sshd) and mirnsim. Over ssh it
# counts mirntop's ssh children every 2 s from its start to its end: exactly one ssh, the same process,
# must run for the node the whole time (and sshd must have accepted one session).
# CPU is utime + stime from /proc/PID/stat; refreshes are MEASURE / REFRESH (a refresh starts every
# REFRESH seconds while the one before has ended; mirnsim's CPU, the same in both runs, shows that both
# answered as many refreshes).
# SSH_OPTIONS adds options to the client's command line (e.g. SSH_OPTIONS='-c aes128-gcm@openssh.com').
# Usage: bench/mirntop_ssh.sh BUILD_DIR    (PEERS=10000 REFRESH=2 MEASURE=60 ROUNDS=2 by default)
set -euo pipefail
build=$(cd "${1:?usage: bench/mirntop_ssh.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
peers=${PEERS:-10000}
refresh=${REFRESH:-2}
measure=${MEASURE:-60}
rounds=${ROUNDS:-2}
ssh_options=${SSH_OPTIONS:-}
for tool in tmux /usr/sbin/sshd ssh ssh-keygen python3 "$build/mirntop" "$build/mirnctl" "$build/mirnsim"; do
  command -v "$tool" >/dev/null || { echo "(skipped: needs $tool)"; exit 0; }
done

work=$(mktemp -d /tmp/mirn-topssh-XXXXXX)
server="mirn-topssh-$$"
sshd_pid="" sim_pid="" sampler_pid=""
cleanup() {
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null || true
  tmux -L "$server" kill-server 2>/dev/null || true
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

. "$here/support/own_sshd.sh"
start_own_sshd "$work" "$build"
"$build/mirnsim" --socket "$work/c.sock" --gateway-socket "$work/g.sock" --peers "$peers" --sessions "$peers" \
  >/dev/null &
sim_pid=$!
for _ in $(seq 200); do [ -S "$work/c.sock" ] && [ -S "$work/g.sock" ] && break; sleep 0.05; done

proc_cpu="$here/support/proc_cpu.py"

# The ssh children of PID, as "COUNT PID..." every 2 s while PID lives (children of any of its threads).
count_ssh_children() {
  local pid=$1 out=$2 kids child n
  while [ -d "/proc/$pid" ]; do
    kids="" n=0
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
      if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = ssh ]; then kids="$kids $child"; n=$((n + 1)); fi
    done
    echo "$n$kids" >>"$out"
    sleep 2
  done
}

# run MODE ROUND: one mirntop from its start to its end; appends "MODE LABEL ROLE SECONDS" to results.
run() {
  local mode=$1 round=$2 target pid tag="$1-$2"
  if [ "$mode" = ssh ]; then
    target="env MIRN_SSH_OPTIONS='-F $work/ssh_config $ssh_options' $build/mirntop -H ssh://127.0.0.1:$sshd_port$work/c.sock"
  else
    target="$build/mirntop -s $work/c.sock"
  fi
  local accepted_before
  accepted_before=$(grep -c 'Accepted publickey' "$work/sshd.log" || true)
  tmux -L "$server" -f /dev/null new-session -d -x 200 -y 60 \
    "exec $target --gateway-socket $work/g.sock --no-config -r $refresh"
  pid=$(tmux -L "$server" list-panes -F '#{pane_pid}')
  if [ "$mode" = ssh ]; then
    count_ssh_children "$pid" "$work/ssh-children-$tag" &
    sampler_pid=$!
  fi
  for _ in $(seq 300); do tmux -L "$server" capture-pane -p | grep -q ' Connected ' && break; sleep 0.1; done
  tmux -L "$server" capture-pane -p | grep -q ' Connected ' || {
    echo "mirntop ($mode) did not connect:"
    tmux -L "$server" capture-pane -p
    exit 1
  }
  tmux -L "$server" send-keys Tab
  # Two refreshes on the Peers tab before measuring, so that its tables exist.
  sleep $(python3 -c "print(2 * $refresh + 1)")
  python3 "$proc_cpu" snapshot local="$pid" remote="$sshd_pid" mirnsim="$sim_pid" >"$work/before-$tag"
  sleep "$measure"
  python3 "$proc_cpu" snapshot local="$pid" remote="$sshd_pid" mirnsim="$sim_pid" >"$work/after-$tag"
  tmux -L "$server" capture-pane -p >"$work/screen-$tag"
  grep -q ' Connected ' "$work/screen-$tag" || { echo "mirntop ($mode) lost the node:"; cat "$work/screen-$tag"; exit 1; }
  python3 "$proc_cpu" diff "$work/before-$tag" "$work/after-$tag" | sed "s/^/$mode /" >>"$work/results"
  tmux -L "$server" send-keys q
  for _ in $(seq 100); do [ -d "/proc/$pid" ] || break; sleep 0.1; done
  tmux -L "$server" kill-server 2>/dev/null || true
  if [ "$mode" = ssh ]; then
    wait "$sampler_pid" 2>/dev/null || true
    sampler_pid=""
    local samples distinct wrong accepted
    # Before its first query and after its last mirntop has no ssh: leading and trailing zeros are fine.
    awk '{ line[NR] = $0; n[NR] = $1 } END { a = 1; while (a <= NR && n[a] == 0) a++;
      b = NR; while (b >= a && n[b] == 0) b--; for (i = a; i <= b; i++) print line[i] }' \
      "$work/ssh-children-$tag" >"$work/ssh-running-$tag"
    samples=$(wc -l <"$work/ssh-running-$tag")
    wrong=$(awk '$1 != 1' "$work/ssh-running-$tag" | wc -l)
    distinct=$(awk '$1 == 1 {print $2}' "$work/ssh-running-$tag" | sort -u | wc -l)
    accepted=$(($(grep -c 'Accepted publickey' "$work/sshd.log" || true) - accepted_before))
    echo "round $round, ssh: $samples samples of mirntop's ssh children while it ran, $wrong not exactly one ssh," \
      "$distinct distinct ssh process(es), $accepted session(s) accepted by sshd"
    if [ "$samples" -eq 0 ] || [ "$wrong" -ne 0 ] || [ "$distinct" -ne 1 ] || [ "$accepted" -ne 1 ]; then
      echo "FAILED: not one ssh for the node"
      one_ssh=no
    fi
  fi
}

one_ssh=yes
echo "== mirntop on the Peers tab, -r $refresh, $peers peers: local socket against" \
  "ssh://127.0.0.1:$sshd_port${ssh_options:+ (ssh $ssh_options)}"
for round in $(seq "$rounds"); do
  run local "$round"
  run ssh "$round"
done

python3 - "$work/results" "$measure" "$refresh" "$rounds" <<'PY'
import sys
path, measure, refresh, rounds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
refreshes = rounds * measure / refresh
cpu = {}
for line in open(path):
    mode, label, role, seconds = line.split()
    cpu[(mode, label, role)] = cpu.get((mode, label, role), 0.0) + float(seconds)
def ms(mode, label, roles=None):
    total = sum(v for (m, l, r), v in cpu.items() if m == mode and l == label and (roles is None or r in roles))
    return 1000 * total / refreshes
rows = []
for mode in ("local", "ssh"):
    top = ms(mode, "local", {"self", "reaped"})
    ssh = ms(mode, "local", {"ssh"})
    other = ms(mode, "local") - top - ssh
    remote_sshd = ms(mode, "remote", {"sshd", "sshd-reaped"})
    remote_mirnctl = ms(mode, "remote", {"mirnctl", "mirnctl-reaped"})
    remote_other = ms(mode, "remote") - remote_sshd - remote_mirnctl - ms(mode, "remote", {"self"})
    sim = ms(mode, "mirnsim")
    rows.append((mode, top + ssh + other, top, ssh, remote_sshd, remote_mirnctl + remote_other, sim))
print(f"{int(refreshes)} refreshes per mode ({rounds} x {measure:g} s at -r {refresh:g}); CPU per refresh in ms:")
print("| Mode | Local side (mirntop + ssh) | mirntop | ssh client | remote sshd | remote mirnctl dial-stdio | mirnsim |")
print("|:---|---:|---:|---:|---:|---:|---:|")
for r in rows:
    print(f"| {r[0]} | {r[1]:.1f} | {r[2]:.1f} | {r[3]:.1f} | {r[4]:.1f} | {r[5]:.1f} | {r[6]:.1f} |")
ratio = rows[1][1] / rows[0][1] if rows[0][1] else float("inf")
print(f"local side over ssh / local socket: {ratio:.2f} (goal: at most 1.20: {'met' if ratio <= 1.2 else 'not met'})")
PY
[ "$one_ssh" = yes ]
