#!/usr/bin/env bash
# Installing korvo-watermark. "install BUILD": `cmake --install` into a temporary prefix puts
# the program, its manual page, the help manual, the desktop entry and the icons where Linux
# desktops and man look, and the installed program runs. "deb BUILD": `cpack -G DEB` makes a
# package holding the same files under /usr with its dependencies declared (exit 77, a skip,
# without cpack or dpkg-deb).
set -euo pipefail
Mode=$1
Build=$2
Temp=$(mktemp -d)
trap 'rm -rf "$Temp"' EXIT

Fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The files of an installation under Root (/usr or a prefix).
Expected=(
    bin/korvo-watermark
    libexec/korvo-watermark/korvo-watermark-qt
    share/man/man1/korvo-watermark.1
    share/korvo-watermark/help/index.html
    share/applications/korvo-watermark.desktop
    share/icons/hicolor/scalable/apps/korvo-watermark.svg
    share/icons/hicolor/48x48/apps/korvo-watermark.png
    share/icons/hicolor/256x256/apps/korvo-watermark.png
)

if [ "$Mode" = install ]; then
    Prefix=$Temp/usr
    cmake --install "$Build" --prefix "$Prefix" >/dev/null
    for File in "${Expected[@]}"; do
        [ -s "$Prefix/$File" ] || Fail "$File is not installed"
    done
    [ -x "$Prefix/bin/korvo-watermark" ] || Fail "the program cannot be run"

    # The menu entry starts the installed program and names the installed icon.
    Desktop=$Prefix/share/applications/korvo-watermark.desktop
    Key() { sed -n "s/^$1=//p" "$Desktop"; }
    [ "$(head -n 1 "$Desktop")" = "[Desktop Entry]" ] || Fail "no [Desktop Entry] group"
    [ "$(Key Type)" = Application ] || Fail "Type is not Application"
    [ -n "$(Key Name)" ] && [ -n "$(Key 'Name\[zh_CN\]')" ] || Fail "a Name is missing"
    Program=$(Key Exec | cut -d' ' -f1)
    [ -x "$Prefix/bin/$Program" ] || Fail "Exec names '$Program', which is not installed"
    [ -s "$Prefix/share/icons/hicolor/scalable/apps/$(Key Icon).svg" ] || Fail "Icon is not installed"
    [[ "$(Key Categories)" == *Graphics\;* ]] || Fail "Categories lacks Graphics"

    # The installed program runs, and its manual page is of the same version.
    Version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$Prefix/bin/korvo-watermark" --version)
    [[ "$Version" == "korvo-watermark "* ]] || Fail "--version says '$Version'"
    # A text watermark is drawn by the program with Qt, which the installed program finds in
    # its library folder.
    Pictures=$Temp/pictures
    mkdir -p "$Pictures"
    { printf '\0\0\100\100'; head -c 512 /dev/zero; } >"$Pictures/in.wbmp" # 64 x 64, black
    env -u DISPLAY -u WAYLAND_DISPLAY "$Prefix/bin/korvo-watermark" batch --text mark --format .png \
        --out "$Pictures/out" "$Pictures/in.wbmp" >/dev/null 2>&1 || Fail "batch --text fails installed"
    [ -s "$Pictures/out/in.png" ] || Fail "batch --text wrote nothing"
    Man=$Prefix/share/man/man1/korvo-watermark.1
    Title=$(grep -m 1 '^\.TH ' "$Man")
    [[ "$Title" == '.TH KORVO\-WATERMARK 1 '*" ${Version#korvo-watermark }\""* ]] ||
        Fail "the manual page is not of version $Version: $Title"
    for Command in convert info batch; do
        grep -q "^korvo\\\\-watermark $Command" "$Man" || Fail "the manual page lacks $Command"
    done
    if command -v groff >/dev/null; then
        Warnings=$(groff -man -Tutf8 -ww "$Man" 2>&1 >/dev/null)
        [ -z "$Warnings" ] || Fail "groff warns on the manual page: $Warnings"
    fi
    exit 0
fi

[ "$Mode" = deb ] || Fail "unknown mode '$Mode'"
if ! command -v cpack >/dev/null || ! command -v dpkg-deb >/dev/null; then
    echo "SKIP: cpack or dpkg-deb is missing"
    exit 77
fi
(cd "$Temp" && cpack -G DEB --config "$Build/CPackConfig.cmake" -B "$Temp" >/dev/null)
Package=$(ls "$Temp"/korvo-watermark_*.deb)
Listing=$(dpkg-deb -c "$Package")
for File in "${Expected[@]}"; do
    grep -q " \./usr/$File\$" <<<"$Listing" || Fail "the package lacks /usr/$File"
done
Depends=$(dpkg-deb -f "$Package" Depends)
for Library in libqt6widgets6 libjpeg62-turbo libpng16-16 libheif1 libopenjp2-7 libc6; do
    [[ "$Depends" == *"$Library"* ]] || Fail "Depends lacks $Library: $Depends"
done
[ "$(dpkg-deb -f "$Package" Package)" = korvo-watermark ] || Fail "wrong package name"
