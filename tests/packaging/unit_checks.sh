# shellcheck shell=bash
# Checks of a systemd service's sandbox, sourced by the unit tests. The service manager itself cannot
# run here, so what it would do is worked out from systemd's own tools: systemd-analyze rates the
# sandbox, and the system calls that a run of the program makes (under strace) are held against the
# unit's system call filter as systemd-analyze expands it.

# exposure_of UNIT_FILE: the overall exposure that `systemd-analyze security` gives (0.0 to 10.0).
exposure_of() {
  { systemd-analyze security --offline=yes "$1" 2>&1 || true; } |
    sed -n 's/^.*Overall exposure level for [^:]*: \([0-9][0-9.]*\) .*$/\1/p'
}

# below LIMIT NUMBER: NUMBER < LIMIT, both decimal.
below() {
  awk -v limit="$1" -v value="$2" 'BEGIN { exit !(value != "" && value + 0 < limit + 0) }'
}

# microseconds_of TIMESPAN: systemd's reading of a time span ("14s", "1min 30s") in microseconds.
microseconds_of() {
  { systemd-analyze timespan "$1" 2>/dev/null || true; } | sed -n 's/^ *μs: \([0-9]*\)$/\1/p'
}

# unit_setting UNIT_FILE KEY: the value of each KEY= line, in order.
unit_setting() {
  sed -n "s/^$2=//p" "$1"
}

# strace_environment: the variable a run under strace needs (for env): LeakSanitizer cannot work under
# ptrace, so a sanitizer build runs without it.
strace_environment() {
  echo "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
}

# syscalls_of FILTER...: the system calls that the groups (@name) and names of FILTER stand for.
syscalls_of() {
  local item
  for item in "$@"; do
    if [[ $item == @* ]]; then
      # The listing of a group: its name, a comment, then one member per line (groups nest).
      # shellcheck disable=SC2046
      syscalls_of $(systemd-analyze syscall-filter "$item" | sed -n '2,$p' | grep -v '^ *#' | awk 'NF { print $1 }')
    else
      echo "$item"
    fi
  done
}

# allowed_syscalls UNIT_FILE: what the unit's SystemCallFilter= lines let through: the allow-lists
# joined, less every ~deny-list.
allowed_syscalls() {
  local allow=() deny=() line
  while IFS= read -r line; do
    if [[ $line == ~* ]]; then
      read -ra words <<<"${line#\~}"
      deny+=("${words[@]}")
    else
      read -ra words <<<"$line"
      allow+=("${words[@]}")
    fi
  done < <(unit_setting "$1" SystemCallFilter)
  comm -23 <(syscalls_of "${allow[@]}" | sort -u) <(syscalls_of "${deny[@]}" | sort -u)
}

# traced_syscalls STRACE_LOG: the system calls in a log of `strace -f -o` (each line: pid, call).
traced_syscalls() {
  awk '{ call = $2; sub(/\(.*/, "", call); if (call ~ /^[a-z_0-9]+$/) print call }' "$1" | sort -u
}

# syscalls_outside_filter UNIT_FILE STRACE_LOG: the calls of the run that the unit's filter refuses.
syscalls_outside_filter() {
  comm -23 <(traced_syscalls "$2") <(allowed_syscalls "$1")
}
