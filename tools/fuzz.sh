#!/usr/bin/env bash
# Runs every fuzz target with libFuzzer for a bounded time, starting from its seed corpus:
#   tools/fuzz.sh [seconds per target, default 60] [target names...]
# Builds the fuzz preset (Debian's clang, the address and undefined-behaviour sanitizers) into
# build/fuzz. New inputs that reach new paths stay in build/fuzz/corpus/<target>/; an input that
# crashes a target is copied into fuzz/corpus/<target>/ as a seed, so that the replays of
# ./test.sh keep it, and the command ends with status 1.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if [[ ! $seconds =~ ^[0-9]+$ ]]; then
    echo "fuzz.sh: the first argument is the seconds per target" >&2
    exit 2
fi
shift $(($# > 0 ? 1 : 0))

tools/debian/install-missing tools/debian/build-packages tools/debian/fuzz-packages || exit 1
cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -- -j"${OVX_JOBS:-$(nproc)}" || exit 1

build=$PWD/build/fuzz
targets=("$@")
if ((${#targets[@]} == 0)); then
    for source in fuzz/*.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi

# The environment of the replays in ctest: no trace, message boxes never wait, host look-ups in
# the hosts file, cached regions checked at every use.
export XSERVER_BUILD_DIR=$build XSERVER_SOURCE_DIR=$PWD XSERVER_TRACE_FILE= XSERVER_MESSAGEBOX_ANSWERS=
export XSERVER_RESOLVE=files XSERVER_CHECK_REGIONS=1

status=0
for name in "${targets[@]}"; do
    program=$build/fuzz/fuzz_$name
    if [[ ! -x $program ]]; then
        echo "fuzz.sh: no target $name" >&2
        status=1
        continue
    fi
    work=$build/corpus/$name
    findings=$build/findings/$name
    seeds=fuzz/corpus/$name
    rm -rf "$findings"
    mkdir -p "$work" "$findings" "$seeds"
    echo "== $name: $seconds s"
    "$program" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" \
        "$work" "$seeds" >"$findings/log" 2>&1
    result=$?
    grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$findings/log" | tail -n 2
    shopt -s nullglob
    found=("$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* "$findings"/oom-*)
    shopt -u nullglob
    if ((result != 0 || ${#found[@]} > 0)); then
        echo "== $name: finding (log: $findings/log)"
        for input in "${found[@]}"; do
            cp "$input" "$seeds/" && echo "   seed: $seeds/$(basename "$input")"
        done
        status=1
    fi
done
exit $status
