#!/usr/bin/env bash
# The form poster's upload of one file, timed as a whole program beside curl:
#   netloom   sarvell_upload URL FILE   (the POST button's body and request)
#   curl      curl -s -F uploadFile=@FILE URL
# both posting the same file as multipart/form-data to the same local nginx, which reads and
# drops the body. The two run in turns, several rounds, on a 256 MiB file; prints the median
# times, the ratio (curl time / netloom time) and the peak resident sets. Then each posts a 1 GiB
# file once, for the peak resident set alone: the form poster reads the file while it sends it,
# so its peak must not grow with the file.
#
#   bench/sarvell_compare.sh
#
# Needs root (nginx workers run as nobody), nginx, curl, python3 and GNU time. Builds
# build-bench/bench/sarvell_upload when it is missing (SARVELL_UPLOAD_BIN names another binary);
# SARVELL_BENCH_MIB changes the timed size, SARVELL_BENCH_PEAK_MIB the size of the peak run
# (1024), SARVELL_BENCH_ROUNDS the rounds (5). The files live in /tmp and are deleted at the end.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
UPLOAD=${SARVELL_UPLOAD_BIN:-$ROOT/build-bench/bench/sarvell_upload}
MIB=${SARVELL_BENCH_MIB:-256}
PEAK_MIB=${SARVELL_BENCH_PEAK_MIB:-1024}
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
# The peak run's file is the timed one repeated, so that making it takes no extra random bytes.
for _ in $(seq 1 $(((PEAK_MIB + MIB - 1) / MIB))); do cat "$DIR/upload.bin"; done |
  head -c $((PEAK_MIB << 20)) >"$DIR/peak.bin"
start_nginx "  server {
    listen 127.0.0.1:$P;
    location = /post {
      client_max_body_size 0;
      client_body_buffer_size 1m;
      return 200 \"ok\\n\";
    }
  }" "$P"
URL=http://127.0.0.1:$P/post

# time_of NAME COMMAND...: appends the wall seconds (to the microsecond: GNU time's own figure
# has 10 ms steps, coarse beside runs of a fifth of a second) and the peak RSS (KiB) of one run
# to NAME.runs.
time_of() {
  local name=$1 start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$DIR/$name.measure" "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(((end - start) / 1000))e-6 $(cat "$DIR/$name.measure")" >>"$DIR/$name.runs"
}
for _ in $(seq 1 "$ROUNDS"); do
  time_of netloom "$UPLOAD" "$URL" "$DIR/upload.bin"
  time_of curl curl -sSf -o /dev/null -F "uploadFile=@$DIR/upload.bin" "$URL"
done
time_of netloom_peak "$UPLOAD" "$URL" "$DIR/peak.bin"
time_of curl_peak curl -sSf -o /dev/null -F "uploadFile=@$DIR/peak.bin" "$URL"

python3 - "$((MIB << 20))" "$ROUNDS" "$DIR" "$((PEAK_MIB << 20))" <<'PY'
import statistics, sys
size, rounds, folder, peak = float(sys.argv[1]), int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
def runs(name):
    rows = [line.split() for line in open(f"{folder}/{name}.runs")]
    return statistics.median(max(float(r[0]), 0.01) for r in rows), max(int(r[1]) for r in rows)
(ours, ours_kib), (theirs, theirs_kib) = runs("netloom"), runs("curl")
(_, ours_peak_kib), (_, theirs_peak_kib) = runs("netloom_peak"), runs("curl_peak")
print(f"multipart/form-data upload of one {size / 2**20:.0f} MiB file to nginx on loopback,"
      f" median of {rounds} runs each")
print(f"  netloom {ours:7.3f} s ({size / ours / 1e6:7.1f} MB/s)  curl -F {theirs:7.3f} s"
      f" ({size / theirs / 1e6:7.1f} MB/s)  ratio {theirs / ours:5.2f}x")
print(f"  peak RSS: netloom {ours_kib / 1024:7.1f} MiB, curl {theirs_kib / 1024:7.1f} MiB")
print(f"one {peak / 2**20:.0f} MiB file: peak RSS netloom {ours_peak_kib / 1024:7.1f} MiB,"
      f" curl {theirs_peak_kib / 1024:7.1f} MiB")
PY
