"""Tests of the reference storage service, run against a real instance."""

import email
import email.policy
import ftplib
import hashlib
import io
import itertools
import json
import os
import random
import shutil
import socket
import sqlite3
import ssl
import urllib.request
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

from service_harness import SERVICE, Service

HOURS = 3600
_names = itertools.count()


def unique(prefix):
    return "%s%d" % (prefix, next(_names))


class ServiceTest(unittest.TestCase):
    service = None

    @classmethod
    def setUpClass(cls):
        cls.service = Service()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()

    def new_account(self, credits=100, bytes_per_credit=0, **more):
        user = unique("user")
        self.service.add_account(user, "pw-" + user, credits=credits, bytes_per_credit=bytes_per_credit, **more)
        return user, "pw-" + user

    def upload(self, user, password, size=1000, recipients=("bob@example.com",), **more):
        fields = [("username", user), ("password", password), ("filename", "report.pdf"),
                  ("filesize", str(size)), ("to", recipients[0])]
        fields += [("cc[%d]" % i, r) for i, r in enumerate(recipients[1:])]
        fields += list(more.items())
        return self.service.call("upload", fields)

    def completed_upload(self, size=1000, recipients=("bob@example.com",)):
        user, password = self.new_account(credits=1000)
        answer = self.upload(user, password, size, recipients)
        self.assertEqual(answer["errorno"], "0", answer)
        file_id = answer["ftpuser"]
        self.assertEqual(self.service.call("upload_complete", {"ftpuser": file_id, "cancel": "0"})["errorno"], "0")
        return file_id, answer["ftppassword"]

    def errorno(self, operation, fields):
        return self.service.call(operation, fields)["errorno"]


class AccountTest(ServiceTest):
    def test_account_information(self):
        user, password = self.new_account(credits=42, bytes_per_credit=1048576, signup_date="2024-02-29")
        answer = self.service.call("user_information", {"username": user, "password": password})
        self.assertEqual(answer, {"errorno": "0", "credits": "42", "signup_date": "2024-02-29",
                                  "bytes_per_credit": "1048576"})
        # An account without its own rate reports the service's.
        user, password = self.new_account()
        answer = self.service.call("user_information", {"username": user, "password": password})
        self.assertEqual(answer["bytes_per_credit"], "209715200")

    def test_wrong_credentials(self):
        user, password = self.new_account()
        # Refused after a right password too: a remembered match is that password's only.
        self.assertEqual(self.service.call("user_information", {"username": user, "password": password})["errorno"], "0")
        cases = [
            {"username": user, "password": password + "x"},
            {"username": "nobody-" + user, "password": password},
            {"username": user},
            {},
        ]
        for fields in cases:
            with self.subTest(fields=fields):
                answer = self.service.call("user_information", fields)
                self.assertEqual(answer["errorno"], "1")
                self.assertNotIn("credits", answer)

    def test_changed_password_is_checked_anew(self):
        from brevant_service.store import hash_password
        user, password = self.new_account()
        fields = {"username": user, "password": password}
        self.assertEqual(self.service.call("user_information", fields)["errorno"], "0")
        conn = sqlite3.connect(os.path.join(self.service.data, "service.db"))
        with conn:
            conn.execute("UPDATE accounts SET password_hash = ? WHERE user = ?", (hash_password("changed"), user))
        conn.close()
        self.assertEqual(self.service.call("user_information", fields)["errorno"], "1")
        self.assertEqual(self.service.call("user_information", {"username": user, "password": "changed"})["errorno"],
                         "0")

    def test_registration(self):
        user = unique("new")
        answer = self.service.call("create_user", [("username", user), ("password", "pw1"),
                                                   ("email", user + "@example.com"),
                                                   ("firstname", "Ann"), ("lastname", "Lee")])
        self.assertEqual(answer["errorno"], "0")
        info = self.service.call("user_information", {"username": user, "password": "pw1"})
        self.assertEqual(info["errorno"], "0")
        self.assertEqual(info["credits"], "10")
        account = self.service.account(user)
        self.assertEqual((account["first_name"], account["last_name"]), ("Ann", "Lee"))

    def test_registration_errors(self):
        taken, _ = self.new_account()
        cases = [
            ({"password": "p", "email": "a@example.com"}, "2"),
            ({"username": unique("n"), "email": "a@example.com"}, "2"),
            ({"username": unique("n"), "password": "p"}, "2"),
            ({"username": taken, "password": "p", "email": "a@example.com"}, "10"),
            ({"username": taken.upper(), "password": "p", "email": "a@example.com"}, "10"),
            ({"username": unique("n"), "password": "p", "email": "not-an-address"}, "11"),
            ({"username": "bad name'; --", "password": "p", "email": "a@example.com"}, "12"),
        ]
        for fields, expected in cases:
            with self.subTest(fields=fields):
                answer = self.service.call("create_user", fields)
                self.assertEqual(answer["errorno"], expected)
                self.assertTrue(answer["errorstr"])

    def test_stored_password_is_salted_hash(self):
        user, password = self.new_account()
        conn = sqlite3.connect(os.path.join(self.service.data, "service.db"))
        (stored,) = conn.execute("SELECT password_hash FROM accounts WHERE user = ?", (user,)).fetchone()
        conn.close()
        self.assertNotIn(password, stored)
        self.assertTrue(stored.startswith("scrypt$"))


