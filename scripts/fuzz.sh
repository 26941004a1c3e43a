#!/usr/bin/env bash
# Fuzzes one target for a while with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (needs clang), starting from its seed corpus.
#
#   scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
#   scripts/fuzz.sh list
#
# TARGET: frame ini porttext decoder trap mailboxwalk cache mailconfig imap. SECONDS: 600 by default.
# The build goes to build-fuzz/ (clang, -DSARVIK_FUZZ=ON). New inputs the fuzzer finds
# are kept in build-fuzz/corpus/TARGET, not in the repository; a failing input is written
# as build-fuzz/crash-* (or timeout-*/oom-*) and replays with
#   build-fuzz/bin/fuzz_TARGET FILE      or, in the ordinary build,   build/bin/replay_TARGET FILE
# To add an input to the seeds, copy it to fuzz/corpus/TARGET/ under a name that says
# what it shows.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TARGETS="frame ini porttext decoder trap mailboxwalk cache mailconfig imap"

if [ $# -lt 1 ] || [ "$1" = list ] || [ "$1" = -h ] || [ "$1" = --help ]; then
    echo "usage: $0 TARGET [SECONDS] [libFuzzer options...]"
    echo "targets: $TARGETS"
    exit 0
fi
TARGET="$1"
SECONDS_TO_RUN="${2:-600}"
shift $(( $# >= 2 ? 2 : 1 ))
case " $TARGETS " in *" $TARGET "*) ;; *) echo "unknown target: $TARGET" >&2; exit 2 ;; esac

if ! command -v clang++ >/dev/null; then
    echo "clang++ is not installed: the fuzz targets need it (apt-get install clang)." >&2
    echo "Without it, ./test.sh still replays the seed corpora." >&2
    exit 1
fi

BUILD="$ROOT/build-fuzz"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DSARVIK_FUZZ=ON $(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) >/dev/null
fi
cmake --build "$BUILD" --target "fuzz_$TARGET"

WORK="$BUILD/corpus/$TARGET"
mkdir -p "$WORK"
cd "$BUILD"
# The first folder takes the new inputs; the seeds are only read. -timeout catches a
# hang (a single input running for seconds is a fault here).
exec nice -n 10 "$BUILD/bin/fuzz_$TARGET" "$WORK" "$ROOT/fuzz/corpus/$TARGET" \
    -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@"
