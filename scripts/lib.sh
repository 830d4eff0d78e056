# Shared by the scripts in this folder; sourced, not run.

NETLOOM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the Debian packages that are not installed yet; runs apt-get update at most once.
# Needs root (CI and the development machines run as root); does nothing when all are present.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the library, its tests and benchmarks needs.
BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev zlib1g-dev tzdata)
# libFuzzer and the sanitizer runtimes for clang.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# configure_build <dir> [cmake options...]: configures once, then builds.
configure_build() {
  local dir=$1
  shift
  cmake -S "$NETLOOM_ROOT" -B "$NETLOOM_ROOT/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$NETLOOM_ROOT/$dir" -j "$(nproc)"
}
