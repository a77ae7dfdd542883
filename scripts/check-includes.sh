#!/usr/bin/env bash
# check-includes.sh: fails when a file includes a header of a higher layer.
#
# Layers of viewer-grab, top to bottom (a file may include its own folder and any lower layer):
#   main.cpp -> request -> grab -> capture, finder -> platform, runtime -> base
# Peers (capture and finder, platform and runtime) do not include each other. platform/x11 is the backend
# below the seam: it may include platform, runtime and base, and only main.cpp includes it.
# media-join stands apart from viewer-grab; common/ is below both programs, so any file may
# include its headers (by their bare names) and it includes neither program.
set -euo pipefail
cd "$(dirname "$0")/.."

find viewer-grab media-join common \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z |
  xargs -0 awk '
    function layer(path) {
        if (path == "main.cpp") return "main"
        if (path ~ /^platform\/x11\//) return "x11"
        if (path ~ /^(request|grab|capture|finder|platform|runtime|base)\//) {
            sub(/\/.*/, "", path)
            return path
        }
        return "none"
    }
    function allowed(from, to) {
        if (from == to || from == "main") return 1
        if (from == "x11") return to == "platform" || to == "runtime" || to == "base"
        if (to == "x11") return 0
        return rank[to] < rank[from]
    }
    BEGIN {
        while (("ls common" | getline name) > 0) {
            if (name ~ /\.h$/) common[name] = 1
        }
        rank["base"] = 0; rank["platform"] = 1; rank["runtime"] = 1; rank["finder"] = 2
        rank["capture"] = 2; rank["grab"] = 3; rank["request"] = 4; rank["main"] = 5
    }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
        included = $0
        sub(/^[^"]*"/, "", included)
        sub(/".*/, "", included)
        to = layer(included)
        if (FILENAME ~ /^viewer-grab\//) {
            own = FILENAME
            sub(/^viewer-grab\//, "", own)
            from = layer(own)
            if (to == "none") {
                if (included in common) next
                why = "not a folder of viewer-grab"
            } else if (allowed(from, to)) {
                next
            } else {
                why = from " may not include " to
            }
        } else if (to == "none") {
            next
        } else {
            why = "outside viewer-grab"
        }
        printf "%s:%d: includes \"%s\" (%s)\n", FILENAME, FNR, included, why > "/dev/stderr"
        failures++
    }
    END {
        if (failures) {
            printf "check-includes: %d include(s) against the layers\n", failures > "/dev/stderr"
            exit 1
        }
        print "check-includes: every include points down"
    }'
