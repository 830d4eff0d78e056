#!/usr/bin/env python3
"""Writes tests/data/dates/rfc_dates.tsv: header dates with the instant Python's
email.utils reads from them and the instant DecodeRfcDateTime must give.

The values are every "Date:" field of the mail corpus (nested messages included; folded
fields unfolded the way the header reader joins them) followed by a few hand-picked forms
that the corpus lacks. Run once; the output is committed so the tests never need Python:

    tests/tools/gen_date_reference.py [corpus-dir] > tests/data/dates/rfc_dates.tsv

Columns, tab-separated:
  value     the field value; bytes outside printable ASCII and the backslash as \\xNN
  python    parsedate_tz + mktime_tz as Unix seconds, or NONE when Python cannot parse it
  expected  the decoder's instant as Unix seconds, or L<seconds> for a wall-clock time that is
            taken as local time (its seconds are those of the same wall clock in UTC)
  reason    empty when expected equals python, otherwise why the decoder's rules differ

The decoder moves the instant to local time by the machine's current offset, not by the offset
in force on that date; the test applies the same shift, so a summer date read in New York in
winter differs by an hour from Python's localtime() of the same instant, by design.
"""

import calendar
import email.utils
import glob
import os
import sys
import time

os.environ["TZ"] = "UTC"
time.tzset()


def utc(text):
    return calendar.timegm(time.strptime(text, "%Y-%m-%d %H:%M:%S"))


# The decoder's answer wherever it differs from Python's, with the reason.
DIFFERENCES = {
    b"May 8, 2005 1:17 PM": (
        utc("2005-05-01 00:00:00"),
        "'8,' is no number (day defaults to 1) and a time without seconds is dropped"),
    b"Wed, 11 Feb 98 11:51 CST": (
        utc("1998-02-11 06:00:00"), "a time without seconds is dropped"),
    b"3 Mar 21 09:30:00 -0000": ("L%d" % utc("2021-03-03 09:30:00"), "-0000 is taken as local time"),
    b"Wed, 3 Mar 2021 09:30:00 -0000": (
        "L%d" % utc("2021-03-03 09:30:00"), "-0000 is taken as local time"),
    b"Mar 2021": (utc("2021-03-01 00:00:00"), "Python cannot parse it; the day defaults to 1"),
    b"31 Feb 2023 10:00:00 GMT": (
        utc("2023-02-28 10:00:00"), "a day beyond the month is clamped, not carried over"),
    b"Wed, 3 Mar 2021 10:30 +0900": (
        utc("2021-03-02 15:00:00"), "a time without seconds is dropped"),
    b"Wed, 3 Mar 2021 09:30 GMT": (utc("2021-03-03 00:00:00"), "a time without seconds is dropped"),
    b"Wed, 3 Mar 2021 09:30:00 EST DST": (
        utc("2021-03-03 13:30:00"), "DST adds an hour to the zone; Python ignores it"),
    b"Wed, 3 Mar 50 09:30:00 +0000": (
        utc("1950-03-03 09:30:00"), "two-digit years 32..99 are 19xx (Python: 69..99)"),
    b"Wed, 3 Mar 2021 09:30:00.123 +0100": (
        utc("2021-03-03 08:30:00"), "fractions of a second are dropped; Python cannot parse it"),
    b"Wed, 3 Mar 2021 09:30:00 jst": (
        utc("2021-03-03 00:30:00"), "JST is in the zone table; Python knows only US zones"),
    b"Wed, 3 Mar 2021 09:30:00 AT": (
        utc("2021-03-03 11:30:00"), "AT is in the zone table (-0200); Python takes it as UTC"),
    b"Wed, 3 Mar 2021 09:30:00 +09:00": (
        utc("2021-03-03 00:30:00"), "hours are read from +09:00; Python takes it as UTC"),
    b"3 M\xe4r 2021 09:30:00 +0100": (
        utc("2021-03-03 08:30:00"), "German month names are known; Python cannot parse it"),
    b"Wed, 3 Mar 2021 24:00:00 GMT": (
        utc("2021-03-03 00:00:00"), "hour 24 is no time of day; Python carries it over"),
    b"Wed, 3 Mar 2021 23:59:60 GMT": (
        utc("2021-03-03 00:00:00"), "second 60 is no time of day; Python carries it over"),
    b"2021-03-03 09:30:00 +0100": (
        utc("2021-01-03 08:30:00"), "a numeric month is not recognised (January); Python fails"),
    b"garbage": (utc("1980-01-01 00:00:00"), "nothing recognised: the defaults give 1980-01-01"),
}

