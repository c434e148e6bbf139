#!/bin/sh
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer, UBSan) in a
# build folder of their own and runs each for a bounded time, starting from
# the reference vectors' inputs (and, for the picture fuzzer, the PNG files of
# the example and the docs, for the bitmap fuzzer the bitmap examples of
# the picture tests, for the -info and -extract fuzzers the databases in
# fuzz/seeds/info/);
# the packaging fuzzer starts from nothing.
# Fails on any finding; the input that found it is left in
# the build folder's artifacts and belongs in fuzz/regressions/<target>/.
#
#   fuzz/run_fuzzers.sh [seconds per fuzzer, default 30]
#
# FUZZ_BUILD_DIR chooses the build folder (default: build-fuzz in the
# repository); DREL2C_WERROR=ON makes every compiler warning an error; JOBS
# the build's parallel jobs (default: one per core).
set -eu

seconds=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=${FUZZ_BUILD_DIR:-$repo/build-fuzz}

for tool in clang++ cmake; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run_fuzzers: $tool is missing (Debian packages: clang libclang-rt-14-dev cmake)" >&2
    exit 1
  fi
done

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDREL2C_WERROR="${DREL2C_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" >/dev/null   # warnings and errors still show

status=0
for target in loader parser picture bitmap package info extract; do
  work="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$work" "$artifacts"
  # Seeds: the reference vectors' inputs (sources for the parser; chunks,
  # damaged and whole, for the loader), and every input that once found a fault.
  # The picture fuzzer starts from the PNG files of the example and the docs,
  # the bitmap fuzzer from members and families that other tools made;
  # the -info and -extract fuzzers from a few databases of both kinds;
  # the packaging fuzzer from a few described runs.
  case "$target" in
    parser) seeds="tests/vectors/src/*.lua tests/vectors/gen/*.lua tests/vectors/errsrc/*.lua tests/vectors/corner/*.lua" ;;
    loader) seeds="tests/vectors/load/*.lua tests/vectors/expect/*.chunk" ;;
    picture) seeds="examples/hello/*.png docs/icons/*.png docs/pictures/*.png" ;;
    bitmap) seeds="tests/pictures/bitmap_examples/*.bin" ;;
    info|extract) seeds="fuzz/seeds/info/*" ;;
    package) seeds="fuzz/seeds/package/*" ;;
    *) seeds="" ;;
  esac
  set -f
  set -- $seeds
  set +f
  for pattern in "$@"; do
    for f in "$repo"/$pattern; do
      if [ -f "$f" ]; then cp "$f" "$work/$(basename "$(dirname "$f")")_$(basename "$f")"; fi
    done
  done
  if ls "$here/regressions/$target"/* >/dev/null 2>&1; then
    cp "$here/regressions/$target"/* "$work"/
  fi
  set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$artifacts/"
  if [ "$target" = parser ]; then set -- "$@" -dict="$here/lua.dict"; fi
  # Starting from nothing, the usual slow growth of the input length would
  # keep its runs to a name or two for most of the time.
  if [ "$target" = package ]; then set -- "$@" -len_control=0; fi
  echo "run_fuzzers: $target for ${seconds}s"
  if ! "$build/${target}_fuzzer" "$@" "$work" >"$build/$target.log" 2>&1; then
    echo "run_fuzzers: the $target fuzzer found a fault; its log is $build/$target.log" >&2
    tail -n 40 "$build/$target.log" >&2
    ls "$artifacts" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/$target.log" || true
  fi
done
exit $status
