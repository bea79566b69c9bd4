"""Append-only JSON-lines records (requests seen, FTP events), one line per
write, so that readers never see half an entry."""

import json
import os
import threading
import time


class JsonLines:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        os.close(fd)

    def write(self, entry):
        entry = dict(entry)
        entry.setdefault("time", time.time())
        line = (json.dumps(entry, ensure_ascii=False) + "\n").encode("utf-8")
        with self.lock:
            fd = os.open(self.path, os.O_WRONLY | os.O_APPEND)
            try:
                os.write(fd, line)
            finally:
                os.close(fd)
