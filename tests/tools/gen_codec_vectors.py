#!/usr/bin/env python3
"""Writes tests/data/codec/transfer_codec_vectors.tsv from Python's own codecs.

Each line is one case: function, input, expected output, note, separated by tabs; input and
output are hex (an empty field is the empty string). Lines starting with '#' are comments.

The note says where the expected output comes from:
  py:<function>      Python's codec gives exactly this output;
  lenient:<reason>   the library's rule differs from Python's on purpose; the expected output
                     is the library's (derived from Python's where possible), and the reason says
                     which rule makes the difference.

The generator asserts for every lenient case that Python's answer really differs, so a note can
not go stale. Run it once and commit the output; the C++ tests never need Python.
"""

import base64
import binascii
import os
import random
import urllib.parse

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "codec", "transfer_codec_vectors.tsv")

rng = random.Random(20240517)
rows = []


def add(func, data, expected, note):
    assert "\t" not in note and "\n" not in note
    rows.append((func, data.hex(), expected.hex(), note))


def python_or_none(fn, *args, **kwargs):
    try:
        return fn(*args, **kwargs)
    except (binascii.Error, ValueError):
        return None


def lenient(func, data, expected, reason, python_answer):
    assert python_answer != expected, (func, data, expected, python_answer)
    add(func, data, expected, "lenient:" + reason)


def random_bytes(n):
    return bytes(rng.randrange(256) for _ in range(n))


def random_text(n, alphabet=None):
    alphabet = alphabet or (
        b"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,;:!?-'\"()=_%+/@"
    )
    return bytes(rng.choice(alphabet) for _ in range(n))


def sample_inputs():
    """Random bytes of every length 0..200, text, a few long inputs and the edge bytes."""
    inputs = [random_bytes(n) for n in range(201)]
    inputs += [random_text(n) for n in (1, 2, 3, 10, 57, 76, 100)]
    inputs += [random_bytes(n) for n in (1000, 4099)]
    inputs += [b"\x00" * n for n in (1, 2, 3, 4)] + [b"\xff" * n for n in (1, 2, 3, 4)]
    inputs.append(bytes(range(256)))
    return inputs


# --- Base64 and modified Base64 ---------------------------------------------------------------


def base64_cases():
    for data in sample_inputs():
        encoded = base64.b64encode(data)
        add("EncodeBase64", data, encoded, "py:base64.b64encode")
        add("DecodeBase64", encoded, binascii.a2b_base64(encoded), "py:binascii.a2b_base64")
        if len(data) > 256:
            continue  # the long inputs exercise the fast paths of the standard alphabet only
        add("EncodeBase64mod", data, base64.b64encode(data, altchars=b"+,"),
            "py:base64.b64encode altchars=+,")
        modified = base64.b64encode(data, altchars=b"+,")
        add("DecodeBase64mod", modified, base64.b64decode(modified, altchars=b"+,", validate=True),
            "py:base64.b64decode altchars=+,")
    # MIME bodies: 76-character lines with LF or CR LF, as the decoder meets them in mail.
    for n in (57, 58, 100, 200, 1000):
        data = random_bytes(n)
        for text in (base64.encodebytes(data), base64.encodebytes(data).replace(b"\n", b"\r\n")):
            add("DecodeBase64", text, binascii.a2b_base64(text), "py:binascii.a2b_base64")
    # Python's non-strict decoder also skips these, with the same result.
    for text in (b"YW\r\nJj", b"Y W J j", b"\xffYWJj\x80", b"YW=Jj", b" \tYWJj\r\n", b"Y-W_J!j", b"=YWJj"):
        add("DecodeBase64", text, binascii.a2b_base64(text), "py:binascii.a2b_base64")

    def lenient64(text, expected, reason):
        lenient("DecodeBase64", text, expected, reason, python_or_none(binascii.a2b_base64, text))

    lenient64(b"YWI", b"ab", "missing pad tolerated; three digits give two bytes")
    lenient64(b"YQ", b"a", "missing pad tolerated; two digits give one byte")
    lenient64(b"Y", b"", "a lone final digit is dropped")
    lenient64(b"YWJjZ", b"abc", "a lone final digit is dropped")
    lenient64(b"YQ==YQ==", b"\x61\x06\x10", "'=' inside the text is skipped, decoding goes on")
    lenient64(b"YQ=\r\n=YWI=", base64.b64decode(b"YQYW"),
              "'=' inside the text is skipped, decoding goes on")

    def strict_mod(text, expected, reason):
        lenient("DecodeBase64mod", text, expected, reason,
                python_or_none(base64.b64decode, text, altchars=b"+,", validate=True))

    strict_mod(b"YWI", b"ab", "missing pad: positions past the end count as pad")
    strict_mod(b"Y", b"\x60", "a group always gives its first byte")
    strict_mod(b"YQ=A", b"a\x00", "third byte depends on the fourth value only")
    strict_mod(b"YW/j", base64.b64decode(b"YWAj"),
               "'/' is not a digit of this alphabet and counts as 0")
    strict_mod(b"YW\r\nJj", base64.b64decode(b"YWAAJj=="),
               "CR and LF are not digits: they count as 0, groups do not skip them")


