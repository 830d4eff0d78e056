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
  # A subshell, so that its traps lift the block on every way out without touching the caller's.
  (
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    # Server packages start their system services on install unless told not to; the tests start
    # their own instances on loopback ports instead. A block that was there before is the
    # machine's own and stays; ours is removed again however the install ends (failure, Ctrl-C,
    # SIGTERM), or the machine's services could never start again.
    block=/usr/sbin/policy-rc.d
    if [ ! -e "$block" ]; then
      trap '$sudo rm -f "$block"' EXIT
      trap 'exit 130' INT
      trap 'exit 143' TERM
      trap 'exit 129' HUP
      printf '#!/bin/sh\nexit 101\n' | $sudo tee "$block" >/dev/null &&
        $sudo chmod +x "$block" || exit 1
    fi
    $sudo apt-get update -qq || exit 1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
      "${missing[@]}"
  )
}

# What building the library, its tests and benchmarks needs.
# netbase provides /etc/services, without which port names ("pop3", "https") do not resolve on a
# minimal image.
# libgtk-3-dev: the widget layer of the programs (GTK 3, and glib-compile-resources for the
# layouts compiled into them); libsecret-1-dev: the Secret Service client through which the
# windows keep a password or token when the user asks.
BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config netbase
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev zlib1g-dev tzdata libgtk-3-dev
  libsecret-1-dev)
# The references the benchmarks run beside the library: GMime 3 (through pkg-config) for the mail
# message benchmark, linked into the benchmark programs only; curl beside the HTTP client (timed
# by hyperfine, peak memory by GNU time) in bench/http_compare.sh; getmail6, fetchmail and mpop
# beside the mail receiver's receive run in bench/tovrel_compare.sh.
BENCH_PACKAGES=(libgmime-3.0-dev pkg-config curl hyperfine time getmail6 fetchmail mpop)
# libFuzzer and the sanitizer runtimes for clang.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The real peers the tests start on loopback: OpenSSL's command line (test CA, s_server), Dovecot
# for POP3, nginx for HTTP; Dante, microsocks and OpenSSH (SOCKS 4, 4a and 5), squid and
# tinyproxy (HTTP CONNECT) for the proxy roads; and Python, whose email package reads back the
# messages the MIME writer writes.
# Three more POP3 servers beside Dovecot: GNU pop3d (mailutils-pop3d), and what Courier's and
# Cyrus's POP3 servers run with. Their own packages, courier-pop and cyrus-pop3d, conflict with
# dovecot-pop3d (all provide pop3-server): the tests fetch them with apt-get download and unpack
# them into the build folder (tests/peers/pop3_common.sh); util-linux brings setpriv and unshare.
PEER_PACKAGES=(openssl ca-certificates dovecot-core dovecot-pop3d nginx python3
  dante-server microsocks openssh-server openssh-client squid tinyproxy
  mailutils-pop3d courier-base courier-authdaemon cyrus-common sasl2-bin util-linux)

# What showing a window on a machine without a display takes, for the window tests and for
# scripts/run: an X server in memory (Xvfb), real key presses and clicks sent through it
# (xdotool), a font with kana and kanji for the Japanese captions (VL Gothic, the smallest), and
# ImageMagick's import for screenshots. The windows' Secret Service in the tests: a private
# session bus (dbus-daemon; dbus-send from dbus-bin asks it whether the keyring is up) with
# GNOME's keyring on it (gnome-keyring), and secret-tool (libsecret-tools) to look into it from
# outside the program (tests/support/secret_service_peer.h).
DESKTOP_PACKAGES=(xvfb xauth xdotool fonts-vlgothic imagemagick
  dbus-daemon dbus-bin gnome-keyring libsecret-tools)

# What the install and package checks use: dpkg-shlibdeps (dpkg-dev) and file, with which CPack
# finds the programs' shared-library dependencies, lintian on the packages, desktop-file-validate
# on the menu entries.
PACKAGING_PACKAGES=(dpkg-dev file lintian desktop-file-utils)

# configure <dir> [cmake options...]: configures the build folder (Ninja); quick when it already
# is, since cmake keeps its cache.
configure() {
  local dir=$1
  shift
  cmake -S "$NETLOOM_ROOT" -B "$NETLOOM_ROOT/$dir" -G Ninja "$@" >/dev/null
}

# configure_build <dir> [cmake options...]: configures, then builds everything.
configure_build() {
  configure "$@"
  cmake --build "$NETLOOM_ROOT/$1" -j "$(nproc)"
}