class AddAccountCommandTest(ServiceTest):
    def test_add_account(self):
        user = unique("cmd")
        result = self.service.command("add-account", "--user", user, "--email", "c@example.com",
                                      "--credits", "7", "--first-name", "Cy", stdin="from-stdin\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        answer = self.service.call("user_information", {"username": user, "password": "from-stdin"})
        self.assertEqual((answer["errorno"], answer["credits"]), ("0", "7"))

    def test_add_account_refusals(self):
        user, _ = self.new_account()
        cases = [
            (["--user", user, "--password", "x"], 1),
            (["--user", "has space", "--password", "x"], 2),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                result = self.service.command("add-account", *args)
                self.assertEqual(result.returncode, code)

    def test_set_and_show(self):
        user, password = self.new_account(credits=1)
        self.assertEqual(self.service.command("set-credits", "--user", user, "--credits", "55").returncode, 0)
        shown = json.loads(self.service.command("show-account", "--user", user).stdout)
        self.assertEqual((shown["user"], shown["credits"]), (user, 55))
        self.assertNotIn("password_hash", shown)
        file_id = self.upload(user, password)["ftpuser"]
        shown = json.loads(self.service.command("show-transfer", "--file-id", file_id).stdout)
        self.assertEqual((shown["file_id"], shown["state"], shown["charged"]), (file_id, "uploading", 1))
        for args in (["set-credits", "--user", "x" + user, "--credits", "1"], ["show-account", "--user", "x" + user],
                     ["show-transfer", "--file-id", "nothing"]):
            with self.subTest(args=args):
                self.assertEqual(self.service.command(*args).returncode, 1)


class UploadTest(ServiceTest):
    def test_success_gives_an_ftp_account(self):
        user, password = self.new_account()
        answer = self.upload(user, password, subject="Hi", message="line1\r\nline2", user1="PO-7")
        self.assertEqual(answer["errorno"], "0")
        self.assertEqual(answer["ftpserver"], self.service.info["ftp_server"])
        self.assertRegex(answer["ftpuser"], r"^[a-z0-9]{16}$")
        self.assertTrue(answer["ftppassword"])
        t = self.service.transfer(answer["ftpuser"])
        self.assertEqual((t["state"], t["file_name"], t["file_size"]), ("uploading", "report.pdf", 1000))
        self.assertEqual((t["subject"], t["message"], t["billing"]), ("Hi", "line1\r\nline2", "PO-7"))
        self.assertTrue(os.path.isdir(t["folder"]))

    def test_file_ids_differ(self):
        user, password = self.new_account()
        ids = {self.upload(user, password)["ftpuser"] for _ in range(5)}
        self.assertEqual(len(ids), 5)

    def test_charge_per_recipient_by_credit_rule(self):
        mib = 1048576
        cases = [
            # size, bytes per credit (0: 200 MiB), recipients, cost
            (0, 0, 1, 1),
            (209715199, 0, 1, 1),
            (209715200, 0, 1, 2),
            (419430400, 0, 1, 3),
            (mib - 1, mib, 1, 1),
            (mib, mib, 1, 2),
            (mib, mib, 3, 6),
            (5368709120, 0, 2, 52),
        ]
        for size, rate, count, cost in cases:
            with self.subTest(size=size, rate=rate, recipients=count):
                user, password = self.new_account(credits=100, bytes_per_credit=rate)
                recipients = ["r%d@example.com" % i for i in range(count)]
                answer = self.upload(user, password, size, recipients)
                self.assertEqual(answer["errorno"], "0")
                self.assertEqual(self.service.account(user)["credits"], 100 - cost)
                t = self.service.transfer(answer["ftpuser"])
                self.assertEqual(t["charged"], cost)
                self.assertEqual(t["recipients"], recipients)

    def test_out_of_credits(self):
        # 3 recipients at 2 credits each: 6 is enough, 5 is not, and nothing is taken then.
        for credits, expected, left in [(6, "0", 0), (5, "9", 5)]:
            with self.subTest(credits=credits):
                user, password = self.new_account(credits=credits, bytes_per_credit=100)
                answer = self.upload(user, password, 100, ["a@example.com", "b@example.com", "c@example.com"])
                self.assertEqual(answer["errorno"], expected)
                self.assertEqual(self.service.account(user)["credits"], left)

    def test_refusals(self):
        user, password = self.new_account()
        no_mail, no_mail_pw = self.new_account(email="")
        base = [("username", user), ("password", password), ("filename", "a.bin"), ("filesize", "10"),
                ("to", "bob@example.com")]

        def without(name):
            return [(n, v) for n, v in base if n != name]

        def replaced(name, value):
            return [(n, value if n == name else v) for n, v in base]

        cases = [
            ("wrong password", replaced("password", "nope"), "1"),
            ("no password", without("password"), "1"),
            ("account without e-mail", [("username", no_mail), ("password", no_mail_pw)] + base[2:], "8"),
            ("no filename", without("filename"), "2"),
            ("no filesize", without("filesize"), "2"),
            ("no recipient", without("to"), "2"),
            ("negative size", replaced("filesize", "-1"), "18"),
            ("size not a number", replaced("filesize", "12x"), "18"),
            ("size beyond 64 bits", replaced("filesize", "9223372036854775808"), "18"),
            ("bad recipient", replaced("to", "bob"), "18"),
            ("bad cc", base + [("cc[0]", "carol@example.com\r\nBcc: x@example.com")], "18"),
        ]
        for name, fields, expected in cases:
            with self.subTest(name):
                answer = self.service.call("upload", fields)
                self.assertEqual(answer["errorno"], expected)
        self.assertEqual(self.service.account(user)["credits"], 100)

    def test_file_name_loses_folders(self):
        user, password = self.new_account()
        answer = self.service.call("upload", [("username", user), ("password", password),
                                              ("filename", "C:\\data\\..\\x/report.txt"), ("filesize", "1"),
                                              ("to", "bob@example.com")])
        self.assertEqual(self.service.transfer(answer["ftpuser"])["file_name"], "report.txt")

    def test_empty_cc_fields_are_not_recipients(self):
        user, password = self.new_account()
        answer = self.service.call("upload", [("username", user), ("password", password), ("filename", "a"),
                                              ("filesize", "1"), ("to", "a@example.com"), ("cc[0]", "b@example.com"),
                                              ("cc[1]", ""), ("cc[2]", "c@example.com")])
        self.assertEqual(self.service.transfer(answer["ftpuser"])["recipients"],
                         ["a@example.com", "b@example.com", "c@example.com"])


class PickupTest(ServiceTest):
    def test_download_information(self):
        file_id, password = self.completed_upload(size=5368709120)
        answer = self.service.call("download", {"ftpuser": file_id})
        self.assertEqual(answer, {"errorno": "0", "ftpserver": self.service.info["ftp_server"],
                                  "ftppassword": password, "filename": "report.pdf", "filesize": "5368709120"})

    def test_unknown_and_unfinished(self):
        user, password = self.new_account()
        uploading = self.upload(user, password)["ftpuser"]
        cases = [("unknown", "zzzzzzzzzzzzzzzz", "6"), ("upload not complete", uploading, "6")]
        for name, file_id, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.errorno("download", {"ftpuser": file_id}), expected)
                self.assertEqual(self.errorno("download_complete", {"ftpuser": file_id}), expected)
        self.assertEqual(self.errorno("upload_complete", {"ftpuser": "zzzzzzzzzzzzzzzz", "cancel": "0"}), "6")
        self.assertEqual(self.errorno("download", {}), "2")

    def test_download_once(self):
        file_id, _ = self.completed_upload()
        self.assertEqual(self.errorno("download", {"ftpuser": file_id}), "0")
        self.assertEqual(self.errorno("download", {"ftpuser": file_id}), "0")  # not complete yet
        self.assertEqual(self.errorno("download_complete", {"ftpuser": file_id}), "0")
        for operation in ("download", "download_complete"):
            with self.subTest(operation):
                self.assertEqual(self.errorno(operation, {"ftpuser": file_id}), "16")
        self.assertEqual(self.errorno("upload_complete", {"ftpuser": file_id, "cancel": "0"}), "16")
        t = self.service.transfer(file_id)
        self.assertEqual((t["state"], t["downloads"]), ("downloaded", 1))
        self.assertFalse(os.path.exists(t["folder"]))
        # Deleted after the answer, but deleted.
        trash = os.path.join(self.service.data, "trash")
        deadline = time.monotonic() + 10
        while os.listdir(trash) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(os.listdir(trash), [])

    def test_several_recipients_share_one_download(self):
        file_id, _ = self.completed_upload(recipients=("a@example.com", "b@example.com"))
        self.assertEqual(self.errorno("download_complete", {"ftpuser": file_id}), "0")
        self.assertEqual(self.errorno("download", {"ftpuser": file_id}), "16")

    def test_expiry_after_72_hours(self):
        file_id, password = self.completed_upload()
        try:
            self.service.set_clock_offset(72 * HOURS - 60)
            self.assertEqual(self.errorno("download", {"ftpuser": file_id}), "0")
            self.service.set_clock_offset(72 * HOURS + 1)
            self.assertEqual(self.errorno("download", {"ftpuser": file_id}), "15")
            self.assertEqual(self.errorno("download_complete", {"ftpuser": file_id}), "15")
            with self.assertRaises(ftplib.error_perm):
                self.service.ftp(file_id, password)
            self.assertTrue(self.service.transfer(file_id)["expired"])
        finally:
            self.service.set_clock_offset(0)

    def test_upload_left_unfinished_expires(self):
        user, password = self.new_account()
        answer = self.upload(user, password)
        try:
            self.service.set_clock_offset(72 * HOURS + 1)
            self.assertEqual(self.errorno("upload_complete", {"ftpuser": answer["ftpuser"], "cancel": "0"}), "15")
        finally:
            self.service.set_clock_offset(0)


class CancelTest(ServiceTest):
    def test_cancel_during_upload(self):
        user, password = self.new_account(credits=10)
        answer = self.upload(user, password, recipients=("a@example.com", "b@example.com"))
        file_id = answer["ftpuser"]
        self.assertEqual(self.service.account(user)["credits"], 8)
        self.assertEqual(self.errorno("upload_complete", {"ftpuser": file_id, "cancel": "1"}), "0")
        t = self.service.transfer(file_id)
        self.assertEqual(t["state"], "canceled")
        self.assertFalse(os.path.exists(t["folder"]))
        self.assertEqual(self.service.account(user)["credits"], 10)  # refunded
        for operation, fields in [("download", {"ftpuser": file_id}),
                                  ("download_complete", {"ftpuser": file_id}),
                                  ("upload_complete", {"ftpuser": file_id, "cancel": "0"})]:
            with self.subTest(operation):
                self.assertEqual(self.errorno(operation, fields), "7")
        with self.assertRaises(ftplib.error_perm):
            self.service.ftp(file_id, answer["ftppassword"])
        self.assertEqual([p for p in self.service.outbox() if file_id in p], [])

    def test_cancel_after_delivery_changes_nothing(self):
        file_id, _ = self.completed_upload()
        self.assertEqual(self.errorno("upload_complete", {"ftpuser": file_id, "cancel": "1"}), "0")
        self.assertEqual(self.service.transfer(file_id)["state"], "ready")
        self.assertEqual(self.errorno("download", {"ftpuser": file_id}), "0")

    def test_cancel_field_required(self):
        user, password = self.new_account()
        file_id = self.upload(user, password)["ftpuser"]
        for value in (None, "", "yes"):
            with self.subTest(cancel=value):
                fields = {"ftpuser": file_id}
                if value is not None:
                    fields["cancel"] = value
                self.assertEqual(self.errorno("upload_complete", fields), "2")
        self.assertEqual(self.service.transfer(file_id)["state"], "uploading")


class NotificationTest(ServiceTest):
    def test_one_message_per_recipient_with_pickup_code(self):
        before = set(self.service.outbox())
        user, password = self.new_account(first_name="Sam", last_name="Send")
        answer = self.upload(user, password, recipients=("a@example.com", "b@example.com"),
                             subject="Quarterly\r\nBcc: evil@example.com", message="See attached.")
        file_id = answer["ftpuser"]
        self.assertEqual(set(self.service.outbox()), before)  # nothing before completion
        self.service.call("upload_complete", {"ftpuser": file_id, "cancel": "0"})
        self.service.call("upload_complete", {"ftpuser": file_id, "cancel": "0"})  # no second notice
        written = sorted(set(self.service.outbox()) - before)
        self.assertEqual(len(written), 2)
        for path, recipient in zip(written, ("a@example.com", "b@example.com")):
            with open(path, "rb") as f:
                msg = email.message_from_binary_file(f, policy=email.policy.default)
            self.assertEqual(msg["To"], recipient)
            self.assertEqual(msg["X-Pickup-Code"], file_id)
            self.assertEqual(msg["Subject"], "Quarterly Bcc: evil@example.com")
            self.assertIsNone(msg["Bcc"])
            self.assertIn("Sam Send", msg["Reply-To"])
            body = msg.get_content()
            self.assertIn("Pickup code: %s" % file_id, body)
            self.assertIn("See attached.", body)
            self.assertIn("report.pdf", body)


class FtpTest(ServiceTest):
    def test_transfer_account_stores_and_serves(self):
        user, password = self.new_account()
        answer = self.upload(user, password)
        file_id, ftp_password = answer["ftpuser"], answer["ftppassword"]
        with self.service.ftp(file_id, ftp_password, answer["ftpserver"]) as ftp:
            ftp.storbinary("STOR CHUNK0", io.BytesIO(b"x" * 100000))
            ftp.storbinary("STOR CHUNK0", io.BytesIO(b"short"))  # replaces
            ftp.storbinary("STOR qzo.info", io.BytesIO(b"{}"))
            ftp.storbinary("STOR ../escape", io.BytesIO(b"no"))  # stays in the account's folder
            self.assertEqual(sorted(ftp.nlst()), ["CHUNK0", "escape", "qzo.info"])
        folder = self.service.transfer(file_id)["folder"]
        with open(os.path.join(folder, "CHUNK0"), "rb") as f:
            self.assertEqual(f.read(), b"short")
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(folder), "escape")))

        self.service.call("upload_complete", {"ftpuser": file_id, "cancel": "0"})
        download = self.service.call("download", {"ftpuser": file_id})
        with self.service.ftp(file_id, download["ftppassword"], download["ftpserver"]) as ftp:
            got = io.BytesIO()
            ftp.retrbinary("RETR CHUNK0", got.write)
            self.assertEqual(got.getvalue(), b"short")
            # Delivered files are no longer writable.
            with self.assertRaises(ftplib.error_perm):
                ftp.storbinary("STOR CHUNK0", io.BytesIO(b"changed"))
            with self.assertRaises(ftplib.error_perm):
                ftp.retrbinary("RETR missing", io.BytesIO().write)
        logins = [e for e in self.service.ftp_events() if e["user"] == file_id and e["event"] == "login"]
        self.assertEqual(len(logins), 2)
        stored = [e["file"] for e in self.service.ftp_events() if e["user"] == file_id and e["event"] == "stored"]
        self.assertIn("CHUNK0", stored)

    def test_login_refusals(self):
        user, password = self.new_account()
        answer = self.upload(user, password)
        other = self.upload(user, password)
        cases = [
            ("wrong password", answer["ftpuser"], answer["ftppassword"] + "x"),
            ("another transfer's password", answer["ftpuser"], other["ftppassword"]),
            ("unknown user", "nosuchtransfer00", answer["ftppassword"]),
            ("anonymous", "anonymous", "guest@example.com"),
        ]
        for name, ftp_user, ftp_password in cases:
            with self.subTest(name):
                with self.assertRaises(ftplib.error_perm) as caught:
                    self.service.ftp(ftp_user, ftp_password)
                self.assertTrue(str(caught.exception).startswith("530"))
        failed = [e for e in self.service.ftp_events() if e["event"] == "login_failed"
                  and e["user"] == answer["ftpuser"]]
        self.assertEqual(len(failed), 2)


