"""The HTTPS listener: the web protocol under /ftpusers/, the update files
under /update/ and a small Zendesk-like helpdesk under /helpdesk/."""

import base64
import binascii
import hmac
import http.server
import logging
import os
import re
import secrets
import socket
import ssl
import threading
import urllib.parse
import xml.etree.ElementTree as ElementTree
from email.parser import BytesParser
from email.policy import HTTP

from .private import write_private
from .store import check_password

log = logging.getLogger("brevant.web")

MAX_BODY = 256 * 1024 * 1024
# The update files: the newest version, the installer, its signed manifest
# (version, size and SHA-256) and the manifest's signature, and the
# installer's own signature that earlier versions check.
UPDATE_FILES = {"/update/version.txt": "version.txt", "/update/BV_Start.exe": "BV_Start.exe",
                "/update/BV_Start.exe.manifest": "BV_Start.exe.manifest",
                "/update/BV_Start.exe.manifest.sig": "BV_Start.exe.manifest.sig",
                "/update/BV_Start.exe.sig": "BV_Start.exe.sig"}
_SAFE_NAME = re.compile(r"[^A-Za-z0-9._ -]")


FILTERED = "[FILTERED]"
# Form fields and answer lines that carry a password: the account's and the
# transfer's FTP password.
_PASSWORD_FIELDS = ("password", "ftppassword")


def _is_password_field(name):
    return name.strip().lower() in _PASSWORD_FIELDS


def redact_fields(fields):
    """Form fields as the request log keeps them: passwords filtered."""
    return [(n, FILTERED if _is_password_field(n) else v) for n, v in fields]


def redact_answer(text):
    """A name=value answer as the request log keeps it: passwords filtered."""
    lines = text.splitlines(keepends=True)
    out = []
    for line in lines:
        name, eq, value = line.partition("=")
        if eq and _is_password_field(name):
            end = value[len(value.rstrip("\r\n")):]
            line = name + "=" + FILTERED + end
        out.append(line)
    return "".join(out)


class _BadRequest(Exception):
    pass


