#!/usr/bin/env python3
"""Writes tests/data/mime/mail_corpus.tsv: for every message of the mail corpus, what Python's
email package reads from it next to what the mail receiver's reading must give, with the reason
for every difference.

The receiver's reading comes from the test itself, which writes it when asked to:

    NETLOOM_MAIL_CORPUS_DUMP=/tmp/ours.tsv build/tests/mail_corpus_test
    tests/tools/gen_mail_corpus_reference.py /tmp/ours.tsv [corpus-dir] \\
        > tests/data/mime/mail_corpus.tsv

Run once; the output is committed so the tests never need Python. The generator stops when a
difference has no reason in REASONS, so every one of them is looked at; a reason for a row that
no longer differs stops it as well.

Python's reading (policy compat32, as the corpus's reference.json holds it; the parse here is
checked against that file):
  From, Subject  str(make_header(decode_header(value))) from reference.json; the value as
                 written where Python cannot decode it; an absent field is empty
  leaves         the parts without parts of their own, in walk() order
  leaf N type    get_content_type()
  leaf N filename  get_filename(), empty when there is none
  message N filename  get_filename() of the N-th message/* part (attached_messages)
  leaf N content   "<length> <sha256>" of the part's bytes: get_payload(decode=True) for every
                 part but text/*; for text/* the payload decoded with its charset's codec
                 (us-ascii when none is named, ascii for a name Python does not know; errors
                 replaced) and written as UTF-8, with CR LF and lone CR written as LF, the line
                 form in which the receiver holds any message

Columns, tab-separated; bytes outside printable ASCII and the backslash are written as \\xNN:
  file      the message's file name in the corpus
  item      From, Subject, leaves (their count), "leaf N type|filename|content",
            "message N filename"
  python    Python's value; (absent) for a leaf Python does not have
  expected  the receiver's value; (absent) for a leaf it does not have
  reason    empty when expected equals python, otherwise why the two readings differ
"""

import email
import email.policy
import hashlib
import json
import os
import sys

ABSENT = "(absent)"

# Reasons shared by many rows.
TRAILING_LF = ("one more LF at the end: every body line ends in LF, the last one before the "
               "delimiter or the end of the message too (RFC 2046 section 5.1.1 gives the line "
               "break before a delimiter to the delimiter)")

