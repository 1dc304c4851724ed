#!/usr/bin/env bash
# The recorder unit of contrib/: systemd accepts it and rates its sandbox below 3.0, and the mirnctl of
# the build takes its command line, records a simulated node with system calls that the unit's filter
# lets through, and records into a file whole after SIGTERM, as the service manager stops it.
# Usage: record_unit_test.sh SOURCE_DIR PROGRAM_DIR WORK_DIR
set -euo pipefail
source_dir=$1
program_dir=$2
work=$3
# shellcheck source-path=SCRIPTDIR source=unit_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/unit_checks.sh"

for tool in systemd-analyze strace; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps test installs it)"
    exit 77
  fi
done
rm -rf "$work"
mkdir -p "$work"
fail=0
unit=$source_dir/contrib/systemd/mirn-record.service
pids=()
finish() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap finish EXIT

# systemd's reading of the unit, with ExecStart pointing at the built mirnctl (verify wants it executable);
# a setting it cannot parse is only a message, so any message fails.
exec_start=$(unit_setting "$unit" ExecStart)
program=${exec_start%% *}
arguments=${exec_start#* }
[[ $program == /usr/bin/mirnctl ]] || { echo "FAIL: ExecStart runs $program"; fail=1; }
sed "s|^ExecStart=/usr/bin/mirnctl |ExecStart=$program_dir/mirnctl |" "$unit" >"$work/mirn-record.service"
if ! (cd "$work" && systemd-analyze verify --man=no mirn-record.service) >"$work/verify.log" 2>&1 ||
  [[ -s $work/verify.log ]]; then
  cat "$work/verify.log"
  echo "FAIL: systemd-analyze verify"
  fail=1
fi
exposure=$(exposure_of "$work/mirn-record.service")
echo "exposure of mirn-record.service: ${exposure:-?}"
below 3.0 "$exposure" || { echo "FAIL: systemd-analyze security rates the unit ${exposure:-?}, not below 3.0"; fail=1; }

# record_as_unit SOCKET LABEL: the unit's own arguments, with the recording moved into WORK/LABEL, until
# SIGTERM after a while; traced into WORK/LABEL.strace. Prints the recorder's exit status.
record_as_unit() {
  mkdir -p "$work/$2"
  local words strace_pid recorder status=0
  read -ra words <<<"${arguments//\/var\/lib\/mirn-record/$work/$2}"
  env "$(strace_environment)" strace -f -qq -o "$work/$2.strace" "$program_dir/mirnctl" -s "$1" record "${words[@]:1}" 2>"$work/$2.err" &
  strace_pid=$!
  sleep 0.5
  # The recorder is strace's child; strace passes a SIGTERM of its own on to it.
  recorder=$(pgrep -P "$strace_pid" || echo "$strace_pid")
  kill -TERM "$recorder"
  wait "$strace_pid" || status=$?
  echo "$status"
}

sock=$work/sim.sock
"$program_dir/mirnsim" --socket "$sock" --gateway-socket "$work/sim-gw.sock" >"$work/mirnsim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $sock ]] && break; sleep 0.05; done
for label in up down; do
  if [[ $label == up ]]; then socket=$sock; else socket=$work/none.sock; fi
  status=$(record_as_unit "$socket" "$label")
  [[ $status -eq 0 ]] || { echo "FAIL: the recorder ($label) ended with status $status after SIGTERM"; fail=1; }
  [[ -f $work/$label/node.rec && $(stat -c %a "$work/$label/node.rec") == 600 ]] ||
    { echo "FAIL: no recording ($label) with mode 0600"; fail=1; }
  refused=$(syscalls_outside_filter "$unit" "$work/$label.strace" | tr '\n' ' ')
  [[ -z $refused ]] || { echo "FAIL: the unit's system call filter refuses calls of the recorder ($label): $refused"; fail=1; }
done
# The recording of the running node holds its answers: a replay shows its status.
if ! "$program_dir/mirnctl" replay "$work/up/node.rec" --at end show status >"$work/replay.out" 2>&1 ||
  ! grep -qF "\"control_socket\": \"$sock\"" "$work/replay.out"; then
  echo "FAIL: the recording does not replay"
  cat "$work/replay.out"
  fail=1
fi
grep -q "^warning: cannot connect to $work/none.sock" "$work/down.err" ||
  { echo "FAIL: a node that is down is not reported"; cat "$work/down.err"; fail=1; }

if ((fail)); then
  echo "record unit test: failures above"
  exit 1
fi
echo "record unit test: passed"
