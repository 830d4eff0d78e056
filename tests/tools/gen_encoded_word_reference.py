#!/usr/bin/env python3
"""Writes tests/data/mime/encoded_words.tsv: every encoded-word header value of the mail
corpus with what Python's email package decodes from it and what InlineDecode must give.

The values are the From, To, Cc and Subject fields of each message and the name= (Content-Type)
and filename= (Content-Disposition) parameters of every part, wherever they contain "=?".
Folded fields are unfolded the way the header reader joins them: each continuation line
trimmed and appended after one blank. Run once; the output is committed so the tests never
need Python:

    tests/tools/gen_encoded_word_reference.py [corpus-dir] > tests/data/mime/encoded_words.tsv

Columns, tab-separated; bytes outside printable ASCII and the backslash are written as \\xNN:
  file      the message's file name in the corpus
  header    the field name as written, with "/name" or "/filename" for a parameter
  value     the unfolded field value or the unquoted parameter value
  python    email.header.decode_header joined as make_header and str() join it, each chunk
            decoded with errors="replace"; ERROR:<exception> when Python gives up
  expected  the UTF-8 bytes InlineDecode(value, UTF_8) must give
  reason    empty when expected equals python, otherwise why the decoder's rules differ

"expected" comes from a model of the decoder's rules written here (find "=?", find the end by
the '?' count, drop blank gaps between words, keep malformed words, decode B or Q, join the
bytes of adjacent words with the same charset and letter before converting them, read unknown
charset names as ISO 8859-1) whose charset conversion goes through the C library's iconv(3),
as the library's own does: bytes to UCS-2BE with //IGNORE, then to UTF-8. Bytes whose charset
is UTF-8 are copied as they are, since converting a text into its own character set leaves it
untouched.
"""

import base64
import ctypes
import ctypes.util
import email
import email.charset
import email.errors
import email.header
import email.message
import email.policy
import email.utils
import errno
import glob
import os
import sys

HEADERS = ("from", "to", "cc", "subject")

# Charset names the library's name table resolves differently from the C library's iconv:
# the name to hand iconv instead.
NAME_OVERRIDES = {
    # The table lists US-ASCII as a name of ISO 8859-1, so stray 8-bit bytes read as Latin-1.
    "US-ASCII": "ISO-8859-1",
    # The table holds the "-I" (implicit direction) name as plain ISO 8859-8.
    "ISO-8859-8-I": "ISO-8859-8",
    # The table maps the Korean name to ISO-IR-149, which iconv knows only as the bare KS C 5601
    # set; the converter then falls back to Windows code page 949, what such mail is written in.
    "KS_C_5601-1987": "CP949",
}

# Why the decoder's answer differs from Python's, per (file, header). The generator stops when
# a difference has no reason here, so every one is looked at.
REASONS = {
    ("bad-encoded-word-charset-none.eml", "Subject"):
        "unknown charset NONE read as ISO 8859-1 (Python: LookupError)",
    ("bounce-iso2022jp-mixed-encoded-words-priority.eml", "Subject"):
        "the blank between the empty us-ascii word and the next word disappears; Python's str() "
        "keeps the text's blank and adds one at the charset change",
    ("evil-path-and-overlong-filenames.eml", "Content-Disposition/filename"):
        "the *EN language suffix is ignored (Python: LookupError for us-ascii*en)",
    ("iso2022jp-nec-circled-digits-subject.eml", "Subject"):
        "NEC row 13 (0x2D21, circled digit one) is not JIS X 0208: iconv skips it, Python "
        "gives U+FFFD",
    ("iso8859-8-i-b-subject.eml", "Subject"):
        "ISO-8859-8-I is a name of ISO 8859-8 in the charset table (Python: LookupError)",
    ("rfc2047-mixed-latin1-latin2-usascii.eml", "From"):
        "the text after the word keeps its one blank; Python's str() adds a second one",
    ("rfc2047-mixed-latin1-latin2-usascii.eml", "Subject"):
        "the blank between the last two words disappears (RFC 2047 section 6.2); Python's str() "
        "adds one at the change from ISO-8859-2 to US-ASCII",
    ("rfc2231-language-tagged-encoded-words.eml", "From"):
        "raw 8-bit UTF-8 outside the word passes through (Python decodes it as us-ascii with "
        "U+FFFD)",
    ("rfc2231-language-tagged-encoded-words.eml", "To"):
        "the *sv language suffix is ignored and raw 8-bit text passes through (Python: "
        "LookupError for iso-8859-1*sv)",
    ("rfc2231-language-tagged-encoded-words.eml", "Subject"):
        "the *sl language suffixes are ignored, and the character split over the two UTF-8 "
        "words is joined (Python: LookupError for iso-8859-2*sl)",
    ("sjis-subject-8bit-text-base64-html.eml", "Subject"):
        "0xF991 is an IBM extension outside Shift_JIS: iconv skips it, Python gives two U+FFFD",
    ("sjis-subject-docomo-emoji.eml", "Subject"):
        "the carrier emoji lead byte 0xF8 is outside Shift_JIS: iconv skips it, Python gives "
        "U+FFFD; the 0xD7 after it reads as a half-width katakana in both",
    ("windows1252-b-from-raw-8bit-subject.eml", "From"):
        "text next to a word keeps exactly its own blanks; Python's str() adds blanks inside "
        "the quotes",
}

