#!/usr/bin/env bash
# check-package.sh <build-dir>: makes the Debian package of a built tree and checks it: its
# Depends names the package of every shared library the two programs link, it unpacks into a
# scratch root with the programs, manual pages (rendered without warnings) and protocol
# reference, and the unpacked programs run from there (--version, a protocol exchange, a join
# of two small files, the sample viewer's --help).
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

rm -f "$build"/package/*.deb
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack failed"; }
debs=("$build"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, found ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
echo "check-package: $(basename "$deb")"
echo "check-package: Depends: $depends"

root="$scratch/root"
dpkg -x "$deb" "$root"
for file in usr/bin/kelm-viewer-grab usr/bin/kelm-media-join usr/bin/kelm-sample-viewer \
            usr/share/man/man1/kelm-viewer-grab.1.gz usr/share/man/man1/kelm-media-join.1.gz \
            usr/share/man/man1/kelm-sample-viewer.1.gz \
            usr/share/doc/kelm/protocol.md usr/share/doc/kelm/schema/grab-reply.schema.json; do
    [ -f "$root/$file" ] || fail "$file is not in the package"
done
# KWin's grant names the helper where the package puts it (in a tree with the Wayland backend).
grant=usr/share/applications/kelm-viewer-grab.desktop
if [ -f "$build/viewer-grab/libkelm_platform_wayland_kde.a" ]; then
    [ -f "$root/$grant" ] || fail "$grant is not in the package"
    grep -qxF "Exec=/usr/bin/kelm-viewer-grab" "$root/$grant" ||
        fail "$grant does not name /usr/bin/kelm-viewer-grab"
fi

for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# Every library a program needs comes from a package that Depends names.
depends_names=$(sed 's/ ([^)]*)//g; s/ *[,|] */\n/g' <<<"$depends")
for program in kelm-viewer-grab kelm-media-join kelm-sample-viewer; do
    for library in $(objdump -p "$root/usr/bin/$program" | awk '$1 == "NEEDED" {print $2}'); do
        owners=$(dpkg -S "*/$library" 2>/dev/null | cut -d: -f1 | tr ', ' '\n\n' | sort -u)
        [ -n "$owners" ] || fail "no installed package holds $library"
        found=no
        for owner in $owners; do
            if grep -qxF "$owner" <<<"$depends_names"; then found=yes; fi
        done
        [ $found = yes ] || fail "$program needs $library ($owners), which Depends does not name"
    done
done

# The unpacked programs run.
[ "$("$root/usr/bin/kelm-media-join" --version)" = "kelm-media-join $version" ] ||
    fail "kelm-media-join --version does not say $version"
[ "$("$root/usr/bin/kelm-viewer-grab" --version)" = "kelm-viewer-grab $version" ] ||
    fail "kelm-viewer-grab --version does not say $version"
viewer_help=$("$root/usr/bin/kelm-sample-viewer" --help) ||
    fail "kelm-sample-viewer --help failed"
grep -q "^usage: kelm-sample-viewer " <<<"$viewer_help" ||
    fail "kelm-sample-viewer --help does not give its usage"
reply=$( (echo '{"id":1,"op":"none"}'; sleep 1) | "$root/usr/bin/kelm-viewer-grab")
python3 -c 'import json, sys
sys.exit(json.loads(sys.argv[1]) != {"id": 1, "ok": False, "reason": "error",
                                     "detail": "Unknown op none."})' "$reply" ||
    fail "kelm-viewer-grab answered: $reply"

ffmpeg -v error -f lavfi -i testsrc2=size=320x180:rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p \
    "$scratch/picture.mp4"
ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:a aac "$scratch/sound.m4a"
joined=$("$root/usr/bin/kelm-media-join" "$scratch/picture.mp4" "$scratch/sound.m4a" \
    "$scratch/joined.mp4")
[ "$joined" = joined ] || fail "kelm-media-join printed: $joined"
streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$scratch/joined.mp4" |
    tr '\n' ' ')
[ "$streams" = "video audio " ] || fail "the joined file holds: $streams"
echo "check-package: installed programs run (version $version)"
