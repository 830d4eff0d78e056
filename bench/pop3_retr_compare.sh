#!/usr/bin/env bash
# Retrieving one 64 MiB message over implicit TLS from a local Dovecot, timed as whole programs
# side by side:
#   netloom   pop3_bench running only Pop3RetrOnce/netloom (login, RETR into FullResult, QUIT)
#   poplib    Python's poplib.POP3_SSL doing the same
#   s_client  openssl s_client sending USER, PASS, RETR, QUIT and reading the raw TLS stream
# and prints the ratios (time of the other / time of netloom): the targets are >= 2 against
# poplib and >= 0.8 against the raw TLS read.
#
#   bench/pop3_retr_compare.sh [RUNS]      (default 5; hyperfine when installed)
#
# Needs root (Dovecot), dovecot, openssl and python3. Builds build-bench/bench/pop3_bench when
# it is missing (POP3_BENCH_BIN names another binary).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-5}
BENCH=${POP3_BENCH_BIN:-$ROOT/build-bench/bench/pop3_bench}
MIB=64

source "$ROOT/bench/compare_lib.sh"
require_tools dovecot openssl python3

build_if_missing "$BENCH" pop3_bench

make_scratch
P=$(free_port)
PS=$(free_port)

echo "== certificates, Dovecot on 127.0.0.1:$PS (TLS), a $MIB MiB message"
start_dovecot "$P" "$PS"

# 76-byte lines with CR LF; every 40th begins with "." and travels dot-stuffed.
MAILDIR=$DIR/pop/mail/alice
mkdir -p "$MAILDIR/new" "$MAILDIR/cur" "$MAILDIR/tmp"
python3 - "$MAILDIR/tmp/1.large" "$MIB" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2]) << 20
lines = [b"Subject: large", b"Message-ID: <large@example.test>", b""]
total = sum(len(l) + 2 for l in lines)
n = 0
while total < size:
    body = (b"." if n % 40 == 0 else b"") + bytes((65 + (n + i) % 26) for i in range(76))
    body = body[:76]
    lines.append(body)
    total += len(body) + 2
    n += 1
with open(path, "wb") as f:
    f.write(b"\r\n".join(lines) + b"\r\n")
PY
mv "$MAILDIR/tmp/1.large" "$MAILDIR/new/"
chown -R nobody:nogroup "$DIR/pop/mail"
SIZE=$(stat -c %s "$MAILDIR/new/1.large")

cat >"$DIR/poplib_retr.py" <<PY
import poplib, ssl
context = ssl.create_default_context(cafile="$CA")
m = poplib.POP3_SSL("localhost", $PS, context=context, timeout=60)
m.user("alice")
m.pass_("secret")
response, lines, octets = m.retr(1)
m.quit()
assert octets >= $SIZE, (response, octets)
PY
printf 'USER alice\r\nPASS secret\r\nRETR 1\r\nQUIT\r\n' >"$DIR/commands"

NETLOOM_CMD="env POP3_BENCH_PORT=$PS POP3_BENCH_CA=$CA POP3_BENCH_BYTES=$SIZE $BENCH --benchmark_filter=^Pop3RetrOnce/netloom --benchmark_min_time=0.01"
POPLIB_CMD="python3 $DIR/poplib_retr.py"
SCLIENT_CMD="openssl s_client -quiet -connect 127.0.0.1:$PS -servername localhost -CAfile $CA -verify_return_error -verify_hostname localhost"

# One checked run of each: all three must see the whole message.
$NETLOOM_CMD >"$DIR/netloom.out" 2>&1
if grep -q "ERROR OCCURRED\|Failed to match" "$DIR/netloom.out"; then
  cat "$DIR/netloom.out"
  exit 1
fi
$POPLIB_CMD
GOT=$($SCLIENT_CMD <"$DIR/commands" 2>/dev/null | wc -c)
[ "$GOT" -ge "$SIZE" ] || {
  echo "s_client read only $GOT of $SIZE bytes"
  exit 1
}

declare -A MEAN
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 1 --runs "$RUNS" --export-json "$DIR/times.json" \
    -n netloom "$NETLOOM_CMD" -n poplib "$POPLIB_CMD" \
    -n s_client "$SCLIENT_CMD <$DIR/commands >/dev/null 2>&1"
  while read -r name mean; do MEAN[$name]=$mean; done < <(python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], r["mean"])' "$DIR/times.json")
else
  timed() { # NAME COMMAND...: mean wall time of RUNS runs after one warm-up
    local name=$1 i start end total=0
    shift
    "$@" >/dev/null 2>&1
    for i in $(seq 1 "$RUNS"); do
      start=$(date +%s.%N)
      "$@" >/dev/null 2>&1
      end=$(date +%s.%N)
      total=$(python3 -c "print($total + $end - $start)")
    done
    MEAN[$name]=$(python3 -c "print($total / $RUNS)")
    printf '%-9s %8.3f s (mean of %d)\n' "$name" "${MEAN[$name]}" "$RUNS"
  }
  timed netloom $NETLOOM_CMD
  timed poplib $POPLIB_CMD
  timed s_client bash -c "$SCLIENT_CMD <$DIR/commands"
fi

python3 - "${MEAN[netloom]}" "${MEAN[poplib]}" "${MEAN[s_client]}" "$SIZE" <<'PY'
import sys
netloom, poplib, sclient, size = map(float, sys.argv[1:])
print()
print(f"message {size / 2**20:.1f} MiB over TLS, whole programs (login, RETR, QUIT)")
for name, t in (("netloom", netloom), ("poplib", poplib), ("s_client", sclient)):
    print(f"  {name:9s} {t:7.3f} s  {size / t / 1e6:8.1f} MB/s")
for name, t, target in (("poplib", poplib, 2.0), ("s_client (raw TLS)", sclient, 0.8)):
    ratio = t / netloom
    verdict = "ok" if ratio >= target else "BELOW TARGET"
    print(f"  netloom vs {name:18s} {ratio:5.2f}x  (target >= {target}) {verdict}")
PY