class RecordTest(ServiceTest):
    def test_requests_recorded_in_wire_order(self):
        fields = [("username", "u"), ("password", "p"), ("filename", "f"), ("filesize", "1"), ("user1", "b"),
                  ("to", "a@example.com"), ("cc[0]", "b@example.com"), ("subject", "s"), ("message", "m\r\nn")]
        self.service.post("/ftpusers/upload.php", fields)
        entry = self.service.requests("/ftpusers/upload.php")[-1]
        self.assertEqual(entry["method"], "POST")
        self.assertEqual([tuple(p) for p in entry["fields"]],
                         [(n, "[FILTERED]" if n == "password" else v) for n, v in fields])
        self.assertEqual(entry["status"], 200)
        self.assertTrue(entry["response"].startswith("errorno=1\n"))

    def test_scripted_response_served_once(self):
        result = self.service.command("script-response", "--path", "/ftpusers/user_information.php",
                                      "--body", "errorno=3\\nerrorstr=Busy\\n", "--escapes")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.service.post("/ftpusers/user_information.php", {"username": "x"}),
                         (200, "errorno=3\nerrorstr=Busy\n"))
        self.assertEqual(self.service.call("user_information", {"username": "x"})["errorno"], "1")
        self.service.command("script-response", "--path", "/ftpusers/download.php", "--body", "down",
                             "--status", "503")
        self.assertEqual(self.service.post("/ftpusers/download.php", {"ftpuser": "x"}), (503, "down"))
        self.assertTrue(self.service.requests("/ftpusers/download.php")[-1]["scripted"])
        self.service.command("script-response", "--path", "/update/version.txt", "--body", "gone", "--status", "500")
        self.assertEqual(self.service.request("/update/version.txt")[:2], (500, b"gone"))

    def test_multipart_form(self):
        body = (b"--XyZ\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nmu\r\n"
                b"--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nmp\r\n--XyZ--\r\n")
        self.service.request("/ftpusers/user_information.php", body,
                             {"Content-Type": "multipart/form-data; boundary=XyZ"})
        entry = self.service.requests("/ftpusers/user_information.php")[-1]
        self.assertEqual(entry["fields"], [["username", "mu"], ["password", "[FILTERED]"]])

    def test_unknown_paths_and_methods(self):
        cases = [("/ftpusers/nothing.php", b"a=b", None, 404), ("/ftpusers/upload.php", None, "PUT", 405),
                 ("/elsewhere", None, None, 404)]
        for path, data, method, status in cases:
            with self.subTest(path=path, method=method):
                self.assertEqual(self.service.request(path, data, method=method)[0], status)
                entry = self.service.requests(path)[-1]
                self.assertEqual((entry["method"], entry["status"]), (method or ("POST" if data else "GET"), status))


