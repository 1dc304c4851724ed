#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the metrics units and the sysusers file there: the
# service names the installed mirnctl and writes into a state directory of its own, stops before the
# timer's next run, is sandboxed (systemd-analyze's exposure below 3.0, and the system calls of a run
# all pass its filter), runs as a user that the sysusers file makes, in the group it names; node_exporter
# reads the file through a link from its textfile directory; the install manifest lists every file (so
# `make uninstall` removes them).
# Usage: systemd_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source-path=SCRIPTDIR source=unit_checks.sh
source "$here/unit_checks.sh"

for tool in systemd-analyze systemd-sysusers strace prometheus-node-exporter; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps test installs it)"
    exit 77
  fi
done

fail=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what"
    fail=1
  fi
}

rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
pids=()
# cmake --install rewrites the build tree's install manifest, which `make uninstall` reads: keep the
# user's and put it back afterwards.
manifest="$build/install_manifest.txt"
if [[ -f $manifest ]]; then cp "$manifest" "$work/manifest.saved"; fi
finish() {
  if [[ -f $work/manifest.saved ]]; then cp "$work/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap finish EXIT
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
cp "$manifest" "$work/manifest.txt"
units="$prefix/lib/systemd/system"
service="$units/mirn-metrics.service"
timer="$units/mirn-metrics.timer"
sysusers="$prefix/lib/sysusers.d/mirn-tools.conf"

for file in "$service" "$timer" "$sysusers"; do
  check "$file is installed with mode 0644" test "$(stat -c %a "$file" 2>/dev/null)" = 644
  check "$file is in the install manifest" grep -qxF "$file" "$work/manifest.txt"
done

exec_start=$(unit_setting "$service" ExecStart)
check "the service runs the installed mirnctl: $exec_start" \
  test "$exec_start" = "$prefix/bin/mirnctl metrics --textfile /var/lib/mirn-metrics/mirn.prom"
check "the service is a oneshot" grep -qxF "Type=oneshot" "$service"
check "the service has no [Install] section (the timer starts it)" test -z "$(grep -F '[Install]' "$service" || true)"
check "the timer is enabled into timers.target" grep -qxF "WantedBy=timers.target" "$timer"

# The file goes into the service's own state directory (the only one ProtectSystem=strict leaves it), and
# nothing of node_exporter's is handed to it.
textfile=${exec_start##* }
state_directory=$(unit_setting "$service" StateDirectory)
check "the textfile $textfile is in the state directory /var/lib/$state_directory" \
  test "${textfile%/*}" = "/var/lib/$state_directory"
check "no setting of the service names node_exporter's directory" \
  test -z "$(grep -E '^[A-Za-z]+=.*prometheus' "$service" || true)"
# A dynamic user's state directory lies under /var/lib/private (mode 0700): node_exporter could not read it.
check "the service's user is a static one" test -z "$(grep -E '^DynamicUser=(yes|true|on|1)$' "$service" || true)"

# A run that hangs ends before the timer's next one is due.
timeout_us=$(microseconds_of "$(unit_setting "$service" TimeoutStartSec)")
period_us=$(microseconds_of "$(unit_setting "$timer" OnUnitActiveSec)")
check "TimeoutStartSec ($timeout_us us) is shorter than the timer's period ($period_us us)" \
  test "${timeout_us:-0}" -gt 0 -a "${timeout_us:-0}" -lt "${period_us:-0}"

# systemd's own reading of the units: syntax, known settings, an executable ExecStart. A setting it
# cannot parse is only a message (and ignored when the unit runs), so any message fails.
if ! (cd "$units" && systemd-analyze verify --man=no "$service" "$timer") >"$work/verify.log" 2>&1 ||
  [[ -s $work/verify.log ]]; then
  cat "$work/verify.log"
  echo "FAIL: systemd-analyze verify"
  fail=1
fi
exposure=$(exposure_of "$service")
echo "exposure of mirn-metrics.service: ${exposure:-?}"
check "systemd-analyze security rates the service below 3.0 (${exposure:-no rating})" below 3.0 "$exposure"

# The sysusers file, applied to a scratch root as the package's postinst applies it to /, makes the
# service's user and group and puts the user into the socket's group.
mkdir -p "$work/sysroot/etc"
check "systemd-sysusers applies $sysusers" systemd-sysusers --root="$work/sysroot" "$sysusers" >"$work/sysusers.log" 2>&1
user=$(unit_setting "$service" User)
check "the sysusers file makes the user '$user'" grep -q "^$user:" "$work/sysroot/etc/passwd"
for group in $(unit_setting "$service" Group) $(unit_setting "$service" SupplementaryGroups); do
  check "the sysusers file makes the group '$group'" grep -q "^$group:" "$work/sysroot/etc/group"
done
for group in $(unit_setting "$service" SupplementaryGroups); do
  check "'$user' is a member of '$group'" grep -qE "^$group:[^:]*:[^:]*:(.*,)?$user(,|$)" "$work/sysroot/etc/group"
done

# The installed mirnctl runs as the unit runs it, on a simulated node and on one that is down, under
# strace: every system call of both runs passes the unit's filter.
state="$work/state"
mkdir -p "$state"
read -ra words <<<"${exec_start//\/var\/lib\/$state_directory/$state}"
sock="$work/sim.sock"
gateway_sock="$work/sim-gw.sock"
"$build/mirnsim" --socket "$sock" --gateway-socket "$gateway_sock" >"$work/mirnsim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $sock && -S $gateway_sock ]] && break; sleep 0.05; done
run_as_unit() {  # run_as_unit LABEL SOCKET GATEWAY_SOCKET: the unit's command line, traced into LABEL.strace
  env "$(strace_environment)" strace -f -qq -o "$work/$1.strace" "${words[0]}" -s "$2" "${words[@]:1}" --gateway-socket "$3" 2>"$work/$1.err"
}
check "the unit's command line succeeds on a running node" run_as_unit up "$sock" "$gateway_sock"
check "the textfile says the node is up" grep -qx "mirn_up 1" "$state/mirn.prom"
check "the unit's command line succeeds on a node that is down" \
  run_as_unit down "$work/none.sock" "$work/none-gw.sock"
check "the textfile says the node is down" grep -qx "mirn_up 0" "$state/mirn.prom"
# A daemon that trickles its answers: the run ends at its own deadline and still writes the file, within
# the time systemd gives it (past TimeoutStartSec= systemd would kill it, and the file would stay old).
slow_sock="$work/slow.sock"
"$build/mirnsim" --socket "$slow_sock" --gateway-socket "$work/slow-gw.sock" --fault slow >"$work/slow.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $slow_sock ]] && break; sleep 0.05; done
rm -f "$state/mirn.prom"
check "the unit's command line on a trickling daemon ends within TimeoutStartSec= ($((timeout_us / 1000000)) s)" \
  timeout "$((timeout_us / 1000000))" env "$(strace_environment)" strace -f -qq -o "$work/slow.strace" \
  "${words[0]}" -s "$slow_sock" "${words[@]:1}" --gateway-socket "$work/slow-gw.sock" 2>"$work/slow.err"
check "the textfile of the trickling daemon is written" grep -qx "mirn_up [01]" "$state/mirn.prom"
for label in up down slow; do
  refused=$(syscalls_outside_filter "$service" "$work/$label.strace" | tr '\n' ' ')
  check "the unit's system call filter lets every call of the run ($label) through; refused: $refused" \
    test -z "$refused"
done
# PrivateNetwork=: a network namespace of its own leaves the sockets in the file system reachable.
if unshare -rn true 2>/dev/null; then
  check "the daemon's socket answers from a network namespace of its own" \
    grep -qx "mirn_up 1" <<<"$(unshare -rn "${words[0]}" -s "$sock" metrics --gateway-socket "$gateway_sock")"
else
  echo "note: no network namespace can be made here; PrivateNetwork= is not tried"
fi

# node_exporter's textfile collector reads the file through a link in its own directory, as the README
# sets it up, and dates it by the file's own time.
shared="$work/node-exporter"
mkdir -p "$shared"
ln -s "$state/mirn.prom" "$shared/mirn.prom"
# The link itself dated 2001: the served time must be the file's.
touch -h -d @1000000000 "$shared/mirn.prom"
run_as_unit linked "$sock" "$gateway_sock" || true
port=
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  prometheus-node-exporter --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$shared" --web.listen-address="127.0.0.1:$candidate" \
    >"$work/exporter.log" 2>&1 &
  exporter=$!
  for _ in $(seq 100); do
    grep -q 'msg="Listening on"' "$work/exporter.log" && break
    kill -0 "$exporter" 2>/dev/null || break
    sleep 0.05
  done
  if grep -q 'msg="Listening on"' "$work/exporter.log"; then
    pids+=("$exporter")
    port=$candidate
    break
  fi
  kill "$exporter" 2>/dev/null || true
  wait "$exporter" 2>/dev/null || true
done
if [[ -z $port ]]; then
  cat "$work/exporter.log"
  echo "FAIL: node_exporter did not start"
  fail=1
else
  scrape() {
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET /metrics HTTP/1.0\r\nHost: localhost\r\n\r\n' >&3
    tr -d '\r' <&3
    exec 3<&-
  }
  served=$(scrape)
  check "node_exporter serves the linked file" grep -qx "mirn_up 1" <<<"$served"
  check "node_exporter reads the linked file without an error" \
    grep -qx "node_textfile_scrape_error 0" <<<"$served"
  mtime=$(sed -n 's/^node_textfile_mtime_seconds{file="[^"]*mirn.prom"} //p' <<<"$served")
  check "node_exporter dates the linked file by the file's own time ($mtime)" \
    awk -v served="$mtime" -v own="$(stat -c %Y "$state/mirn.prom")" 'BEGIN { exit !(served + 0 == own) }'
fi

if ((fail)); then
  echo "systemd test: failures above"
  exit 1
fi
echo "systemd test: passed"
