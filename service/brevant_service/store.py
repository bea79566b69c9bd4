"""Accounts, transfers and the service's own settings, kept in SQLite.

Every statement is parameterised. Each thread opens its own connection; state
changes that read and then write (charging credits, counting downloads) run
in one IMMEDIATE transaction so that parallel requests cannot both pass a
check that only one of them should pass.
"""

import datetime
import hashlib
import hmac
import json
import os
import re
import secrets
import sqlite3
import string
import threading
import time

EXPIRY_SECONDS = 72 * 3600
DEFAULT_BYTES_PER_CREDIT = 209715200

_SCHEMA = """
CREATE TABLE IF NOT EXISTS accounts (
    user TEXT PRIMARY KEY COLLATE NOCASE,
    password_hash TEXT NOT NULL,
    email TEXT NOT NULL DEFAULT '',
    first_name TEXT NOT NULL DEFAULT '',
    last_name TEXT NOT NULL DEFAULT '',
    credits INTEGER NOT NULL DEFAULT 0,
    bytes_per_credit INTEGER NOT NULL DEFAULT 0,
    signup_date TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS transfers (
    file_id TEXT PRIMARY KEY,
    owner TEXT NOT NULL,
    state TEXT NOT NULL,
    file_name TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    recipients TEXT NOT NULL,
    subject TEXT NOT NULL DEFAULT '',
    message TEXT NOT NULL DEFAULT '',
    billing TEXT NOT NULL DEFAULT '',
    charged INTEGER NOT NULL DEFAULT 0,
    downloads INTEGER NOT NULL DEFAULT 0,
    created_at REAL NOT NULL,
    completed_at REAL,
    purged INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS scripted (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT NOT NULL,
    body TEXT NOT NULL,
    status INTEGER NOT NULL,
    remaining INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
"""

_EMAIL = re.compile(r"^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?"
                    r"(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*$")
_USER = re.compile(r"^[A-Za-z0-9._@+-]{1,64}$")
VERIFIED_SECONDS = 300
VERIFIED_LIMIT = 10000
_FILE_ID_ALPHABET = string.ascii_lowercase + string.digits


def valid_email(text):
    return bool(text) and len(text) <= 254 and _EMAIL.match(text) is not None


def valid_user_name(text):
    return _USER.match(text or "") is not None


def credits_for(file_size, bytes_per_credit):
    """Credits for one copy of a file: whole units plus one, always."""
    if bytes_per_credit <= 0:
        bytes_per_credit = DEFAULT_BYTES_PER_CREDIT
    return file_size // bytes_per_credit + 1


def hash_password(password, salt=None):
    salt = salt if salt is not None else secrets.token_bytes(16)
    n, r, p = 16384, 8, 1
    digest = hashlib.scrypt(password.encode("utf-8"), salt=salt, n=n, r=r, p=p, dklen=32)
    return "scrypt$%d$%d$%d$%s$%s" % (n, r, p, salt.hex(), digest.hex())


def check_password(password, stored):
    try:
        kind, n, r, p, salt, digest = stored.split("$")
        if kind != "scrypt":
            return False
        got = hashlib.scrypt(password.encode("utf-8"), salt=bytes.fromhex(salt),
                             n=int(n), r=int(r), p=int(p), dklen=len(bytes.fromhex(digest)))
        return hmac.compare_digest(got, bytes.fromhex(digest))
    except (ValueError, TypeError):
        return False


class Clock:
    """The service's idea of now: real time plus an offset that tests can move
    while the service runs (the file `clock_offset` in the data folder wins
    over the start-up value)."""

    def __init__(self, data_dir, offset=0.0):
        self.path = os.path.join(data_dir, "clock_offset")
        self.offset = float(offset)

    def current_offset(self):
        try:
            with open(self.path, encoding="ascii") as f:
                return float(f.read().strip() or 0)
        except (OSError, ValueError):
            return self.offset

    def now(self):
        return time.time() + self.current_offset()