class TlsTest(ServiceTest):
    def test_certificate_names(self):
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                self.assertEqual(self.service.request("/", host=host)[0], 200)

    def test_untrusted_without_ca(self):
        with self.assertRaises(Exception) as caught:
            urllib.request.urlopen(self.service.base_url + "/", context=ssl.create_default_context(), timeout=30)
        self.assertIn("CERTIFICATE_VERIFY_FAILED", str(caught.exception))


class UpdateTest(ServiceTest):
    def test_update_files(self):
        update = os.path.join(self.service.data, "update")
        self.assertEqual(self.service.request("/update/version.txt")[0], 404)
        with open(os.path.join(update, "version.txt"), "w") as f:
            f.write("2.1.0.16\r\n")
        with open(os.path.join(update, "BV_Start.exe"), "wb") as f:
            f.write(bytes(range(256)) * 4000)
        status, body, headers = self.service.request("/update/version.txt")
        self.assertEqual((status, body), (200, b"2.1.0.16\r\n"))
        status, body, headers = self.service.request("/update/BV_Start.exe")
        self.assertEqual(status, 200)
        self.assertEqual(body, bytes(range(256)) * 4000)
        self.assertEqual(headers["Content-Length"], str(256 * 4000))
        # Nothing else in the folder is served.
        self.assertEqual(self.service.request("/update/../service.db")[0], 404)
        self.assertEqual(self.service.request("/update/other.txt")[0], 404)


