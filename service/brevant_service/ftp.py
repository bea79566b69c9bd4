"""FTP storage: one account per transfer, named by its file ID, whose home is
the transfer's own folder. The account accepts logins while the transfer can
still be uploaded or picked up, and is writable only while it is uploading."""

import hmac
import logging
import os

from pyftpdlib.authorizers import AuthenticationFailed
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

log = logging.getLogger("brevant.ftp")

_READ = "elr"
_WRITE = "w"


class TransferAuthorizer:
    def __init__(self, store, ftp_root, events):
        self.store = store
        self.ftp_root = ftp_root
        self.events = events

    def _open_transfer(self, username):
        t = self.store.transfer(username)
        if t is None or t["state"] not in ("uploading", "ready") or t["expired"]:
            return None
        return t

    def validate_authentication(self, username, password, handler):
        t = self._open_transfer(username)
        if t is None or not hmac.compare_digest(password.encode("utf-8"),
                                                self.store.ftp_password(username).encode("utf-8")):
            self.events.write({"event": "login_failed", "user": username})
            raise AuthenticationFailed("Authentication failed.")
        # Recorded before the server answers, so a client that has its reply sees it counted.
        self.events.write({"event": "login", "user": username})

    def get_home_dir(self, username):
        home = os.path.join(self.ftp_root, username)
        os.makedirs(home, mode=0o700, exist_ok=True)
        return home

    def has_user(self, username):
        return self._open_transfer(username) is not None

    def get_perms(self, username):
        t = self._open_transfer(username)
        if t is None:
            return ""
        return _READ + (_WRITE if t["state"] == "uploading" else "")

    def has_perm(self, username, perm, path=None):
        # Asked on every command, so a session open across a state change follows it.
        if path is not None:
            home = os.path.realpath(self.get_home_dir(username))
            real = os.path.realpath(path)
            if real != home and not real.startswith(home + os.sep):
                return False
        return perm in self.get_perms(username)

    def get_msg_login(self, username):
        return "Login successful."

    def get_msg_quit(self, username):
        return "Goodbye."

    def impersonate_user(self, username, password):
        pass

    def terminate_impersonation(self, username):
        pass


class ChunkDTPHandler(DTPHandler):
    # Chunks are megabytes: at the library's 64 KiB a turn of the event loop,
    # the service's own Python would be what limits a transfer on loopback.
    ac_in_buffer_size = 1 << 20
    ac_out_buffer_size = 1 << 20


class TransferFTPHandler(FTPHandler):
    dtp_handler = ChunkDTPHandler
    events = None
    banner = "Brevant reference storage ready."
    permit_foreign_addresses = False

    def _file_event(self, event, path):
        self.events.write({"event": event, "user": self.username, "file": os.path.basename(path)})

    def on_file_received(self, file):
        self._file_event("stored", file)

    def on_file_sent(self, file):
        self._file_event("sent", file)

    def on_incomplete_file_received(self, file):
        self._file_event("stored_incomplete", file)

    def on_incomplete_file_sent(self, file):
        self._file_event("sent_incomplete", file)


def make_server(host, port, store, ftp_root, events, passive_ports=None, auth_failed_timeout=3.0):
    os.makedirs(ftp_root, mode=0o700, exist_ok=True)
    handler = type("ConfiguredFTPHandler", (TransferFTPHandler,), {
        "authorizer": TransferAuthorizer(store, ftp_root, events),
        "events": events,
        "passive_ports": list(passive_ports) if passive_ports else None,
        "auth_failed_timeout": auth_failed_timeout,
    })
    server = FTPServer((host, port), handler)
    return server
