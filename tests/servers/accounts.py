"""Throw-away system users for the test servers and for the program under
test, and the 0600 files that hold their secrets. Needs root."""

import os
import pwd
import secrets
import subprocess
import time

_COMMAND_TIMEOUT = 60


def retry(argv, attempts=20, **kwargs):
    """Runs argv until it succeeds: useradd and userdel fail while another
    process holds the user database's lock."""
    for attempt in range(attempts):
        result = subprocess.run(argv, timeout=_COMMAND_TIMEOUT, capture_output=True, **kwargs)
        if result.returncode == 0:
            return
        if attempt + 1 == attempts:
            raise RuntimeError("%s failed: %s" % (argv[0], result.stderr.decode(errors="replace").strip()))
        time.sleep(0.25)


def write_secret(path, text, owner_uid=None):
    """Writes text to a file only its owner can read; returns the path."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    if owner_uid is not None:
        os.chown(path, owner_uid, -1)
    return str(path)


class SystemUser:
    """A system user with a random name (and, when asked, a random password).

    home: the home directory, or None for the system's default below /home.
    make_home: whether useradd makes the home (from skeleton, when given).
    """

    def __init__(self, prefix, home=None, with_password=True, shell="/bin/sh", make_home=True,
                 skeleton=None):
        self.name = prefix + secrets.token_hex(4)
        self.password = secrets.token_urlsafe(18) if with_password else None
        argv = ["useradd", "-s", shell]
        if home is not None:
            argv += ["-d", str(home)]
        if make_home:
            argv += ["-m"] + (["-k", str(skeleton)] if skeleton else [])
        else:
            argv += ["-M"]
        retry(argv + [self.name])
        self._exists = True
        if self.password is not None:
            retry(["chpasswd"], input=("%s:%s\n" % (self.name, self.password)).encode())
        entry = pwd.getpwnam(self.name)
        self.home, self.uid, self.gid = entry.pw_dir, entry.pw_uid, entry.pw_gid

    def give(self, path):
        """Makes path and everything below it the user's own."""
        for root, dirs, files in os.walk(path):
            for name in dirs + files:
                os.lchown(os.path.join(root, name), self.uid, self.gid)
        os.lchown(path, self.uid, self.gid)

    def remove(self, remove_home=False):
        """Removes the user (and its home when asked); -f because a session
        process of a server may still be ending."""
        if self._exists:
            retry(["userdel", "-f"] + (["-r"] if remove_home else []) + [self.name])
            self._exists = False
