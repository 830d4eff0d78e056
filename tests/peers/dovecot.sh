#!/usr/bin/env bash
# A stand-alone Dovecot POP3 server on loopback for the tests and benchmarks. Nothing is read
# from /etc/dovecot and nothing is written outside DIR/NAME; several instances run side by side.
#
#   dovecot.sh start DIR NAME PLAIN_PORT TLS_PORT CERT_DIR [MIN_TLS]
#       Starts an instance on 127.0.0.1 (and on ::1 when the host has it): PLAIN_PORT offers
#       STLS, TLS_PORT is implicit TLS; MIN_TLS is TLSv1.2 (default) or TLSv1.3. CERT_DIR holds
#       localhost.pem / .key (from gen_certs.sh). Returns once both ports accept connections.
#       Users: alice/secret and bob/hunter2, stored in plain text so that APOP works too; the
#       greeting carries the APOP time stamp. Mail: DIR/NAME/mail/USER (Maildir).
#   dovecot.sh config DIR NAME PLAIN_PORT TLS_PORT CERT_DIR [MIN_TLS]
#       Only writes DIR/NAME/dovecot.conf (and the users); run it with dovecot -F -c that file
#       to keep the server in the foreground as a child of the caller.
#   dovecot.sh stop DIR NAME
#   dovecot.sh fill DIR NAME USER N      drops N small generated messages into USER's Maildir
#
# Needs root: Dovecot runs its login, auth and mail processes as dovecot, dovenull and nobody.
# The functions can also be sourced (start_dovecot, stop_dovecot, fill_maildir).

source "$(dirname "${BASH_SOURCE[0]}")/pop3_common.sh"

# The addresses to listen on: 127.0.0.1, and ::1 only where the loopback interface has it.
# Dovecot gives up at start when any listen address cannot be bound ("Fatal: Failed to start
# listeners"), and a host or container may have IPv6 switched off; "::" would not fail but
# would listen on every interface.
dovecot_listen_addresses() {
  if grep -qs '^0\{31\}1 .* lo$' /proc/net/if_inet6; then
    echo '127.0.0.1, ::1'
  else
    echo '127.0.0.1'
  fi
}

write_dovecot_config() { # DIR NAME PLAIN_PORT TLS_PORT CERT_DIR [MIN_TLS]
  local D=$1/$2 P=$3 PS=$4 C=$5 MIN=${6:-TLSv1.2}
  mkdir -p "$D/run" "$D/state" "$D/mail" || return 1
  # The auth process (user dovecot) and the mail processes (nobody) must reach the files.
  chmod 755 "$1" "$D" "$D/mail"
  printf 'alice:{PLAIN}secret\nbob:{PLAIN}hunter2\n' >"$D/passwd"
  cat >"$D/dovecot.conf" <<CONF
instance_name = netloom-$2
base_dir  = $D/run
state_dir = $D/state
log_path  = $D/dovecot.log
protocols = pop3
listen    = $(dovecot_listen_addresses)
login_greeting = Test POP3 ready.
# USER/PASS and APOP are allowed before STLS
disable_plaintext_auth = no
# 'apop' puts the <time stamp> in the greeting; it needs plain-text passwords
auth_mechanisms = plain apop
# a wrong password is answered at once, also after many from the same address
auth_failure_delay = 0
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
passdb {
  driver = passwd-file
  args = scheme=PLAIN $D/passwd
}
# Dovecot refuses uid 0 for mail: every mailbox belongs to nobody
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$D/mail/%u
}
mail_location = maildir:$D/mail/%u
ssl = yes
ssl_cert = <$C/localhost.pem
ssl_key  = <$C/localhost.key
ssl_min_protocol = $MIN
service pop3-login {
  inet_listener pop3 {
    port = $P
  }
  inet_listener pop3s {
    port = $PS
    ssl = yes
  }
}
CONF
}

start_dovecot() { # DIR NAME PLAIN_PORT TLS_PORT CERT_DIR [MIN_TLS]
  write_dovecot_config "$@" || return 1
  dovecot -c "$1/$2/dovecot.conf" || return 1 # daemonizes; master pid in run/master.pid
  pop3_wait_port "$3" && pop3_wait_port "$4"
}

stop_dovecot() { # DIR NAME
  pop3_stop_pidfile "$1/$2/run/master.pid"
}

fill_maildir() { # DIR NAME USER N
  local M=$1/$2/mail/$3 N=$4 i f
  mkdir -p "$M/new" "$M/cur" "$M/tmp"
  for i in $(seq 1 "$N"); do
    f="${EPOCHREALTIME/./}.M$i.P$$.test" # unique across fills
    printf 'From: sender@example.test\r\nTo: %s@example.test\r\nSubject: test message %d\r\n\r\nBody of message %d.\r\n.line starting with a dot\r\n' \
      "$3" "$i" "$i" >"$M/tmp/$f"
    mv "$M/tmp/$f" "$M/new/" # Maildir: written in tmp/, then renamed into new/
  done
  chown -R nobody:nogroup "$1/$2/mail"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  command=${1:-}
  shift || true
  case "$command" in
  start) start_dovecot "$@" ;;
  config) write_dovecot_config "$@" ;;
  stop) stop_dovecot "$@" ;;
  fill) fill_maildir "$@" ;;
  *)
    sed -n '2,/^$/p' "$0" >&2
    exit 2
    ;;
  esac
fi