# --- the C library's iconv --------------------------------------------------------------------

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                        ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_char_p),
                        ctypes.POINTER(ctypes.c_size_t)]
_libc.iconv_close.argtypes = [ctypes.c_void_p]
_INVALID = ctypes.c_void_p(-1).value


def iconv_knows(name):
    cd = _libc.iconv_open(b"UCS-2BE", name.encode())
    if cd == _INVALID:
        return False
    _libc.iconv_close(cd)
    return True


def iconv(data, from_code, to_code):
    """Converts the whole of data, skipping what the converter cannot read or write."""
    cd = _libc.iconv_open((to_code + "//IGNORE").encode(), from_code.encode())
    assert cd != _INVALID, from_code
    src = ctypes.create_string_buffer(data, len(data))
    in_ptr = ctypes.c_char_p(ctypes.addressof(src))
    in_left = ctypes.c_size_t(len(data))
    out = b""
    finished = False
    while True:
        size = 4 * len(data) + 64
        dst = ctypes.create_string_buffer(size)
        out_ptr = ctypes.c_char_p(ctypes.addressof(dst))
        out_left = ctypes.c_size_t(size)
        before = in_left.value
        if finished:
            r = _libc.iconv(cd, None, None, ctypes.byref(out_ptr), ctypes.byref(out_left))
        else:
            r = _libc.iconv(cd, ctypes.byref(in_ptr), ctypes.byref(in_left),
                            ctypes.byref(out_ptr), ctypes.byref(out_left))
        err = ctypes.get_errno()
        out += dst.raw[: size - out_left.value]
        if r != ctypes.c_size_t(-1).value:
            if finished:
                break
            finished = True
            continue
        if err == errno.E2BIG:
            continue
        if finished:
            break
        if err == errno.EILSEQ and (in_left.value == 0 or in_left.value != before):
            finished = in_left.value == 0
            continue
        finished = True  # EINVAL: an incomplete sequence at the end is dropped
    _libc.iconv_close(cd)
    return out


# --- the decoder's rules ----------------------------------------------------------------------


def charset_name(charset):
    """The name the conversion uses for a word's charset: the one that tells two words apart."""
    name = charset.upper()
    name = NAME_OVERRIDES.get(name, name)
    if not iconv_knows(name):
        name = "ISO-8859-1"  # names nobody knows read as ISO 8859-1
    return "UTF-8" if name == "UTF8" else name


def convert(data, name):
    if name == "UTF-8":
        return data
    return iconv(iconv(data, name, "UCS-2BE"), "UCS-2BE", "UTF-8")


def find_end(value, start):
    marks = 0
    for n in range(start + 2, len(value) - 1):
        if value[n] == ord("?"):
            marks += 1
            if marks > 2 and value[n + 1] == ord("="):
                return n
    return -1


B64_DIGITS = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
HEX = b"0123456789ABCDEFabcdef"


def qp_decode(text):
    """'=' and two hex digits give a byte; '=' before a line end is dropped with it; any other
    '=' stays; '=' with fewer than two bytes after it ends the text."""
    out = bytearray()
    n = 0
    while n < len(text):
        c = text[n]
        if c != ord("="):
            out.append(c)
            n += 1
            continue
        if len(text) - n < 3:
            break
        if text[n + 1] in b"\r\n":
            n += 2
            if n < len(text) and text[n] in b"\r\n" and text[n] != text[n - 1]:
                n += 1
            continue
        if text[n + 1] in HEX and text[n + 2] in HEX:
            out.append(int(text[n + 1:n + 3], 16))
            n += 3
        else:
            out.append(c)
            n += 1
    return bytes(out)


def word_bytes(word):
    """(charset name, letter, decoded bytes) of a well-formed B or Q word, else None."""
    inner = word[2:-2]
    z = inner.find(b"?")
    if z < 0 or z + 2 >= len(inner) or inner[z + 2] != ord("?"):
        return None
    charset = charset_name(inner[:z].split(b"*")[0].decode("latin-1"))
    letter = chr(inner[z + 1]).upper()
    text = inner[z + 3:]
    if letter == "B":
        # Lenient Base64: everything that is not a digit ('=' included) is skipped; a last group
        # of three digits gives two bytes, of two gives one, of one gives nothing.
        digits = bytes(c for c in text if c in B64_DIGITS)
        tail = len(digits) % 4
        digits = digits[: len(digits) - tail] + (digits[len(digits) - tail:] + b"==")[:4] * (tail > 1)
        return charset, letter, base64.b64decode(digits)
    if letter == "Q":
        return charset, letter, qp_decode(text.replace(b"_", b" "))
    return None


