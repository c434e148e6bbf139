#!/usr/bin/env bash
# Builds drel2c and packages the example application examples/hello into
# examples/hello/Hello.prc. Installs cmake, g++ and the PNG library's
# development package first when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null ||
  ! dpkg-query -W -f='${Status}' libpng-dev 2>/dev/null | grep -q "install ok installed"; then
  if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends cmake g++ make libpng-dev
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j
cd examples/hello
../../build/drel2c -o Hello.prc -name Hello -cid Hllo -ver 1.0 \
  -icon icon.png -icon icon@2x.png -smallicon small@2x.png greeting.lua hello.lua
echo "wrote examples/hello/Hello.prc"
