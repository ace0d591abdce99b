#!/usr/bin/env bash
# Installs what the build needs (Debian 12), builds Tarvolin and starts it on the bundled simulated
# machine: a copy of resources/demo-machine.json in a temporary folder, which may be edited while
# the program runs (add or remove a volume and save) to plug and unplug drives.
# Without a desktop (no DISPLAY or WAYLAND_DISPLAY) it renders the window's pages to PNG files
# in build/pages instead.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build_dir=build
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=(Tarvolin render_pages)
# The drive check program, once it is part of the build.
if cmake --build "$build_dir" --target help | grep -qE '(^|[[:space:]])Tarvolin_check(:|$)'; then
    targets+=(Tarvolin_check)
fi
cmake --build "$build_dir" --target "${targets[@]}"

demo_dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvolin-demo-XXXXXX")
trap 'rm -rf "$demo_dir"' EXIT
cp resources/demo-machine.json "$demo_dir/machine.json"
export TARVOLIN_MACHINE="$demo_dir/machine.json"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No desktop to show the window on: rendering its pages to $build_dir/pages instead."
    "$build_dir/tools/render_pages" "$build_dir/pages" "$TARVOLIN_MACHINE"
    exit 0
fi

echo "Simulated machine: $TARVOLIN_MACHINE (edit it while Tarvolin runs to plug or unplug drives)"
"$build_dir/toolbox/Tarvolin"
