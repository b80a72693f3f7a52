#!/usr/bin/env bash
# Builds everything and runs every test:
#   build/       the normal build (gcc): all unit and integration tests via ctest
#                (the installed programs among them), then the Debian package
#                and its checks
#   build-asan/  clang with ASan+UBSan: the parser/decoder tests and a short
#                libFuzzer pass over every fuzz target
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/setup.sh

JOBS=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-20}

echo "== build (build/)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build -j "$JOBS"

echo "== tests (build/)"
# A private sound server for the real-audio test: null speaker, pipe microphone.
eval "$(bash scripts/pulse-session.sh start build/pulse)"
trap 'bash scripts/pulse-session.sh stop build/pulse' EXIT
(cd build && ctest --output-on-failure -j "$JOBS" --timeout 600)

echo "== Debian package"
rm -f build/vantrel_*.deb
(cd build && cpack -G DEB >/dev/null)
bash scripts/check-deb.sh build/vantrel_*.deb

echo "== sanitizer build (build-asan/)"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVANTREL_SANITIZE=ON -DVANTREL_FUZZ=ON -DVANTREL_BENCH=OFF -DVANTREL_GUI=OFF >/dev/null
# Only what the parser tests and fuzzers need.
ASAN_TARGETS=$(cmake --build build-asan --target help | sed -n 's/^\(fuzz_[a-z_]*\|test_[a-z_]*\):.*/\1/p' | sort -u)
if [ -n "$ASAN_TARGETS" ]; then cmake --build build-asan -j "$JOBS" --target $ASAN_TARGETS; fi

echo "== parser tests under ASan+UBSan"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -L parser -j "$JOBS" --timeout 600)

echo "== fuzzing, ${FUZZ_SECONDS}s per target"
for fuzzer in build-asan/bin/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    corpus="build-asan/corpus/$name"
    mkdir -p "$corpus"
    seeds="$ROOT/fuzz/seeds/${name#fuzz_}"
    [ -d "$seeds" ] || seeds=""
    echo "-- $name"
    "$fuzzer" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
        -artifact_prefix="build-asan/$name-" "$corpus" $seeds 2>&1 |
        grep -E '^(stat::number_of_executed_units|==|SUMMARY|INFO: Running)' || true
    # libFuzzer exits non-zero on a finding; the pipe above hides it, so check artifacts.
    if ls "build-asan/$name-"* >/dev/null 2>&1; then
        echo "FAIL: $name left a crash artifact" >&2
        for artifact in "build-asan/$name-"*; do
            echo "$artifact:" >&2
            od -A x -t x1z -v "$artifact" | head -64 >&2
        done
        exit 1
    fi
done

echo "all tests passed"
