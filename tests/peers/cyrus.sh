#!/usr/bin/env bash
# A stand-alone Cyrus POP3 server on loopback for the tests. Its package, cyrus-pop3d, conflicts
# with dovecot-pop3d, so it is not installed: it is fetched with apt-get download and unpacked
# into PACKAGE_DIR (once per version; cyrus-common and sasl2-bin, which it runs with, are
# installed by scripts/lib.sh). Nothing is read from /etc/imapd.conf or /etc/cyrus.conf and
# nothing is written outside DIR/NAME and PACKAGE_DIR.
#
#   cyrus.sh start DIR NAME PLAIN_PORT TLS_PORT CERT_DIR PACKAGE_DIR [MIN_TLS]
#       Starts an instance on 127.0.0.1: PLAIN_PORT offers STLS, TLS_PORT is implicit TLS;
#       MIN_TLS is TLSv1.2 (default) or TLSv1.3. CERT_DIR holds localhost.pem / .key (from
#       gen_certs.sh). Returns once both ports accept connections.
#       User: netloomp3/pop3test in a SASL database of the instance (plain text, so APOP works
#       too); no system user. Mail goes in through LMTP (fill), never straight into the spool.
#   cyrus.sh config DIR NAME PLAIN_PORT TLS_PORT CERT_DIR PACKAGE_DIR [MIN_TLS]
#       Only writes DIR/NAME/imapd.conf, cyrus.conf and the user; run it with
#       master -C DIR/NAME/imapd.conf -M DIR/NAME/cyrus.conf -p DIR/NAME/master.pid
#       (master stays in the foreground, and stops its services on SIGTERM).
#   cyrus.sh fill DIR NAME FILE...     empties the user's INBOX and delivers each FILE into it
#   cyrus.sh count DIR NAME            prints how many messages the INBOX holds
#   cyrus.sh stop DIR NAME
#
# Needs root: the services run as cyrus. Cyrus logs to syslog only; where no syslog daemon
# listens, its log is lost, and only master's own output is kept (DIR/NAME/master.log).
# The functions can also be sourced (start_cyrus, stop_cyrus, fill_cyrus, count_cyrus).

source "$(dirname "${BASH_SOURCE[0]}")/pop3_common.sh"

CYRUS_USER=netloomp3
CYRUS_PASSWORD=pop3test
CYRUS_BIN=/usr/lib/cyrus/bin

write_cyrus_config() { # DIR NAME PLAIN_PORT TLS_PORT CERT_DIR PACKAGE_DIR [MIN_TLS]
  local D=$1/$2 P=$3 PS=$4 C=$5 MIN=${7:-TLSv1.2} package versions
  package=$(pop3_unpacked cyrus-pop3d cyrus-common "$6") || return 1
  mkdir -p "$D/config" "$D/spool" "$D/socket" "$D/run" || return 1
  chmod 755 "$1" "$D"
  case $MIN in
  TLSv1.3) versions=tls1_3 ;;
  *) versions="tls1_2 tls1_3" ;;
  esac
  cat >"$D/imapd.conf" <<CONF
configdirectory: $D/config
partition-default: $D/spool
servername: localhost
lmtpsocket: $D/socket/lmtp
idlesocket: $D/socket/idle
notifysocket: $D/socket/notify
mboxname_lockpath: $D/run/lock
proc_path: $D/run/proc
syslog_prefix: netloom-cyrus-$2
admins: cyrus
# the users and their plain-text passwords (so that APOP works) in a SASL database of our own
sasl_pwcheck_method: auxprop
sasl_auxprop_plugin: sasldb
sasl_sasldb_path: $D/sasldb2
sasl_mech_list: PLAIN
# USER/PASS and APOP are allowed before STLS
allowplaintext: yes
allowapop: yes
tls_server_cert: $C/localhost.pem
tls_server_key: $C/localhost.key
tls_versions: $versions
# the INBOX is made at the user's first login
autocreate_quota: 0
# a message deleted at QUIT leaves the index (and its file) then, not at a later clean-up
expunge_mode: immediate
# every delivery is kept, also one whose Message-ID an earlier one had (the test mailboxes hold
# such messages)
duplicatesuppression: 0
# a new session is allowed at once after the last one
popminpoll: 0
unixhierarchysep: yes
CONF
  # No START entries: a fresh configuration folder has nothing to recover.
  cat >"$D/cyrus.conf" <<CONF
