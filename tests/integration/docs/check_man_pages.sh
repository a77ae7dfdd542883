#!/bin/sh
# check_man_pages.sh <page>...: each page renders, names its program and the version, and draws
# no warning.
status=0
for page in "$@"; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
    name=$(basename "$page" .1)
    if [ -n "$warnings" ]; then
        echo "$page: $warnings"
        status=1
    fi
    if ! printf '%s\n' "$rendered" | grep -q "^NAME"; then
        echo "$page: rendered without its NAME section"
        status=1
    fi
    if ! printf '%s\n' "$rendered" | grep -Eq "^ *$name +- "; then
        echo "$page: does not name $name"
        status=1
    fi
    if ! printf '%s\n' "$rendered" | grep -Eq "^kelm [0-9]+\.[0-9]+\.[0-9]+ "; then
        echo "$page: its footer names no version"
        status=1
    fi
done
exit $status
