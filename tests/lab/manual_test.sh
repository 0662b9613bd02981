#!/usr/bin/env bash
# The manual page made from quorvan-lab's help: man renders it without a
# warning, with its sections, every option the help lists, each other
# command's section with every option of its help, the examples' commands
# whole on a line, and none of the figures of the machine that
# built it.
# Usage: tests/lab/manual_test.sh MANUAL PROGRAM
set -euo pipefail
manual=$1
program=$2
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
page=$(MANWIDTH=200 man --warnings -l "$manual" 2>"$warnings")
[[ ! -s $warnings ]] || fail "man warns: $(cat "$warnings")"
checks=0
for section in NAME SYNOPSIS DESCRIPTION OPTIONS EXAMPLES ENVIRONMENT; do
    grep -qx "$section" <<<"$page" || fail "no section $section"
    checks=$((checks + 1))
done
grep -q '^ *quorvan-lab - batch statistics' <<<"$page" || fail "NAME does not name the program"
while read -r option; do
    grep -q -- "$option" <<<"$page" || fail "the page lacks $option"
    checks=$((checks + 1))
done < <(COLUMNS=80 "$program" sync --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n')
# Each command but sync has a section, from its heading to the next
# section's, with every option of its help.
commands=$("$program" --help | awk '/^Subcommands:/ { listed = 1; next } listed && /^[a-z]+$/ && $0 != "sync"')
[[ -n $commands ]] || fail "the help lists no command beside sync"
for command in $commands; do
    heading=$(tr a-z A-Z <<<"$command")
    section=$(sed -n "/^$heading COMMAND\$/,/^[A-Z]/p" <<<"$page")
    [[ -n $section ]] || fail "no section $heading COMMAND"
    while read -r option; do
        grep -q -- "$option" <<<"$section" || fail "the $command section lacks $option"
        checks=$((checks + 1))
    done < <(COLUMNS=80 "$program" "$command" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n')
done
while read -r command; do
    grep -qF -- "$command" <<<"$page" || fail "the page lacks the example '$command'"
    checks=$((checks + 1))
done < <("$program" sync --help | sed -n 's/^  \$ //p')
[[ $checks -gt 20 ]] || fail "only $checks checks"
if grep -n 'here [0-9]' <<<"$page"; then
    fail "the page holds a figure of the machine that made it"
fi
echo "$((checks + 3)) passed, 0 failed"
