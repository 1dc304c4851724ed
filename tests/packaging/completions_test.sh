#!/usr/bin/env bash
# Drives the completion machinery of bash, zsh and fish over the completion files of the source tree and
# compares what each offers with one table of expectations. The programs are found on PATH, where the
# build tree comes first; the hosts file is given by MIRNCTL_COMPLETION_HOSTS_FILE.
# Usage: completions_test.sh SOURCE_DIR PROGRAM_DIR WORK_DIR
set -euo pipefail
source_dir=$1
program_dir=$2
work=$3
completions=$source_dir/completions
export PATH="$program_dir:$PATH"

rm -rf "$work"
mkdir -p "$work"
npub_a=npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6
npub_b=npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qzvjptg
# Three good names (one written in capitals, one with an npub in capitals); comment, malformed and
# invalid lines that must not be offered.
cat >"$work/hosts" <<HOSTS
# commented $npub_a
Gw1 $npub_a
relay-2 ${npub_b^^}
   # indented-comment $npub_b

bad.name $npub_a
three fields $npub_b
gw3 npub1notvalid
-gw4 $npub_a
core $npub_b
HOSTS
# A line that is not UTF-8 costs only that line: the names around it are still offered.
printf '# Caf\xe9 in Latin-1\n' >>"$work/hosts"
export MIRNCTL_COMPLETION_HOSTS_FILE=$work/hosts

# The command line to complete | the words expected, sorted (none: nothing offered).
cases=(
  "mirnctl |connect dial-stdio disconnect help hosts keygen metrics record replay show"
  "mirnctl -|--help --host --socket --version -H -V -h -s"
  "mirnctl -s /tmp/mirn.sock d|dial-stdio disconnect"
  "mirnctl --socket=/tmp/mirn.sock show r|routing"
  "mirnctl keygen --dir=/tmp/keys --f|--force"
  "mirnctl show |bloom cache connections gateway help links mappings mmp peers routing sessions status transports tree"
  "mirnctl show c|cache connections"
  "mirnctl show m|mappings mmp"
  "mirnctl show help t|transports tree"
  "mirnctl help show g|gateway"
  "mirnctl show gateway --|--compact --gateway-socket --help --host --socket"
  "mirnctl -s /tmp/mirn.sock show mappings --g|--gateway-socket"
  "mirnctl help show p|peers"
  "mirnctl help |connect dial-stdio disconnect help hosts keygen metrics record replay show"
  "mirnctl metrics --|--gateway-socket --help --host --no-per-peer --socket --textfile --timeout"
  "mirnctl metrics --timeout 5 --n|--no-per-peer"
  "mirnctl metrics -s /tmp/mirn.sock --no|--no-per-peer"
  "mirnctl -s /tmp/mirn.sock metrics --textfile /tmp/mirn.prom --n|--no-per-peer"
  "mirnctl keygen --|--dir --force --help --stdout"
  "mirnctl show --|--compact --help --host --socket"
  "mirnctl show -s /tmp/mirn.sock -c s|sessions status"
  "mirnctl connect --socket /tmp/mirn.sock |core gw1 relay-2"
  "mirnctl connect |core gw1 relay-2"
  "mirnctl -H ssh://node1 connect |core gw1 relay-2"
  "mirnctl show --host ssh://node1/x.sock s|sessions status"
  "mirnctl disconnect --|--help --host --socket"
  "mirnctl dial-stdio --|--gateway-socket --help --socket"
  "mirnctl disconnect r|relay-2"
  "mirnctl -s /tmp/mirn.sock disconnect |core gw1 relay-2"
  "mirnctl connect gw1 |"
  "mirnctl connect gw1 10.0.0.1:2121 |ethernet tcp tor udp"
  "mirnctl connect gw1 10.0.0.1:2121 t|tcp tor"
  "mirnctl -s /tmp/mirn.sock connect core 10.0.0.1:2121 e|ethernet"
  "mirnctl record --|--duration --gateway-socket --help --host --interval --record-max --socket"
  "mirnctl record --host ssh://node1 -i 5 --rec|--record-max"
  "mirnctl -s /tmp/mirn.sock record -i 5 --rec|--record-max"
  "mirnctl replay --|--at --help"
  "mirnctl replay /tmp/node.rec --at end |show"
  "mirnctl replay /tmp/node.rec --at 12:00 show |bloom cache connections gateway links mappings mmp peers routing sessions status transports tree"
  "mirnctl replay /tmp/node.rec --at end show m|mappings mmp"
  "mirnctl hosts |check help"
  "mirnctl hosts help |check"
  "mirnctl help hosts |check help"
  "mirntop --|--ascii --gateway-socket --help --no-color --refresh --socket --version"
  "mirntop -r 0.5 --n|--no-color"
  "mirntop -r 2 --g|--gateway-socket"
)

# bash: the function that `complete -p` names, called with COMP_WORDS split as bash splits them (at
# blanks, and around colons and equals signs).
bash_complete() {
  local line=$1
  bash --norc --noprofile -c '
    source "$1/bash/mirnctl"; source "$1/bash/mirntop"
    split=${2//:/ : }
    read -ra words <<<"${split//=/ = }"
    [[ $2 == *" " ]] && words+=("")
    compspec=$(complete -p "${words[0]}") || exit 3
    [[ $compspec =~ -F\ ([^ ]+) ]] || exit 3
    COMP_WORDS=("${words[@]}"); COMP_CWORD=$((${#words[@]} - 1)); COMP_LINE=$2; COMP_POINT=${#2}
    COMPREPLY=()
    "${BASH_REMATCH[1]}" "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$completions" "$line"
}

# zsh: the completion system on a pseudo-terminal (zsh_complete.zsh).
zsh_complete() {
  timeout 30 zsh -f "$source_dir/tests/packaging/zsh_complete.zsh" "$completions/zsh" "$1"
}

# fish: its own entry point, `complete -C`.
fish_complete() {
  LINE=$1 timeout 30 fish --no-config -c "
    source $(printf '%q' "$completions/fish/mirnctl.fish")
    source $(printf '%q' "$completions/fish/mirntop.fish")
    complete -C \"\$LINE\"" | cut -f1
}

normalise() { sort -u | grep -v '^$' | tr '\n' ' ' | sed 's/ $//'; }

failures=0
passed=0
for shell in bash zsh fish; do
  if ! command -v "$shell" >/dev/null; then
    echo "FAIL: $shell is not installed (scripts/install-deps installs it)"
    failures=$((failures + 1))
    continue
  fi
  for case in "${cases[@]}"; do
    line=${case%%|*}
    expected=${case#*|}
    got=$("${shell}_complete" "$line" | normalise || true)
    if [[ $got == "$expected" ]]; then
      passed=$((passed + 1))
    else
      echo "FAIL: $shell '$line': expected [$expected], got [$got]"
      failures=$((failures + 1))
    fi
  done
  # Without a hosts file no name is offered, and nothing is printed.
  got=$(MIRNCTL_COMPLETION_HOSTS_FILE=$work/absent "${shell}_complete" "mirnctl connect " 2>&1 | normalise || true)
  if [[ -z $got ]]; then
    passed=$((passed + 1))
  else
    echo "FAIL: $shell without a hosts file: got [$got]"
    failures=$((failures + 1))
  fi
done

echo "completion checks: $failures failed of $((passed + failures))"
((failures == 0))
