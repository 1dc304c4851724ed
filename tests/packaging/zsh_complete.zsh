#!/usr/bin/env zsh
# Prints the matches zsh's completion system offers for a command line, one per line.
# Usage: zsh_complete.zsh FUNCTION_DIR 'command line'
# An interactive zsh runs on a pseudo-terminal (zsh/zpty) with the completion functions of FUNCTION_DIR
# first in its fpath. Tab runs a completion widget that, through a compadd wrapper, prints every match
# that is added between markers, then an end marker.
emulate -L zsh
setopt extendedglob
zmodload zsh/zpty || exit 2
local dir=$1 buffer=$2

zpty mirn_completion zsh -f -i || exit 2
zpty -w mirn_completion "PS1='' PS2='' fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w mirn_completion "zstyle ':completion:*' list-grouped false; zstyle ':completion:*' menu no"
zpty -w mirn_completion 'compadd() {
  if [[ ${(j: :)@[1,(i)(-|--)]} == *-(O|A|D)* ]]; then builtin compadd "$@"; return; fi
  local -a found; builtin compadd -A found "$@"; local m
  for m in $found; do print -r -- "<match>$m</match>"; done
  builtin compadd "$@"
}'
zpty -w mirn_completion 'list-matches() { _main_complete; print -r -- "<done>"; }'
zpty -w mirn_completion 'zle -C list-matches complete-word list-matches; bindkey "^I" list-matches'
# Quoted apart, so that the echo of this line does not match what it prints.
zpty -w mirn_completion 'print -r -- "<rea""dy>"'
local out
zpty -r mirn_completion out '*<ready>*' || exit 2
zpty -w -n mirn_completion "$buffer"$'\t'
zpty -r mirn_completion out '*<done>*' || exit 2
zpty -d mirn_completion
local -a lines=(${(f)out})
local l
for l in $lines; do
  [[ $l == (#b)*'<match>'(*)'</match>'* ]] && print -r -- "$match[1]"
done