# --- UU and XX --------------------------------------------------------------------------------

UU_ALPHABET = b"`" + bytes(range(33, 96))
XX_ALPHABET = b"+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def uu_line(data, backtick=True):
    """One UU line for up to 63 bytes, from Python's 45-byte lines (45 is a multiple of 3)."""
    body = b"".join(binascii.b2a_uu(data[i:i + 45], backtick=backtick)[1:-1]
                    for i in range(0, len(data), 45))
    if len(data) <= 45:
        return binascii.b2a_uu(data, backtick=backtick)[:1] + body
    return bytes([32 + len(data)]) + body


def is_marker(line, words):
    trimmed = line.strip(bytes(range(33))).upper()
    return trimmed == b"" or any(trimmed.startswith(w) for w in words)


def uu_cases():
    for n in range(64):
        data = random_bytes(n)
        line = uu_line(data)
        digits = (4 * n + 2) // 3
        short = line[:1 + digits]
        if n % 3 == 0 and n <= 45:
            add("EncodeUU", data, short, "py:binascii.b2a_uu backtick")
        elif n <= 45:
            lenient("EncodeUU", data, short, "no digits for the pad bytes of the last group",
                    line)
        else:
            lenient("EncodeUU", data, short, "lines up to 63 bytes (python stops at 45)",
                    python_or_none(binascii.b2a_uu, data, backtick=True))
        for text in (line, short, uu_line(data, backtick=False).rstrip(b" ") or b" "):
            if is_marker(text, (b"BEGIN", b"END", b"TABLE")):
                continue
            add("DecodeUU", text, binascii.a2b_uu(text), "py:binascii.a2b_uu")
        xx = bytes(XX_ALPHABET[(c - 32) & 63] for c in short)
        if is_marker(xx, (b"BEGIN", b"END")):
            lenient("DecodeXX", xx, b"", "begin/end line", data)
        else:
            add("DecodeXX", xx, data, "py:binascii.b2a_uu in the XX alphabet")
    for n in (64, 100):
        lenient("EncodeUU", random_bytes(n), b"", "64 bytes or more give nothing",
                python_or_none(binascii.b2a_uu, random_bytes(n)))

    def lenient_uu(text, expected, reason):
        lenient("DecodeUU", text, expected, reason, python_or_none(binascii.a2b_uu, text))

    lenient_uu(b"begin 644 file.txt", b"", "begin line")
    lenient_uu(b"  END", b"", "end line, blanks and case ignored")
    lenient_uu(b"table", b"", "table line")
    # 37 bytes whose digits begin with "ND": a complete data line is data, not an end line.
    text = b"END" + b"!" * 48
    add("DecodeUU", text, binascii.a2b_uu(text), "py:binascii.a2b_uu")
    lenient_uu(b"ENDING", b"", "a short line that begins with END is an end line")
    lenient_uu(b"a86)C", b"", "count character outside the UU alphabet")
    lenient_uu(b"#86)Cxyz", b"abc", "characters after the counted digits are ignored")
    # A short line reads as if padded with blanks; Python pads with zero digits alike.
    for text in (b"&86", b"`", b" ", b"#86)C"):
        add("DecodeUU", text, binascii.a2b_uu(text), "py:binascii.a2b_uu")
    lenient_uu(b"", b"", "an empty line gives nothing")


# --- quoted-printable --------------------------------------------------------------------------


