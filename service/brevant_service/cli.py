"""Command line: serve (the default) and the administration commands."""

import argparse
import json
import logging
import os
import secrets
import signal
import sys
import threading
import time

from .private import make_private, restrict_stream, write_private
from .store import DEFAULT_BYTES_PER_CREDIT, Clock, Store, hash_password

SWEEP_SECONDS = 30


def _port_range(text):
    if text in ("", "0", "none"):
        return None
    first, _, last = text.partition("-")
    first, last = int(first), int(last or first)
    if not 0 < first <= last < 65536:
        raise argparse.ArgumentTypeError("passive ports must be FIRST-LAST within 1-65535")
    return first, last


def _write_atomic(path, text):
    tmp = path + ".tmp"
    write_private(tmp, text.encode("utf-8"))
    os.replace(tmp, path)


def _helpdesk_account(store):
    """A fresh helpdesk login at every start; Brevant gets it through Deployment.ini,
    the service keeps only its hash."""
    user, password = "helpdesk@brevant.localhost", secrets.token_urlsafe(18)
    store.set_meta("helpdesk_user", user)
    store.set_meta("helpdesk_password_hash", hash_password(password))
    return user, password


UPDATE_KEY_FILE = "update-key.pub"


def update_public_key(update_dir):
    """The key that signs the installers of the update folder: base64 of the raw
    32-byte Ed25519 key, as scripts/sign-update.sh writes it beside them."""
    try:
        with open(os.path.join(update_dir, UPDATE_KEY_FILE), encoding="ascii") as f:
            return f.read().strip()
    except (OSError, UnicodeDecodeError):
        return ""


def deployment_ini(base_url, ca_file, helpdesk_user, helpdesk_password, update_key=""):
    return "\n".join([
        "[Deployment]",
        "ServiceURL=%s" % base_url,
        "UpdateURL=%s" % base_url,
        "HelpdeskURL=%s/helpdesk" % base_url,
        "HelpdeskUser=%s" % helpdesk_user,
        "HelpdeskPassword=%s" % helpdesk_password,
        "SupportEmail=support@brevant.localhost",
        "SupportEmail2=help@brevant.localhost",
        "SupportSite=%s/support" % base_url,
        "CreditsSite=%s/credits" % base_url,
        "WebSite=%s/" % base_url,
        "SearchURL=%s/search?q=" % base_url,
        "CACertFile=%s" % ca_file,
        "UpdatePublicKey=%s" % update_key,
        "",
    ])


