#!/usr/bin/env bash
# Builds and runs every test: ./test.sh [normal|sanitize] [ctest arguments...]
# Without a preset both builds run, the normal one first. Benchmarks are built, not run.
set -uo pipefail
cd "$(dirname "$0")"

presets=(normal sanitize)
if [[ $# -gt 0 && ( $1 == normal || $1 == sanitize ) ]]; then
    presets=("$1")
    shift
fi

tools/debian/install-missing tools/debian/build-packages tools/debian/test-packages || exit 1

jobs=${OVX_JOBS:-$(nproc)}
status=0
echo "== format"
if ! tools/check-format; then
    echo "== format: the files above differ from .clang-format's layout (tools/check-format --fix)"
    status=1
fi
for preset in "${presets[@]}"; do
    echo "== $preset: configure and build"
    if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -- -j"$jobs"; then
        echo "== $preset: build failed"
        status=1
        continue
    fi
    echo "== $preset: tests"
    if [[ $preset == sanitize ]]; then
        export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
        export UBSAN_OPTIONS=print_stacktrace=1
    fi
    (cd "build/$preset" && ctest -j"$jobs" --output-on-failure "$@") || status=1
done
exit $status
