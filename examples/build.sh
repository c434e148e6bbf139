#!/usr/bin/env bash
# Builds drel2c and packages the example application examples/hello into
# examples/hello/Hello.prc. Installs what the build needs first when it is
# missing (tools/packages.sh: as root, or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
ensure_packages examples/build.sh "${BUILD_PACKAGES[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j
cd examples/hello
../../build/drel2c -o Hello.prc -name Hello -cid Hllo -ver 1.0 \
  -icon icon.png -icon icon@2x.png -smallicon small@2x.png greeting.lua hello.lua
echo "wrote examples/hello/Hello.prc"
