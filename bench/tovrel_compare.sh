#!/usr/bin/env bash
# The mail receiver's receive run as a whole program beside the established POP3 fetchers, each
# draining the same local Dovecot mailbox over implicit TLS (the test CA trusted), refilled
# identically before every run:
#   tovrel     tovrel_receive: the receive run with its status lines on, over a plain line list:
#              every message decoded, its text into the memo, its named parts saved as files and
#              the message whole into the Maildir "Maildir" (staged, made durable with the log
#              and recorded in the state file once per session, before QUIT, then given their
#              names), deleted, a new session every 100 messages, the memo saved as log.txt
#   getmail    getmail 6, SimplePOP3SSLRetriever with ca_certs, delete and read_all, delivering
#              each message whole into a Maildir (a delivery child per message, fsync each)
#   fetchmail  fetchmail with sslcertck and the CA, fetchall nokeep, --bsmtp appending each
#              message whole to one file (no fsync)
#   mpop       mpop with TLS from the first byte and the CA, keep off, delivering each message
#              whole into a Maildir; it pipelines its commands when the server lists PIPELINING,
#              as Dovecot does
# The mailbox: 1000 deterministic messages from bench/tovrel_mailbox.py (mostly small text
# mails, a fifth multipart with base64 attachments of 10 KiB-1 MiB, a few in Japanese
# charsets), about 91 MiB. hyperfine times the four; the medians and the ratios (time of the
# other / time of tovrel; target >= 1, not slower) are printed at the end.
#
# Then the peak resident set (GNU time) of each draining one large message of LARGE_MIB MiB:
# a multipart whose attachment is nearly all of it, and a plain text of that size; the receive
# run's peak against the message size is printed (target <= 2.5x).
#
#   bench/tovrel_compare.sh [RUNS]      (default 5)
#
# TOVREL_BASELINE_BIN names a tovrel_receive of another build (an earlier commit's, say): it runs
# beside the others as "baseline", so that a change is measured against what it changes in the
# same run. TOVREL_BENCH_OTHERS lists the established fetchers to run (default
# "mpop getmail fetchmail").
#
# Needs root (Dovecot; getmail, fetchmail and mpop run as nobody through setpriv, as a user's own
# fetcher would, since getmail refuses to deliver as root), dovecot, openssl, python3,
# hyperfine, getmail (getmail6), fetchmail, mpop and GNU time. Builds build-bench/bench/tovrel_receive
# when it is missing (TOVREL_RECEIVE_BIN names another binary); TOVREL_BENCH_MESSAGES and
# TOVREL_BENCH_LARGE_MIB change the sizes. Everything lives under a temporary directory in /tmp
# that is removed at the end.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-5}
RECEIVE=${TOVREL_RECEIVE_BIN:-$ROOT/build-bench/bench/tovrel_receive}
MESSAGES=${TOVREL_BENCH_MESSAGES:-1000}
LARGE_MIB=${TOVREL_BENCH_LARGE_MIB:-100}

source "$ROOT/bench/compare_lib.sh"
require_tools dovecot openssl python3 hyperfine getmail fetchmail mpop setpriv /usr/bin/time

build_if_missing "$RECEIVE" tovrel_receive

make_scratch
P=$(free_port)
PS=$(free_port)

echo "== certificates, Dovecot on 127.0.0.1:$PS (TLS), the mailboxes"
start_dovecot "$P" "$PS"

# The mailboxes, made once; a refill links their files into the Maildir, so that a refill
# writes no message data that the disk would still be busy with during the next run.
declare -A NAMED
for kind in mixed attachment text; do
  size=$LARGE_MIB
  [ "$kind" = mixed ] && size=$MESSAGES
  summary=$(python3 "$ROOT/bench/tovrel_mailbox.py" "$kind" "$DIR/source/$kind" "$size")
  read -r _ count _ bytes _ named <<<"$summary"
  NAMED[$kind]=$named
  mib=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
  echo "   $kind: $count messages, $mib MiB, $named named parts"
