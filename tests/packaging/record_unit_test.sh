#!/usr/bin/env bash
# The recorder unit of contrib/: systemd accepts it, and the mirnctl of the build takes its command line
# and records into a file whole after SIGTERM, as the service manager stops it.
# Usage: record_unit_test.sh SOURCE_DIR PROGRAM_DIR WORK_DIR
set -euo pipefail
source_dir=$1
program_dir=$2
work=$3

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
fail=0
unit=$source_dir/contrib/systemd/mirn-record.service

# systemd's reading of the unit, with ExecStart pointing at the built mirnctl (verify wants it executable).
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
program=${exec_start%% *}
arguments=${exec_start#* }
[[ $program == /usr/bin/mirnctl ]] || { echo "FAIL: ExecStart runs $program"; fail=1; }
sed "s|^ExecStart=/usr/bin/mirnctl |ExecStart=$program_dir/mirnctl |" "$unit" >"$work/mirn-record.service"
if ! (cd "$work" && systemd-analyze verify --man=no mirn-record.service) >"$work/verify.log" 2>&1; then
  cat "$work/verify.log"
  echo "FAIL: systemd-analyze verify"
  fail=1
fi

# The unit's own arguments, with the recording moved into the work directory.
read -ra words <<<"${arguments//\/var\/lib\/mirn-record/$work}"
"$program_dir/mirnctl" -s "$work/none.sock" record "${words[@]:1}" 2>"$work/record.err" &
pid=$!
sleep 0.5
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || { echo "FAIL: the recorder ended with status $status after SIGTERM"; fail=1; }
[[ -f $work/node.rec && $(stat -c %a "$work/node.rec") == 600 ]] || { echo "FAIL: no recording with mode 0600"; fail=1; }
grep -q "^warning: cannot connect to $work/none.sock" "$work/record.err" ||
  { echo "FAIL: a node that is down is not reported"; cat "$work/record.err"; fail=1; }

if ((fail)); then
  echo "record unit test: failures above"
  exit 1
fi
echo "record unit test: passed"
