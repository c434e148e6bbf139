#!/bin/sh
# Checks that every C++ file of the project reads as clang-format, under the
# repository's .clang-format, writes it: lists each file that differs and
# exits 1 when there is one. With --fix, formats those files in place.
#
#   tests/check_format.sh [--fix]
#
# The layout clang-format chooses changes from one major version to the next:
# the check takes version 14 (Debian 12's clang-format), or the program that
# CLANG_FORMAT names. Generated files (the launcher's bytes, the default
# icons) are left as their generators write them.
set -eu
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "tests/check_format.sh: $clang_format is missing (Debian package: clang-format)" >&2
  exit 1
fi
version=$("$clang_format" --version)
case "$version" in
  *" version 14."*) ;;
  *)
    echo "tests/check_format.sh: needs clang-format 14, and $clang_format is: $version" >&2
    echo "tests/check_format.sh: set CLANG_FORMAT to a clang-format 14 (such as clang-format-14)" >&2
    exit 1
    ;;
esac

fix=false
case "${1-}" in
  "") ;;
  --fix) fix=true ;;
  *)
    echo "usage: tests/check_format.sh [--fix]" >&2
    exit 1
    ;;
esac

GENERATED="package/launcher_template.cpp package/default_icons.cpp"

folders=
for folder in bench driver fuzz inspect launcher listing lua package prc report settings tests; do
  [ -d "$folder" ] && folders="$folders $folder"
done
# shellcheck disable=SC2086 # the folders' names hold no blanks
files=$(find $folders -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
status=0
while IFS= read -r file; do
  [ -n "$file" ] || continue
  case " $GENERATED " in *" $file "*) continue ;; esac
  if "$clang_format" --style=file "$file" | cmp -s - "$file"; then continue; fi
  if $fix; then
    "$clang_format" --style=file -i "$file"
    echo "formatted $file"
  else
    echo "$file"
    status=1
  fi
done <<EOF
$files
EOF
if [ "$status" -ne 0 ]; then
  echo "tests/check_format.sh: these files differ from clang-format's layout;" \
    "tests/check_format.sh --fix formats them" >&2
fi
exit $status
