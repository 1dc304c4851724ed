#!/usr/bin/env bash
# Builds the Debian package as `make deb` does (scripts/build-deb, in a scratch directory) and inspects
# the .deb (dpkg-deb -c, -f, -x, and lintian) without installing it. The programs of the build tree give the
# revision the package must report.
# Usage: package_test.sh SOURCE_DIR WORK_DIR PROGRAM_DIR
set -euo pipefail
source_dir=$1
work=$2
program_dir=$3
# shellcheck source-path=SCRIPTDIR source=unit_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/unit_checks.sh"

for tool in dpkg-buildpackage dpkg-deb dh lintian scdoc systemd-analyze; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

fail=0
check() {  # check DESCRIPTION COMMAND...: runs the command, reports a failure and goes on
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what"
    fail=1
  fi
}

echo "building the package in $work"
# noopt: an unoptimised build compiles in half the time, and this test is about what the package holds.
mkdir -p "$(dirname "$work")"
log="$work.log"
if ! DEB_BUILD_OPTIONS="noopt nocheck parallel=$(nproc)" "$source_dir/scripts/build-deb" "$source_dir" "$work" \
  >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "FAIL: scripts/build-deb"
  exit 1
fi

arch=$(dpkg --print-architecture)
debs=("$work"/mirn-tools_*_"$arch".deb)
if [[ ! -f ${debs[0]} ]]; then
  ls -l "$work"
  echo "FAIL: no mirn-tools_*_$arch.deb"
  exit 1
fi
deb=${debs[0]}
echo "built $(basename "$deb")"

# Control fields.
check "package name" test "$(dpkg-deb -f "$deb" Package)" = mirn-tools
check "architecture" test "$(dpkg-deb -f "$deb" Architecture)" = "$arch"
# The programs use Debian's shared libraries, and the package depends on the packages that hold them.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
depends_names=$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
owner_of() {  # the package that holds the shared library $1 of this architecture, merged /usr or not
  local dir
  for dir in /lib /usr/lib; do
    dpkg-query -S "$dir/$multiarch/$1" 2>/dev/null | head -n 1 | cut -d: -f1 && return
  done
}
needed_by() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
dpkg-deb -x "$deb" "$work/root"
for program in mirnctl mirntop; do
  needed=$(needed_by "$work/root/usr/bin/$program")
  for library in libc.so.6 libstdc++.so.6 libgcc_s.so.1; do
    check "$program links $library" grep -qxF "$library" <<<"$needed"
  done
  for library in $needed; do
    owner=$(owner_of "$library")
    check "$program: $library (package '$owner') is in Depends" grep -qxF -- "${owner:-?}" <<<"$depends_names"
  done
done
for library in libsecp256k1 libsodium; do
  check "mirnctl links $library shared" grep -q "^$library\.so\." <<<"$(needed_by "$work/root/usr/bin/mirnctl")"
done

# Contents, with modes.
contents=$(dpkg-deb -c "$deb" | awk '{ print $1, $6 }')
for entry in \
  "-rwxr-xr-x ./usr/bin/mirnctl" \
  "-rwxr-xr-x ./usr/bin/mirntop" \
  "-rw-r--r-- ./usr/share/man/man1/mirnctl.1.gz" \
  "-rw-r--r-- ./usr/share/man/man1/mirntop.1.gz" \
  "-rw-r--r-- ./usr/share/bash-completion/completions/mirnctl" \
  "-rw-r--r-- ./usr/share/bash-completion/completions/mirntop" \
  "-rw-r--r-- ./usr/share/zsh/vendor-completions/_mirnctl" \
  "-rw-r--r-- ./usr/share/zsh/vendor-completions/_mirntop" \
  "-rw-r--r-- ./usr/share/fish/vendor_completions.d/mirnctl.fish" \
  "-rw-r--r-- ./usr/share/fish/vendor_completions.d/mirntop.fish" \
  "-rw-r--r-- ./usr/lib/systemd/system/mirn-metrics.service" \
  "-rw-r--r-- ./usr/lib/systemd/system/mirn-metrics.timer" \
  "-rw-r--r-- ./usr/lib/sysusers.d/mirn-tools.conf" \
  "-rw-r--r-- ./usr/share/doc/mirn-tools/copyright"; do
  check "the package holds $entry" grep -qxF -- "$entry" <<<"$contents"
done
# Nothing outside /usr, and no test or simulator program.
check "only /usr" test -z "$(awk '$2 != "./" && $2 !~ /^\.\/usr\// { print }' <<<"$contents")"
check "no mirnsim" test -z "$(grep -E 'mirnsim|_tests$' <<<"$contents" || true)"