class UpdateFolderTest(unittest.TestCase):
    """--update-dir: another folder is served, and its signing key reaches Deployment.ini."""

    def test_folder_and_key(self):
        import base64
        from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
        from cryptography.hazmat.primitives import serialization

        folder = tempfile.mkdtemp(prefix="brevant-update-")
        self.addCleanup(shutil.rmtree, folder, True)
        key = Ed25519PrivateKey.generate()
        raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        installer = b"#!/bin/sh\nexit 0\n"
        manifest = b"Brevant update manifest 1\nversion=1.0.0.2\nsize=17\nsha256=" + \
            hashlib.sha256(installer).hexdigest().encode("ascii") + b"\n"
        files = {"version.txt": b"1.0.0.2\n", "BV_Start.exe": installer, "BV_Start.exe.sig": key.sign(installer),
                 "BV_Start.exe.manifest": manifest, "BV_Start.exe.manifest.sig": key.sign(manifest),
                 "update-key.pub": base64.b64encode(raw) + b"\n"}
        for name, content in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        service = Service("--update-dir", folder)
        self.addCleanup(service.cleanup)

        self.assertEqual(service.deployment()["UpdatePublicKey"], base64.b64encode(raw).decode("ascii"))
        for name in ("version.txt", "BV_Start.exe", "BV_Start.exe.sig", "BV_Start.exe.manifest",
                     "BV_Start.exe.manifest.sig"):
            path = "/update/" + name
            with self.subTest(path=path):
                status, body, _ = service.request(path)
                self.assertEqual((status, body), (200, files[name]))
        # The key file is the service's to read, not to serve.
        self.assertEqual(service.request("/update/update-key.pub")[0], 404)
        key.public_key().verify(service.request("/update/BV_Start.exe.sig")[1], installer)
        key.public_key().verify(service.request("/update/BV_Start.exe.manifest.sig")[1], manifest)

    def test_no_key_leaves_the_value_empty(self):
        service = Service()
        self.addCleanup(service.cleanup)
        self.assertEqual(service.deployment()["UpdatePublicKey"], "")
        self.assertEqual(service.request("/update/BV_Start.exe.sig")[0], 404)


