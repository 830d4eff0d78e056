#!/usr/bin/env bash
# A stand-alone nginx HTTP server on loopback for the tests. Nothing is read from /etc/nginx and
# nothing is written outside DIR; several instances run side by side.
#
#   nginx.sh start DIR PLAIN_PORT TLS_PORT CERT_DIR
#       Starts an instance on 127.0.0.1 (and on ::1 when the host has it): PLAIN_PORT plain,
#       TLS_PORT with TLS 1.2 / 1.3 and CERT_DIR/localhost.pem / .key (from gen_certs.sh).
#       Returns once both ports accept connections. The access log DIR/access.log has one line
#       per request: "<connection number> <request number on it> <request line> <status>".
#   nginx.sh config DIR PLAIN_PORT TLS_PORT CERT_DIR
#       Only writes DIR/nginx.conf and the files; run it with
#       nginx -p DIR -c DIR/nginx.conf -e DIR/error.log -g 'daemon off;'
#       to keep the server in the foreground as a child of the caller.
#   nginx.sh stop DIR
#
# Files served from DIR/www: hello.txt (17 bytes), big.bin (1 MiB, random), chunked.html and
# chunked-big.html (server-side includes, so nginx knows no length: chunked for HTTP/1.1, until
# the close for HTTP/1.0; the big one in many chunks), digits.txt ("0123456789" ten times, for
# ranges); /auth/ wants Basic user:pass; /cookie/set sets sid=abc123; /cookie/show echoes the
# Cookie line; /redirect answers 302; /post takes any body up to 10 MB. The master runs as root,
# its workers as nobody.

nginx_wait_port() { # PORT: until 127.0.0.1:PORT accepts TCP (10 s at most)
  local i
  for i in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nginx.sh: port $1 not up" >&2
  return 1
}

nginx_stop_pid() { # PID: SIGTERM, wait up to 5 s (a zombie counts as gone), then SIGKILL
  local p=$1 i
  kill "$p" 2>/dev/null || return 0
  for i in $(seq 1 50); do
    case "$(ps -o stat= -p "$p" 2>/dev/null)" in '' | Z*) return 0 ;; esac
    sleep 0.1
  done
  kill -9 "$p" 2>/dev/null
  return 0
}

# listen lines for ::1 only where the loopback interface has it: nginx gives up at start when a
# listen address cannot be bound.
nginx_listen_ip6() { # PORT [ssl]
  if grep -qs '^0\{31\}1 .* lo$' /proc/net/if_inet6; then echo "listen [::1]:$1 $2;"; fi
}

write_nginx_config() { # DIR PLAIN_PORT TLS_PORT CERT_DIR
  local D=$1 P=$2 PS=$3 C=$4
  mkdir -p "$D/www/auth" "$D/tmp" || return 1
  chmod 755 "$D" "$D/www" # the workers run as nobody and must reach www/
  printf 'hello from nginx\n' >"$D/www/hello.txt"
  head -c 1048576 /dev/urandom >"$D/www/big.bin"
  printf '0123456789%.0s' $(seq 1 10) >"$D/www/digits.txt"
  printf 'part one\n<!--# echo var="ssi_sep" -->part two\n' >"$D/www/chunked.html"
  {
    seq -f 'line %g of a long chunked body' 20000
    echo '<!--# echo var="ssi_sep" -->end'
  } >"$D/www/chunked-big.html"
  printf 'secret page\n' >"$D/www/auth/index.html"
  printf 'user:%s\n' "$(openssl passwd -apr1 pass)" >"$D/htpasswd"
  cat >"$D/nginx.conf" <<CONF
user nobody nogroup;
worker_processes 1;
pid $D/nginx.pid;
error_log $D/error.log info;
events { worker_connections 256; }
http {
  log_format reuse '\$connection \$connection_requests "\$request" \$status';
  access_log $D/access.log reuse;
  client_body_temp_path $D/tmp/body;
  proxy_temp_path       $D/tmp/proxy;
  fastcgi_temp_path     $D/tmp/fastcgi;
  uwsgi_temp_path       $D/tmp/uwsgi;
  scgi_temp_path        $D/tmp/scgi;
  types { text/html html; text/plain txt; application/octet-stream bin; }
  default_type application/octet-stream;
  keepalive_timeout 30s;
  keepalive_requests 1000;
  server {
    listen 127.0.0.1:$P;
    $(nginx_listen_ip6 "$P")
    listen 127.0.0.1:$PS ssl;
    $(nginx_listen_ip6 "$PS" ssl)
    server_name localhost;
    ssl_certificate     $C/localhost.pem;
    ssl_certificate_key $C/localhost.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $D/www;
    location ~ ^/chunked[^/]*\.html\$ { ssi on; set \$ssi_sep "-- "; }
    location /auth/ { auth_basic "test realm"; auth_basic_user_file $D/htpasswd; }
    location = /cookie/set { add_header Set-Cookie "sid=abc123; Path=/"; return 200 "cookie set\n"; }
    location = /cookie/show { return 200 "Cookie: \$http_cookie\n"; }
    location = /redirect { return 302 /hello.txt; }
    location = /post { client_max_body_size 10m; return 200 "got \$request_method\n"; }
  }
}
CONF
}

start_nginx() { # DIR PLAIN_PORT TLS_PORT CERT_DIR
  write_nginx_config "$@" || return 1
  # -e: the error log used before the configuration is read.
  nginx -p "$1" -c "$1/nginx.conf" -e "$1/error.log" || return 1
  nginx_wait_port "$2" && nginx_wait_port "$3"
}

stop_nginx() { # DIR
  [ -f "$1/nginx.pid" ] && nginx_stop_pid "$(cat "$1/nginx.pid")"
  return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case "$1" in
  start) shift && start_nginx "$@" ;;
  config) shift && write_nginx_config "$@" ;;
  stop) shift && stop_nginx "$@" ;;
  *)
    echo "usage: nginx.sh start|config DIR PLAIN_PORT TLS_PORT CERT_DIR | stop DIR" >&2
    exit 2
    ;;
  esac
fi