def serve(args):
    from . import ftp, protocol, records, tls, web

    data = os.path.abspath(args.data)
    make_private(data)
    for sub in ("outbox", "update", "helpdesk", "ftp"):
        os.makedirs(os.path.join(data, sub), mode=0o700, exist_ok=True)
    restrict_stream(sys.stderr)
    restrict_stream(sys.stdout)
    ready_file = os.path.join(data, "service.json")
    if os.path.exists(ready_file):
        os.remove(ready_file)

    logging.basicConfig(level=logging.INFO, stream=sys.stderr,
                        format="%(asctime)s %(name)s %(levelname)s: %(message)s")
    log = logging.getLogger("brevant.service")

    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    clock = Clock(data, args.clock_offset)
    store = Store(data, clock)
    ca_file, cert_file, key_file = tls.ensure_certificates(os.path.join(data, "tls"))
    helpdesk_user, helpdesk_password = _helpdesk_account(store)

    events = records.JsonLines(os.path.join(data, "ftp-events.jsonl"))
    requests = records.JsonLines(os.path.join(data, "requests.jsonl"))

    ftp_server = ftp.make_server(args.host, args.ftp_port, store, os.path.join(data, "ftp"), events,
                                 args.passive_ports and range(args.passive_ports[0], args.passive_ports[1] + 1),
                                 args.auth_failed_timeout)
    ftp_port = ftp_server.socket.getsockname()[1]
    announce = args.ftp_announce or args.host
    if ":" in announce:
        ftp_field = announce  # a port of its own: something forwards to ours
    else:
        ftp_field = announce if ftp_port == 21 else "%s:%d" % (announce, ftp_port)

    update_dir = os.path.abspath(args.update_dir) if args.update_dir else os.path.join(data, "update")
    os.makedirs(update_dir, exist_ok=True)

    proto = protocol.Protocol(store, data, ftp_field)
    proto.signup_credits = args.signup_credits
    proto.signup_bytes_per_credit = args.bytes_per_credit
    httpd = web.WebServer(args.host, args.http_port, web.make_context(cert_file, key_file), store, proto,
                          data, requests, crlf=args.crlf, update_dir=update_dir)
    http_port = httpd.server_address[1]
    base_url = "https://%s:%d" % (args.host, http_port)

    _write_atomic(os.path.join(data, "Deployment.ini"),
                  deployment_ini(base_url, ca_file, helpdesk_user, helpdesk_password,
                                 update_public_key(update_dir)))
    http_thread = threading.Thread(target=httpd.serve_forever, kwargs={"poll_interval": 0.2},
                                   name="https", daemon=True)
    http_thread.start()

    _write_atomic(ready_file, json.dumps({
        "pid": os.getpid(),
        "base_url": base_url,
        "http_port": http_port,
        "ftp_port": ftp_port,
        "ftp_server": ftp_field,
        "passive_ports": list(args.passive_ports) if args.passive_ports else None,
        "ca_file": ca_file,
        "update_dir": update_dir,
        "deployment_ini": os.path.join(data, "Deployment.ini"),
    }, indent=2) + "\n")
    log.info("serving %s, FTP on %s:%d, data in %s", base_url, args.host, ftp_port, data)

    parent = os.getppid()
    next_sweep = time.monotonic() + SWEEP_SECONDS
    try:
        while not stop.is_set():
            if args.stop_with_parent and os.getppid() != parent:
                log.info("the starting process has gone")
                break
            ftp_server.ioloop.loop(0.2, blocking=False)
            if time.monotonic() >= next_sweep:
                next_sweep = time.monotonic() + SWEEP_SECONDS
                try:
                    proto.sweep()
                except Exception:
                    log.exception("sweep failed")
    finally:
        log.info("stopping")
        httpd.shutdown()
        httpd.server_close()
        ftp_server.close_all()
        http_thread.join(5)
        try:
            os.remove(ready_file)
        except OSError:
            pass
        log.info("stopped")
    return 0


def add_account(args):
    store = Store(os.path.abspath(args.data), Clock(args.data))
    password = args.password
    if password is None:
        password = sys.stdin.readline().rstrip("\r\n")
    try:
        store.add_account(args.user, password, args.email, args.first_name, args.last_name,
                          args.credits, args.bytes_per_credit, args.signup_date)
    except KeyError:
        print("account %s exists already" % args.user, file=sys.stderr)
        return 1
    except ValueError as e:
        print(str(e), file=sys.stderr)
        return 2
    return 0


def set_credits(args):
    store = Store(os.path.abspath(args.data), Clock(args.data))
    try:
        store.set_credits(args.user, args.credits)
    except KeyError:
        print("no account %s" % args.user, file=sys.stderr)
        return 1
    return 0


def show_account(args):
    store = Store(os.path.abspath(args.data), Clock(args.data))
    account = store.account(args.user)
    if account is None:
        print("no account %s" % args.user, file=sys.stderr)
        return 1
    account.pop("password_hash")
    print(json.dumps(account))
    return 0


def show_transfer(args):
    data = os.path.abspath(args.data)
    store = Store(data, Clock(data))
    t = store.transfer(args.file_id)
    if t is None:
        print("no transfer %s" % args.file_id, file=sys.stderr)
        return 1
    t["folder"] = os.path.join(data, "ftp", t["file_id"])
    print(json.dumps(t))
    return 0


def script_response(args):
    store = Store(os.path.abspath(args.data), Clock(args.data))
    store.add_scripted(args.path, args.body.replace("\\n", "\n").replace("\\r", "\r")
                       if args.escapes else args.body, args.status, args.times)
    return 0


