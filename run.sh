#!/usr/bin/env bash
# Builds the server and runs it in the foreground: ./run.sh [options passed to xserver]
# Its state (the registry file with the configuration, the trace) lives in one run directory,
# run/ beside this script unless XSERVER_RUN_DIR names another.
set -uo pipefail
cd "$(dirname "$0")"

tools/debian/install-missing tools/debian/build-packages || exit 1
cmake --preset normal >/dev/null && cmake --build --preset normal -- -j"$(nproc)" || exit 1

build=$PWD/build/normal
if [[ ! -x $build/xserver ]]; then
    echo "xserver is not built yet"
    exit 1
fi

run_dir=${XSERVER_RUN_DIR:-$PWD/run}
mkdir -p "$run_dir"
export XSERVER_REGISTRY=${XSERVER_REGISTRY:-$run_dir/registry}
export XSERVER_TRACE_FILE=${XSERVER_TRACE_FILE:-$run_dir/trace}

# The default configuration is written only when none exists, so that a user's edits stay.
if [[ ! -s $XSERVER_REGISTRY ]]; then
    "$build/tools/configwriter" "$XSERVER_REGISTRY" xserver DisplayNumber=1 XdmStartupMode=0 \
        RGBFile=/usr/share/X11/rgb \
        "FontPath=$build/fonts/misc,$build/fonts/75dpi,$build/fonts/Type1" || exit 1
fi
exec "$build/xserver" "$@"
