#!/usr/bin/env bash
# A stand-alone GNU pop3d (package mailutils-pop3d) on loopback for the tests. Nothing is read
# from /etc/mailutils.conf and nothing is written outside DIR/NAME but the test user.
#
#   gnu_pop3d.sh start DIR NAME PLAIN_PORT TLS_PORT CERT_DIR [MIN_TLS]
#       Starts an instance on 127.0.0.1: PLAIN_PORT offers STLS, TLS_PORT is implicit TLS;
#       MIN_TLS is TLSv1.2 (default) or TLSv1.3. CERT_DIR holds localhost.pem / .key (from
#       gen_certs.sh). Returns once both ports accept connections.
#       User: netloomp3/pop3test, a system user (made when missing); APOP works too. Mail:
#       DIR/NAME/spool/netloomp3 (mbox, LF line ends, ">From " quoting of mboxrd).
#   gnu_pop3d.sh config DIR NAME PLAIN_PORT TLS_PORT CERT_DIR [MIN_TLS]
#       Only writes DIR/NAME/pop3d.conf (and the user, the APOP database and the spool); run it
#       with pop3d --config-file=DIR/NAME/pop3d.conf to keep the server in the foreground as a
#       child of the caller. It logs to its standard error.
#   gnu_pop3d.sh stop DIR NAME
#
# Needs root: pop3d checks passwords against the system's database and reads the mailbox as the
# user. The functions can also be sourced (start_gnu_pop3d, stop_gnu_pop3d).

source "$(dirname "${BASH_SOURCE[0]}")/pop3_common.sh"

GNU_POP3D_USER=netloomp3
GNU_POP3D_PASSWORD=pop3test

write_gnu_pop3d_config() { # DIR NAME PLAIN_PORT TLS_PORT CERT_DIR [MIN_TLS]
  local D=$1/$2 P=$3 PS=$4 C=$5 MIN=${6:-TLSv1.2} versions
  pop3_system_user "$GNU_POP3D_USER" "$GNU_POP3D_PASSWORD" || return 1
  mkdir -p "$D/spool" || return 1
  chmod 755 "$1" "$D"
  # The session runs as the user once logged in, and writes the mbox back through a temporary
  # file beside it at QUIT.
  chown "$GNU_POP3D_USER:" "$D/spool"
  chmod 700 "$D/spool"
  # APOP reads the secret from a database of its own; pop3d wants it owned by root, mode 600.
  printf '%s %s\n' "$GNU_POP3D_USER" "$GNU_POP3D_PASSWORD" >"$D/apop.txt"
  rm -f "$D/apop.db"
  popauth --create --file="$D/apop.txt" --output="$D/apop.db" || return 1
  # GnuTLS priorities: by default every version from TLS 1.0 on is accepted.
  case $MIN in
  TLSv1.3) versions=+VERS-TLS1.3 ;;
  *) versions=+VERS-TLS1.3:+VERS-TLS1.2 ;;
  esac
  cat >"$D/pop3d.conf" <<CONF
mode daemon;
foreground true;
pidfile $D/pop3d.pid;
# to standard error, which the caller keeps
logging {
  syslog false;
};
# the user's password from the shadow file (crypt), without PAM
auth {
  authentication system;
  authorization system;
};
mailbox {
  mailbox-pattern "$D/spool/\${user}";
  mailbox-type mbox;
};
apop-database-file $D/apop.db;
tls {
  ssl-certificate-file $C/localhost.pem;
  ssl-key-file $C/localhost.key;
  ssl-priorities "NORMAL:-VERS-ALL:$versions";
};
# the test keys are readable by everyone (gen_certs.sh)
tls-file-checks {
  key-file none;
  cert-file none;
  ca-file none;
};
server 127.0.0.1:$P {
  tls-mode ondemand;
};
server 127.0.0.1:$PS {
  tls-mode connection;
};
CONF
}

start_gnu_pop3d() { # DIR NAME PLAIN_PORT TLS_PORT CERT_DIR [MIN_TLS]
  write_gnu_pop3d_config "$@" || return 1
  pop3d --config-file="$1/$2/pop3d.conf" >>"$1/$2/pop3d.log" 2>&1 &
  pop3_wait_port "$3" && pop3_wait_port "$4"
}

stop_gnu_pop3d() { # DIR NAME
  pop3_stop_pidfile "$1/$2/pop3d.pid"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  command=${1:-}
  shift || true
  case "$command" in
  start) start_gnu_pop3d "$@" ;;
  config) write_gnu_pop3d_config "$@" ;;
  stop) stop_gnu_pop3d "$@" ;;
  *)
    sed -n '2,/^$/p' "$0" >&2
    exit 2
    ;;
  esac
fi
