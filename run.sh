#!/usr/bin/env bash
# Builds the server and runs it in the foreground: ./run.sh [options passed to xserver]
set -uo pipefail
cd "$(dirname "$0")"

tools/debian/install-missing tools/debian/build-packages || exit 1
cmake --preset normal >/dev/null && cmake --build --preset normal -- -j"$(nproc)" || exit 1

if [[ ! -x build/normal/xserver ]]; then
    echo "xserver is not built yet"
    exit 1
fi
exec build/normal/xserver "$@"
