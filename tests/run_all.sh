#!/usr/bin/env bash
# Runs every test of the project: installs the Debian packages the tests need
# when they are missing, builds twice (plain and with AddressSanitizer and
# UndefinedBehaviorSanitizer), runs the CTest suite in both, then the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# Packages: the build and test tools, plus every tests/*/packages.txt.
packages=(cmake g++ make libgtest-dev python3)
for list in tests/*/packages.txt; do
  [ -f "$list" ] || continue
  while read -r name _; do
    case "$name" in ""|\#*) ;; *) packages+=("$name") ;; esac
  done <"$list"
done
missing=()
for name in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

run_suite() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -DDREL2C_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== tests, release build"
run_suite "$root/build-tests" -DCMAKE_BUILD_TYPE=Release
echo "== tests, sanitizer build"
run_suite "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDREL2C_SANITIZE=ON
if [ -x fuzz/run_fuzzers.sh ]; then
  echo "== fuzzers"
  fuzz/run_fuzzers.sh
fi
echo "all tests passed"
