#!/usr/bin/env bash
# The Debian package, checked as built (its control fields and files) and, where installing into
# this machine is allowed, installed: the installed pelorin shows a picture, the desktop knows it
# for its picture types, and removing the package leaves nothing of it behind.
#
#   tst_package.sh contents BUILD_DIR VERSION
#   tst_package.sh install BUILD_DIR E2E_TEST
#
# Installing changes the machine, so it runs only when asked: in CI (CI=true) or with
# PELORIN_PACKAGE_TEST=1. Otherwise it is skipped with exit status 77.
set -uo pipefail

mode=${1:?mode}
build=$(cd "${2:?build folder}" && pwd)
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Builds the package from the build folder into a fresh temporary folder; prints its path.
build_package() {
    out=$(mktemp -d /tmp/pelorin-package.XXXXXX)
    if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1; then
        cat "$out/cpack.log" >&2
        echo "FAIL: cpack could not build the package" >&2
        exit 1
    fi
    deb=$(ls "$out"/pelorin_*.deb 2>/dev/null)
    [ -f "$deb" ] || { echo "FAIL: cpack made no pelorin_*.deb in $out" >&2; exit 1; }
}

# The package's regular files, as installed, and nothing else.
expected_files="/usr/bin/pelorin
/usr/share/applications/pelorin.desktop
/usr/share/doc/pelorin/changelog.gz
/usr/share/doc/pelorin/copyright
/usr/share/icons/hicolor/16x16/apps/pelorin.png
/usr/share/icons/hicolor/32x32/apps/pelorin.png
/usr/share/man/man1/pelorin.1.gz
/usr/share/metainfo/io.github.pelorin.pelorin.metainfo.xml"

