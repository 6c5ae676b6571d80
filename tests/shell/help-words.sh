# Reads what the tool's help and its option table say, for the checks of its
# manual page and completion. Sourced; FLIC is the tool, MAKE_DOCS the
# program that prints the table (flic_make_docs). The tool's output is read whole
# before it is searched: a reader that stops early (head, grep -q) on a pipe
# would fail the pipeline under pipefail whenever the writer was not done.

# The command names in flic --help.
help_commands() {
  local text
  text=$("$FLIC" --help)
  awk '/^Commands:/ { on = 1; next } on && NF == 0 { exit } on { print $1 }' <<< "$text"
}

# The option words (-x, --name) in the help of command $1, or in flic --help
# without $1: those of its usage line and of its option items.
help_options() {
  local text
  if [ $# -gt 0 ]; then text=$("$FLIC" "$1" --help); else text=$("$FLIC" --help); fi
  { head -n 1 <<< "$text"; grep -E '^  -' <<< "$text" | sed -E 's/^  //; s/  .*//' || true; } |
    { grep -oE '(^|[[ ,|])--?[a-z][a-z-]*' || true; } | { grep -oE -- '--?[a-z][a-z-]*' || true; } | sort -u
}

# The option table (flic_make_docs table): lines of COMMAND WORD KIND [WORDS...],
# the command "flic" for the options before a command word.
table() { "$MAKE_DOCS" table; }

# The option words the table gives command $1 ("flic" for the leading ones),
# those every command takes (--quiet, --filter, --help) left out for a command.
table_options() {
  local text
  text=$(table)
  if [ "$1" = flic ]; then
    awk '$1 == "flic" { print $2 }' <<< "$text" | sort -u
  else
    awk -v c="$1" '$1 == c && $2 !~ /^(--quiet|-q|--filter|--help|-h)$/ { print $2 }' <<< "$text" | sort -u
  fi
}
