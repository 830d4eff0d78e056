#!/usr/bin/env bash
# The form poster's upload of one file, timed as a whole program beside curl:
#   netloom   sarvell_upload URL FILE   (the POST button's body builder and request)
#   curl      curl -s -F uploadFile=@FILE URL
# both posting the same 256 MiB file as multipart/form-data to the same local nginx, which reads
# and drops the body. The two run in turns, several rounds (a virtual machine's first touch of
# fresh memory varies a lot from run to run); prints the median times, the ratio (curl time /
# netloom time) and the peak resident sets. The form poster builds its body in memory,
# reading the file straight into it, so its peak is expected near one copy of the file; a third
# line times that building alone (sarvell_upload --build-only FILE), which is what curl, streaming
# the file through a small buffer, does not pay.
#
#   bench/sarvell_compare.sh
#
# Needs root (nginx workers run as nobody), nginx, curl, python3 and GNU time. Builds
# build-bench/bench/sarvell_upload when it is missing (SARVELL_UPLOAD_BIN names another binary);
# SARVELL_BENCH_MIB changes the size, SARVELL_BENCH_ROUNDS the rounds (5). The files live in /tmp
# and are deleted at the end.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
UPLOAD=${SARVELL_UPLOAD_BIN:-$ROOT/build-bench/bench/sarvell_upload}
MIB=${SARVELL_BENCH_MIB:-256}
ROUNDS=${SARVELL_BENCH_ROUNDS:-5}

source "$ROOT/bench/compare_lib.sh"
require_tools nginx curl python3
[ -x /usr/bin/time ] || {
  echo "$0: GNU time (/usr/bin/time) is missing" >&2
  exit 1
}

build_if_missing "$UPLOAD" sarvell_upload

make_scratch
P=$(free_port)
head -c $((MIB << 20)) /dev/urandom >"$DIR/upload.bin"
start_nginx "  server {
    listen 127.0.0.1:$P;
    location = /post {
      client_max_body_size 0;
      client_body_buffer_size 1m;
      return 200 \"ok\\n\";
    }
  }" "$P"
URL=http://127.0.0.1:$P/post

# time_of NAME COMMAND...: appends the wall seconds and peak RSS (KiB) of one run to NAME.runs.
time_of() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$DIR/$name.measure" "$@" >/dev/null
  cat "$DIR/$name.measure" >>"$DIR/$name.runs"
}
for _ in $(seq 1 "$ROUNDS"); do
  time_of netloom "$UPLOAD" "$URL" "$DIR/upload.bin"
  time_of curl curl -sSf -o /dev/null -F "uploadFile=@$DIR/upload.bin" "$URL"
  time_of build "$UPLOAD" --build-only "$DIR/upload.bin"
done

python3 - "$((MIB << 20))" "$ROUNDS" "$DIR" <<'PY'
import statistics, sys
size, rounds, folder = float(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def runs(name):
    rows = [line.split() for line in open(f"{folder}/{name}.runs")]
    return statistics.median(max(float(r[0]), 0.01) for r in rows), max(int(r[1]) for r in rows)
(ours, ours_kib), (theirs, theirs_kib), (build, _) = runs("netloom"), runs("curl"), runs("build")
print(f"multipart/form-data upload of one {size / 2**20:.0f} MiB file to nginx on loopback,"
      f" median of {rounds} runs each")
print(f"  netloom {ours:7.2f} s ({size / ours / 1e6:7.1f} MB/s)  curl -F {theirs:7.2f} s"
      f" ({size / theirs / 1e6:7.1f} MB/s)  ratio {theirs / ours:5.2f}x")
print(f"  of which building the body in memory alone {build:5.2f} s; the rest, sending it,"
      f" {max(ours - build, 0.01):5.2f} s: ratio {theirs / max(ours - build, 0.01):5.2f}x")
print(f"  peak RSS: netloom {ours_kib / 1024:7.1f} MiB ({ours_kib * 1024 / size:4.2f}x the file),"
      f" curl {theirs_kib / 1024:7.1f} MiB")
PY
