#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the metrics units there: they name the installed
# mirnctl, systemd-analyze accepts them, the timer runs every 15 seconds, the service as an unprivileged
# user, and the install manifest lists both (so `make uninstall` removes them).
# Usage: systemd_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed"
  exit 77
fi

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
# cmake --install rewrites the build tree's install manifest, which `make uninstall` reads: keep the
# user's and put it back afterwards.
manifest="$build/install_manifest.txt"
if [[ -f $manifest ]]; then cp "$manifest" "$work/manifest.saved"; fi
restore() {
  if [[ -f $work/manifest.saved ]]; then cp "$work/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
}
trap restore EXIT
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
cp "$manifest" "$work/manifest.txt"
units="$prefix/lib/systemd/system"
service="$units/mirn-metrics.service"
timer="$units/mirn-metrics.timer"

for unit in "$service" "$timer"; do
  check "$unit is installed with mode 0644" test "$(stat -c %a "$unit" 2>/dev/null)" = 644
  check "$unit is in the install manifest" grep -qxF "$unit" "$work/manifest.txt"
done
check "the service runs the installed mirnctl" grep -qxF \
  "ExecStart=$prefix/bin/mirnctl metrics --textfile /var/lib/prometheus/node-exporter/mirn.prom" "$service"
check "the service is a oneshot" grep -qxF "Type=oneshot" "$service"
check "the service runs as an unprivileged user" grep -qxF "User=prometheus" "$service"
check "the service may reach the socket's group" grep -qxF "SupplementaryGroups=mirn" "$service"
check "the service has no [Install] section (the timer starts it)" test -z "$(grep -F '[Install]' "$service" || true)"
check "the timer fires every 15 seconds" grep -qxF "OnUnitActiveSec=15s" "$timer"
check "the timer is enabled into timers.target" grep -qxF "WantedBy=timers.target" "$timer"

# systemd's own reading of the units: syntax, known settings, an executable ExecStart.
if ! (cd "$units" && systemd-analyze verify --man=no "$service" "$timer") >"$work/verify.log" 2>&1; then
  cat "$work/verify.log"
  echo "FAIL: systemd-analyze verify"
  fail=1
fi

# The installed mirnctl runs as the unit runs it (a daemon that is down still gives a valid file).
"$prefix/bin/mirnctl" -s "$work/none.sock" metrics --gateway-socket "$work/none-gw.sock" \
  --textfile "$work/mirn.prom" 2>/dev/null
check "the installed mirnctl writes the textfile" grep -qx "mirn_up 0" "$work/mirn.prom"

if ((fail)); then
  echo "systemd test: failures above"
  exit 1
fi
echo "systemd test: passed"