START {
}
SERVICES {
  pop3 cmd="$package/usr/lib/cyrus/bin/pop3d -C $D/imapd.conf" listen="127.0.0.1:$P" prefork=0
  pop3s cmd="$package/usr/lib/cyrus/bin/pop3d -s -C $D/imapd.conf" listen="127.0.0.1:$PS" prefork=0
  lmtpunix cmd="lmtpd -C $D/imapd.conf" listen="$D/socket/lmtp" prefork=0
}
EVENTS {
}
CONF
  rm -f "$D/sasldb2"
  printf '%s' "$CYRUS_PASSWORD" |
    saslpasswd2 -p -c -f "$D/sasldb2" -u localhost "$CYRUS_USER" || return 1
  echo "$P" >"$D/plain_port" # for the first login
  chown -R cyrus:mail "$D/config" "$D/spool" "$D/socket" "$D/run" "$D/sasldb2"
}

cyrus_as() { # COMMAND...: as the user the services run as
  setpriv --reuid=cyrus --regid=mail --clear-groups "$@"
}

# Cyrus makes a user's INBOX at the first login (autocreate_quota); LMTP cannot deliver before.
cyrus_make_inbox() { # DIR NAME
  local D=$1/$2 line
  cyrus_as "$CYRUS_BIN/mbpath" -C "$D/imapd.conf" "user/$CYRUS_USER" >/dev/null 2>&1 && return 0
  exec 3<>"/dev/tcp/127.0.0.1/$(cat "$D/plain_port")" || return 1
  read -r -t 10 line <&3 # the greeting
  printf 'USER %s\r\n' "$CYRUS_USER" >&3
  read -r -t 10 line <&3
  printf 'PASS %s\r\n' "$CYRUS_PASSWORD" >&3
  read -r -t 10 line <&3
  printf 'QUIT\r\n' >&3
  read -r -t 10 _ <&3
  exec 3>&-
  case $line in
  +OK*) return 0 ;;
  *)
    echo "cyrus.sh: login of $CYRUS_USER failed: $line" >&2
    return 1
    ;;
  esac
}

fill_cyrus() { # DIR NAME FILE...
  local D=$1/$2 file
  cyrus_make_inbox "$1" "$2" || return 1
  shift 2
  # -b 0: every message larger than 0 bytes, so all of them
  cyrus_as "$CYRUS_BIN/ipurge" -C "$D/imapd.conf" -f -b 0 "user/$CYRUS_USER" >/dev/null || return 1
  for file in "$@"; do
    cyrus_as "$CYRUS_BIN/deliver" -C "$D/imapd.conf" "$CYRUS_USER" <"$file" || return 1
  done
}

count_cyrus() { # DIR NAME: from the INBOX's index
  local D=$1/$2
  cyrus_as "$CYRUS_BIN/mbexamine" -C "$D/imapd.conf" "user/$CYRUS_USER" |
    sed -n 's/^ *Number of Messages: \([0-9]*\).*/\1/p'
}

start_cyrus() { # DIR NAME PLAIN_PORT TLS_PORT CERT_DIR PACKAGE_DIR [MIN_TLS]
  local D=$1/$2
  write_cyrus_config "$@" || return 1
  "$CYRUS_BIN/master" -C "$D/imapd.conf" -M "$D/cyrus.conf" -p "$D/master.pid" \
    >>"$D/master.log" 2>&1 </dev/null &
  pop3_wait_port "$3" && pop3_wait_port "$4"
}

stop_cyrus() { # DIR NAME
  pop3_stop_pidfile "$1/$2/master.pid"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  command=${1:-}
  shift || true
  case "$command" in
  start) start_cyrus "$@" ;;
  config) write_cyrus_config "$@" ;;
  fill) fill_cyrus "$@" ;;
  count) count_cyrus "$@" ;;
  stop) stop_cyrus "$@" ;;
  *)
    sed -n '2,/^$/p' "$0" >&2
    exit 2
    ;;
  esac
fi
