#!/usr/bin/env bash
# Checks the manual page: groff renders it without a warning, and it holds
# every command's usage line as its help prints it, every option of the
# option table, the version the tool prints, its exit statuses,
# environment, JSON and safety sections.
#   check-manpage.sh FLIC MANPAGE MAKE_DOCS
set -euo pipefail
FLIC=$(realpath "$1")
PAGE=$2
MAKE_DOCS=$(realpath "$3")
source "$(dirname "$0")/help-words.sh"
bad=0
fail() { echo "check-manpage: $*"; bad=1; }

for device in ps utf8; do
  warnings=$(groff -ww -z -man -T"$device" "$PAGE" 2>&1)
  [ -z "$warnings" ] || fail "groff -T$device warns: $warnings"
done

# Rendered as plain text on lines long enough that nothing wraps.
text=$(groff -man -Tascii -P-cbou -rLL=400n "$PAGE" 2>/dev/null)
has() { grep -qF -- "$1" <<< "$text"; }

for c in $(help_commands); do
  usage=$("$FLIC" "$c" --help)
  usage=${usage%%$'\n'*}
  has "${usage#Usage: }" || fail "no usage line for $c: ${usage#Usage: }"
  for o in $(table_options "$c"); do has "$o" || fail "$c: option $o missing"; done
done
[ -n "$(help_commands)" ] || fail "flic --help lists no command"
for o in $(table_options flic); do has "$o" || fail "option $o missing"; done

has "$("$FLIC" --version)" || fail "not the version $("$FLIC" --version)"
for section in SYNOPSIS DESCRIPTION OPTIONS COMMANDS "JSON OUTPUT" SAFETY "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
  grep -qx "$section" <<< "$text" || fail "no section $section"
done
for word in FLIC_FILTER MORVIX_MAX_BITMAP_BYTES; do has "$word" || fail "$word not described"; done

[ $bad -eq 0 ] && echo "check-manpage: $(help_commands | wc -l) commands, every option, no groff warning"
exit $bad