class HelpdeskTest(ServiceTest):
    def test_attachment_then_ticket(self):
        status, body, _ = self.service.request("/helpdesk/uploads.xml?filename=report.txt&token=",
                                               b"system report", self.service.basic_auth())
        self.assertEqual(status, 201)
        text = body.decode("utf-8")
        token = text.split('"')[1]
        self.assertRegex(token, r"^[0-9a-f]{24}$")
        stored = os.path.join(self.service.data, "helpdesk", "uploads", token, "report.txt")
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), b"system report")

        ticket = ("<ticket><subject>It &amp; it</subject><description>a &lt; b</description>"
                  "<requester-email>a@example.com</requester-email><ticket-type-id>2</ticket-type-id>"
                  "<priority-id>3</priority-id><set-tags>Brevant</set-tags><group-id>101555</group-id>"
                  "<uploads>%s</uploads></ticket>" % token).encode("utf-8")
        status, body, headers = self.service.request("/helpdesk/tickets.xml", ticket,
                                                     dict(self.service.basic_auth(),
                                                          **{"Content-Type": "application/xml"}))
        self.assertEqual(status, 201)
        self.assertIn("Location", headers)
        entry = self.service.requests("/helpdesk/tickets.xml")[-1]
        self.assertEqual(entry["body"], ticket.decode("utf-8"))
        self.assertEqual(entry["auth_user"], self.service.helpdesk["HelpdeskUser"])
        number = ElementTree.fromstring(body).find("nice-id").text
        with open(os.path.join(self.service.data, "helpdesk", "tickets", number + ".xml"), "rb") as f:
            self.assertEqual(f.read(), ticket)

    def test_refusals(self):
        cases = [
            ("no login", "/helpdesk/tickets.xml", b"<ticket/>", {}, 401),
            ("wrong password", "/helpdesk/tickets.xml", b"<ticket/>", self.service.basic_auth(password="x"), 401),
            ("wrong user", "/helpdesk/uploads.xml?filename=a", b"x", self.service.basic_auth(user="x"), 401),
            ("malformed ticket", "/helpdesk/tickets.xml", b"<ticket><subject>a < b</subject></ticket>",
             self.service.basic_auth(), 422),
            ("bad token", "/helpdesk/uploads.xml?filename=a&token=../x", b"x", self.service.basic_auth(), 422),
        ]
        for name, path, body, headers, status in cases:
            with self.subTest(name):
                self.assertEqual(self.service.request(path, body, headers)[0], status)

    def test_attachment_name_stays_in_its_folder(self):
        status, body, _ = self.service.request("/helpdesk/uploads.xml?filename=../../evil.txt",
                                               b"x", self.service.basic_auth())
        token = body.decode("utf-8").split('"')[1]
        self.assertEqual(os.listdir(os.path.join(self.service.data, "helpdesk", "uploads", token)), ["evil.txt"])