def parse_form(content_type, body):
    """Form fields in wire order; both url-encoded and multipart forms."""
    kind = (content_type or "").split(";")[0].strip().lower()
    if kind == "multipart/form-data":
        message = BytesParser(policy=HTTP).parsebytes(
            b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
        pairs = []
        for part in message.iter_parts():
            name = part.get_param("name", header="content-disposition")
            if name is not None:
                payload = part.get_payload(decode=True) or b""
                pairs.append((name, payload.decode("utf-8", "replace")))
        return pairs
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        text = body.decode("latin-1")
    return urllib.parse.parse_qsl(text, keep_blank_values=True)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "BrevantReference/1.0"
    sys_version = ""
    # The headers and the body go out as two writes; with Nagle's algorithm the
    # body would wait for the client's delayed acknowledgement (40 ms a request).
    disable_nagle_algorithm = True

    # --- plumbing

    def log_message(self, fmt, *args):
        log.info("%s %s", self.client_address[0], fmt % args)

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks, total = [], 0
            while True:
                line = self.rfile.readline(1024)
                try:
                    size = int(line.split(b";")[0].strip(), 16)
                except ValueError:
                    raise _BadRequest("bad chunk size")
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                total += size
                if total > MAX_BODY:
                    raise _BadRequest("body too large")
                chunks.append(self.rfile.read(size))
                self.rfile.readline(1024)
            return b"".join(chunks)
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            raise _BadRequest("bad Content-Length")
        if length < 0 or length > MAX_BODY:
            raise _BadRequest("body too large")
        return self.rfile.read(length) if length else b""

    def _basic_auth(self):
        header = self.headers.get("Authorization", "")
        if not header.lower().startswith("basic "):
            return "", ""
        try:
            text = base64.b64decode(header[6:].strip(), validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError):
            return "", ""
        user, _, password = text.partition(":")
        return user, password

    def _send(self, status, body, content_type="text/plain; charset=utf-8", headers=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _record(self, entry):
        # The log keeps no password: not of an account, a transfer or the helpdesk.
        entry = dict(entry)
        if "fields" in entry:
            entry["fields"] = redact_fields(entry["fields"])
        if isinstance(entry.get("response"), str) and entry["path"].startswith("/ftpusers/"):
            entry["response"] = redact_answer(entry["response"])
        self.server.requests.write(entry)

    def _base_entry(self, split):
        user, password = self._basic_auth()
        entry = {"method": self.command, "path": split.path, "query": split.query,
                 "content_type": self.headers.get("Content-Type", "")}
        if user or password:
            entry["auth_user"], entry["auth_password"] = user, FILTERED if password else ""
        return entry

    # --- methods

    def do_GET(self):
        split = urllib.parse.urlsplit(self.path)
        entry = self._base_entry(split)
        scripted = self.server.store.take_scripted(split.path)
        if scripted is not None:
            status, text = scripted
            entry.update(status=status, response=text, scripted=True)
            self._record(entry)
            self._send(status, text)
            return
        name = UPDATE_FILES.get(split.path)
        if name is None:
            status, body = (200, "Brevant reference storage service\n") if split.path == "/" \
                else (404, "Not found\n")
            entry.update(status=status, response=body)
            self._record(entry)
            self._send(status, body)
            return
        path = os.path.join(self.server.update_dir, name)
        try:
            f = open(path, "rb")
        except OSError:
            entry.update(status=404, response="Not found\n")
            self._record(entry)
            self._send(404, "Not found\n")
            return
        with f:
            size = os.fstat(f.fileno()).st_size
            entry.update(status=200, response_size=size)
            self._record(entry)
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=utf-8" if name.endswith(".txt")
                             else "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if self.command != "HEAD":
                while True:
                    block = f.read(1 << 20)
                    if not block:
                        break
                    self.wfile.write(block)

    do_HEAD = do_GET

    def do_POST(self):
        split = urllib.parse.urlsplit(self.path)
        entry = self._base_entry(split)
        try:
            body = self._read_body()
        except _BadRequest as e:
            entry.update(status=400, response=str(e))
            self._record(entry)
            self.close_connection = True
            self._send(400, "%s\n" % e)
            return

        is_form = split.path.startswith("/ftpusers/")
        if is_form:
            entry["fields"] = parse_form(entry["content_type"], body)
        else:
            entry["body"] = body.decode("utf-8", "replace")

        scripted = self.server.store.take_scripted(split.path)
        if scripted is not None:
            status, text = scripted
            entry.update(status=status, response=text, scripted=True)
            self._record(entry)
            self._send(status, text)
            return

        if is_form:
            answer = self.server.protocol.handle(split.path, entry["fields"])
            if answer is None:
                status, text = 404, "Not found\n"
            else:
                end = "\r\n" if self.server.crlf else "\n"
                status, text = 200, "".join("%s=%s%s" % (n, v, end) for n, v in answer)
            entry.update(status=status, response=text)
            self._record(entry)
            self._send(status, text)
            return

        if split.path in ("/helpdesk/uploads.xml", "/helpdesk/tickets.xml"):
            status, text, headers = self._helpdesk(split, body)
        else:
            status, text, headers = 404, "Not found\n", {}
        entry.update(status=status, response=text)
        self._record(entry)
        self._send(status, text, "application/xml; charset=utf-8" if status < 300 else
                   "text/plain; charset=utf-8", headers)

    def do_PUT(self):
        entry = self._base_entry(urllib.parse.urlsplit(self.path))
        entry.update(status=405, response="Method not allowed\n")
        self._record(entry)
        # The body is not read, so the connection cannot carry another request.
        self.close_connection = True
        self._send(405, "Method not allowed\n", headers={"Allow": "GET, HEAD, POST", "Connection": "close"})

    do_DELETE = do_PUT

    # --- helpdesk

    def _helpdesk(self, split, body):
        user, password = self._basic_auth()
        if not self.server.helpdesk_allows(user, password):
            return 401, "Couldn't authenticate you\n", {"WWW-Authenticate": 'Basic realm="Helpdesk"'}
        folder = os.path.join(self.server.data_dir, "helpdesk")
        if split.path == "/helpdesk/uploads.xml":
            query = dict(urllib.parse.parse_qsl(split.query, keep_blank_values=True))
            token = query.get("token") or secrets.token_hex(12)
            if not re.fullmatch(r"[A-Za-z0-9]{1,64}", token):
                return 422, "Invalid token\n", {}
            name = _SAFE_NAME.sub("_", os.path.basename(query.get("filename", "")).strip()) or "upload"
            if name in (".", ".."):
                name = "upload"
            target = os.path.join(folder, "uploads", token)
            os.makedirs(target, mode=0o700, exist_ok=True)
            write_private(os.path.join(target, name), body)
            # Token first: the client takes the text between the first two double quotes.
            text = ('<upload token="%s">\n  <attachments type="array">\n    <attachment>'
                    '<filename>%s</filename><size type="integer">%d</size></attachment>\n'
                    '  </attachments>\n</upload>\n' % (token, name, len(body)))
            return 201, text, {}
        try:
            ElementTree.fromstring(body)
        except ElementTree.ParseError as e:
            return 422, "Malformed ticket: %s\n" % e, {}
        target = os.path.join(folder, "tickets")
        os.makedirs(target, mode=0o700, exist_ok=True)
        with self.server.ticket_lock:
            number = len(os.listdir(target)) + 1
            write_private(os.path.join(target, "%d.xml" % number), body)
        location = "https://%s:%d/helpdesk/tickets/%d.xml" % (self.server.host, self.server.port, number)
        return 201, "<ticket><nice-id type=\"integer\">%d</nice-id></ticket>\n" % number, \
            {"Location": location}


class WebServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, host, port, ssl_context, store, protocol, data_dir, requests, crlf=False, update_dir=None):
        super().__init__((host, port), Handler)
        self.host = host
        self.port = self.server_address[1]
        self.ssl_context = ssl_context
        self.store = store
        self.protocol = protocol
        self.data_dir = data_dir
        self.update_dir = update_dir or os.path.join(data_dir, "update")
        self.requests = requests
        self.crlf = crlf
        self.ticket_lock = threading.Lock()

    def helpdesk_allows(self, user, password):
        expected_user = self.store.meta("helpdesk_user")
        stored = self.store.meta("helpdesk_password_hash")
        if not expected_user or not stored or not user:
            return False
        return hmac.compare_digest(user.encode("utf-8"), expected_user.encode("utf-8")) and \
            check_password(password, stored)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, never on the accepting one.
        request.settimeout(120)
        try:
            tls = self.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError, socket.timeout) as e:
            log.info("TLS handshake with %s failed: %s", client_address[0], e)
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass


def make_context(cert_file, key_file):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert_file, key_file)
    return context
