"""Recipient notifications, written as .eml files into the outbox instead of
being sent."""

import datetime
import email.utils
import os
from email.message import EmailMessage

from .private import write_private

SERVICE_SENDER = "Brevant <noreply@brevant.localhost>"


def _one_line(text):
    # Header values must not carry line breaks (they would start new headers).
    return " ".join((text or "").split())


def write_notifications(outbox, transfer, sender, expires_at):
    """One message per recipient; returns the paths written."""
    os.makedirs(outbox, mode=0o700, exist_ok=True)
    sender_name = _one_line("%s %s" % (sender.get("first_name", ""), sender.get("last_name", ""))) \
        or sender["user"]
    subject = _one_line(transfer["subject"]) or "%s sent you a file" % sender_name
    expiry = datetime.datetime.fromtimestamp(expires_at, datetime.timezone.utc)
    paths = []
    for index, recipient in enumerate(transfer["recipients"]):
        msg = EmailMessage()
        msg["From"] = SERVICE_SENDER
        if sender.get("email"):
            msg["Reply-To"] = email.utils.formataddr((sender_name, sender["email"]))
        msg["To"] = recipient
        msg["Subject"] = subject
        msg["Date"] = email.utils.formatdate(localtime=False)
        msg["Message-ID"] = email.utils.make_msgid(domain="brevant.localhost")
        msg["X-Pickup-Code"] = transfer["file_id"]
        body = []
        if transfer["message"]:
            body += [transfer["message"], ""]
        body += [
            "%s has sent you a file with Brevant." % sender_name,
            "",
            "File: %s (%d bytes)" % (transfer["file_name"], transfer["file_size"]),
            "Pickup code: %s" % transfer["file_id"],
            "",
            "Enter the pickup code in Brevant to download the file.",
            "The file can be picked up until %s UTC." % expiry.strftime("%Y-%m-%d %H:%M"),
        ]
        msg.set_content("\n".join(body) + "\n")
        path = os.path.join(outbox, "%s-%d.eml" % (transfer["file_id"], index))
        tmp = path + ".tmp"
        # The message holds the pickup code: the owner's alone.
        write_private(tmp, bytes(msg))
        os.replace(tmp, path)
        paths.append(path)
    return paths
