"""Starts a private reference service for the Python tests and talks to it."""

import base64
import ftplib
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.environ.get("BREVANT_SERVICE_SCRIPT",
                         os.path.join(HERE, "..", "..", "service", "brevant-service"))
sys.path.insert(0, os.path.dirname(os.path.realpath(SERVICE)))


class Service:
    def __init__(self, *extra, data=None):
        self.data = data or tempfile.mkdtemp(prefix="brevant-service-test-")
        self._store = None
        self.log = open(os.path.join(self.data, "service.log"), "wb")
        self.proc = subprocess.Popen(
            [sys.executable, SERVICE, "--data", self.data, "--passive-ports", "0",
             "--auth-failed-timeout", "0", "--stop-with-parent"] + list(extra),
            stdout=self.log, stderr=subprocess.STDOUT)
        ready = os.path.join(self.data, "service.json")
        deadline = time.monotonic() + 60
        while not os.path.exists(ready):
            if self.proc.poll() is not None:
                raise RuntimeError("service ended: " + self.output())
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("service not ready: " + self.output())
            time.sleep(0.05)
        with open(ready) as f:
            self.info = json.load(f)
        self.base_url = self.info["base_url"]
        self.ssl = ssl.create_default_context(cafile=self.info["ca_file"])
        self.helpdesk = self.deployment()

    def output(self):
        if not self.log.closed:
            self.log.flush()
        with open(os.path.join(self.data, "service.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def deployment(self):
        values = {}
        with open(self.info["deployment_ini"]) as f:
            for line in f:
                name, sep, value = line.rstrip("\n").partition("=")
                if sep:
                    values[name] = value
        return values

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        return self.proc.returncode

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.data, ignore_errors=True)

    # --- commands

    def command(self, *args, stdin=None):
        return subprocess.run([sys.executable, SERVICE] + list(args[:1]) + ["--data", self.data] + list(args[1:]),
                              input=stdin, capture_output=True, text=True)

    # The data folder's store, opened here as well: quicker than a command per look.
    def store(self):
        if self._store is None:
            from brevant_service.store import Clock, Store
            self._store = Store(self.data, Clock(self.data))
        return self._store

    def add_account(self, user, password="secret", email=None, credits=100, bytes_per_credit=0, first_name="",
                    last_name="", signup_date=None):
        self.store().add_account(user, password, "%s@example.com" % user if email is None else email,
                                 first_name, last_name, credits, bytes_per_credit, signup_date)

    def account(self, user):
        return self.store().account(user)

    def transfer(self, file_id):
        t = self.store().transfer(file_id)
        if t is not None:
            t["folder"] = os.path.join(self.data, "ftp", file_id)
        return t

    def set_clock_offset(self, seconds):
        path = os.path.join(self.data, "clock_offset")
        with open(path + ".tmp", "w") as f:
            f.write(str(seconds))
        os.replace(path + ".tmp", path)

    # --- HTTP

    def request(self, path, data=None, headers=None, method=None, host="127.0.0.1"):
        url = self.base_url.replace("127.0.0.1", host) + path
        req = urllib.request.Request(url, data=data, headers=headers or {}, method=method)
        try:
            with urllib.request.urlopen(req, context=self.ssl, timeout=60) as resp:
                return resp.status, resp.read(), dict(resp.headers)
        except urllib.error.HTTPError as e:
            return e.code, e.read(), dict(e.headers)

    def post(self, path, fields):
        body = urllib.parse.urlencode(fields).encode("utf-8")
        status, text, _ = self.request(path, body, {"Content-Type": "application/x-www-form-urlencoded"})
        return status, text.decode("utf-8")

    def call(self, operation, fields):
        """Posts one operation; returns its answer as a dict (first line of a name wins)."""
        status, text = self.post("/ftpusers/%s.php" % operation, fields)
        if status != 200:
            raise AssertionError("HTTP %d: %s" % (status, text))
        answer = {}
        for line in text.splitlines():
            name, sep, value = line.partition("=")
            if sep:
                answer.setdefault(name, value)
        return answer

    def basic_auth(self, user=None, password=None):
        user = self.helpdesk["HelpdeskUser"] if user is None else user
        password = self.helpdesk["HelpdeskPassword"] if password is None else password
        token = base64.b64encode(("%s:%s" % (user, password)).encode("utf-8")).decode("ascii")
        return {"Authorization": "Basic " + token}

    # --- records

    def requests(self, path=None):
        entries = []
        with open(os.path.join(self.data, "requests.jsonl"), encoding="utf-8") as f:
            for line in f:
                entry = json.loads(line)
                if path is None or entry["path"] == path:
                    entries.append(entry)
        return entries

    def ftp_events(self):
        with open(os.path.join(self.data, "ftp-events.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def outbox(self):
        folder = os.path.join(self.data, "outbox")
        return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".eml"))

    # --- FTP

    def ftp(self, user, password, server=None):
        host, _, port = (server or self.info["ftp_server"]).partition(":")
        ftp = ftplib.FTP()
        ftp.connect(host, int(port or 21), timeout=60)
        try:
            ftp.login(user, password)
        except BaseException:
            ftp.close()
            raise
        return ftp
