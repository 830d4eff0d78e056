#!/usr/bin/env bash
# HTTP transfers from a local nginx, timed as whole programs side by side:
#   netloom   http_fetch (THTTPSend, one request) GET into a TFileStream / POST from one
#   curl      curl -s -o FILE URL, with --cacert for https, --data-binary @FILE for the POST
# for GET of a 1 GiB file over plain HTTP and over TLS and POST of a 256 MiB body over plain
# HTTP, and prints the ratios (curl time / netloom time): the targets are >= 1.0 over plain HTTP
# and >= 0.9 over TLS. The peak resident set (ru_maxrss) of both GETs into a file is printed too;
# ours must stay bounded (tens of MiB), not grow with the file.
#
#   bench/http_compare.sh [RUNS]      (default 5; hyperfine when installed)
#
# Needs root (nginx workers run as nobody), nginx, curl, openssl and python3; GNU time for the
# peak resident sets. Builds build-bench/bench/http_fetch when it is missing (HTTP_FETCH_BIN
# names another binary); HTTP_BENCH_GET_MIB and HTTP_BENCH_POST_MIB change the sizes.
# The files live under a temporary directory in /tmp and are deleted at the end.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-5}
FETCH=${HTTP_FETCH_BIN:-$ROOT/build-bench/bench/http_fetch}
GET_MIB=${HTTP_BENCH_GET_MIB:-1024}
POST_MIB=${HTTP_BENCH_POST_MIB:-256}

source "$ROOT/bench/compare_lib.sh"
require_tools nginx curl openssl python3

build_if_missing "$FETCH" http_fetch

make_scratch
P=$(free_port)
PS=$(free_port)

echo "== certificates, nginx on 127.0.0.1:$P (plain) and :$PS (TLS), a $GET_MIB MiB file"
mkdir -p "$DIR/www" "$DIR/tmp" "$DIR/out"
chmod 755 "$DIR/www"
head -c $((GET_MIB << 20)) /dev/urandom >"$DIR/www/big.bin"
chmod 644 "$DIR/www/big.bin"
head -c $((POST_MIB << 20)) /dev/urandom >"$DIR/post.bin"
# The request body is read and dropped (client_body_in_file_only off, a large buffer: nginx
# keeps no more than its buffer and writes the rest to a temporary file it removes at once).
start_nginx "  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$P;
    listen 127.0.0.1:$PS ssl;
    server_name localhost;
    ssl_certificate     $DIR/certs/localhost.pem;
    ssl_certificate_key $DIR/certs/localhost.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $DIR/www;
    location = /post {
      client_max_body_size 0;
      client_body_buffer_size 1m;
      # The body is discarded when nothing reads it; the reply is small.
      return 200 \"ok\\n\";
    }
  }" "$P" "$PS"

GET_SIZE=$(stat -c %s "$DIR/www/big.bin")
HTTP_URL=http://127.0.0.1:$P/big.bin
HTTPS_URL=https://localhost:$PS/big.bin
POST_URL=http://127.0.0.1:$P/post
OUT=$DIR/out/got.bin

declare -A CMD
CMD[netloom_get]="$FETCH get $HTTP_URL $OUT"
CMD[curl_get]="curl -sSf -o $OUT $HTTP_URL"
CMD[netloom_tls]="$FETCH get $HTTPS_URL $OUT $CA"
CMD[curl_tls]="curl -sSf --cacert $CA -o $OUT $HTTPS_URL"
CMD[netloom_post]="$FETCH post $POST_URL $DIR/post.bin"
CMD[curl_post]="curl -sSf -o $DIR/out/reply -H Content-Type:application/octet-stream --data-binary @$DIR/post.bin $POST_URL"

# One checked run of each GET (the whole file arrives, the same bytes), with the peak resident
# set of the process from GNU time (%M, KiB); a forking shell or Python would pass its own
# resident set on to the child and hide small peaks.
maxrss_of() { # COMMAND...: prints the peak RSS in KiB of the command, 0 without GNU time
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M -o "$DIR/rss" "$@" && cat "$DIR/rss"
  else
    "$@" && echo 0
  fi
}
declare -A RSS
for name in netloom_get curl_get netloom_tls curl_tls; do
  RSS[$name]=$(maxrss_of ${CMD[$name]})
  cmp -s "$OUT" "$DIR/www/big.bin" || {
    echo "$name: the file received differs from the one served" >&2
    exit 1
  }
  rm -f "$OUT"
done
for name in netloom_post curl_post; do
  ${CMD[$name]} || {
    echo "$name failed" >&2
    exit 1
  }
done

declare -A MEAN
NAMES=(netloom_get curl_get netloom_tls curl_tls netloom_post curl_post)
if command -v hyperfine >/dev/null; then
  args=()
  for name in "${NAMES[@]}"; do args+=(-n "$name" "${CMD[$name]}"); done
  hyperfine --warmup 1 --runs "$RUNS" --export-json "$DIR/times.json" "${args[@]}"
  while read -r name mean; do MEAN[$name]=$mean; done < <(python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], r["mean"])' "$DIR/times.json")
else
  for name in "${NAMES[@]}"; do
    ${CMD[$name]} >/dev/null
    start=$(date +%s.%N)
    for _ in $(seq 1 "$RUNS"); do ${CMD[$name]} >/dev/null; done
    end=$(date +%s.%N)
    MEAN[$name]=$(python3 -c "print(($end - $start) / $RUNS)")
    printf '%-13s %8.3f s (mean of %d)\n' "$name" "${MEAN[$name]}" "$RUNS"
  done
fi

python3 - "$GET_SIZE" "$((POST_MIB << 20))" \
  "${MEAN[netloom_get]}" "${MEAN[curl_get]}" "${MEAN[netloom_tls]}" "${MEAN[curl_tls]}" \
  "${MEAN[netloom_post]}" "${MEAN[curl_post]}" \
  "${RSS[netloom_get]}" "${RSS[curl_get]}" "${RSS[netloom_tls]}" "${RSS[curl_tls]}" <<'PY'
import sys
get_size, post_size = float(sys.argv[1]), float(sys.argv[2])
ng, cg, nt, ct, np_, cp = map(float, sys.argv[3:9])
rss = list(map(int, sys.argv[9:13]))
print()
print(f"whole programs against nginx on loopback, one request each")
rows = (("GET  http ", get_size, ng, cg, 1.0), ("GET  https", get_size, nt, ct, 0.9),
        ("POST http ", post_size, np_, cp, 1.0))
for label, size, ours, theirs, target in rows:
    ratio = theirs / ours
    verdict = "ok" if ratio >= target else "BELOW TARGET"
    print(f"  {label} {size / 2**20:6.0f} MiB  netloom {ours:7.3f} s ({size / ours / 1e6:7.1f} MB/s)"
          f"  curl {theirs:7.3f} s ({size / theirs / 1e6:7.1f} MB/s)  ratio {ratio:5.2f}x"
          f"  (target >= {target}) {verdict}")
if min(rss) == 0:
    print("  peak RSS not measured: GNU time (/usr/bin/time, package time) is missing")
    sys.exit(0)
print(f"  peak RSS, GET into a file: http netloom {rss[0] / 1024:6.1f} MiB, curl {rss[1] / 1024:6.1f} MiB;"
      f" https netloom {rss[2] / 1024:6.1f} MiB, curl {rss[3] / 1024:6.1f} MiB")
bounded = max(rss[0], rss[2]) < 64 * 1024
print(f"  netloom's peak stays bounded (< 64 MiB): {'ok' if bounded else 'NO'}")
PY