# The extracted files work: the programs run, the man pages render, the completions are the sources'.
root="$work/root"
version=$("$root/usr/bin/mirnctl" --version)
check "mirnctl --version: $version" grep -qE '^mirnctl 0\.3\.0-dev \(rev [0-9a-f]{10}\)$' <<<"$(head -n 1 <<<"$version")"
# One revision rule: the package reports the revision that a build of the same sources reports.
check "mirnctl -V as the build tree's" test "$("$root/usr/bin/mirnctl" -V)" = "$("$program_dir/mirnctl" -V)"
check "mirntop -V" grep -qE '^mirntop 0\.3\.0-dev \(rev [0-9a-f]{10}\)$' <<<"$("$root/usr/bin/mirntop" -V)"
# The licence: the package's copyright file is debian/copyright, a DEP-5 file under Expat whose licence
# text is that of LICENSE (from its permission notice on).
copyright=$root/usr/share/doc/mirn-tools/copyright
check "copyright is debian/copyright" cmp -s "$source_dir/debian/copyright" "$copyright"
check "copyright is DEP-5" grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright"
check "copyright: every file under Expat" grep -qxF 'License: Expat' <<<"$(sed -n '/^Files: \*$/,/^$/p' "$copyright")"
check "copyright: the holder" grep -qxF 'Copyright: 2026 mirn-tools developers' "$copyright"
licence_text=$(awk '/^License: Expat$/ { seen++ } seen == 2 && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }' \
  "$copyright")
check "copyright: the Expat text is LICENSE's" test "$licence_text" = "$(sed -n '/^Permission is hereby/,$p' "$source_dir/LICENSE")"
printf 'gw1 npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6\nbroken\n' >"$work/hosts"
set +e
report=$("$root/usr/bin/mirnctl" hosts check "$work/hosts")
status=$?
set -e
check "hosts check status" test "$status" = 1
check "hosts check report" grep -qF "$work/hosts:2: expected 'hostname npub', found 1 field" <<<"$report"
for page in mirnctl mirntop; do
  rendered=$(zcat "$root/usr/share/man/man1/$page.1.gz" | groff -man -Tascii -P-cbou 2>&1)
  check "$page(1) renders with its NAME section" grep -q "^ *$page - " <<<"$rendered"
  check "$page(1) renders without warnings" test -z "$(grep -i 'warning' <<<"$rendered" || true)"
done
for pair in bash/mirnctl:bash-completion/completions/mirnctl zsh/_mirnctl:zsh/vendor-completions/_mirnctl \
  fish/mirnctl.fish:fish/vendor_completions.d/mirnctl.fish; do
  check "completion ${pair%%:*}" cmp -s "$source_dir/completions/${pair%%:*}" "$root/usr/share/${pair#*:}"
done

# The metrics units name the packaged mirnctl and are sandboxed, and installing the package neither
# enables nor starts them. The units' user and group come from the package's sysusers file, which its
# postinst applies; node_exporter, which reads the units' file, is recommended.
packaged_service=$root/usr/lib/systemd/system/mirn-metrics.service
check "mirn-metrics.service runs /usr/bin/mirnctl" grep -qxF \
  'ExecStart=/usr/bin/mirnctl metrics --textfile /var/lib/mirn-metrics/mirn.prom' "$packaged_service"
exposure=$(exposure_of "$packaged_service")
check "systemd-analyze security rates the packaged service below 3.0 (${exposure:-no rating})" below 3.0 "$exposure"
check "the package holds the sysusers file of the source" \
  cmp -s "$source_dir/systemd/mirn-tools.sysusers" "$root/usr/lib/sysusers.d/mirn-tools.conf"
dpkg-deb -e "$deb" "$work/control"
maintainer_scripts=$(cat "$work"/control/post* "$work"/control/pre* 2>/dev/null || true)
check "the package does not enable or start the timer" \
  test -z "$(grep -E 'deb-systemd-helper (enable|unmask)|deb-systemd-invoke (start|restart)' <<<"$maintainer_scripts" || true)"
# postinst as dpkg runs it on configure, on the extracted files (DPKG_ROOT): it makes the units' user and group.
mkdir -p "$root/etc"
check "postinst configure succeeds" env DPKG_ROOT="$root" sh "$work/control/postinst" configure >"$work/postinst.log" 2>&1
check "postinst makes the user mirn-metrics" grep -q '^mirn-metrics:' "$root/etc/passwd"
check "postinst makes the group mirn, with mirn-metrics in it" grep -qE '^mirn:[^:]*:[^:]*:mirn-metrics$' "$root/etc/group"
check "the package depends on a systemd-sysusers" grep -qF 'systemd | systemd-standalone-sysusers' <<<"$depends"
check "the package recommends node_exporter" test "$(dpkg-deb -f "$deb" Recommends)" = prometheus-node-exporter

# lintian: no errors.
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
echo "$lintian_out"
check "lintian reports no errors" test -z "$(grep '^E:' <<<"$lintian_out" || true)"

if ((fail)); then
  echo "package test: failures above"
  exit 1
fi
echo "package test: passed"
