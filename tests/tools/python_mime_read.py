#!/usr/bin/env python3
"""Reads one mail message with Python's email package (policy compat32) and prints what a mail
reader takes from it, for the round-trip test to compare with what was written:

    tests/tools/python_mime_read.py message.eml

Output, one item per line, tab-separated, every value as hexadecimal digits of its bytes:
  from     <display name, UTF-8>  <address>       (email.utils.parseaddr of the decoded field)
  subject  <decoded subject, UTF-8>
  leaf     <content type>  <file name, UTF-8>  <get_filename(), UTF-8>  <content>
for every part without parts of its own, in walk() order. The content is the transfer-decoded
payload; for text/* parts it is that payload decoded with the part's charset and written as
UTF-8, with the message's line breaks (CR LF) written as LF unless Base64 carried them. A
decoded header value is str(make_header(decode_header(value))).

The file name is the Content-Disposition's RFC 2231 filename* where the part has one, as a reader
that knows RFC 2231 takes it, else get_filename() with encoded words decoded. get_filename() is
printed as well: compat32 returns the first filename parameter it meets, the plain one, and that
holds raw 8-bit bytes when the name is not ASCII.
"""

import email
import email.header
import email.policy
import email.utils
import sys


def decoded(value):
    if value is None:
        return ""
    return str(email.header.make_header(email.header.decode_header(value)))


def hexed(text):
    data = text if isinstance(text, bytes) else text.encode("utf-8", "surrogateescape")
    return data.hex()


def main():
    with open(sys.argv[1], "rb") as handle:
        message = email.message_from_bytes(handle.read(), policy=email.policy.compat32)
    name, address = email.utils.parseaddr(decoded(message.get("From")))
    print("from\t%s\t%s" % (hexed(name), hexed(address)))
    print("subject\t%s" % hexed(decoded(message.get("Subject"))))
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        if part.get_content_maintype() == "text":
            text = payload.decode(part.get_content_charset() or "us-ascii")
            if (part.get("Content-Transfer-Encoding") or "").strip().lower() != "base64":
                text = text.replace("\r\n", "\n")
            payload = text.encode("utf-8")
        plain = decoded(part.get_filename())
        name = plain
        for key, value in part.get_params([], header="content-disposition"):
            if key == "filename" and isinstance(value, tuple):
                name = email.utils.collapse_rfc2231_value(value)
        print("leaf\t%s\t%s\t%s\t%s" % (hexed(part.get_content_type()), hexed(name),
                                        hexed(plain), payload.hex()))


if __name__ == "__main__":
    main()
