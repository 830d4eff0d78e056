# What the POP3 peer scripts share (dovecot.sh, gnu_pop3d.sh, courier.sh, cyrus.sh); sourced, not
# run.
# shellcheck shell=bash
#
#   pop3_wait_port PORT            until 127.0.0.1:PORT accepts TCP (10 s at most)
#   pop3_stop_pid PID              SIGTERM, then SIGKILL after 5 s
#   pop3_stop_pidfile FILE         the same for the pid in FILE, when there is one
#   pop3_system_user USER PASSWORD a system user of that name and password, made when missing
#   pop3_unpacked PACKAGE BESIDE ROOT
#       Prints the folder under ROOT that holds PACKAGE unpacked (dpkg-deb -x), fetched with
#       apt-get download first when it is not there yet. Its version is the one of the installed
#       package BESIDE, whose files it runs with. For servers whose package conflicts with
#       dovecot-pop3d (both provide pop3-server) and so cannot be installed beside it.
#
# Needs root: the user database, apt-get.

pop3_wait_port() { # PORT
  local i
  for i in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "port $1 not up" >&2
  return 1
}

pop3_stop_pidfile() { # FILE: the server whose pid FILE holds, when it holds one
  [ -s "$1" ] || return 0
  pop3_stop_pid "$(cat "$1")"
}

pop3_stop_pid() { # PID: a zombie counts as gone
  local p=$1 i
  kill "$p" 2>/dev/null || return 0
  for i in $(seq 1 50); do
    case "$(ps -o stat= -p "$p" 2>/dev/null)" in '' | Z*) return 0 ;; esac
    sleep 0.1
  done
  kill -9 "$p" 2>/dev/null
  return 0
}

# The servers that check passwords against the system's user database (GNU pop3d, Courier's
# authpam) need a real user. It has no shell and its home is /: Courier changes into the home
# before it opens the Maildir, which the peers name by its full path under their own folders.
# Several test processes may start peers at once: one at a time makes or updates the user, and
# the password is set on every call, so that a user left by an earlier run always matches.
pop3_system_user() { # USER PASSWORD
  (
    flock 9
    if ! id -u "$1" >/dev/null 2>&1; then
      useradd --system --no-create-home --home-dir / --shell /usr/sbin/nologin "$1" || exit 1
    fi
    [ "$(getent passwd "$1" | cut -d: -f6)" = / ] || usermod --home / "$1" || exit 1
    echo "$1:$2" | chpasswd
  ) 9>/run/lock/netloom-pop3-user.lock
}

pop3_unpacked() { # PACKAGE BESIDE ROOT
  local package=$1 beside=$2 root=$3 version dir work
  version=$(dpkg-query -W -f='${Version}' "$beside" 2>/dev/null) || {
    echo "$beside is not installed (scripts/lib.sh PEER_PACKAGES)" >&2
    return 1
  }
  # The folder is named by the version, so an upgrade of BESIDE brings a matching unpack.
  dir=$root/${package}_${version//:/%}
  mkdir -p "$root" || return 1
  (
    # Test processes started side by side unpack it once, and one package at a time, so that
    # they never run apt-get at once; the others wait.
    flock 9
    [ -d "$dir" ] && exit 0
    work=$(mktemp -d "$root/.unpack.XXXXXX") || exit 1
    trap 'rm -rf "$work"' EXIT
    chown _apt "$work" 2>/dev/null # apt downloads as this user where it can
    # apt-get download reads the package lists: on a machine whose lists are missing or older
    # than the installed version it fails, and succeeds after an update. Another apt-get of the
    # machine's may hold the lists for a while.
    for try in 1 2 3 4 5; do
      (cd "$work" && apt-get download -qq "$package=$version") && break
      [ "$try" = 5 ] && exit 1
      apt-get update -qq || sleep 3
    done
    dpkg-deb -x "$work"/*.deb "$work/root" && mv "$work/root" "$dir"
  ) 9>"$root/.lock" >&2 || return 1
  echo "$dir"
}