def qp_cases():
    def text_with_lines(n):
        chunks = []
        for _ in range(n):
            chunks.append(random_text(rng.randrange(0, 120)))
            chunks.append(rng.choice([b"\n", b" \n", b"\t\n", b"=\n", b"\xe9\xff\n"]))
        return b"".join(chunks)

    # Python's encoders produce well-formed text (soft breaks at 76, trailing blanks escaped);
    # Python's decoder gives the bytes back.
    for data in [text_with_lines(n) for n in range(1, 12)] + sample_inputs()[:120:7]:
        for encoded in (binascii.b2a_qp(data), binascii.b2a_qp(data, quotetabs=True),
                        binascii.b2a_qp(data, istext=False)):
            add("DecodeQuotedPrintable", encoded, binascii.a2b_qp(encoded), "py:binascii.a2b_qp")
    for text in (b"a=3Db", b"=4a=4A=e9=E9", b"abc=\r\ndef", b"abc=\ndef", b"=G1x", b"abc=",
                 b"abc=\n", b"a_b c", b"=\r\n", b"abc=4A=",
                 b"a= \nb"):
        add("DecodeQuotedPrintable", text, binascii.a2b_qp(text), "py:binascii.a2b_qp")

    def lenient_qp(text, expected, reason):
        lenient("DecodeQuotedPrintable", text, expected, reason, binascii.a2b_qp(text))

    lenient_qp(b"abc=\n\rdef", b"abcdef", "soft break LF CR drops the CR too")
    lenient_qp(b"abc=4", b"abc", "escape cut off by the end ends the result")
    lenient_qp(b"a==3D", b"a==", "'=' before a non-hex byte is kept, scanning resumes after it")
    lenient_qp(b"==41", b"=A", "'=' before a non-hex byte is kept, scanning resumes after it")
    lenient_qp(b"a=\rb", b"ab", "soft break with CR alone")

    # Encoding: Python's binary mode escapes the same bytes while a line stays short.
    for n in list(range(0, 24)) + [24, 25]:
        data = random_bytes(n).replace(b"\t", b"")
        if data.endswith(b" "):
            data += b"x"
        encoded = binascii.b2a_qp(data, istext=False)
        assert b"=\n" not in encoded
        add("EncodeQuotedPrintable", data, encoded, "py:binascii.b2a_qp istext=False")
    for data in (b"a=b\r\n", b"\xe9", b"caf\xe9 au lait.\r\nline two", b"", b"=", b"a b"):
        add("EncodeQuotedPrintable", data, binascii.b2a_qp(data, istext=False),
            "py:binascii.b2a_qp istext=False")

    def lenient_qp_encode(data, expected, reason):
        python = binascii.b2a_qp(data, istext=False)
        assert binascii.a2b_qp(expected) == data  # still valid quoted-printable
        lenient("EncodeQuotedPrintable", data, expected, reason, python)

    long_text = random_text(300, b"abcdef=\xe9\r\n")
    lenient_qp_encode(long_text, binascii.b2a_qp(long_text, istext=False).replace(b"=\n", b""),
                      "no soft line breaks: lines are the caller's")
    tabbed = b"a\tb\tc"
    lenient_qp_encode(tabbed, binascii.b2a_qp(tabbed, istext=False).replace(b"\t", b"=09"),
                      "TAB escaped as =09")
    trailing = b"ends with blanks  "
    lenient_qp_encode(trailing, binascii.b2a_qp(trailing, istext=False)[:-3] + b" ",
                      "trailing blank left as it is")


# --- URL escapes ------------------------------------------------------------------------------

# The printable bytes that each encoder leaves alone, besides letters, digits and "-._~".
URL_SAFE = "!#$&'()*+,/:;=?@"
URL_ELEMENT_SAFE = "!$'()*,"


def url_cases():
    inputs = sample_inputs()[:120:3] + [random_text(n) for n in (5, 20, 60)]
    inputs += [bytes(range(256)), b"a b/c", b"http://host/path?q=a b&r=%41#frag"]
    for data in inputs:
        url = urllib.parse.quote_from_bytes(data, safe=URL_SAFE).encode()
        element = urllib.parse.quote_from_bytes(data, safe=URL_ELEMENT_SAFE).encode()
        add("EncodeURL", data, url, "py:urllib.parse.quote")
        add("EncodeURLElement", data, element, "py:urllib.parse.quote")
        add("DecodeURL", url, urllib.parse.unquote_to_bytes(url), "py:urllib.parse.unquote")
        add("DecodeURL", element.lower(), urllib.parse.unquote_to_bytes(element.lower()),
            "py:urllib.parse.unquote")
    for text in (b"a+b%20c", b"%zz%4g", b"100%25", b"%%41"):
        add("DecodeURL", text, urllib.parse.unquote_to_bytes(text), "py:urllib.parse.unquote")

    def lenient_url(text, expected, reason):
        lenient("DecodeURL", text, expected, reason, urllib.parse.unquote_to_bytes(text))

    lenient_url(b"100%", b"100", "escape cut off by the end ends the result")
    lenient_url(b"a%2", b"a", "escape cut off by the end ends the result")
    lenient_url(b"%zz%4g%", b"%zz%4g", "escape cut off by the end ends the result")
    lenient_url(b"a%\r\nb", b"ab", "delimiter before a line break is a soft break")


def main():
    base64_cases()
    uu_cases()
    qp_cases()
    url_cases()
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", newline="\n") as out:
        out.write("# Generated by tests/tools/gen_codec_vectors.py; do not edit.\n")
        out.write("# function\tinput (hex)\texpected (hex)\tnote\n")
        for row in rows:
            out.write("\t".join(row) + "\n")
    print(f"{len(rows)} cases written to {os.path.normpath(OUT)}")


if __name__ == "__main__":
    main()
