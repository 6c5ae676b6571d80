# Reads what the tool's help says, for the checks of its manual page and
# completion. Sourced; FLIC is the tool. The tool's output is read whole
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
