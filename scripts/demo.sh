#!/usr/bin/env bash
# Installs what the build needs (Debian 12), builds Tarvolin and starts it on the bundled simulated
# machine: a copy of resources/demo-machine.json in a temporary folder, which may be edited while
# the program runs (add or remove a volume and save) to plug and unplug drives.
# With --check it starts the drive check dialog Tarvolin_check on that machine instead.
# Without a desktop (no DISPLAY or WAYLAND_DISPLAY) it renders the window's pages and the check
# dialog's three messages to PNG files in build/pages instead.
set -euo pipefail
program=Tarvolin
if [ "${1:-}" = "--check" ]; then
    program=Tarvolin_check
elif [ $# -gt 0 ]; then
    echo "usage: $0 [--check]" >&2
    exit 2
fi
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build_dir=build
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --target Tarvolin Tarvolin_check render_pages

demo_dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvolin-demo-XXXXXX")
trap 'rm -rf "$demo_dir"' EXIT
cp resources/demo-machine.json "$demo_dir/machine.json"
export TARVOLIN_MACHINE="$demo_dir/machine.json"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No desktop to show the window on: rendering its pages to $build_dir/pages instead."
    "$build_dir/tools/render_pages" "$build_dir/pages" "$TARVOLIN_MACHINE"
    exit 0
fi

if [ "$program" = Tarvolin_check ]; then
    echo "Simulated machine: $TARVOLIN_MACHINE (Tarvolin_check reads it once, at its start)"
    echo "For its other messages run $build_dir/toolbox/Tarvolin_check with TARVOLIN_MACHINE naming"
    echo "a copy of resources/demo-machine.json with \"online\": false, or without the Korvane SSDs."
else
    echo "Simulated machine: $TARVOLIN_MACHINE (edit it while Tarvolin runs to plug or unplug drives)"
fi
"$build_dir/toolbox/$program"
