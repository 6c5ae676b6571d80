#!/usr/bin/env bash
# Checks the bash completion: it offers every command and every option the
# tool's help lists, skips option values when it looks for the command, and
# offers file names for operands and for the values of options that name
# files, an option's words for the values of one that takes a word.
#   check-completion.sh FLIC COMPLETION
set -euo pipefail
FLIC=$(realpath "$1")
source "$2"
source "$(dirname "$0")/help-words.sh"
bad=0
fail() { echo "check-completion: $*"; bad=1; }

# What completion offers for the last of the words given.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _flic
  printf '%s\n' "${COMPREPLY[@]}"
}
expect() {  # expect WORD offers...: WORD is among what completion offers for the rest
  local word=$1
  shift
  local offered
  offered=$(offers "$@")
  grep -qxF -- "$word" <<< "$offered" || fail "'$*' does not offer $word"
}

complete -p flic >/dev/null || fail "no completion registered for flic"
[ -n "$(help_commands)" ] || fail "flic --help lists no command"
for c in $(help_commands); do
  expect "$c" flic ""
  expect "$c" flic help ""
  expect "$c" flic --filter lib.so ""
  expect "$c" flic -q ""
  for o in $(help_options "$c") --quiet --filter --help; do expect "$o" flic "$c" -; done
done
for o in $(help_options); do expect "$o" flic -; done

# And nothing the help does not describe: an option in the table must be in
# the command's usage line or option items.
for c in "" $(help_commands); do
  documented=$(help_options $c)
  [ -z "$c" ] || documented+=$'\n'$(printf '%s\n' --quiet -q --filter --help -h)
  for o in $(offers flic $c -); do
    grep -qxF -- "$o" <<< "$documented" || fail "'flic $c -' offers $o, which flic $c --help does not describe"
  done
done

# Operands and option values are file names.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/anim.flc" "$dir/lib.so"
cd "$dir"
expect lib.so flic --filter ""
expect anim.flc flic info ""
expect anim.flc flic export anim.flc -o ""
# A value that is a number completes to nothing, one of a few words to those.
for words in "export anim.flc --page" "export anim.flc --pages" "export anim.flc -j" \
  "create new.flc --fps" "create new.flc --delay" "append anim.flc --jobs"; do
  # shellcheck disable=SC2086
  [ -z "$(offers flic $words "")" ] || fail "'flic $words' completes to file names"
done
[ "$(offers flic insert anim.flc 1 --palette "" | sort | tr '\n' ' ')" = "per-page shared " ] ||
  fail "--palette does not offer its modes"

[ $bad -eq 0 ] && echo "check-completion: $(help_commands | wc -l) commands and their options offered"
exit $bad
