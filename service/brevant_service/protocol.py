"""The six form posts under /ftpusers/ and their answers.

Every answer is a list of (name, value) pairs that starts with errorno; "0"
is success. Numbers with a meaning on the client side:
  1 credentials, 2 missing information, 5 try again later, 6 unknown or
  broken pickup code, 7 canceled upload, 8 unusable account e-mail,
  9 out of credits, 15 expired, 16 already downloaded, 17 internal fault,
  18 the request cannot work (values out of range).
Registration failures use numbers the client has no text for (10 to 12), so
that it shows the errorstr as it stands.
"""

import logging
import os
import re
import secrets
import shutil
import sqlite3
import threading

from . import mail
from .store import DEFAULT_BYTES_PER_CREDIT, EXPIRY_SECONDS, valid_email, valid_user_name

log = logging.getLogger("brevant.protocol")

_CC = re.compile(r"^cc\[(\d+)\]$")
_MAX_FILE_SIZE = 2 ** 63 - 1


class Fields:
    """Form fields in wire order; a name sent twice counts with its first value."""

    def __init__(self, pairs):
        self.pairs = list(pairs)
        self.first = {}
        for name, value in self.pairs:
            self.first.setdefault(name, value)

    def get(self, name):
        return self.first.get(name, "")

    def has(self, name):
        return name in self.first


def error(number, text):
    return [("errorno", str(number)), ("errorstr", text)]


def ok(*pairs):
    return [("errorno", "0")] + list(pairs)


