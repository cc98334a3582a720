#!/usr/bin/env python3
"""Builds a MIME news article with Python's email package.

usage: make_mime.py DATA NAME OUT [--body] [--nextpart] [--no-text] [--quote-name]
The attachment carries DATA as base64 under NAME, after a plain-text part
(unless --no-text). --body leaves out the article header (a BODY answer),
--nextpart uses an Outlook-style "_NextPart_" boundary. Lines end in CR LF.
"""
import sys
from email import policy
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText


def main():
    data_path, name, out_path = sys.argv[1:4]
    flags = set(sys.argv[4:])
    with open(data_path, "rb") as f:
        data = f.read()
    msg = MIMEMultipart()
    msg["From"] = "poster@example.invalid"
    msg["Newsgroups"] = "alt.binaries.test"
    msg["Subject"] = "test - " + name
    msg["Message-ID"] = "<fixture@example.invalid>"
    if "--nextpart" in flags:
        msg.set_boundary("----=_NextPart_000_0007_01C2A1B3.5E6F7A80")
    if "--no-text" not in flags:
        # With the Outlook-style boundary the walk passes over the text part,
        # so a "name=" in it does no harm.
        body = "Here is the file.\n"
        if "--nextpart" in flags:
            body += "name= is not in here.\n"
        msg.attach(MIMEText(body, "plain"))
    part = MIMEApplication(data, "octet-stream")
    part.add_header("Content-Disposition", "attachment", filename=name)
    msg.attach(part)
    text = msg.as_bytes(policy=policy.SMTP)
    if "--body" in flags:
        text = text.split(b"\r\n\r\n", 1)[1]
    with open(out_path, "wb") as f:
        f.write(text)


if __name__ == "__main__":
    main()
