# Sourced by the benchmarks that run the real mirntop in a 200x60 tmux terminal against mirnsim.
# start_monitor BUILD PEERS NAME MIRNTOP_OPTION...: starts mirnsim with PEERS peers (and as many
# sessions) and mirntop on its sockets with the options, waits until mirntop is connected, and sets
# `work` (a temporary directory), `server` (the tmux server's name), `sim_pid` and `pid` (mirntop's).
# MIRNSIM_OPTIONS are passed on to mirnsim. Everything is stopped and removed when the script exits.

start_monitor() {
  local build=$1 peers=$2 name=$3
  shift 3
  work=$(mktemp -d "/tmp/$name-XXXXXX")
  server="$name-$$"
  sim_pid=""
  trap stop_monitor EXIT INT TERM
  "$build/mirnsim" --socket "$work/c.sock" --gateway-socket "$work/g.sock" --peers "$peers" --sessions "$peers" \
    ${MIRNSIM_OPTIONS:-} &
  sim_pid=$!
  for _ in $(seq 200); do [ -S "$work/c.sock" ] && [ -S "$work/g.sock" ] && break; sleep 0.05; done
  tmux -L "$server" -f /dev/null new-session -d -x 200 -y 60 \
    "exec $build/mirntop -s $work/c.sock --gateway-socket $work/g.sock $*"
  pid=$(tmux -L "$server" list-panes -F '#{pane_pid}')
  for _ in $(seq 100); do tmux -L "$server" capture-pane -p | grep -q ' Connected ' && break; sleep 0.1; done
}

stop_monitor() {
  tmux -L "$server" kill-server 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
