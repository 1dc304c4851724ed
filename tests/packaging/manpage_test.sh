#!/usr/bin/env bash
# Every subcommand, option, positional argument, value name, default and help text that a program's
# --help lists, at every level of subcommands, must appear in its built man page, and no section of a
# page may appear twice.
# Usage: manpage_test.sh PROGRAM_DIR MAN_DIR PROGRAM...
set -euo pipefail
program_dir=$1
man_dir=$2
shift 2

failures=0
checks=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The rendered page as one line with single blanks: no hyphenation, no line breaks to match across.
render() {
  groff -man -Tascii -P-cbou -rLL=2000n -rHY=0 "$1" 2>&1 | tr -s ' \n\t' '   ' | sed 's/^ //'
}

# A name such as -s, --socket, PEER or status, standing as a word of its own.
has_word() {
  grep -qE -- "(^|[^-[:alnum:]_])$2(\$|[^-[:alnum:]_])" <<<"$1"
}

has_text() {
  grep -qF -- "$2" <<<"$1"
}

# The names of the sections (.SH) that a page holds more than once, one per line.
repeated_sections() {
  sed -n 's/^\.SH[[:space:]]*//p' "$1" | tr -d '"' | sort | uniq -d
}

# The check itself: a page with a second DESCRIPTION and a second OPTIONS must be caught.
fixture=$(mktemp)
trap 'rm -f "$fixture"' EXIT
printf '.TH X 1\n.SH NAME\nx\n.SH DESCRIPTION\na\n.SH OPTIONS\nb\n.SH "DESCRIPTION"\nc\n.SH OPTIONS\nd\n' >"$fixture"
checks=$((checks + 1))
[[ $(repeated_sections "$fixture" | tr '\n' ' ') == "DESCRIPTION OPTIONS " ]] ||
  fail "the repeated-section check does not catch a page with two DESCRIPTION and two OPTIONS sections"

# check_level PAGE_TEXT PROGRAM [SUBCOMMAND...]: checks the help of one level and recurses.
check_level() {
  local page=$1 program=$2
  shift 2
  local help
  if ! help=$("$program_dir/$program" "$@" --help); then
    fail "$program $* --help failed"
    return
  fi
  local where="$program${*:+ $*}"
  local description
  description=$(head -n 1 <<<"$help")
  checks=$((checks + 1))
  has_text "$page" "$description" || fail "$where: the description '$description' is not in $program(1)"

  local section= line names text name value default subcommands=()
  while IFS= read -r line; do
    case $line in
      Options:) section=options; continue ;;
      Positionals:) section=positionals; continue ;;
      Subcommands:) section=subcommands; continue ;;
      "  "*) ;;
      *) section=; continue ;;
    esac
    [[ -n $section ]] || continue
    # Two blanks, the names, two or more blanks, the help text.
    [[ $line =~ ^\ \ ([^ ].*[^ ]|[^ ])\ \ +([^ ].*)$ ]] || { fail "$where: cannot read '$line'"; continue; }
    names=${BASH_REMATCH[1]}
    text=${BASH_REMATCH[2]}
    checks=$((checks + 1))
    has_text "$page" "$text" || fail "$where: the help text '$text' is not in $program(1)"
    value=
    default=
    names=${names% REQUIRED}
    if [[ $names == *=* ]]; then
      default=${names#*=}
      names=${names%%=*}
    fi
    if [[ $names == *" "* ]]; then
      value=${names#* }
      names=${names%% *}
    fi
    for name in ${names//,/ }; do
      checks=$((checks + 1))
      has_word "$page" "$name" || fail "$where: '$name' is not in $program(1)"
      [[ $section == subcommands && $name != help ]] && subcommands+=("$name")
    done
    if [[ -n $value ]]; then
      checks=$((checks + 1))
      has_word "$page" "$value" || fail "$where: the value name '$value' is not in $program(1)"
    fi
    if [[ -n $default ]]; then
      checks=$((checks + 1))
      grep -qiF -- "default: $default" <<<"$page" || fail "$where: the default '$default' of $names is not in $program(1)"
    fi
  done <<<"$help"

  local sub
  for sub in "${subcommands[@]}"; do
    check_level "$page" "$program" "$@" "$sub"
  done
}

for program in "$@"; do
  if [[ ! -f $man_dir/$program.1 ]]; then
    fail "$man_dir/$program.1 was not built"
    continue
  fi
  page=$(render "$man_dir/$program.1")
  checks=$((checks + 1))
  repeated=$(repeated_sections "$man_dir/$program.1")
  [[ -z $repeated ]] || fail "$program(1) has these sections more than once: ${repeated//$'\n'/, }"
  if grep -qi 'warning' <<<"$(groff -man -Tascii -ww -z "$man_dir/$program.1" 2>&1)"; then
    fail "groff warns about $program(1): $(groff -man -Tascii -ww -z "$man_dir/$program.1" 2>&1 | head -n 3)"
  fi
  check_level "$page" "$program"
done

echo "man page checks: $failures failed of $checks"
((failures == 0))
