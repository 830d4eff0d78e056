#!/usr/bin/env python3
"""Deterministic mailboxes for bench/tovrel_compare.sh: message files, one per message, named so
that their order is the order of the names (Dovecot numbers new Maildir messages that way).

  tovrel_mailbox.py mixed OUTDIR [COUNT]     COUNT (1000) messages of mixed sizes and kinds
  tovrel_mailbox.py attachment OUTDIR MIB    one multipart message of MIB MiB, nearly all of it
                                             one base64 attachment
  tovrel_mailbox.py text OUTDIR MIB          one text/plain message of MIB MiB

The mixed mailbox, drawn from a fixed seed (only random() is used, whose sequence Python keeps
from version to version; the attachment bytes come from SHAKE-256):
  - 75 % small text mails (1-16 KiB; us-ascii, UTF-8 in quoted-printable, 8bit Latin-1),
  - 20 % multipart/mixed with a text part (sometimes multipart/alternative with HTML) and one
    or two base64 attachments of 10 KiB-1 MiB, sizes spread evenly on a log scale, some named
    in RFC 2231 form,
  - 5 % Japanese: ISO-2022-JP (7bit), Shift_JIS (base64) and EUC-JP (8bit) bodies with
    encoded-word subjects and senders.
Every message ends its lines with CR LF, and some body lines begin with a dot.

It prints "messages N bytes B named_parts K": the messages written, their bytes, and the parts
that carry a file name (what the receive run saves as files).
"""
import base64
import hashlib
import math
import os
import random
import sys

SEED = 20240607
DATE = "Mon, 03 Jun 2024 10:00:00 +0900"

JAPANESE = [
    "お世話になっております。先日の会議の議事録を送ります。",
    "来週の打ち合わせは水曜日の午後三時からに変更になりました。",
    "添付の資料をご確認のうえ、ご意見をお聞かせください。",
    "東京は今日も雨です。週末には晴れるとの予報が出ています。",
    "新しい製品の発売日は七月一日に決まりました。よろしくお願いいたします。",
]
WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at "
         "which but have an they you were her she there been one all we their has would when if "
         "so no what up out about who into more time could them only some other then its over "
         "message report server mailbox weekly meeting attached please review draft").split()


def lines_of(text):
    return "\r\n".join(text.split("\n")) + "\r\n"


def fold_base64(data):
    encoded = base64.b64encode(data).decode("ascii")
    return "".join(encoded[i:i + 76] + "\r\n" for i in range(0, len(encoded), 76))


def encoded_word(text, charset):
    return "=?%s?B?%s?=" % (charset, base64.b64encode(text.encode(charset)).decode("ascii"))


def prose(rng, size):
    """English-like lines of at most 72 characters, about size bytes; every 25th starts with a
    dot, which POP3 stuffs (RFC 1939 section 3). The lines come from a pool drawn once per
    generator, so that a large text costs one draw per line, not per word."""
    pool = prose_pool(rng)
    out, total, n = [], 0, 0
    while total < size:
        line = pool[int(rng.random() * len(pool))]
        if n % 25 == 24:
            line = "." + line
        out.append(line)
        total += len(line) + 2
        n += 1
    return "\r\n".join(out) + "\r\n"


def prose_pool(rng):
    if not hasattr(rng, "pool"):
        rng.pool = []
        for _ in range(997):
            words = []
            while sum(len(w) + 1 for w in words) < 60:
                words.append(WORDS[int(rng.random() * len(WORDS))])
            rng.pool.append(" ".join(words))
    return rng.pool


def head(index, subject, extra, sender="Sender %d <sender%d@example.test>"):
    if "%d" in sender:
        sender = sender % (index, index % 37)
    return ("Return-Path: <sender@example.test>\r\n"
            "From: %s\r\nTo: alice@example.test\r\nSubject: %s\r\nDate: %s\r\n"
            "Message-ID: <bench-%04d@example.test>\r\nMIME-Version: 1.0\r\n%s\r\n"
            % (sender, subject, DATE, index, extra))


def text_mail(rng, index):
    size = int(1024 * math.exp(rng.random() * math.log(16)))
    kind = rng.random()
    body = prose(rng, size)
    if kind < 0.6:
        return head(index, "Weekly report %d" % index,
                    "Content-Type: text/plain; charset=us-ascii\r\n"
                    "Content-Transfer-Encoding: 7bit\r\n") + body
    if kind < 0.85:
        # Quoted-printable UTF-8 with a few non-ASCII words.
        text = body.replace(" review ", " r=C3=A9sum=C3=A9 ").replace(" draft", " na=C3=AFve")
        return head(index, encoded_word("Résumé n° %d" % index, "utf-8"),
                    "Content-Type: text/plain; charset=utf-8\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n") + text
    text = body.replace(" about ", " \xe0 propos ").encode("latin-1", "replace")
    return (head(index, "Notes %d" % index,
                 "Content-Type: text/plain; charset=iso-8859-1\r\n"
                 "Content-Transfer-Encoding: 8bit\r\n").encode("ascii") + text)


