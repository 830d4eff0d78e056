#!/usr/bin/env bash
# A stand-alone Courier POP3 server on loopback for the tests. Its package, courier-pop,
# conflicts with dovecot-pop3d, so it is not installed: it is fetched with apt-get download and
# unpacked into PACKAGE_DIR (once per version; courier-base and courier-authdaemon, which it runs
# with, are installed by scripts/lib.sh). Nothing is written outside DIR/NAME and PACKAGE_DIR
# but the test user.
#
#   courier.sh start DIR NAME PLAIN_PORT TLS_PORT CERT_DIR PACKAGE_DIR [MIN_TLS]
#       Starts an instance on 127.0.0.1: PLAIN_PORT offers STLS, TLS_PORT is implicit TLS;
#       MIN_TLS is TLSv1.2 (default) or TLSv1.3. CERT_DIR holds localhost.pem / .key (from
#       gen_certs.sh). Returns once both ports accept connections; its pid is in DIR/NAME/pid.
#       User: netloomp3/pop3test, a system user (made when missing), checked through PAM; no
#       APOP. Mail: DIR/NAME/mail/Maildir (files with LF line ends).
#   courier.sh config DIR NAME PLAIN_PORT TLS_PORT CERT_DIR PACKAGE_DIR [MIN_TLS]
#       Only writes DIR/NAME (settings, the user, the package); then
#   unshare --mount --propagation private --pid --fork --kill-child courier.sh run DIR NAME
#       runs the server in the foreground until it is killed. It needs mount and pid namespaces
#       of its own: the authentication daemon's socket and settings have fixed paths
#       (/run/courier/authdaemon, /etc/courier/authdaemonrc), over which the instance's own are
#       mounted, so that instances never meet each other or the machine's; and all of its
#       processes end with the namespace's first one. unshare ignores SIGTERM: SIGKILL it, and
#       every process of the instance dies with it.
#   courier.sh stop DIR NAME
#
# Needs root (namespaces, PAM). The functions can also be sourced (start_courier, stop_courier).

source "$(dirname "${BASH_SOURCE[0]}")/pop3_common.sh"

COURIER_USER=netloomp3
COURIER_PASSWORD=pop3test

write_courier_config() { # DIR NAME PLAIN_PORT TLS_PORT CERT_DIR PACKAGE_DIR [MIN_TLS]
  local D=$1/$2 P=$3 PS=$4 C=$5 MIN=${7:-TLSv1.2} package versions
  package=$(pop3_unpacked courier-pop courier-base "$6") || return 1
  pop3_system_user "$COURIER_USER" "$COURIER_PASSWORD" || return 1
  mkdir -p "$D/run" "$D/mail/Maildir/new" "$D/mail/Maildir/cur" "$D/mail/Maildir/tmp" || return 1
  chown -R "$COURIER_USER:" "$D/mail"
  # The login process runs as courier when it starts TLS after STLS: the key must be readable.
  chmod 755 "$1" "$D"
  cat "$C/localhost.key" "$C/localhost.pem" >"$D/server.pem"
  chmod 644 "$D/server.pem"
  # The authentication daemon checks passwords through PAM (service pop3, or "other").
  printf 'authmodulelist="authpam"\ndaemons=2\nauthdaemonvar=/run/courier/authdaemon\n' \
    >"$D/authdaemonrc"
  # GnuTLS priorities: by default every version from TLS 1.0 on is accepted.
  case $MIN in
  TLSv1.3) versions=+VERS-TLS1.3 ;;
  *) versions=+VERS-TLS1.3:+VERS-TLS1.2 ;;
  esac
  # The settings the package's start-up scripts read from /etc/courier/pop3d and pop3d-ssl.
  cat >"$D/pop3d.env" <<ENV
PATH=/usr/sbin:/usr/bin:/sbin:/bin
PACKAGE=$package
LIBEXEC=$package/usr/lib/courier/courier
MAILDIR=$D/mail/Maildir
PLAIN_PORT=$P
TLS_PORT=$PS
POP3AUTH=
POP3AUTH_TLS=
POP3_PROXY=0
COURIERTLS=/usr/bin/couriertls
TLS_CERTFILE=$D/server.pem
TLS_DHPARAMS=/etc/courier/dhparams.pem
TLS_PRIORITY=NORMAL:-VERS-ALL:$versions
TLS_VERIFYPEER=NONE
ENV
}

# The instance, as the first process of its pid namespace.
run_courier() { # DIR NAME
  local D=$1/$2
  set -a
  # shellcheck source=/dev/null
  source "$D/pop3d.env" || exit 1
  set +a
  mkdir -p /run/courier # its own folder on the machine, made by the package; empty here
  mount --bind "$D/run" /run/courier || exit 1
  mount --bind "$D/authdaemonrc" /etc/courier/authdaemonrc || exit 1
  mkdir -p /run/courier/authdaemon
  /usr/lib/courier/courier-authlib/authdaemond >>"$D/authdaemond.log" 2>&1 &
  # A login gets the Maildir as its last argument, here by its full path (the user's home is /).
  local tcpd=(/usr/sbin/couriertcpd -address=127.0.0.1 -nodnslookup -noidentlookup
    -maxprocs=40 -maxperip=40)
  local login=("$LIBEXEC/courierpop3login" "$LIBEXEC/courierpop3d" "$MAILDIR")
  POP3_STARTTLS=YES POP3_TLS=0 "${tcpd[@]}" "$PLAIN_PORT" "${login[@]}" >>"$D/plain.log" 2>&1 &
  POP3_STARTTLS=NO POP3_TLS=1 "${tcpd[@]}" "$TLS_PORT" /usr/bin/couriertls -server -tcpd \
    "${login[@]}" >>"$D/tls.log" 2>&1 &
  # Whichever ends first ends the instance: the namespace goes with its first process.
  wait -n
  exit 1
}

start_courier() { # DIR NAME PLAIN_PORT TLS_PORT CERT_DIR PACKAGE_DIR [MIN_TLS]
  write_courier_config "$@" || return 1
  # The pid file keeps unshare's pid; the instance outlives this shell.
  unshare --mount --propagation private --pid --fork --kill-child \
    bash "${BASH_SOURCE[0]}" run "$1" "$2" >>"$1/$2/run.log" 2>&1 </dev/null &
  echo $! >"$1/$2/pid"
  pop3_wait_port "$3" && pop3_wait_port "$4"
}

stop_courier() { # DIR NAME
  local pidfile=$1/$2/pid
  [ -s "$pidfile" ] || return 0
  kill -KILL "$(cat "$pidfile")" 2>/dev/null
  return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  command=${1:-}
  shift || true
  case "$command" in
  start) start_courier "$@" ;;
  config) write_courier_config "$@" ;;
  run) run_courier "$@" ;;
  stop) stop_courier "$@" ;;
  *)
    sed -n '2,/^$/p' "$0" >&2
    exit 2
    ;;
  esac
fi