# Why the receiver's reading differs from Python's. A key is (file, item), (file, "leaf N") for
# every item of one leaf, or (file, "tree") for the count of leaves and every leaf item of a
# message whose tree the two readings build differently (those leaves were compared by hand).
REASONS = {
    ("bad-charset-label-qp.eml", "leaf 0 content"):
        "unknown charset bad-charset read as ISO 8859-1 (Python: ascii with U+FFFD); one more "
        "LF at the end, as in every multipart body",
    ("bad-charset-label-qp.eml", "leaf 1 content"):
        "unknown charset bad-charset read as ISO 8859-1, so the UTF-8 umlaut gives two "
        "characters (Python: ascii with two U+FFFD); one more LF at the end",
    ("bad-encoded-word-charset-none.eml", "Subject"):
        "unknown charset NONE read as ISO 8859-1 (Python leaves the word as it stands)",
    ("bad-encoded-word-padding-iso2022jp-subject.eml", "tree"):
        "message/delivery-status is one embedded message: its first field block the header, the "
        "rest the body, one leaf (Python: one header-only part per block, RFC 3464); the last "
        "leaf shifts and has one more LF",
    ("base64-encoded-message-rfc822.eml", "message 0 filename"):
        "the message/rfc822 part is the root, and the receiver walks the root's part, not the "
        "root itself (Python lists the root)",
    ("base64-encoded-message-rfc822.eml", "leaf 0 content"):
        "the Base64 message/rfc822 body is decoded before it is read as a message (Python reads "
        "the Base64 text itself as the embedded message's body)",
    ("big5-raw-8bit-subject-base64-html.eml", "Subject"):
        "raw 8-bit Big5 header bytes outside encoded words pass through (Python: U+FFFD)",
    ("big5-raw-8bit-subject-base64-html.eml", "leaf 0 content"):
        "HTML declaring its charset in a meta element stays in Big5; the list footer after the "
        "Base64 padding is decoded too ('=' does not end the Base64 text)",
    ("binary-cte-pdf.eml", "leaf 1 content"):
        "Content-Transfer-Encoding binary read as lines: the PDF's CR bytes become LF and an LF "
        "ends the body",
    ("bounce-iso2022jp-mixed-encoded-words-priority.eml", "Subject"):
        "unfolding keeps the blank that ends the first line and the one that starts the next "
        "(RFC 5322 section 2.2.3): two blanks before the first word; Python's decode_header "
        "drops blanks next to encoded words",
    ("bounce-iso2022jp-mixed-encoded-words-priority.eml", "tree"):
        "message/delivery-status is one embedded message: its first field block the header, the "
        "rest the body, one leaf (Python: one header-only part per block, RFC 3464); the last "
        "leaf shifts and has one more LF",
    ("bounce-sjis-qp-original-message.eml", "tree"):
        "message/delivery-status is one embedded message: its first field block the header, the "
        "rest the body, one leaf (Python: one header-only part per block, RFC 3464); the last "
        "leaf shifts and has one more LF",
    ("cr-only-line-endings-raw-utf8-subject.eml", "Subject"):
        "raw 8-bit UTF-8 header text outside encoded words passes through (Python: U+FFFD)",
    ("cr-only-line-endings-raw-utf8-subject.eml", "leaf 0 content"):
        "the raw UTF-8 in a part labelled ISO-2022-JP is invalid there and the converter skips it "
        "(Python: U+FFFD per byte); one more LF at the end",
    ("delivery-status-report.eml", "tree"):
        "message/delivery-status is one embedded message: its first field block the header, the "
        "rest the body, one leaf (Python: one header-only part per block, RFC 3464); the last "
        "leaf shifts and has one more LF",
    ("encoded-word-filename-folded-latin1.eml", "leaf 1 filename"):
        "encoded words in a file name are decoded (mailers write them although RFC 2047 section "
        "5 does not allow them there); Python's get_filename leaves them",
    ("encoded-word-filename-with-newline.eml", "leaf 0 filename"):
        "encoded words in a file name are decoded, and the LF the name holds stays in it; "
        "Python's get_filename leaves the word",
    ("encoded-word-utf8-japanese-filename.eml", "leaf 1 filename"):
        "encoded words in a file name are decoded; Python's get_filename leaves them",
    ("evil-path-and-overlong-filenames.eml", "leaf 1 filename"):
        "encoded words in the file name are decoded (the *EN language suffix ignored) and the "
        "directory part is removed; Python's get_filename gives the name as written",
    ("iso2022jp-nec-circled-digits-subject.eml", "Subject"):
        "the NEC circled digit (row 13) is outside JIS X 0208 and the converter skips it; "
        "Python's codec fails and the word stays as written",
    ("iso2022jp-nec-circled-digits-subject.eml", "leaf 0 content"):
        "the NEC circled digit (row 13) is outside JIS X 0208 and the converter skips it "
        "(Python: two U+FFFD); one more LF at the end",
    ("iso2022jp-related-gif-unclosed-boundary-decomail.eml", "tree"):
        "a delimiter on the last line of the related part starts no part, as no line is left "
        "(Python adds an empty text/plain part); the HTML declares its charset in a meta element "
        "and stays ISO-2022-JP, with one more LF",
    ("iso8859-8-i-b-subject.eml", "Subject"):
        "ISO-8859-8-I is a name of ISO 8859-8 in the charset table (Python: LookupError, the "
        "word stays as written)",
    ("ks-c-5601-encoded-word-filename.eml", "leaf 1 filename"):
        "encoded words in a file name are decoded; Python's get_filename leaves them",
    ("ks-c-5601-encoded-word-filename.eml", "leaf 1 content"):
        "the cut-off Base64 (233 digits) is decoded as far as it goes; Python's decoder refuses "
        "it and returns the Base64 text",
    ("missing-inner-boundary.eml", "leaf 1 type"):
        "a multipart body without its delimiter is all preamble and gets one empty text/plain "
        "part (Python keeps the multipart/alternative as a leaf)",
    ("missing-inner-boundary.eml", "leaf 1 content"):
        "a multipart body without its delimiter is all preamble and gets one empty text/plain "
        "part (Python keeps the multipart/alternative as a leaf holding that body)",
    ("mixed-alternative-related-attachment.eml", "leaf 1 content"):
        "HTML declaring its charset in a meta element stays in windows-1252; one more LF at the "
        "end",
    ("multipart-digest.eml", "tree"):
        "a part of a multipart/digest without Content-Type is text/plain like any other part, so "
        "each digest message, header and all, is one text leaf (Python: message/rfc822, the "
        "default of RFC 2046 section 5.1.5, and its parts)",
    ("multipart-without-boundary-param.eml", "leaf 0 type"):
        "without a boundary parameter the delimiter is \"--\", which no line holds: the body is "
        "all preamble and gets one empty text/plain part (Python keeps the multipart/report as "
        "a leaf)",
    ("multipart-without-boundary-param.eml", "leaf 0 content"):
        "without a boundary parameter the body is all preamble and the one part is empty "
        "(Python keeps the multipart/report as a leaf holding the body)",
    ("nested-parallel-richtext-rfc822.eml", "message 0 filename"):
        "a message/* Content-Type's name parameter is not read, only a Content-Disposition "
        "filename (Python's get_filename falls back to name)",
    ("raw-8bit-filename.eml", "leaf 1 filename"):
        "raw 8-bit UTF-8 in the file name passes through (Python: U+FFFD)",
    ("raw-8bit-garbage-headers.eml", "From"):
        "raw 8-bit header bytes outside encoded words pass through (Python: U+FFFD)",
    ("raw-8bit-garbage-headers.eml", "Subject"):
        "raw 8-bit header bytes outside encoded words pass through (Python: U+FFFD)",
    ("raw-8bit-garbage-headers.eml", "leaf 0 type"):
        "no line is the delimiter (one is garbled, the other closes): the body is all preamble "
        "and gets one empty text/plain part (Python keeps the multipart as a leaf)",
    ("raw-8bit-garbage-headers.eml", "leaf 0 content"):
        "no line is the delimiter: the body is all preamble and the one part is empty (Python "
        "keeps the multipart as a leaf holding the body)",
    ("report-importance-high-utf7.eml", "tree"):
        "message/delivery-status is one embedded message: its first field block the header, the "
        "rest the body, one leaf (Python: one header-only part per block, RFC 3464); the later "
        "leaves shift, the HTML with one more LF",
    ("reused-boundary-nested.eml", "tree"):
        "a nested multipart that reuses its parent's boundary ends at once, and its empty body "
        "gets one empty text/plain part (Python: an empty multipart/mixed leaf); the delimiter "
        "on the last line starts no part (Python: one more empty text/plain)",
    ("rfc2047-mixed-latin1-latin2-usascii.eml", "From"):
        "the text after the encoded word keeps its one blank; Python's str() adds a second one",
    ("rfc2047-mixed-latin1-latin2-usascii.eml", "Subject"):
        "the blank between the last two encoded words disappears (RFC 2047 section 6.2); "
        "Python's str() adds one at the change from ISO-8859-2 to US-ASCII",
    ("rfc2231-euckr-segmented-filename.eml", "leaf 1 filename"):
        "RFC 2231 parameters (filename*0*, filename*1*) are not read: no file name",
    ("rfc2231-iso2022jp-filename-split-escape.eml", "leaf 1 filename"):
        "RFC 2231 parameters (filename*0*, filename*1*) are not read: no file name",
    ("rfc2231-iso2022jp-filename-split-escape.eml", "leaf 1 content"):
        "no charset named: the raw UTF-8 is read as UTF-8, the default charset (Python: "
        "us-ascii with U+FFFD); one more LF at the end",
    ("rfc2231-iso2022jp-name-raw-8bit-mp3.eml", "leaf 1 filename"):
        "the RFC 2231 parameter name* is not read: no file name",
    ("rfc2231-language-tagged-encoded-words.eml", "From"):
        "the encoded word is decoded and the raw 8-bit UTF-8 beside it passes through (Python: "
        "U+FFFD, the word left as written)",
    ("rfc2231-language-tagged-encoded-words.eml", "Subject"):
        "the *sl language suffixes are ignored, the blanks between the words go and the "
        "character split over the two UTF-8 words is joined (Python: LookupError for "
        "iso-8859-2*sl, the value stays as written)",
    ("rfc2231-language-tagged-encoded-words.eml", "leaf 0 filename"):
        "encoded words in a file name are decoded, the character split over the two words "
        "joined; Python's get_filename leaves them",
    ("sjis-subject-8bit-text-base64-html.eml", "Subject"):
        "0xF991 is an IBM extension outside Shift_JIS and the converter skips it; Python's codec "
        "fails and the word stays as written",
    ("sjis-subject-8bit-text-base64-html.eml", "leaf 0 content"):
        "the IBM extension lead byte 0xF9 is outside Shift_JIS and the converter skips it "
        "(Python: U+FFFD); one more LF at the end",
    ("sjis-subject-8bit-text-base64-html.eml", "leaf 1 content"):
        "HTML declaring its charset in a meta element stays in Shift_JIS",
    ("sjis-subject-docomo-emoji.eml", "Subject"):
        "the carrier emoji lead byte 0xF8 is outside Shift_JIS and the converter skips it, the "
        "0xD7 after it reads as a half-width katakana; Python's codec fails and the word stays "
        "as written",
    ("sjis-subject-docomo-emoji.eml", "leaf 0 content"):
        "the carrier emoji bytes are outside Shift_JIS and the converter skips them (Python: "
        "U+FFFD each); one more LF at the end",
    ("windows1252-b-from-raw-8bit-subject.eml", "From"):
        "text next to the encoded word keeps exactly its own blanks; Python's str() adds blanks "
        "inside the quotes",
    ("windows1252-b-from-raw-8bit-subject.eml", "Subject"):
        "raw 8-bit windows-1252 header bytes outside encoded words pass through, not UTF-8 "
        "(Python: U+FFFD)",
}