class Protocol:
    def __init__(self, store, data_dir, ftp_server):
        self.store = store
        self.data_dir = data_dir
        self.ftp_server = ftp_server  # the "ftpserver" value: host, or host:port off port 21
        self.outbox = os.path.join(data_dir, "outbox")
        self.ftp_root = os.path.join(data_dir, "ftp")
        self.trash = os.path.join(data_dir, "trash")  # transfers being deleted
        self.signup_credits = 10
        self.signup_bytes_per_credit = 0

    def folder(self, file_id):
        return os.path.join(self.ftp_root, file_id)

    def discard(self, folder):
        """Takes a transfer's stored files away at once and deletes them after
        the answer: freeing a large transfer's blocks takes tens of
        milliseconds that no client should wait for."""
        os.makedirs(self.trash, mode=0o700, exist_ok=True)
        target = os.path.join(self.trash, "%s.%s" % (os.path.basename(folder), secrets.token_hex(4)))
        try:
            os.rename(folder, target)
        except FileNotFoundError:
            return
        except OSError:
            shutil.rmtree(folder, ignore_errors=True)
            return
        threading.Thread(target=shutil.rmtree, args=(target, True), daemon=True).start()

    def handle(self, path, pairs):
        operation = {
            "/ftpusers/user_information.php": self.user_information,
            "/ftpusers/create_user.php": self.create_user,
            "/ftpusers/upload.php": self.upload,
            "/ftpusers/download.php": self.download,
            "/ftpusers/upload_complete.php": self.upload_complete,
            "/ftpusers/download_complete.php": self.download_complete,
        }.get(path)
        if operation is None:
            return None
        try:
            return operation(Fields(pairs))
        except sqlite3.OperationalError as e:
            log.exception("database busy in %s", path)
            return error(5, "Temporarily unavailable: %s" % e)
        except Exception as e:  # the client gets a number, the details stay in our log
            log.exception("fault in %s", path)
            return error(17, "Internal error (%s)" % type(e).__name__)

    # --- accounts

    def _login(self, f):
        return self.store.authenticate(f.get("username"), f.get("password"))

    def user_information(self, f):
        account = self._login(f)
        if account is None:
            return error(1, "Invalid user name or password")
        return ok(("credits", str(account["credits"])),
                  ("signup_date", account["signup_date"]),
                  ("bytes_per_credit", str(account["bytes_per_credit"] or DEFAULT_BYTES_PER_CREDIT)))

    def create_user(self, f):
        user, password, email = f.get("username"), f.get("password"), f.get("email")
        if not user or not password or not email:
            return error(2, "username, password and email are required")
        if not valid_user_name(user):
            return error(12, "The user name may hold only letters, digits and . _ @ + -")
        if not valid_email(email):
            return error(11, "The e-mail address is not valid")
        try:
            self.store.add_account(user, password, email, f.get("firstname"), f.get("lastname"),
                                   self.signup_credits, self.signup_bytes_per_credit)
        except KeyError:
            return error(10, "This user name is already taken")
        return ok()

    # --- transfers

    def upload(self, f):
        account = self._login(f)
        if account is None:
            return error(1, "Invalid user name or password")
        if not valid_email(account["email"]):
            return error(8, "The account has no usable e-mail address")
        for name in ("filename", "filesize", "to"):
            if not f.has(name):
                return error(2, "Field %s is missing" % name)
        file_name = re.split(r"[\\/:]", f.get("filename"))[-1]
        if not file_name or any(c in file_name for c in "\r\n\0"):
            return error(18, "Invalid file name")
        size_text = f.get("filesize")
        if not re.fullmatch(r"[0-9]{1,19}", size_text) or int(size_text) > _MAX_FILE_SIZE:
            return error(18, "Invalid file size")
        recipients = [f.get("to")]
        for name, value in f.pairs:
            if _CC.match(name) and value:
                recipients.append(value)
        for address in recipients:
            if not valid_email(address):
                return error(18, "Invalid recipient address: %s" % address)
        transfer, problem = self.store.create_transfer(
            account["user"], file_name, int(size_text), recipients,
            f.get("subject"), f.get("message"), f.get("user1"))
        if problem == "credits":
            return error(9, "Not enough credits")
        if transfer is None:
            return error(1, "Invalid user name or password")
        os.makedirs(self.folder(transfer["file_id"]), mode=0o700, exist_ok=True)
        log.info("upload %s by %s: %s, %d bytes, %d recipient(s), %d credit(s)",
                 transfer["file_id"], account["user"], file_name, transfer["file_size"],
                 len(recipients), transfer["charged"])
        return ok(("ftpserver", self.ftp_server),
                  ("ftpuser", transfer["file_id"]),
                  ("ftppassword", self.store.ftp_password(transfer["file_id"])))

    @staticmethod
    def _closed_state(t):
        """The error for a transfer that cannot be picked up, or None."""
        if t is None:
            return error(6, "Unknown pickup code")
        if t["state"] == "canceled":
            return error(7, "The upload was canceled")
        if t["state"] == "downloaded":
            return error(16, "The file was downloaded already")
        if t["state"] == "uploading":
            return error(6, "The upload has not completed")
        if t["expired"]:
            return error(15, "The file has expired")
        return None

    def download(self, f):
        if not f.get("ftpuser"):
            return error(2, "Field ftpuser is missing")
        t = self.store.transfer(f.get("ftpuser"))
        problem = self._closed_state(t)
        if problem:
            return problem
        return ok(("ftpserver", self.ftp_server),
                  ("ftppassword", self.store.ftp_password(t["file_id"])),
                  ("filename", t["file_name"]),
                  ("filesize", str(t["file_size"])))

    def upload_complete(self, f):
        file_id, cancel = f.get("ftpuser"), f.get("cancel")
        if not file_id or cancel not in ("0", "1"):
            return error(2, "Fields ftpuser and cancel (0 or 1) are required")

        made_ready = []

        def decide(t):
            if t is None:
                return error(6, "Unknown pickup code"), None
            if cancel == "1":
                if t["state"] == "uploading":
                    # The sender gets the credits back: nothing was delivered.
                    return ok(), {"state": "canceled", "_refund": t["charged"], "charged": 0}
                # Once delivered, a transfer is the recipients'; a cancel no longer takes it away.
                return ok(), None
            if t["state"] == "canceled":
                return error(7, "The upload was canceled"), None
            if t["state"] == "downloaded":
                return error(16, "The file was downloaded already"), None
            if t["expired"]:
                return error(15, "The file has expired"), None
            if t["state"] == "ready":
                return ok(), None
            made_ready.append(True)
            return ok(), {"state": "ready", "completed_at": self.store.clock.now()}

        result = self.store.update_transfer(file_id, decide)
        t = self.store.transfer(file_id)
        if t is not None and t["state"] == "canceled":
            self.discard(self.folder(file_id))
        elif made_ready:
            sender = self.store.account(t["owner"]) or {"user": t["owner"]}
            mail.write_notifications(self.outbox, t, sender, t["completed_at"] + EXPIRY_SECONDS)
            log.info("upload %s complete, %d notification(s)", file_id, len(t["recipients"]))
        return result

    def download_complete(self, f):
        file_id = f.get("ftpuser")
        if not file_id:
            return error(2, "Field ftpuser is missing")

        def decide(t):
            problem = self._closed_state(t)
            if problem:
                return problem, None
            # A file is picked up once, whoever of its recipients does it.
            return ok(), {"downloads": t["downloads"] + 1, "state": "downloaded"}

        result = self.store.update_transfer(file_id, decide)
        t = self.store.transfer(file_id)
        if t is not None and t["state"] == "downloaded":
            self.discard(self.folder(file_id))
        return result

    def sweep(self):
        """Removes the stored files of transfers that can no longer be picked up."""
        for t in self.store.transfers():
            if t["purged"]:
                continue
            if t["state"] in ("canceled", "downloaded") or t["expired"]:
                self.discard(self.folder(t["file_id"]))
                self.store.update_transfer(t["file_id"], lambda _t: (None, {"purged": 1}))
        # What a stop left behind before its deletion ended.
        for name in os.listdir(self.trash) if os.path.isdir(self.trash) else ():
            shutil.rmtree(os.path.join(self.trash, name), ignore_errors=True)