# Forms the corpus lacks: RFC 850 and asctime forms, dashes, zone names, day and year edges.
EXTRA = [
    b"3-Mar-2021 09:30:00 GMT",
    b"Mar 3 09:30:00 2021",
    b"Wed Mar  3 09:30:00 2021",
    b"Wednesday, 03-Mar-21 09:30:00 GMT",
    b"3 Mar 21 09:30:00 -0000",
    b"Wed, 3 Mar 2021 09:30:00 -0000",
    b"Wed, 3 Mar 2021 09:30:00 +0000",
    b"Mar 2021",
    b"31 Feb 2023 10:00:00 GMT",
    b"Sat, 29 Feb 2020 12:00:00 +0100",
    b"Wed, 3 Mar 2021 10:30 +0900",
    b"Wed, 3 Mar 2021 09:30 GMT",
    b"Wed, 3 Mar 2021 09:30:00 EST",
    b"Wed, 3 Mar 2021 09:30:00 EST DST",
    b"3 Mar 2021 09:30:00 PDT",
    b"Wed, 3 Mar 2021 09:30:00 UT",
    b"Wed, 3 Mar 2021 09:30:00 XYZ",
    b"Wed, 3 Mar 2021 09:30:00 GMT+0100",
    b"Wed, 3 Mar 2021 09:30:00 jst",
    b"Wed, 3 Mar 2021 09:30:00 AT",
    b"Wed, 3 Mar 2021 09:30:00 +09:00",
    b"Wed, 03 Mar 2021 09:30:00 +0530",
    b"Wed, 3 Mar 2021 23:30:00 -1200",
    b"03 Mar 2021 09:30:00 +0000 (Coordinated Universal Time)",
    b"Tue, 3 Mar 2021 09:30:00 +0100",
    b"Mon, 3 Mar 2021 9:5:7 GMT",
    b"Wed, 3 Mar 50 09:30:00 +0000",
    b"Wed, 3 Mar 2021 09:30:00.123 +0100",
    b"Wed, 3 Mar 2021 24:00:00 GMT",
    b"Wed, 3 Mar 2021 23:59:60 GMT",
    b"3 M\xe4r 2021 09:30:00 +0100",
    b"2021-03-03 09:30:00 +0100",
    b"Fri, 31 Dec 1999 23:59:59 -0100",
    b"Thu, 01 Jan 1970 00:00:00 GMT",
    b"1 Jan 1850 12:00:00 GMT",
    b"garbage",
]


def split_lines(data):
    """Lines split at CR LF, LF or CR, as the line list reads them."""
    return data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")


def date_values(path):
    """Every Date: field of a message file, continuation lines joined by one space as the
    header reader does (tabs become spaces, each continuation is trimmed)."""
    lines = split_lines(open(path, "rb").read())
    values = []
    for i, line in enumerate(lines):
        if line[:5].lower() != b"date:":
            continue
        joined = line
        j = i + 1
        while j < len(lines) - 1:
            candidate = lines[j].replace(b"\t", b" ")
            if not candidate or candidate[:1] not in (b" ", b'"', b":", b"="):
                break
            joined += b" " + candidate.strip(bytes(range(33)))
            j += 1
        values.append(joined[5:].strip(bytes(range(33))))
    return values


def escape(value):
    out = []
    for byte in value:
        if 32 <= byte < 127 and byte != 0x5C:
            out.append(chr(byte))
        else:
            out.append("\\x%02X" % byte)
    return "".join(out)


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "..", "..", "shared", "corpus", "mail")
    values = []
    for path in sorted(glob.glob(os.path.join(corpus, "*.eml"))):
        values.extend(date_values(path))
    values.extend(EXTRA)
    seen = set()
    print("# value\tpython\texpected\treason")
    for value in values:
        if value in seen:
            continue
        seen.add(value)
        parsed = email.utils.parsedate_tz(value.decode("latin-1"))
        python = "NONE" if parsed is None else str(email.utils.mktime_tz(parsed))
        expected, reason = DIFFERENCES.get(value, (python, ""))
        if expected == "NONE":
            sys.exit("no expected instant for %r: add it to DIFFERENCES" % value)
        print("%s\t%s\t%s\t%s" % (escape(value), python, expected, reason))


if __name__ == "__main__":
    main()
