#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
#   scripts/install-deps.sh          what the release build and its tests need
#   scripts/install-deps.sh --clang  also clang with its sanitizer and fuzzing runtimes (the
#                                    sanitizer build and the fuzzers)
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libsgutils2-dev nlohmann-json3-dev libudev-dev
    qt6-base-dev qt6-svg-dev libgl-dev
    # Glyphs for the Chinese, Japanese and Korean texts of the window.
    fonts-wqy-microhei
    # The windows on a real X display: a virtual X server for the window tests, and xcb's headers
    # through which the window asks whether a compositing manager runs.
    xvfb libxcb1-dev
    # A window manager on that server, for the test that a growing window keeps its place.
    openbox
    # A notification area (tray host) on that server, started and stopped by the tray tests.
    trayer
    # A compositing manager on that server, for the tests that a scrolled page draws cleanly.
    xcompmgr
    # A locale with a decimal comma for the locale tests, and file systems for the loop-device
    # tests of the in-use guard.
    locales e2fsprogs
    # The file systems a desktop mounts, for the tests of the test file on them: their tools, and
    # the FUSE drivers of exFAT and NTFS for a kernel without its own (fuse3 gives fusermount).
    dosfstools exfatprogs ntfs-3g exfat-fuse fuse3
    # The file systems a Linux desktop keeps its users' files on, for the tests of a user who
    # swaps names with the test file: their tools (ext4's come with e2fsprogs).
    xfsprogs btrfs-progs
    # The linker the build uses when it is there: it links the test programs several times faster.
    lld
    # The peer tool the write scan's benchmark is measured against.
    fio
    # The code style check.
    clang-format-14
)
if [ "${1:-}" = --clang ]; then
    # Debian 12 ships clang 14; llvm-14 holds the symbolizer that names a sanitizer report's lines.
    packages+=(clang-14 libclang-rt-14-dev llvm-14)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
if [ ${#missing[@]} -gt 0 ]; then
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

# The locale tests need a locale whose decimal separator is a comma. It is listed in
# /etc/locale.gen, from which an upgrade of the locales package rebuilds every locale: one made
# by localedef alone is dropped then.
comma_locale="de_DE.UTF-8 UTF-8"
if ! grep -qxF "$comma_locale" /etc/locale.gen 2>/dev/null; then
    if grep -qx "#[[:space:]]*de_DE\.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null; then
        $sudo sed -i 's/^#[[:space:]]*\(de_DE\.UTF-8 UTF-8\)$/\1/' /etc/locale.gen
    else
        echo "$comma_locale" | $sudo tee -a /etc/locale.gen >/dev/null
    fi
    $sudo locale-gen
elif ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    $sudo locale-gen
fi
