#!/usr/bin/env bash
# The demo is full-screen: away from a terminal it stops at once with a message that says so, on a
# terminal its check lets it through. Each case runs on a pseudo-terminal made by script(1),
# with the redirections of the case.
# Usage: demo_test.sh SOURCE_DIR PROGRAM_DIR WORK_DIR
set -euo pipefail
source_dir=$1
program_dir=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
demo=$source_dir/scripts/demo

# The redirections | the status expected | whether the terminal message is expected.
cases=(
  "</dev/null|1|yes"
  ">$work/out|1|yes"
  "</dev/null >$work/out 2>&1|1|yes"
  "|0|no"
)

failures=0
for case in "${cases[@]}"; do
  IFS='|' read -r redirections expected message <<<"$case"
  rm -f "$work/status" "$work/out"
  for run in "$demo --check-terminal" "$demo $program_dir"; do
    [[ $expected == 0 && $run != *--check-terminal ]] && continue  # on a terminal the demo would start
    timeout 20 script -qec "$run $redirections; echo \$? >$work/status" "$work/typescript" </dev/null >/dev/null
    got=$(cat "$work/status" 2>/dev/null || echo none)
    said=no
    grep -q 'demo: mirntop needs a terminal' "$work/typescript" "$work/out" 2>/dev/null && said=yes
    if [[ $got != "$expected" || $said != "$message" ]]; then
      echo "FAIL: '$run $redirections': status $got (expected $expected), message: $said (expected $message)"
      failures=$((failures + 1))
    fi
  done
done
# What `make demo` installs and builds: the build set of install-deps only (the demo needs no test
# package), and a configuration without the tests that still makes mirnsim and mirntop.
make_lines=$(make -n -s -C "$source_dir" demo BUILD="$work/build" 2>&1)
asked=$(grep -E '(^|/)install-deps( |$)' <<<"$make_lines" | sed -E 's/^.*install-deps//; s/^ +//' || true)
if [[ $asked != build ]]; then
  echo "FAIL: make demo asks install-deps for [$asked], expected [build]"
  failures=$((failures + 1))
fi
configure=$(grep -E '^cmake -S ' <<<"$make_lines" | head -n 1 | sed 's/ *>.*$//')
if [[ $configure != *-DMIRN_TESTS=OFF* ]]; then
  echo "FAIL: make demo configures with the tests: '$configure'"
  failures=$((failures + 1))
else
  # The same configuration, told to find no test package, must still offer both programs of the demo.
  (cd "$source_dir" && eval "$configure -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON" >"$work/configure.log" 2>&1) || {
    echo "FAIL: the demo's configuration fails without the test packages:"
    cat "$work/configure.log"
    failures=$((failures + 1))
  }
  targets=$(cmake --build "$work/build/release" --target help 2>/dev/null || true)
  for program in mirnsim mirntop; do
    if ! grep -qE "^\.\.\. $program\$" <<<"$targets"; then
      echo "FAIL: the demo's build has no target $program"
      failures=$((failures + 1))
    fi
  done
fi

echo "demo checks: $failures failed"
((failures == 0))