def build_parser():
    parser = argparse.ArgumentParser(prog="brevant-service",
                                     description="Reference storage service for Brevant (127.0.0.1 only).")
    sub = parser.add_subparsers(dest="command")

    def data_arg(p):
        p.add_argument("--data", required=True, help="data folder")

    s = sub.add_parser("serve", help="run the service (the default command)")
    data_arg(s)
    s.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1"],
                   help="listening address; loopback only")
    s.add_argument("--http-port", type=int, default=0, help="HTTPS port (0: any free port)")
    s.add_argument("--ftp-port", type=int, default=0, help="FTP port (0: any free port)")
    s.add_argument("--ftp-announce", default="", help="HOST or HOST:PORT named in ftpserver= answers")
    s.add_argument("--passive-ports", type=_port_range, default=(60000, 60099),
                   help="FIRST-LAST passive data ports, or 0 for any free port (default 60000-60099)")
    s.add_argument("--auth-failed-timeout", type=float, default=3.0,
                   help="seconds before a failed FTP login is answered")
    s.add_argument("--clock-offset", type=float, default=0.0, help="seconds added to the clock")
    s.add_argument("--signup-credits", type=int, default=10, help="credits of newly registered accounts")
    s.add_argument("--bytes-per-credit", type=int, default=0,
                   help="bytes per credit of newly registered accounts (0: %d)" % DEFAULT_BYTES_PER_CREDIT)
    s.add_argument("--crlf", action="store_true", help="end answer lines with CR LF")
    s.add_argument("--update-dir", default="",
                   help="folder served under /update/ (version.txt, BV_Start.exe, BV_Start.exe.manifest, "
                        "BV_Start.exe.manifest.sig, BV_Start.exe.sig; %s is read, not served); "
                        "default DATA/update" % UPDATE_KEY_FILE)
    s.add_argument("--stop-with-parent", action="store_true",
                   help="stop when the process that started the service ends (tests)")
    s.set_defaults(func=serve)

    a = sub.add_parser("add-account", help="add an account")
    data_arg(a)
    a.add_argument("--user", required=True)
    a.add_argument("--password", help="password (read from standard input when omitted)")
    a.add_argument("--email", default="")
    a.add_argument("--first-name", default="")
    a.add_argument("--last-name", default="")
    a.add_argument("--credits", type=int, default=0)
    a.add_argument("--bytes-per-credit", type=int, default=0)
    a.add_argument("--signup-date", default=None, help="YYYY-MM-DD (default: today)")
    a.set_defaults(func=add_account)

    c = sub.add_parser("set-credits", help="set an account's credits")
    data_arg(c)
    c.add_argument("--user", required=True)
    c.add_argument("--credits", type=int, required=True)
    c.set_defaults(func=set_credits)

    sa = sub.add_parser("show-account", help="print an account as JSON (without its password)")
    data_arg(sa)
    sa.add_argument("--user", required=True)
    sa.set_defaults(func=show_account)

    st = sub.add_parser("show-transfer", help="print a transfer as JSON")
    data_arg(st)
    st.add_argument("--file-id", required=True)
    st.set_defaults(func=show_transfer)

    sr = sub.add_parser("script-response", help="answer the next posts to PATH with BODY (tests)")
    data_arg(sr)
    sr.add_argument("--path", required=True)
    sr.add_argument("--body", required=True)
    sr.add_argument("--status", type=int, default=200)
    sr.add_argument("--times", type=int, default=1)
    sr.add_argument("--escapes", action="store_true", help="turn \\n and \\r in BODY into line breaks")
    sr.set_defaults(func=script_response)

    cp = sub.add_parser("check-password", help="print yes when PASSWORD is the account's password (tests)")
    data_arg(cp)
    cp.add_argument("--user", required=True)
    cp.add_argument("--password", required=True)
    cp.set_defaults(func=check_password_command)
    return parser


def check_password_command(args):
    """Prints "yes" when the account's password is this one: tests prove what
    a client sent without the request log keeping it."""
    store = Store(os.path.abspath(args.data), Clock(args.data))
    print("yes" if store.authenticate(args.user, args.password) else "no")
    return 0


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    # Whatever the service or a command creates is the owner's alone.
    os.umask(0o077)
    commands = ("serve", "add-account", "set-credits", "show-account", "show-transfer", "script-response",
                "check-password")
    if not argv or argv[0] not in commands + ("-h", "--help"):
        argv.insert(0, "serve")
    args = build_parser().parse_args(argv)
    return args.func(args)