def reason_for(name, item, python_bytes, ours):
    for key in ((name, item), (name, " ".join(item.split(" ")[:2]))):
        if key in REASONS:
            return key, REASONS[key]
    # Checked exactly, not assumed: our bytes are Python's with one more LF at the end.
    if item.endswith(" content") and python_bytes is not None and \
            ours == content(python_bytes + b"\n"):
        return None, TRAILING_LF
    if (name, "tree") in REASONS:
        return (name, "tree"), REASONS[(name, "tree")]
    return None, None


def escape(data):
    out = []
    for c in data:
        if 32 < c < 127 and c != ord("\\") or c == 32:
            out.append(chr(c))
        else:
            out.append("\\x%02X" % c)
    return "".join(out)


def unescape(text):
    out = bytearray()
    n = 0
    raw = text.encode("latin-1")
    while n < len(raw):
        if raw[n:n + 2] == b"\\x" and n + 3 < len(raw):
            out.append(int(raw[n + 2:n + 4], 16))
            n += 4
        else:
            out.append(raw[n])
            n += 1
    return bytes(out)


def reference_text(value):
    """A From or Subject of reference.json as compat32 gives it: the decoded text, or the value
    as written where decoding failed; an absent field is empty."""
    if isinstance(value, dict):
        value = value["compat32"]
        if isinstance(value, dict):
            value = value["undecoded"]
    return (value or "").encode("utf-8", "surrogateescape")