def attachment_size(rng):
    # 10 KiB to 1 MiB, even on a log scale.
    return int(10 * 1024 * math.exp(rng.random() * math.log(1024 / 10)))


def multipart_mail(rng, index):
    count = 1 + int(rng.random() * 2)
    text = prose(rng, 512 + int(rng.random() * 2048))
    boundary = "=_bench_%04d_outer" % index
    parts = []
    if rng.random() < 0.3:
        inner = "=_bench_%04d_alt" % index
        html = "<html><body><p>" + text.replace("\r\n", "<br>\r\n") + "</p></body></html>\r\n"
        parts.append("Content-Type: multipart/alternative; boundary=\"%s\"\r\n\r\n"
                     "--%s\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n%s"
                     "--%s\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n%s"
                     "--%s--\r\n" % (inner, inner, text, inner, html, inner))
    else:
        parts.append("Content-Type: text/plain; charset=us-ascii\r\n\r\n" + text)
    for k in range(count):
        size = attachment_size(rng)
        data = hashlib.shake_256(b"attachment %d %d" % (index, k)).digest(size)
        if rng.random() < 0.2:
            disposition = ("attachment; filename*=UTF-8''r%%C3%%A9sum%%C3%%A9-%04d-%d.pdf"
                           % (index, k))
        else:
            disposition = "attachment; filename=\"report-%04d-%d.pdf\"" % (index, k)
        parts.append("Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: %s\r\n\r\n%s" % (disposition, fold_base64(data)))
    body = "This is a multi-part message in MIME format.\r\n\r\n"
    for part in parts:
        body += "--%s\r\n%s" % (boundary, part)
    body += "--%s--\r\n" % boundary
    return head(index, "Documents %d" % index,
                "Content-Type: multipart/mixed; boundary=\"%s\"\r\n" % boundary) + body


def japanese_mail(rng, index):
    kind = int(rng.random() * 3)
    sentences = [JAPANESE[int(rng.random() * len(JAPANESE))] for _ in range(
        40 + int(rng.random() * 160))]
    text = "\n".join(sentences) + "\n"
    subject = "会議の件について %d" % index
    sender = "%s <tanaka%d@example.test>" % (encoded_word("田中 太郎", "iso-2022-jp"), index)
    if kind == 0:
        charset, encoding = "iso-2022-jp", "7bit"
        body = lines_of(text).encode("iso-2022-jp")
    elif kind == 1:
        charset, encoding = "shift_jis", "base64"
        body = fold_base64(lines_of(text).encode("shift_jis")).encode("ascii")
    else:
        charset, encoding = "euc-jp", "8bit"
        body = lines_of(text).encode("euc-jp")
    return head(index, encoded_word(subject, charset),
                "Content-Type: text/plain; charset=%s\r\nContent-Transfer-Encoding: %s\r\n"
                % (charset.upper(), encoding), sender).encode("ascii") + body


TOTALS = {"messages": 0, "bytes": 0, "named_parts": 0}


def write(outdir, index, message):
    if isinstance(message, str):
        message = message.encode("ascii")
    TOTALS["messages"] += 1
    TOTALS["bytes"] += len(message)
    TOTALS["named_parts"] += message.count(b"Content-Disposition: attachment;")
    with open(os.path.join(outdir, "%08d.bench" % index), "wb") as f:
        f.write(message)


def mixed(outdir, count):
    rng = random.Random(SEED)
    for index in range(1, count + 1):
        pick = rng.random()
        if pick < 0.75:
            message = text_mail(rng, index)
        elif pick < 0.95:
            message = multipart_mail(rng, index)
        else:
            message = japanese_mail(rng, index)
        write(outdir, index, message)


def one_attachment(outdir, mib):
    target = mib << 20
    start = head(1, "One large attachment",
                 "Content-Type: multipart/mixed; boundary=\"=_large\"\r\n") + (
        "--=_large\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe archive.\r\n"
        "--=_large\r\nContent-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"archive.bin\"\r\n\r\n")
    end = "--=_large--\r\n"
    # 57 bytes make one 76-character line, 78 bytes with its CR LF.
    raw = (target - len(start) - len(end)) // 78 * 57
    data = hashlib.shake_256(b"one large attachment").digest(raw)
    write(outdir, 1, start + fold_base64(data) + end)


def one_text(outdir, mib):
    target = mib << 20
    start = head(1, "One large text", "Content-Type: text/plain; charset=us-ascii\r\n")
    write(outdir, 1, start + prose(random.Random(SEED), target - len(start)))


def main(argv):
    if len(argv) < 3 or argv[1] not in ("mixed", "attachment", "text"):
        sys.exit(__doc__)
    os.makedirs(argv[2], exist_ok=True)
    if argv[1] == "mixed":
        mixed(argv[2], int(argv[3]) if len(argv) > 3 else 1000)
    elif argv[1] == "attachment":
        one_attachment(argv[2], int(argv[3]))
    else:
        one_text(argv[2], int(argv[3]))
    print(" ".join("%s %d" % item for item in TOTALS.items()))


if __name__ == "__main__":
    main(sys.argv)
