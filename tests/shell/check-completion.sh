#!/usr/bin/env bash
# Checks the bash completion and the help against the option table: the help
# of each command describes the options the table gives it, and no other;
# completion offers every command and every option, skips option values
# when it looks for the command, and completes each option's value as the
# table says (file names, nothing for a number, or the option's words), and
# operands to file names.
#   check-completion.sh FLIC COMPLETION MAKE_DOCS
set -euo pipefail
FLIC=$(realpath "$1")
MAKE_DOCS=$(realpath "$3")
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

# The help of each command describes what the table gives it.
for c in flic $(help_commands); do
  if [ "$c" = flic ]; then described=$(help_options); else described=$(help_options "$c"); fi
  [ "$described" = "$(table_options "$c")" ] ||
    fail "flic ${c#flic} --help describes $(echo $described), the table gives $(echo $(table_options "$c"))"
done

# Operands and option values are file names.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/anim.flc" "$dir/lib.so"
cd "$dir"
expect lib.so flic --filter ""
expect anim.flc flic info ""
expect anim.flc flic export anim.flc -o ""
# Each option's value as the table says: file names, nothing (a number), or
# the option's words.
while read -r c word kind words; do
  [ "$c" = flic ] && c=""
  # shellcheck disable=SC2086
  case $kind in
    files) expect anim.flc flic $c "$word" "" ;;
    nothing) [ -z "$(offers flic $c "$word" "")" ] || fail "'flic $c $word' completes to something" ;;
    words) [ "$(offers flic $c "$word" "" | sort)" = "$(tr ' ' '\n' <<< "$words" | sort)" ] ||
      fail "'flic $c $word' does not offer $words" ;;
  esac
done < <(table)

[ $bad -eq 0 ] && echo "check-completion: $(help_commands | wc -l) commands and their options offered"
exit $bad