def text_bytes(part):
    payload = part.get_payload(decode=True) or b""
    charset = part.get_content_charset() or "us-ascii"
    try:
        text = payload.decode(charset, "replace")
    except LookupError:
        text = payload.decode("ascii", "replace")
    # The message's own line breaks become LF in the line form; those that Base64 carries are
    # the content's.
    if (part.get("Content-Transfer-Encoding") or "").strip().lower() != "base64":
        text = text.replace("\r\n", "\n").replace("\r", "\n")
    return text.encode("utf-8", "surrogatepass")


def content(data):
    return ("%d %s" % (len(data), hashlib.sha256(data).hexdigest())).encode()


def python_items(data, reference):
    message = email.message_from_bytes(data, policy=email.policy.compat32)
    items = {"From": reference_text(reference["from"]),
             "Subject": reference_text(reference["subject"])}
    leaves = [p for p in message.walk() if not p.is_multipart()]
    assert len(leaves) == len(reference["leaf_parts"]), reference["file"]
    items["leaves"] = str(len(leaves)).encode()
    contents = {}
    for n, (part, ref) in enumerate(zip(leaves, reference["leaf_parts"])):
        payload = part.get_payload(decode=True) or b""
        assert hashlib.sha256(payload).hexdigest() == ref["payload_sha256"], reference["file"]
        items["leaf %d type" % n] = part.get_content_type().encode()
        items["leaf %d filename" % n] = (part.get_filename() or "").encode("utf-8",
                                                                         "surrogateescape")
        data = text_bytes(part) if part.get_content_maintype() == "text" else payload
        items["leaf %d content" % n] = content(data)
        contents["leaf %d content" % n] = data
    for n, attached in enumerate(reference["attached_messages"]):
        items["message %d filename" % n] = (attached["filename"] or "").encode(
            "utf-8", "surrogateescape")
    return items, contents