check_contents() {
    local version=${1:?version}
    local field
    field() { dpkg-deb --field "$deb" "$1"; }

    [ "$(field Package)" = pelorin ] || fail "Package is '$(field Package)'"
    [ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
    [ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
    [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
        fail "Architecture is '$(field Architecture)'"
    field Maintainer | grep -Eq '^[^<]+ <[^@> ]+@[^> ]+>$' ||
        fail "Maintainer '$(field Maintainer)' is not a name with an address"
    local description
    description=$(field Description)
    [ "$(head -n1 <<<"$description")" = "small, fast picture viewer" ] ||
        fail "Description's summary is '$(head -n1 <<<"$description")'"
    [ "$(wc -l <<<"$description")" -ge 3 ] || fail "Description has no long text"
    if awk 'length > 80' <<<"$description" | grep -q .; then
        fail "Description has lines longer than 80 characters"
    fi
    # Computed from the binary: the Qt libraries it links, each with a version.
    local depends lib
    depends=$(field Depends)
    for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6printsupport6; do
        sed 's/, /\n/g' <<<"$depends" | grep -qE "^${lib//+/\\+} \(>= [0-9][^)]*\)$" ||
            fail "Depends lacks a versioned $lib: $depends"
    done
    # Loaded only when the first document is printed, so named by hand.
    sed 's/, /\n/g' <<<"$depends" | grep -qE '^libcups2( |$)' || fail "Depends lacks libcups2: $depends"

    # Every file where it belongs, owned by root, and no other file.
    local listing files
    listing=$(dpkg-deb --contents "$deb")
    files=$(awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' <<<"$listing" | sort)
    [ "$files" = "$(sort <<<"$expected_files")" ] ||
        fail "files differ from the expected ones:
$(diff <(sort <<<"$expected_files") <(echo "$files"))"
    awk '$2 != "root/root" { print }' <<<"$listing" | grep . && fail "files not owned by root"
    awk '$1 !~ /^[-d]/ { print }' <<<"$listing" | grep . && fail "links or special files"
    awk '$6 !~ /^\.\/usr\// { print }' <<<"$listing" | grep . && fail "files outside /usr"
    awk '$1 ~ /^-/ && $6 != "./usr/bin/pelorin" && $1 != "-rw-r--r--" { print }' \
        <<<"$listing" | grep . && fail "data files not mode 644"

    # Nothing of the build tree: no debug information, no run path into it, and no file that
    # names the build or source folder.
    local root
    root="$out/root"
    dpkg-deb -x "$deb" "$root"
    file "$root/usr/bin/pelorin" | grep -q ', stripped' || fail "the binary is not stripped"
    readelf -d "$root/usr/bin/pelorin" | grep -E 'RPATH|RUNPATH' &&
        fail "the binary has a run path"
    local source
    source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
    grep -rlaF -e "$build" -e "$source" "$root" && fail "files name the build or source folder"

    # Debian's policy, as lintian checks it.
    local lint
    lint=$(lintian --fail-on error,warning "$deb" 2>&1) ||
        fail "lintian finds faults: $lint"

    # The manual page is compressed and renders without a warning.
    gzip -t "$root/usr/share/man/man1/pelorin.1.gz" || fail "the manual page is not gzip"
    local warnings
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/pelorin.1.gz" \
        2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
}

# Whether an installed file or folder of the package is still on the machine: a folder may stay
# when another package owns it or it still holds files of others.
left_behind() {
    local path
    while IFS= read -r path; do
        [ -e "$path" ] || [ -L "$path" ] || continue
        if [ -d "$path" ] && ! [ -L "$path" ]; then
            dpkg-query -S "$path" >/dev/null 2>&1 && continue
            [ -n "$(ls -A "$path")" ] && continue
        fi
        echo "$path"
    done
}

mime_types="image/bmp image/gif image/jpeg image/vnd.microsoft.icon"

check_install() {
    local e2e=${1:?end-to-end test}
    if [ "${CI:-}" != true ] && [ "${PELORIN_PACKAGE_TEST:-}" != 1 ]; then
        echo "SKIP: installing the package into this machine needs PELORIN_PACKAGE_TEST=1 (CI sets it)"
        exit 77
    fi
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo -n true 2>/dev/null || { echo "FAIL: installing needs root or sudo without a password" >&2; exit 1; }
        sudo=(sudo -n)
    fi
    local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q
        -o DPkg::Lock::Timeout=300)
    # A pelorin that someone installed is not this test's to replace, except on CI's machine,
    # where it can only be left over from an earlier run.
    if dpkg-query -W -f='${Status}' pelorin 2>/dev/null | grep -Eq 'installed|config-files'; then
        if [ "${CI:-}" != true ]; then
            echo "FAIL: a pelorin package is already installed; remove it (apt-get remove --purge pelorin) before this test" >&2
            exit 1
        fi
        echo "removing a pelorin package left from an earlier run"
        "${apt[@]}" remove --purge pelorin >/dev/null || { echo "FAIL: could not remove it" >&2; exit 1; }
    fi

    build_package
    installed=0
    remove() {
        [ "$installed" = 1 ] || return 0
        "${apt[@]}" remove --purge pelorin >"$out/remove.log" 2>&1 ||
            { cat "$out/remove.log" >&2; fail "apt-get remove --purge failed"; }
        installed=0
    }
    trap 'remove; rm -rf "$out"' EXIT

    if ! "${apt[@]}" install "$deb" >"$out/install.log" 2>&1; then
        cat "$out/install.log" >&2
        echo "FAIL: apt-get install of the package failed" >&2
        exit 1
    fi
    installed=1
    local listed
    listed=$(dpkg -L pelorin)

    [ "$(command -v pelorin)" = /usr/bin/pelorin ] || fail "pelorin is not /usr/bin/pelorin on PATH"
    [ "$(man -w pelorin 2>/dev/null)" = /usr/share/man/man1/pelorin.1.gz ] ||
        fail "man finds '$(man -w pelorin 2>&1)' for pelorin"
    local missing
    missing=$(grep -vxF -f <(echo "$listed") <<<"$expected_files")
    [ -z "$missing" ] || fail "dpkg -L does not list: $missing"

    # The desktop database, brought up to date by desktop-file-utils' trigger, offers Pelorin
    # for each of its picture types, and the icon cache holds its icon.
    local type
    for type in $mime_types; do
        gio mime "$type" | sed -n '/^Registered applications:/,/^[^\t]/p' |
            grep -qx $'\tpelorin.desktop' ||
            fail "gio mime $type does not list pelorin.desktop: $(gio mime "$type" 2>&1)"
    done
    if command -v gtk-update-icon-cache >/dev/null; then
        grep -qa pelorin /usr/share/icons/hicolor/icon-theme.cache ||
            fail "the hicolor icon cache does not hold pelorin's icon"
    fi

    # The installed program shows a picture at 1:1, as the end-to-end test checks it (on a
    # session bus of its own, as the test always runs).
    if ! PELORIN_E2E_BINARY=/usr/bin/pelorin xvfb-run -a -s "-screen 0 1280x1024x24" \
        dbus-run-session -- "$e2e" pictureAtOneToOne; then
        fail "the installed pelorin did not show the picture as it should"
    fi

    # As a file manager opens a picture with it: through the desktop entry's command line.
    local picture="$out/open with.bmp"
    convert -size 64x48 xc:red "BMP3:$picture" || fail "could not make a picture"
    xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" launch "$build" "$picture" ||
        fail "the desktop entry did not open the picture in Pelorin"

    remove
    dpkg-query -W -f='${Status}\n' pelorin 2>/dev/null | grep -Eq 'installed|config-files' &&
        fail "the package is still known to dpkg: $(dpkg-query -W -f='${Status}' pelorin)"
    local left
    left=$(left_behind <<<"$listed")
    [ -z "$left" ] || fail "left behind after removal: $left"
    ls /var/lib/dpkg/info/pelorin.* 2>/dev/null && fail "dpkg keeps files of the package"
    for type in $mime_types; do
        gio mime "$type" | grep -q pelorin.desktop &&
            fail "gio mime $type still lists pelorin.desktop after removal"
    done
    if command -v gtk-update-icon-cache >/dev/null; then
        grep -qa pelorin /usr/share/icons/hicolor/icon-theme.cache &&
            fail "the hicolor icon cache still holds pelorin's icon after removal"
    fi
}

# On the X display: launches the installed desktop entry with a picture, as a file manager's
# "Open with" does, and waits (20 s at most) until the installed pelorin, started with that
# picture, shows all of its 64x48 pure red pixels and no more.
launch_on_display() {
    local picture=${1:?picture} pid="" candidate shown=0 red=""
    gio launch /usr/share/applications/pelorin.desktop "$picture" &
    local deadline=$((SECONDS + 20))
    while ((SECONDS < deadline && shown == 0)); do
        sleep 0.1
        if [ -z "$pid" ]; then
            for candidate in $(pgrep -x pelorin); do
                [ "$(readlink "/proc/$candidate/exe")" = /usr/bin/pelorin ] &&
                    tr '\0' '\n' <"/proc/$candidate/cmdline" | grep -qxF "$picture" &&
                    pid=$candidate
            done
            continue
        fi
        [ -n "$(xdotool search --onlyvisible --pid "$pid" --name '^Pelorin$' 2>/dev/null)" ] ||
            continue
        red=$(import -window root ppm:- 2>/dev/null |
            convert ppm:- -fill black +opaque red -fill white -opaque red \
                -format '%[fx:round(mean*w*h)]' info: 2>/dev/null)
        [ "$red" = 3072 ] && shown=1
    done
    [ -n "$pid" ] && kill "$pid"
    [ -n "$pid" ] || { echo "no /usr/bin/pelorin started with $picture" >&2; return 1; }
    [ "$shown" = 1 ] || { echo "the picture is not on screen at 1:1 (red pixels: ${red:-none})" >&2; return 1; }
}

case "$mode" in
launch)
    launch_on_display "${3:?picture}"
    exit
    ;;
contents)
    build_package
    trap 'rm -rf "$out"' EXIT
    check_contents "${3:?version}"
    ;;
install)
    check_install "${3:?end-to-end test}"
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "PASS: package $mode"
