#!/usr/bin/env bash
# Real proxies on loopback for the socket tests. Nothing is read from /etc and nothing is written
# outside DIR; several instances run side by side.
#
#   proxies.sh run KIND DIR PORT [USER PASS]
#       Writes the configuration of one proxy into DIR and runs it in the foreground as this very
#       process (exec), listening on 127.0.0.1:PORT, so that the caller can stop it by its pid:
#         dante       SOCKS 4 and 5 (no SOCKS 4a); with USER PASS SOCKS 5 with user and
#                     password, USER being a system user made for it and removed by "stop"
#         microsocks  SOCKS 5; with USER PASS it asks for user and password (RFC 1929)
#         ssh         SOCKS 4, 4a and 5 without authentication: OpenSSH's dynamic forwarding
#                     through an sshd of its own (whose pid is kept in DIR/sshd.pid)
#         squid       HTTP CONNECT proxy; with USER PASS it asks for Basic credentials (407)
#         tinyproxy   HTTP CONNECT proxy; with USER PASS it asks for Basic credentials (401)
#   proxies.sh stop DIR
#       Stops the helper processes of DIR (the sshd behind ssh).
#
# Every proxy lets its clients reach loopback targets only. Needs root: Dante, squid and
# tinyproxy drop to nobody, sshd needs its privilege separation.
set -u

run_dante() { # DIR PORT [USER PASS]
  local method=none
  if [ -n "${3:-}" ]; then
    # Dante checks user names and passwords against the system's password database: a
    # throwaway system user, removed again by "stop".
    id "$3" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$3" ||
      return 1
    echo "$3" >"$1/dante.user"
    echo "$3:$4" | chpasswd || return 1
    method=username
  fi
  cat >"$1/danted.conf" <<CONF
logoutput: $1/danted.log
internal: 127.0.0.1 port = $2
# outgoing connections leave from loopback, so only loopback targets are reachable
external: 127.0.0.1
socksmethod: $method
clientmethod: none
user.privileged: root
user.unprivileged: nobody
user.libwrap: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
# 'command:' takes a list: it stays on its own line
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: connect
  log: error connect
}
socks block {
  from: 0.0.0.0/0 to: 0.0.0.0/0
  log: error connect
}
CONF
  exec danted -f "$1/danted.conf" -p "$1/danted.pid"
}

run_microsocks() { # DIR PORT [USER PASS]
  if [ -n "${3:-}" ]; then
    exec microsocks -i 127.0.0.1 -p "$2" -u "$3" -P "$4"
  fi
  exec microsocks -i 127.0.0.1 -p "$2"
}

run_ssh() { # DIR PORT
  local D=$1 sshd_port
  mkdir -p /run/sshd # sshd insists on its privilege-separation directory
  ssh-keygen -q -t ed25519 -N '' -f "$D/hostkey" || return 1
  ssh-keygen -q -t ed25519 -N '' -f "$D/userkey" || return 1
  cp "$D/userkey.pub" "$D/authorized_keys"
  sshd_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$D/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $sshd_port
HostKey $D/hostkey
PidFile $D/sshd.pidfile
AuthorizedKeysFile $D/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
AllowTcpForwarding yes
PermitOpen localhost:* 127.0.0.1:* [::1]:*
CONF
  /usr/sbin/sshd -D -e -f "$D/sshd_config" 2>"$D/sshd.log" &
  echo $! >"$D/sshd.pid"
  local i
  for i in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$sshd_port") 2>/dev/null && break
    sleep 0.05
  done
  exec ssh -N -D "127.0.0.1:$2" -p "$sshd_port" -i "$D/userkey" -o BatchMode=yes \
    -o ExitOnForwardFailure=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o LogLevel=ERROR root@127.0.0.1
}

run_squid() { # DIR PORT [USER PASS]
  local D=$1
  chmod 755 "$D"
  chown nobody:nogroup "$D" # squid writes its logs as cache_effective_user
  {
    echo "http_port 127.0.0.1:$2"
    echo "pid_filename $D/squid.pid"
    echo "cache_log $D/cache.log"
    echo "access_log stdio:$D/access.log"
    echo "cache_store_log none"
    echo "coredump_dir $D"
    echo "cache_effective_user nobody"
    echo "cache_effective_group nogroup"
    echo "cache deny all"
    echo "pinger_enable off"
    echo "dns_nameservers 127.0.0.1" # never a real DNS server; localhost comes from /etc/hosts
    echo "shutdown_lifetime 0 seconds"
    echo "visible_hostname localhost"
    echo "acl lo src 127.0.0.1/32"
    echo "acl lodst dst 127.0.0.0/8 ::1"
    echo "http_access deny !lodst"
    if [ -n "${3:-}" ]; then
      printf '%s:%s\n' "$3" "$(openssl passwd -apr1 "$4")" >"$D/passwd"
      echo "auth_param basic program /usr/lib/squid/basic_ncsa_auth $D/passwd"
      echo "auth_param basic realm test-proxy"
      echo "acl authed proxy_auth REQUIRED"
      echo "http_access allow lo authed"
    else
      echo "http_access allow lo"
    fi
    # no SSL_ports rule: CONNECT to any loopback port
    echo "http_access deny all"
  } >"$D/squid.conf"
  exec squid -N -f "$D/squid.conf"
}

run_tinyproxy() { # DIR PORT [USER PASS]
  local D=$1
  chmod 755 "$D"
  chown nobody:nogroup "$D" # it creates its log after dropping to nobody
  cat >"$D/tinyproxy.conf" <<CONF
User nobody
Group nogroup
Listen 127.0.0.1
Port $2
Timeout 30
MaxClients 50
LogFile "$D/tinyproxy.log"
LogLevel Info
PidFile "$D/tinyproxy.pid"
Allow 127.0.0.1
DisableViaHeader Yes
CONF
  [ -n "${3:-}" ] && echo "BasicAuth $3 $4" >>"$D/tinyproxy.conf"
  # tinyproxy has no destination rule: the tests tunnel to loopback targets only
  exec tinyproxy -d -c "$D/tinyproxy.conf"
}

case "${1:-}" in
run)
  kind=$2
  shift 2
  mkdir -p "$1" || exit 1
  "run_$kind" "$@"
  ;;
stop)
  if [ -f "$2/sshd.pid" ]; then kill "$(cat "$2/sshd.pid")" 2>/dev/null; fi
  if [ -f "$2/dante.user" ]; then userdel "$(cat "$2/dante.user")" 2>/dev/null; fi
  exit 0
  ;;
*)
  echo "usage: proxies.sh run KIND DIR PORT [USER PASS] | stop DIR" >&2
  exit 2
  ;;
esac