def leaf_order(item):
    """Sort key: From, Subject, leaves, the leaves by number, then the message parts."""
    if item.startswith("leaf "):
        _, number, field = item.split(" ")
        return (3, int(number), ["type", "filename", "content"].index(field))
    if item.startswith("message "):
        return (4, int(item.split(" ")[1]), 0)
    return (["From", "Subject", "leaves"].index(item), 0, 0)


def main():
    ours_path = sys.argv[1]
    corpus = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        os.path.dirname(__file__), "..", "data", "mail")
    with open(os.path.join(corpus, "reference.json"), encoding="utf-8") as handle:
        reference = {m["file"]: m for m in json.load(handle)["messages"]}

    ours = {}
    with open(ours_path, encoding="latin-1") as handle:
        for line in handle:
            name, item, value = line.rstrip("\n").split("\t")
            ours.setdefault(name, {})[item] = unescape(value)

    rows = []
    missing = []
    used = set()
    for name in sorted(ours):
        with open(os.path.join(corpus, name), "rb") as handle:
            data = handle.read()
        python, contents = python_items(data, reference[name])
        mine = ours[name]
        for item in sorted(set(python) | set(mine), key=leaf_order):
            p = escape(python[item]) if item in python else ABSENT
            e = escape(mine[item]) if item in mine else ABSENT
            reason = ""
            if p != e:
                key, reason = reason_for(name, item, contents.get(item), mine.get(item))
                if reason is None:
                    missing.append("%s\t%s\n  python   %s\n  expected %s" % (name, item, p, e))
                    reason = "?"
                used.add(key)
            rows.append((name, item, p, e, reason))
    unused = sorted(set(REASONS) - used - {None})
    if missing or unused:
        sys.stderr.write("\n".join(missing) + "\n")
        sys.stderr.write("".join("reason for a row that does not differ: %s %s\n" % key
                                 for key in unused))
        sys.exit("%d differences without a reason" % len(missing))
    print("# file\titem\tpython\texpected\treason")
    for row in rows:
        print("\t".join(row))


if __name__ == "__main__":
    main()