def inline_decode(value):
    x = value.find(b"=?")
    if x < 0:
        return value
    y = find_end(value, x)
    if y < 0:
        return value
    result = b""
    run = None  # [charset, letter, bytes] of adjacent words not converted yet
    done = 0
    while x >= 0 and y >= 0:
        gap = value[done:x]
        adjacent = not gap.strip(bytes(range(33)))
        word = value[x:y + 2]
        parts = word_bytes(word)
        if parts is None or not adjacent or run is None or run[:2] != list(parts[:2]):
            if run is not None:
                result += convert(run[2], run[0])
                run = None
            if not adjacent:
                result += gap
        if parts is None:
            result += word
        elif run is None:
            run = list(parts)
        else:
            run[2] += parts[2]
        done = y + 2
        x = value.find(b"=?", done)
        if x >= 0:
            y = find_end(value, x)
    if run is not None:
        result += convert(run[2], run[0])
    return result + value[done:]


# --- Python's reading -------------------------------------------------------------------------


def python_decode(value):
    """decode_header + make_header + str(), decoding each chunk with errors="replace"."""
    try:
        header = email.header.Header()
        for chunk, charset in email.header.decode_header(value.decode("latin-1")):
            if isinstance(chunk, str):
                chunk = chunk.encode("latin-1")
            if charset is not None:
                charset = email.charset.Charset(charset)
            header.append(chunk, charset, errors="replace")
        return str(header).encode("utf-8", "surrogateescape")
    except (LookupError, email.errors.HeaderParseError) as error:
        return ("ERROR:%s" % type(error).__name__).encode()


# --- the corpus -------------------------------------------------------------------------------


def unfold(lines):
    value = lines[0].split(b":", 1)[1].strip(bytes(range(33)))
    for line in lines[1:]:
        value += b" " + line.strip(bytes(range(33))).replace(b"\t", b" ")
    return value.strip(bytes(range(33)))


def top_fields(data):
    """(name, unfolded value) of every field of the message's own header."""
    lines = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")
    fields = []
    for line in lines:
        if not line:
            break
        if line[:1] in (b" ", b"\t") and fields:
            fields[-1].append(line)
        elif b":" in line:
            fields.append([line])
    return [(f[0].split(b":", 1)[0].decode("latin-1"), unfold(f)) for f in fields]


def part_parameters(data):
    """(header, unquoted value) of the name and filename parameters of every part."""
    found = []
    message = email.message_from_bytes(data, policy=email.policy.compat32)
    for part in message.walk():
        # The stored field text, not get(): that would turn 8-bit bytes into U+FFFD.
        raw_fields = {k.lower(): v for k, v in reversed(part._headers)}
        for field, parameter in (("Content-Type", "name"), ("Content-Disposition", "filename")):
            raw = raw_fields.get(field.lower())
            if raw is None:
                continue
            raw = raw.encode("ascii", "surrogateescape")
            lines = raw.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")
            unfolded = unfold([b"x:" + lines[0]] + lines[1:])
            # The parameters as Python's compat32 parser splits them (';' outside quotes).
            for item in email.message._parseparam(unfolded.decode("latin-1")):
                key, sep, value = item.partition("=")
                if sep and key.strip().lower() == parameter:
                    value = email.utils.unquote(value.strip())
                    found.append(("%s/%s" % (field, parameter), value.encode("latin-1")))
                    break
    return found


def escape(data):
    out = []
    for c in data:
        if 32 < c < 127 and c != ord("\\") or c == 32:
            out.append(chr(c))
        else:
            out.append("\\x%02X" % c)
    return "".join(out)


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "..", "..", "shared", "corpus", "mail")
    rows = []
    for path in sorted(glob.glob(os.path.join(corpus, "*.eml"))):
        name = os.path.basename(path)
        with open(path, "rb") as handle:
            data = handle.read()
        cases = [(h, v) for h, v in top_fields(data) if h.lower() in HEADERS]
        cases += part_parameters(data)
        for header, value in cases:
            if b"=?" not in value:
                continue
            python = python_decode(value)
            expected = inline_decode(value)
            reason = ""
            if python != expected:
                reason = REASONS.get((name, header))
                if reason is None:
                    sys.exit("no reason for %s %s:\n  python   %r\n  expected %r" %
                             (name, header, python, expected))
            rows.append((name, header, escape(value), escape(python), escape(expected), reason))
    print("# file\theader\tvalue\tpython\texpected\treason")
    for row in rows:
        print("\t".join(row))


if __name__ == "__main__":
    main()
