#!/usr/bin/env bash
# check-includes.sh: fails when a file includes a header of a higher layer.
#
# Layers of viewer-grab, top to bottom (a file may include its own folder and any lower layer):
#   main.cpp -> request -> grab -> capture, finder -> platform, runtime -> base
# Peers (capture and finder, platform and runtime) do not include each other.
#
# Every folder platform/<backend>/ but platform/colour/ (the colour tools the seam and every
# backend share) is a backend below the seam: it may include platform, runtime and base, never
# another backend, and only main.cpp and the backend's own tests, benchmarks and tools (a path
# with the backend's name as a folder or a word of the file name) include it. Inside the X11
# backend the folders point one way too:
#   the entry points on top -> compose -> windows -> pixels -> connection
#
# media-join stands apart from viewer-grab; common/ is below both programs, so any file may
# include its headers (by their bare names) and it includes neither program.
set -euo pipefail
cd "$(dirname "$0")/.."

# One awk over every file, so that its verdict covers them all.
mapfile -d '' files < <(find viewer-grab media-join common tests bench fuzz tools \
  \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
awk '
    # The layer of a path inside viewer-grab; a backend is "backend:<name>".
    function layer(path,    parts) {
        if (path == "main.cpp") return "main"
        if (path ~ /^platform\/[^\/]+\// && path !~ /^platform\/colour\//) {
            split(path, parts, "/")
            return "backend:" parts[2]
        }
        if (path ~ /^(request|grab|capture|finder|platform|runtime|base)\//) {
            sub(/\/.*/, "", path)
            return path
        }
        return "none"
    }
    # The rank of a file inside its backend: its folder in the order of its backend, on top
    # when it lies directly in the backend.
    function inner(path,    parts, n) {
        n = split(path, parts, "/")
        if (n <= 3) return 100
        return (parts[2] SUBSEP parts[3]) in innerRank ? innerRank[parts[2], parts[3]] : 100
    }
    function isBackend(l) { return l ~ /^backend:/ }
    function allowed(from, to, own, included) {
        if (from == "main") return 1
        if (from == to) return !isBackend(to) || inner(included) <= inner(own)
        if (isBackend(from)) return to == "platform" || to == "runtime" || to == "base"
        if (isBackend(to)) return 0
        return rank[to] < rank[from]
    }
    # Whether a file outside viewer-grab belongs to the backend: tests/integration/platform/x11/,
    # bench/x11/, tests/integration/capture/capture_x11_test.cpp.
    function ownTest(file, name) {
        return file ~ ("(^|/|_)" name "(/|_|\\.)")
    }
    BEGIN {
        while (("ls common" | getline name) > 0) {
            if (name ~ /\.h$/) common[name] = 1
        }
        rank["base"] = 0; rank["platform"] = 1; rank["runtime"] = 1; rank["finder"] = 2
        rank["capture"] = 2; rank["grab"] = 3; rank["request"] = 4; rank["main"] = 5
        innerRank["x11", "connection"] = 0; innerRank["x11", "pixels"] = 1
        innerRank["x11", "windows"] = 2; innerRank["x11", "compose"] = 3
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
            } else if (allowed(from, to, own, included)) {
                next
            } else {
                why = from " may not include " to
                if (from == to) why = "inside " from ", " own " may not include a higher folder"
            }
        } else if (FILENAME ~ /^(media-join|common)\//) {
            if (to == "none") next
            why = "outside viewer-grab"
        } else {
            # Tests, benchmarks, fuzzers and tools reach any layer, and a backend only when
            # they are its own.
            if (!isBackend(to)) next
            name = to
            sub(/^backend:/, "", name)
            if (ownTest(FILENAME, name)) next
            why = "only tests of the " name " backend include it"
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
    }' "${files[@]}"
