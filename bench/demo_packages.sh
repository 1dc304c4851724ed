#!/usr/bin/env bash
# What `make demo` downloads on a machine that has none of the packages: apt-get's own choice of what
# to install for the build set of scripts/install-deps (--no-install-recommends, as install-deps asks),
# simulated against an empty package database, next to the build and test sets that `make demo` asked
# for before. Sizes from apt-cache: the .deb files to download and what they take installed. What
# every Debian system has (libc6 and the like) is in both, so the difference is what the test set
# alone costs. Nothing is installed, and no root is needed.
# Usage: bench/demo_packages.sh
set -euo pipefail
eval "$(sed -n '/^build_packages=(/,/^)/p; /^deb_packages=(/,/^)/p; /^test_packages=(/,/^)/p' \
  "$(dirname "$0")/../scripts/install-deps")"
empty=$(mktemp)
trap 'rm -f "$empty"' EXIT

# "name=version" of every package apt-get would install.
chosen() {
  apt-get -s -o Dir::State::status="$empty" --no-install-recommends install "$@" 2>/dev/null |
    sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1=\2/p' | sort -u
}
sizes() {
  xargs -r apt-cache show 2>/dev/null |
    awk '/^Size:/ { d += $2 } /^Installed-Size:/ { i += $2 } END { printf "%.0f MB to download, %.0f MB installed", d / 1e6, i / 1024 }'
}

build=$(chosen "${build_packages[@]}")
both=$(chosen "${build_packages[@]}" "${test_packages[@]}")
test_only=$(comm -13 <(echo "$build") <(echo "$both"))
printf 'build:       %4d packages, %s\n' "$(wc -l <<<"$build")" "$(sizes <<<"$build")"
printf 'build test:  %4d packages, %s\n' "$(wc -l <<<"$both")" "$(sizes <<<"$both")"
printf 'test alone:  %4d packages, %s\n' "$(wc -l <<<"$test_only")" "$(sizes <<<"$test_only")"
echo "largest of the test set alone:"
for p in $test_only; do apt-cache show "$p" 2>/dev/null | awk -v p="${p%%=*}" '/^Size:/ { print $2, p; exit }'; done |
  sort -rn | head -n 8 | awk '{ printf "  %-28s %5.1f MB\n", $2, $1 / 1e6 }'