class PrivacyTest(unittest.TestCase):
    """The request log keeps no password; the data folder is the owner's alone."""

    def setUp(self):
        self.service = Service()
        self.addCleanup(self.service.cleanup)

    def test_request_log_keeps_no_password(self):
        service = self.service
        password = "Acc0unt-Secret"
        service.add_account("pat", password, credits=100)
        answer = service.call("upload", [("username", "pat"), ("password", password), ("filename", "a.bin"),
                                         ("filesize", "10"), ("to", "bob@example.com")])
        service.post("/ftpusers/user_information.php", [("username", "pat"), ("PassWord", "Other-Spelling")])
        self.assertEqual(answer["errorno"], "0", answer)
        ftp_password = answer["ftppassword"]
        service.call("upload_complete", {"ftpuser": answer["ftpuser"], "cancel": "0"})
        pickup = service.call("download", {"ftpuser": answer["ftpuser"]})
        self.assertEqual(pickup["ftppassword"], ftp_password)
        service.call("create_user", [("username", "newby"), ("password", "Fresh-Secret"),
                                     ("email", "n@example.com")])
        body = (b"--XyZ\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\npat\r\n"
                b"--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nMultipart-Secret\r\n--XyZ--\r\n")
        service.request("/ftpusers/user_information.php", body, {"Content-Type": "multipart/form-data; boundary=XyZ"})
        helpdesk_password = service.helpdesk["HelpdeskPassword"]
        status = service.request("/helpdesk/uploads.xml?filename=r.txt", b"report", service.basic_auth())[0]
        self.assertEqual(status, 201)
        service.request("/helpdesk/tickets.xml", b"<ticket/>", service.basic_auth(password="Wrong-Secret"))

        with open(os.path.join(service.data, "requests.jsonl"), encoding="utf-8") as f:
            log = f.read()
        for secret in (password, ftp_password, "Fresh-Secret", "Multipart-Secret", helpdesk_password,
                       "Wrong-Secret", "Other-Spelling"):
            with self.subTest(secret=secret):
                self.assertNotIn(secret, log)
        upload = service.requests("/ftpusers/upload.php")[-1]
        self.assertIn(["password", "[FILTERED]"], upload["fields"])
        self.assertIn(["PassWord", "[FILTERED]"], service.requests("/ftpusers/user_information.php")[0]["fields"])
        self.assertIn(["to", "bob@example.com"], upload["fields"])
        self.assertIn("ftppassword=[FILTERED]\n", upload["response"])
        self.assertIn("ftpuser=" + answer["ftpuser"] + "\n", upload["response"])
        self.assertIn("ftppassword=[FILTERED]\n", service.requests("/ftpusers/download.php")[-1]["response"])
        uploads = service.requests("/helpdesk/uploads.xml")[-1]
        self.assertEqual((uploads["auth_user"], uploads["auth_password"]),
                         (service.helpdesk["HelpdeskUser"], "[FILTERED]"))
        # The service still checks what was sent.
        self.assertEqual(service.command("check-password", "--user", "pat", "--password", password).stdout, "yes\n")
        self.assertEqual(service.command("check-password", "--user", "pat", "--password", "x").stdout, "no\n")

    def test_data_folder_is_the_owners_alone(self):
        service = self.service
        service.add_account("pat", "pw", credits=100)
        answer = service.call("upload", [("username", "pat"), ("password", "pw"), ("filename", "a.bin"),
                                         ("filesize", "3"), ("to", "bob@example.com")])
        with service.ftp(answer["ftpuser"], answer["ftppassword"]) as ftp:
            ftp.storbinary("STOR CHUNK0", io.BytesIO(b"abc"))
        service.call("upload_complete", {"ftpuser": answer["ftpuser"], "cancel": "0"})
        token = service.request("/helpdesk/uploads.xml?filename=r.txt", b"report",
                                service.basic_auth())[1].decode("utf-8").split('"')[1]
        service.request("/helpdesk/tickets.xml", ("<ticket><uploads>%s</uploads></ticket>" % token).encode(),
                        service.basic_auth())
        self.assertEqual(len(service.outbox()), 1)
        self.assertEqual(service.command("set-credits", "--user", "pat", "--credits", "5").returncode, 0)

        seen = set()
        for root, dirs, files in os.walk(service.data):
            for name in dirs + files:
                path = os.path.join(root, name)
                seen.add(os.path.relpath(path, service.data))
                mode = os.lstat(path).st_mode & 0o777
                with self.subTest(path=os.path.relpath(path, service.data)):
                    self.assertEqual(mode & 0o077, 0, oct(mode))
        self.assertEqual(os.stat(service.data).st_mode & 0o777, 0o700)
        for expected in ("service.db", "service.db-wal", "service.db-shm", "requests.jsonl", "ftp-events.jsonl",
                         "Deployment.ini", "service.json", "service.log", os.path.join("tls", "server.key"),
                         os.path.join("ftp", answer["ftpuser"], "CHUNK0"), os.path.join("helpdesk", "tickets", "1.xml"),
                         os.path.join("helpdesk", "uploads", token, "r.txt")):
            self.assertIn(expected, seen)

    def test_what_an_earlier_run_left_open_is_closed(self):
        data = tempfile.mkdtemp(prefix="brevant-service-old-")
        self.addCleanup(shutil.rmtree, data, True)
        os.chmod(data, 0o755)
        os.makedirs(os.path.join(data, "outbox"), mode=0o755)
        old = os.path.join(data, "outbox", "old-0.eml")
        with open(old, "w") as f:
            f.write("X-Pickup-Code: old\n")
        os.chmod(old, 0o644)
        os.chmod(os.path.join(data, "outbox"), 0o755)
        elsewhere = os.path.join(tempfile.mkdtemp(prefix="brevant-service-link-"), "theirs.txt")
        self.addCleanup(shutil.rmtree, os.path.dirname(elsewhere), True)
        with open(elsewhere, "w") as f:
            f.write("not the service's")
        os.chmod(elsewhere, 0o644)
        os.symlink(elsewhere, os.path.join(data, "link"))
        service = Service(data=data)
        self.addCleanup(service.stop)
        self.assertEqual(os.stat(data).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(os.path.join(data, "outbox")).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(old).st_mode & 0o777, 0o600)
        # A link is not followed out of the folder.
        self.assertEqual(os.stat(elsewhere).st_mode & 0o777, 0o644)


