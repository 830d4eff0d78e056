# Shared steps of the whole-program comparisons (sourced by bench/*_compare.sh): the tools they
# need, the benchmark program built when missing, a scratch directory with the test
# certificates, the server run as a child and everything removed at the end, free ports.

# require_tools TOOL...: stops with a message naming the first one that is missing.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || {
      echo "$0: $tool is missing (scripts/bench installs what this needs)" >&2
      exit 1
    }
  done
}

# build_if_missing BINARY TARGET: builds TARGET in build-bench (optimised) unless BINARY exists.
build_if_missing() {
  [ -x "$1" ] && return 0
  echo "building $1"
  cmake -S "$ROOT" -B "$ROOT/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DNETLOOM_TESTS=OFF >/dev/null
  cmake --build "$ROOT/build-bench" --target "$2" -j 2 >/dev/null
}

# make_scratch: DIR, a scratch directory the servers' unprivileged workers can reach, with the
# test certificates in DIR/certs and their CA in CA. SERVER_PID, once set, is stopped at the end,
# and DIR removed.
SERVER_PID=
compare_cleanup() {
  if [ -n "$SERVER_PID" ]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$DIR"
}
make_scratch() {
  DIR=$(mktemp -d /tmp/netloom-bench-XXXXXX)
  trap compare_cleanup EXIT
  chmod 755 "$DIR"
  bash "$ROOT/tests/peers/gen_certs.sh" "$DIR/certs" >/dev/null
  chmod 755 "$DIR/certs"
  CA=$DIR/certs/ca.pem
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_for_port PORT: until 127.0.0.1:PORT accepts connections, for 10 s at the most.
wait_for_port() {
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && break
    sleep 0.1
  done
}

# start_dovecot PLAIN_PORT TLS_PORT: a Dovecot of tests/peers/dovecot.sh in DIR/pop (users alice
# and bob, Maildirs under DIR/pop/mail) as SERVER_PID, once its TLS port accepts connections.
start_dovecot() {
  bash "$ROOT/tests/peers/dovecot.sh" config "$DIR" pop "$1" "$2" "$DIR/certs"
  dovecot -F -c "$DIR/pop/dovecot.conf" >"$DIR/dovecot.stderr" 2>&1 &
  SERVER_PID=$!
  wait_for_port "$2"
}

# start_nginx HTTP PORT...: an nginx with its configuration in DIR/nginx.conf and its temporary
# files under DIR/tmp, as SERVER_PID, once every PORT accepts connections. HTTP is what its http
# block holds besides those paths (its server blocks); the workers run as nobody.
start_nginx() {
  local http=$1 port
  shift
  mkdir -p "$DIR/tmp"
  cat >"$DIR/nginx.conf" <<CONF
user nobody nogroup;
worker_processes 1;
pid $DIR/nginx.pid;
error_log $DIR/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $DIR/tmp/body;
  proxy_temp_path       $DIR/tmp/proxy;
  fastcgi_temp_path     $DIR/tmp/fastcgi;
  uwsgi_temp_path       $DIR/tmp/uwsgi;
  scgi_temp_path        $DIR/tmp/scgi;
$http
}
CONF
  nginx -p "$DIR" -c "$DIR/nginx.conf" -e "$DIR/error.log" -g 'daemon off;' &
  SERVER_PID=$!
  for port in "$@"; do
    wait_for_port "$port"
  done
}