done
chown -R nobody:nogroup "$DIR/source"
MIXED_BYTES=$(du -cb "$DIR"/source/mixed/* | tail -1 | cut -f1)

# The fetchers' own folders belong to nobody, as they would belong to the user who runs them.
OUT=$DIR/out
mkdir -p "$DIR/getmail" "$DIR/fetchmail" "$DIR/mpop"
cat >"$DIR/getmail/getmailrc" <<CONF
[retriever]
type = SimplePOP3SSLRetriever
server = localhost
port = $PS
username = alice
password = secret
ca_certs = $CA

[destination]
type = Maildir
path = $OUT/getmail/

[options]
verbose = 0
read_all = true
delete = true
CONF
cat >"$DIR/fetchmail/fetchmailrc" <<CONF
set no bouncemail
poll localhost service $PS protocol POP3 auth password
  user "alice" password "secret"
  ssl sslcertck sslcertfile "$CA" sslproto "TLS1.2+"
  fetchall nokeep
CONF
chmod 600 "$DIR/fetchmail/fetchmailrc"
cat >"$DIR/mpop/mpoprc" <<CONF
account alice
host localhost
port $PS
user alice
password secret
tls on
tls_starttls off
tls_trust_file $CA
keep off
only_new off
uidls_file $DIR/mpop/uidls
delivery maildir $OUT/mpop
CONF
chmod 600 "$DIR/mpop/mpoprc"
chown -R nobody:nogroup "$DIR/getmail" "$DIR/fetchmail" "$DIR/mpop"

# sessions_ended.sh: waits until Dovecot has closed every session so far (a session that said
# goodbye may still be writing its index files): each login has its "Disconnected" line.
cat >"$DIR/sessions_ended.sh" <<SH
#!/usr/bin/env bash
log=$DIR/pop/dovecot.log
for _ in \$(seq 1 500); do
  [ -f "\$log" ] || exit 0
  logins=\$(grep -c 'Login: user=<alice>' "\$log")
  ended=\$(grep 'pop3(alice)<' "\$log" | grep -c 'Disconnected')
  [ "\$logins" -le "\$ended" ] && exit 0
  sleep 0.02
done
echo "Dovecot still has a session open" >&2
exit 1
SH
# refill.sh KIND: then the Maildir holds exactly the KIND mailbox again, with fresh index files,
# and the outputs are empty. The dirty pages of the last run are written out, so that no run
# pays for its predecessor's writes.
cat >"$DIR/refill.sh" <<SH
#!/usr/bin/env bash
set -eu
bash "$DIR/sessions_ended.sh"
maildir=$DIR/pop/mail/alice
rm -rf "\$maildir" "$OUT"
mkdir -p "\$maildir/new" "\$maildir/cur" "\$maildir/tmp" "$OUT/tovrel" "$OUT/baseline" \\
  "$OUT/getmail/new" "$OUT/getmail/cur" "$OUT/getmail/tmp" "$OUT/fetchmail" \\
  "$OUT/mpop/new" "$OUT/mpop/cur" "$OUT/mpop/tmp"
ln "$DIR/source/\$1"/* "\$maildir/new/"
chown -R nobody:nogroup "$DIR/pop/mail" "$OUT"
sync
SH
chmod 755 "$DIR/refill.sh"

# The messages left on the server once the last run's sessions have ended.
mailbox_count() {
  bash "$DIR/sessions_ended.sh"
  find "$DIR/pop/mail/alice/new" "$DIR/pop/mail/alice/cur" -type f | wc -l
}

AS_NOBODY="setpriv --reuid=nobody --regid=nogroup --clear-groups"
declare -A CMD
CMD[tovrel]="env SSL_CERT_FILE=$CA $RECEIVE localhost $PS alice secret $OUT/tovrel"
CMD[baseline]="env SSL_CERT_FILE=$CA ${TOVREL_BASELINE_BIN:-} localhost $PS alice secret \
$OUT/baseline"
CMD[getmail]="$AS_NOBODY getmail --getmaildir=$DIR/getmail --rcfile=getmailrc"
CMD[fetchmail]="$AS_NOBODY env HOME=$DIR/fetchmail FETCHMAILHOME=$DIR/fetchmail fetchmail -s -f $DIR/fetchmail/fetchmailrc --bsmtp $OUT/fetchmail/mail.bsmtp"
CMD[mpop]="$AS_NOBODY env HOME=$DIR/mpop mpop -q -C $DIR/mpop/mpoprc alice"

# delivered NAME KIND: what the fetcher delivered from the KIND mailbox, as "messages parts".
delivered() {
  case $1 in
  tovrel | baseline) echo "$(find "$OUT/$1/Maildir/new" -type f | wc -l)" \
    "$(find "$OUT/$1" -maxdepth 1 -type f ! -name 'log*.txt' ! -name '.*' | wc -l)" ;;
  getmail) echo "$(find "$OUT/getmail/new" -type f | wc -l)" - ;;
  fetchmail) echo "$(grep -c '^MAIL FROM:' "$OUT/fetchmail/mail.bsmtp" || true)" - ;;
  mpop) echo "$(find "$OUT/mpop/new" -type f | wc -l)" - ;;
  esac
}

# One checked run of each: every message delivered (and every named part saved by the receive
# run), nothing left on the server.
check_run() { # NAME KIND COUNT
  local got parts left
  "$DIR/refill.sh" "$2"
  ${CMD[$1]} >"$DIR/$1.out" 2>&1 || {
    echo "$1 failed:" >&2
    cat "$DIR/$1.out" >&2
    exit 1
  }
  read -r got parts < <(delivered "$1")
  left=$(mailbox_count)
  if [ "$got" != "$3" ] || [ "$left" != 0 ] ||
    { [ "$parts" != - ] && [ "$parts" != "${NAMED[$2]}" ]; }; then
    echo "$1 on the $2 mailbox: $got of $3 messages delivered, parts $parts of ${NAMED[$2]}," \
      "$left left on the server" >&2
    cat "$DIR/$1.out" >&2
    exit 1
  fi
}
read -r -a OTHERS <<<"${TOVREL_BENCH_OTHERS:-mpop getmail fetchmail}"
NAMES=(tovrel)
[ -n "${TOVREL_BASELINE_BIN:-}" ] && NAMES+=(baseline)
NAMES+=("${OTHERS[@]}")
for name in "${NAMES[@]}"; do check_run "$name" mixed "$MESSAGES"; done

echo "== draining $MESSAGES messages, each run on a freshly filled mailbox"
# Each run's output goes to DIR/NAME.log, shown when a run fails.
args=()
for name in "${NAMES[@]}"; do args+=(-n "$name" "${CMD[$name]} >$DIR/$name.log 2>&1"); done
hyperfine --warmup 1 --runs "$RUNS" --prepare "$DIR/refill.sh mixed" \
  --export-json "$DIR/times.json" "${args[@]}" || {
  for name in "${NAMES[@]}"; do
    echo "-- the last run of $name said:" >&2
    tail -n 20 "$DIR/$name.log" >&2 || true
  done
  exit 1
}
declare -A MEDIAN
while read -r name median; do MEDIAN[$name]=$median; done < <(python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], r["median"])' "$DIR/times.json")

echo "== peak resident set draining one $LARGE_MIB MiB message"
declare -A RSS
for kind in attachment text; do
  for name in "${NAMES[@]}"; do
    check_run "$name" "$kind" 1 # checks it whole, and warms the page cache
    "$DIR/refill.sh" "$kind"
    /usr/bin/time -f %M -o "$DIR/rss" ${CMD[$name]} >/dev/null 2>&1
    RSS[$name.$kind]=$(cat "$DIR/rss")
  done
done
ATTACHMENT_BYTES=$(du -cb "$DIR"/source/attachment/* | tail -1 | cut -f1)
TEXT_BYTES=$(du -cb "$DIR"/source/text/* | tail -1 | cut -f1)

# name=median and name.kind=peak pairs for the report, tovrel first.
report=()
for name in "${NAMES[@]}"; do
  report+=("$name=${MEDIAN[$name]}" "$name.attachment=${RSS[$name.attachment]}"
    "$name.text=${RSS[$name.text]}")
done
python3 - "$MESSAGES" "$MIXED_BYTES" "$RUNS" "$ATTACHMENT_BYTES" "$TEXT_BYTES" "${report[@]}" <<'PY'
import sys
count, size, runs = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
sizes = {"attachment": float(sys.argv[4]), "text": float(sys.argv[5])}
times, rss, names = {}, {}, []
for pair in sys.argv[6:]:
    key, value = pair.split("=")
    if "." in key:
        name, kind = key.split(".")
        rss[name, kind] = int(value) * 1024
    else:
        names.append(key)
        times[key] = float(value)
others = [name for name in names if name != "tovrel"]
print()
print(f"draining {count} messages ({size / 2**20:.1f} MiB) from Dovecot over TLS, "
      f"whole programs, median of {runs}")
for name in names:
    t = times[name]
    print(f"  {name:9s} {t:7.3f} s  {count / t:7.1f} messages/s  {size / t / 1e6:6.1f} MB/s")
for name in others:
    ratio = times[name] / times["tovrel"]
    verdict = "" if name == "baseline" else (
        "  (target >= 1) " + ("ok" if ratio >= 1.0 else "BELOW TARGET"))
    print(f"  tovrel vs {name:9s} {ratio:5.2f}x{verdict}")
print()
for kind, label in (("attachment", "multipart, one base64 attachment"), ("text", "text/plain")):
    message = sizes[kind]
    ours = rss["tovrel", kind]
    ratio = ours / message
    verdict = "ok" if ratio <= 2.5 else "ABOVE TARGET"
    print(f"  one {message / 2**20:.0f} MiB message, {label}: peak RSS tovrel "
          f"{ours / 2**20:6.1f} MiB = {ratio:4.2f}x the message (target <= 2.5) {verdict};" +
          "".join(f" {name} {rss[name, kind] / 2**20:6.1f} MiB" for name in others))
PY