class ProtocolFaultTest(unittest.TestCase):
    """Faults inside the service reach the client as error numbers."""

    def test_faults_become_error_numbers(self):
        from brevant_service.protocol import Protocol

        class Broken:
            def __init__(self, exc):
                self.exc = exc

            def authenticate(self, *args):
                raise self.exc

        cases = [(RuntimeError("boom"), "17"), (sqlite3.OperationalError("database is locked"), "5")]
        for exc, number in cases:
            with self.subTest(number=number), self.assertLogs("brevant.protocol", "ERROR"):
                answer = Protocol(Broken(exc), "/nonexistent", "h").handle(
                    "/ftpusers/user_information.php", [("username", "u"), ("password", "p")])
                self.assertEqual(answer[0], ("errorno", number))
                self.assertNotIn("boom", answer[1][1])


def _running(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            return not any(line.startswith("State:") and "Z" in line.split()[1] for line in f)
    except OSError:
        return False


class LifecycleTest(unittest.TestCase):
    def test_sigterm_stops_and_frees_ports(self):
        service = Service("--crlf")
        try:
            status, text = service.post("/ftpusers/user_information.php", {"username": "x"})
            self.assertTrue(text.startswith("errorno=1\r\n"))
            ports = (service.info["http_port"], service.info["ftp_port"])
            self.assertEqual(service.stop(), 0)
            self.assertFalse(os.path.exists(os.path.join(service.data, "service.json")))
            for port in ports:
                with socket.socket() as s:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    s.bind(("127.0.0.1", port))
            self.assertIn("stopped", service.output())
        finally:
            service.cleanup()

    def test_passive_ports_from_the_range(self):
        first = random.randrange(40000, 49900, 10)
        service = Service("--passive-ports", "%d-%d" % (first, first + 9))
        try:
            service.add_account("pp", "pw", credits=5)
            answer = service.call("upload", {"username": "pp", "password": "pw", "filename": "a",
                                             "filesize": "1", "to": "a@example.com"})
            with service.ftp(answer["ftpuser"], answer["ftppassword"]) as ftp:
                for _ in range(3):
                    host, port = ftp.makepasv()
                    self.assertEqual(host, "127.0.0.1")
                    self.assertTrue(first <= port <= first + 9, port)
                    ftp.storbinary("STOR CHUNK0", io.BytesIO(b"data"))
        finally:
            service.cleanup()

    def test_announced_ftp_server(self):
        # A host alone keeps the service's own port; a host with a port is named as it is.
        for announce, expected in (("localhost", "localhost:%d"), ("127.0.0.1:2121", "127.0.0.1:2121")):
            with self.subTest(announce=announce):
                service = Service("--ftp-announce", announce)
                try:
                    service.add_account("fa", "pw", credits=5)
                    answer = service.call("upload", {"username": "fa", "password": "pw", "filename": "a",
                                                     "filesize": "1", "to": "a@example.com"})
                    wanted = expected % service.info["ftp_port"] if "%d" in expected else expected
                    self.assertEqual(answer["ftpserver"], wanted)
                    self.assertEqual(service.info["ftp_server"], wanted)
                finally:
                    service.cleanup()

    def test_stops_when_its_starter_ends(self):
        data = tempfile.mkdtemp(prefix="brevant-service-test-")
        try:
            starter = (
                "import os, subprocess, sys, time\n"
                "p = subprocess.Popen([sys.executable, sys.argv[1], '--data', sys.argv[2], '--passive-ports', '0',\n"
                "                      '--stop-with-parent'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
                "while not os.path.exists(os.path.join(sys.argv[2], 'service.json')):\n"
                "    time.sleep(0.05)\n"
                "print(p.pid)\n")
            result = subprocess.run([sys.executable, "-c", starter, SERVICE, data], capture_output=True, text=True,
                                    timeout=120)
            pid = int(result.stdout)
            deadline = time.monotonic() + 60
            while _running(pid) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertFalse(_running(pid))
            self.assertFalse(os.path.exists(os.path.join(data, "service.json")))
        finally:
            shutil.rmtree(data, ignore_errors=True)

    def test_only_loopback(self):
        proc = subprocess.run([sys.executable, SERVICE, "--data", "/nonexistent-brevant", "--host", "0.0.0.0"],
                              capture_output=True, text=True)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("invalid choice", proc.stderr)
        self.assertFalse(os.path.exists("/nonexistent-brevant"))


if __name__ == "__main__":
    unittest.main()
