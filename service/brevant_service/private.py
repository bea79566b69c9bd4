"""The data folder is the service's alone: accounts, pickup codes, the
helpdesk login and the TLS key live there. Folders are 0700, files 0600."""

import os
import stat


def write_private(path, data):
    """Writes bytes to a file that only this user may read, replacing it."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    with os.fdopen(fd, "wb") as f:
        os.fchmod(f.fileno(), 0o600)
        f.write(data)


def make_private(folder):
    """The folder 0700 and everything in it the owner's alone, also what an
    earlier run left readable to others. Symbolic links are not followed."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    os.chmod(folder, 0o700)
    uid = os.geteuid()
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            try:
                st = os.lstat(path)
            except OSError:
                continue
            if stat.S_ISLNK(st.st_mode) or st.st_uid != uid or not st.st_mode & 0o077:
                continue
            try:
                os.chmod(path, stat.S_IMODE(st.st_mode) & 0o700)
            except OSError:
                pass


def restrict_stream(stream):
    """A log file the service writes to (its standard error redirected into
    a file) becomes the owner's alone as well."""
    try:
        fd = stream.fileno()
        st = os.fstat(fd)
    except (OSError, ValueError, AttributeError):
        return
    if stat.S_ISREG(st.st_mode) and st.st_uid == os.geteuid() and st.st_mode & 0o077:
        try:
            os.fchmod(fd, stat.S_IMODE(st.st_mode) & 0o700)
        except OSError:
            pass
