# Installing the Debian packages a script needs; sourced by examples/build.sh
# and tests/run_all.sh (bash).
#
#   ensure_packages SCRIPT NAME...
#
# Installs every NAME that is not installed yet, quietly and without
# questions; apt's output goes to a log that is shown only when installing
# fails. As root it runs apt-get itself, otherwise through sudo. Without root
# and without sudo, or when installing fails, it prints the command to run as
# root and exits with status 1. SCRIPT opens every message.

# What building the tool needs: the compiler, CMake, the build tool CMake
# drives, and the PNG library's development files.
BUILD_PACKAGES=(cmake g++ make libpng-dev)

missing_packages() {
  local name
  for name in "$@"; do
    dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" ||
      echo "$name"
  done
}

ensure_packages() {
  local script=$1
  shift
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "$script: not a Debian system; make sure these (Debian's names) are installed: $*" >&2
    return 0
  fi
  local missing
  mapfile -t missing < <(missing_packages "$@" | sort -u)
  [ ${#missing[@]} -gt 0 ] || return 0

  local as_root_line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "$script: needs these Debian packages, which are not installed: ${missing[*]}" >&2
      echo "$script: installing them needs root, and this machine has no sudo. As root, run" >&2
      echo "  $as_root_line" >&2
      echo "$script: then run $script again." >&2
      exit 1
    fi
    # Asked by running a command, as the install will: "sudo -v" validates
    # the password rule alone and can refuse a user whose rule needs none.
    if ! sudo true; then
      echo "$script: sudo refused; as root, run" >&2
      echo "  $as_root_line" >&2
      exit 1
    fi
    as_root=(sudo)
  fi

  local log
  log=$(mktemp "${TMPDIR:-/tmp}/apt-install.XXXXXX")
  echo "$script: installing ${missing[*]}"
  if ! { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
         "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
           apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "$script: installing failed (apt's output above); as root, run" >&2
    echo "  $as_root_line" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}
