#!/usr/bin/env bash
# Every command of the EXAMPLES of mirnctl(1), run as written on a simulated node: each must end with
# status 0. The commands name the system's own paths (/run/mirn, /etc/mirn, /srv/mirn,
# /var/lib/mirn-metrics), so they run in a private mount namespace where those are empty file systems of
# the test's own: mirnsim listens on /run/mirn, /srv/mirn holds links to its sockets, /etc/mirn/hosts
# names gw1. ssh is a stand-in that runs the remote command here. `record` runs until SIGINT, as a
# service's stop would end it, and its clock is set so that the recording holds the moment that
# `replay --at` names.
# Usage: man_examples_test.sh SOURCE_DIR PROGRAM_DIR WORK_DIR
set -euo pipefail
source_dir=$1
program_dir=$2
work=$3

if [[ ${MIRN_EXAMPLES_INSIDE:-} != 1 ]]; then
  rm -rf "$work"
  mkdir -p "$work"
  if ! unshare -m true 2>/dev/null; then
    echo "SKIP: cannot make a private mount namespace here"
    exit 77
  fi
  MIRN_EXAMPLES_INSIDE=1 exec unshare -m bash "$0" "$@"
fi

# /etc keeps what it holds (the programs' alternatives, for one) under a layer of the test's own.
mkdir -p "$work/etc/upper" "$work/etc/work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc/upper,workdir=$work/etc/work" /etc
for dir in /run /srv /var/lib; do
  mount -t tmpfs none "$dir"
done
mkdir -p /etc/mirn /run/mirn /srv/mirn /var/lib/mirn-metrics
echo "gw1 npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6" >/etc/mirn/hosts

"$program_dir/mirnsim" --socket /run/mirn/control.sock --gateway-socket /run/mirn/gateway.sock \
  2>"$work/mirnsim.log" &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [[ -S /run/mirn/gateway.sock ]] && break
  sleep 0.1
done
ln -s /run/mirn/control.sock /srv/mirn/control.sock
ln -s /run/mirn/gateway.sock /srv/mirn/gateway.sock

# The remote end of ssh://: the words after "--" are the remote command, run here.
cat >"$work/ssh" <<'SSH'
#!/bin/sh
while [ $# -gt 0 ] && [ "$1" != -- ]; do shift; done
shift
exec sh -c "$*"
SSH
chmod +x "$work/ssh"
export MIRN_SSH=$work/ssh PATH="$program_dir:$PATH"
unset MIRN_HOST MIRN_SSH_OPTIONS MIRN_REMOTE_MIRNCTL XDG_RUNTIME_DIR

# A time zone in which it is now HH:MM:SS (in seconds): "EXA-01:30" is 1 h 30 min ahead of UTC.
zone_where_it_is() {
  local wanted=$1 now offset sign=-
  now=$(($(date -u +%s) % 86400))
  offset=$(((wanted - now + 86400 + 43200) % 86400 - 43200))
  ((offset < 0)) && sign=+ offset=$((-offset))
  printf 'EXA%s%02d:%02d:%02d' "$sign" $((offset / 3600)) $((offset % 3600 / 60)) $((offset % 60))
}

mapfile -t examples < <(sed -n '/^# EXAMPLES/,/^# SEE ALSO/p' "$source_dir/man/mirnctl.1.scd" |
  awk '/^```/ { inside = !inside; next } inside && NF')

cd "$work"
failures=0
for example in "${examples[@]}"; do
  if [[ $example =~ ^mirnctl\ record\ .*--interval\ ([0-9]+) ]]; then
    # The replay after it asks for the moment 14:05: the recording starts just before it.
    TZ=$(zone_where_it_is $((14 * 3600 + 4 * 60 + 58)))
    export TZ
    bash -c "$example" >"$work/out" 2>"$work/err" &
    recorder=$!
    sleep 3
    kill -INT $recorder
    status=0
    wait $recorder || status=$?
  else
    status=0
    bash -c "$example" >"$work/out" 2>"$work/err" || status=$?
  fi
  if ((status != 0)); then
    echo "FAIL: '$example': status $status: $(head -c 300 "$work/err")"
    failures=$((failures + 1))
  elif [[ $example == *" show "* && ! -s $work/out ]]; then
    echo "FAIL: '$example' printed nothing"
    failures=$((failures + 1))
  fi
done
[[ -s /var/lib/mirn-metrics/mirn.prom ]] || {
  echo "FAIL: the textfile example wrote no file"
  failures=$((failures + 1))
}
echo "man page examples: $failures failed of ${#examples[@]}"
((${#examples[@]} > 0 && failures == 0))
