#!/usr/bin/env python3
"""Python's email package (compat32 policy) doing the work the mail message benchmarks time in
netloom; bench/mime_mess_bench runs it as a subprocess and reads the times it prints.

  mime_email_reference.py decode FILE RUNS   message_from_bytes, walk, get_payload(decode=True)
                                             of every leaf
  mime_email_reference.py compose FILE RUNS  a multipart/mixed message of a text part and FILE
                                             as a Base64 attachment (email.mime), as_bytes()
  mime_email_reference.py peak FILE          one decode in this fresh process, then its memory

The input is read before any timing. One untimed run warms the heap, then each of RUNS timed
runs prints "<seconds> <bytes>" (bytes decoded or written). The peak mode prints
"base=<bytes> input=<bytes> peak=<bytes>": the resident size before the input was read, with
the input in memory, and the high-water mark of the decode.
"""
import email
import email.charset
import sys
import time
from email import policy
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

TEXT = "The figures are attached; the r\u00e9sum\u00e9 follows on Monday.\n"


def decode(data):
    message = email.message_from_bytes(data, policy=policy.compat32)
    total = 0
    for part in message.walk():
        if not part.is_multipart():
            total += len(part.get_payload(decode=True) or b"")
    return total


def compose(attachment):
    message = MIMEMultipart("mixed")
    message["From"] = "Jos\u00e9 Sender <sender@example.test>"
    message["To"] = "Receiver <receiver@example.test>"
    message["Subject"] = "Quarterly figures"
    # Quoted-printable text, as the netloom side writes it.
    charset = email.charset.Charset("utf-8")
    charset.body_encoding = email.charset.QP
    message.attach(MIMEText(TEXT, "plain", charset))
    part = MIMEApplication(attachment, Name="figures.bin")
    part.add_header("Content-Disposition", "attachment", filename="figures.bin")
    message.attach(part)
    return len(message.as_bytes())


def status_bytes(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return -1


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "peak":
        base = status_bytes("VmRSS")
        with open(path, "rb") as file:
            data = file.read()
        input_rss = status_bytes("VmRSS")
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")
        decode(data)
        print(f"base={base} input={input_rss} peak={status_bytes('VmHWM')}", flush=True)
        return
    work = {"decode": decode, "compose": compose}[mode]
    with open(path, "rb") as file:
        data = file.read()
    work(data)
    for _ in range(int(sys.argv[3])):
        start = time.perf_counter()
        produced = work(data)
        print(f"{time.perf_counter() - start:.9f} {produced}", flush=True)


if __name__ == "__main__":
    main()
