#!/usr/bin/env bash
# Runs every test of the project: installs the Debian packages the tests need
# when they are missing, builds twice (plain and with AddressSanitizer and
# UndefinedBehaviorSanitizer) with warnings as errors, runs the CTest suite in
# both, then the fuzzers, then the layout check (tests/check_format.sh). Every stage runs even when an earlier one failed;
# the summary at the end gives each stage's result, and the exit status is 1
# when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# Parallel jobs of the builds and test runs, the fuzzers' build too: every
# core, unless JOBS asks for another number (fewer on a shared machine).
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
case "$jobs" in
  "" | *[!0-9]* | 0*)
    echo "tests/run_all.sh: JOBS must be a whole number of jobs from 1, not \"$jobs\"" >&2
    exit 1
    ;;
esac
export JOBS=$jobs
. tools/packages.sh

# Packages: the build's, the test tools, plus every tests/*/packages.txt.
packages=("${BUILD_PACKAGES[@]}" libgtest-dev python3 clang-format)
for list in tests/*/packages.txt; do
  [ -f "$list" ] || continue
  while read -r name _; do
    case "$name" in ""|\#*) ;; *) packages+=("$name") ;; esac
  done <"$list"
done
ensure_packages tests/run_all.sh "${packages[@]}"

# Builds one configuration and runs its CTest suite; says which step failed.
run_suite() {
  local dir=$1
  shift
  if ! cmake -S "$root" -B "$dir" -DDREL2C_TESTS=ON -DDREL2C_WERROR=ON "$@" >/dev/null; then
    failed_step="configuring"
    return 1
  fi
  if ! cmake --build "$dir" -j "$jobs"; then
    failed_step="building"
    return 1
  fi
  if ! (cd "$dir" && ctest --output-on-failure -j "$jobs"); then
    failed_step="tests"
    return 1
  fi
}

summary=()
passed=0
failed=0
stage() {
  local title=$1
  shift
  echo "== $title"
  failed_step=""
  if "$@"; then
    summary+=("$title: passed")
    passed=$((passed + 1))
  else
    summary+=("$title: FAILED${failed_step:+ ($failed_step)}")
    failed=$((failed + 1))
  fi
}

stage "release build and tests" run_suite "$root/build-tests" -DCMAKE_BUILD_TYPE=Release
stage "sanitizer build and tests" run_suite "$root/build-sanitize" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDREL2C_SANITIZE=ON -DDREL2C_BYTE_SCANS=ON
stage "fuzzers" env DREL2C_WERROR=ON fuzz/run_fuzzers.sh
stage "format" tests/check_format.sh

echo "== summary"
printf '%s\n' "${summary[@]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