class Store:
    def __init__(self, data_dir, clock=None):
        self.data_dir = data_dir
        self.path = os.path.join(data_dir, "service.db")
        self.clock = clock or Clock(data_dir)
        self._local = threading.local()
        conn = self._conn()
        # Before the journal files exist: SQLite gives them the database's mode.
        os.chmod(self.path, 0o600)
        conn.execute("PRAGMA journal_mode=WAL")
        conn.executescript(_SCHEMA)
        for suffix in ("-wal", "-shm"):
            if os.path.exists(self.path + suffix):
                os.chmod(self.path + suffix, 0o600)
        self._dummy_hash = None
        self._secret = None
        self._verified = {}
        self._verified_lock = threading.Lock()
        self._verified_key = secrets.token_bytes(32)

    # --- plumbing

    def _conn(self):
        conn = getattr(self._local, "conn", None)
        if conn is None:
            conn = sqlite3.connect(self.path, timeout=30, isolation_level=None)
            conn.row_factory = sqlite3.Row
            self._local.conn = conn
        return conn

    def transaction(self):
        return _Transaction(self._conn())

    # --- meta values (helpdesk account, secrets, settings)

    def meta(self, key, default=None):
        row = self._conn().execute("SELECT value FROM meta WHERE key = ?", (key,)).fetchone()
        return row["value"] if row else default

    def set_meta(self, key, value):
        self._conn().execute("INSERT INTO meta(key, value) VALUES(?, ?) "
                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value", (key, str(value)))

    def secret(self):
        """Key from which the FTP passwords of transfers are derived; made once."""
        if self._secret is None:
            self._secret = self._load_secret()
        return self._secret

    def _load_secret(self):
        with self.transaction() as conn:
            row = conn.execute("SELECT value FROM meta WHERE key = 'ftp_secret'").fetchone()
            if row:
                return bytes.fromhex(row["value"])
            value = secrets.token_bytes(32)
            conn.execute("INSERT INTO meta(key, value) VALUES('ftp_secret', ?)", (value.hex(),))
            return value

    def ftp_password(self, file_id):
        # Derived rather than stored: download.php must hand it out again.
        return hmac.new(self.secret(), file_id.encode("utf-8"), hashlib.sha256).hexdigest()[:24]

    # --- accounts

    def add_account(self, user, password, email="", first_name="", last_name="", credits=0,
                    bytes_per_credit=0, signup_date=None):
        if not valid_user_name(user):
            raise ValueError("invalid user name: %r" % user)
        if signup_date is None:
            signup_date = datetime.datetime.fromtimestamp(self.clock.now()).strftime("%Y-%m-%d")
        try:
            self._conn().execute(
                "INSERT INTO accounts(user, password_hash, email, first_name, last_name, credits, "
                "bytes_per_credit, signup_date) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
                (user, hash_password(password), email, first_name, last_name, int(credits),
                 int(bytes_per_credit), signup_date))
        except sqlite3.IntegrityError:
            raise KeyError(user)

    def account(self, user):
        row = self._conn().execute("SELECT * FROM accounts WHERE user = ?", (user,)).fetchone()
        return dict(row) if row else None

    def authenticate(self, user, password):
        """The account when user and password match, else None."""
        if not user or not password:
            return None
        account = self.account(user)
        if account is None:
            # Same work for unknown names, so timing does not tell them apart.
            if self._dummy_hash is None:
                self._dummy_hash = hash_password(secrets.token_hex(8))
            check_password(password, self._dummy_hash)
            return None
        # A password that matched is remembered for a while, as a service with
        # sessions would: the protocol sends it with every request, and scrypt
        # costs tens of milliseconds each time. Only a keyed digest of it is
        # kept, tied to the stored hash, so a changed password is checked anew.
        stored = account["password_hash"]
        key = hmac.new(self._verified_key, stored.encode("utf-8") + b"\0" + password.encode("utf-8"),
                       hashlib.sha256).digest()
        now = time.monotonic()
        with self._verified_lock:
            if self._verified.get(key, 0) > now:
                return account
        if not check_password(password, stored):
            return None
        with self._verified_lock:
            if len(self._verified) >= VERIFIED_LIMIT:
                self._verified = {k: t for k, t in self._verified.items() if t > now}
            if len(self._verified) < VERIFIED_LIMIT:
                self._verified[key] = now + VERIFIED_SECONDS
        return account

    def set_credits(self, user, credits):
        cur = self._conn().execute("UPDATE accounts SET credits = ? WHERE user = ?", (int(credits), user))
        if cur.rowcount == 0:
            raise KeyError(user)

    # --- transfers

    def new_file_id(self):
        return "".join(secrets.choice(_FILE_ID_ALPHABET) for _ in range(16))

    def create_transfer(self, owner, file_name, file_size, recipients, subject, message, billing):
        """Charges the owner and makes the transfer. Returns (transfer, None) or
        (None, 'credits') when the balance does not cover the cost."""
        with self.transaction() as conn:
            account = conn.execute("SELECT credits, bytes_per_credit FROM accounts WHERE user = ?",
                                   (owner,)).fetchone()
            if account is None:
                return None, "account"
            cost = credits_for(file_size, account["bytes_per_credit"]) * len(recipients)
            if account["credits"] < cost:
                return None, "credits"
            conn.execute("UPDATE accounts SET credits = credits - ? WHERE user = ?", (cost, owner))
            file_id = self.new_file_id()
            conn.execute(
                "INSERT INTO transfers(file_id, owner, state, file_name, file_size, recipients, subject, "
                "message, billing, charged, created_at) VALUES(?, ?, 'uploading', ?, ?, ?, ?, ?, ?, ?, ?)",
                (file_id, owner, file_name, file_size, json.dumps(recipients), subject, message, billing,
                 cost, self.clock.now()))
        return self.transfer(file_id), None

    def transfer(self, file_id):
        row = self._conn().execute("SELECT * FROM transfers WHERE file_id = ?", (file_id,)).fetchone()
        return self._transfer_dict(row) if row else None

    def _transfer_dict(self, row):
        t = dict(row)
        t["recipients"] = json.loads(t["recipients"])
        t["expired"] = self.is_expired(t)
        return t

    def is_expired(self, t):
        start = t["completed_at"] if t["completed_at"] is not None else t["created_at"]
        return self.clock.now() >= start + EXPIRY_SECONDS

    def transfers(self):
        rows = self._conn().execute("SELECT * FROM transfers ORDER BY created_at").fetchall()
        return [self._transfer_dict(r) for r in rows]

    def update_transfer(self, file_id, decide):
        """Runs decide(transfer) inside one transaction; decide returns
        (result, changes) where changes is a dict of columns to set (or None)."""
        with self.transaction() as conn:
            row = conn.execute("SELECT * FROM transfers WHERE file_id = ?", (file_id,)).fetchone()
            result, changes = decide(self._transfer_dict(row) if row else None)
            if row is not None and changes:
                refund = changes.pop("_refund", 0)
                if refund:
                    conn.execute("UPDATE accounts SET credits = credits + ? WHERE user = ?",
                                 (refund, row["owner"]))
                columns = sorted(changes)
                allowed = {"state", "downloads", "completed_at", "charged", "purged"}
                if not set(columns) <= allowed:
                    raise ValueError("unexpected columns %r" % columns)
                conn.execute("UPDATE transfers SET %s WHERE file_id = ?"
                             % ", ".join("%s = ?" % c for c in columns),
                             [changes[c] for c in columns] + [file_id])
            return result

    # --- scripted answers for tests

    def add_scripted(self, path, body, status=200, times=1):
        self._conn().execute("INSERT INTO scripted(path, body, status, remaining) VALUES(?, ?, ?, ?)",
                             (path, body, int(status), int(times)))

    def take_scripted(self, path):
        with self.transaction() as conn:
            row = conn.execute("SELECT id, body, status, remaining FROM scripted WHERE path = ? "
                               "AND remaining > 0 ORDER BY id LIMIT 1", (path,)).fetchone()
            if row is None:
                return None
            if row["remaining"] <= 1:
                conn.execute("DELETE FROM scripted WHERE id = ?", (row["id"],))
            else:
                conn.execute("UPDATE scripted SET remaining = remaining - 1 WHERE id = ?", (row["id"],))
            return row["status"], row["body"]


class _Transaction:
    def __init__(self, conn):
        self.conn = conn

    def __enter__(self):
        self.conn.execute("BEGIN IMMEDIATE")
        return self.conn

    def __exit__(self, kind, value, tb):
        self.conn.execute("COMMIT" if kind is None else "ROLLBACK")
        return False
