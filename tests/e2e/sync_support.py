"""What the synchronisation tests share: the servers (OpenSSH's sshd,
pyftpdlib, vsftpd) seen as publication targets, a throw-away client user who
runs the program (its known_hosts is found through the user database, never
through the environment), the screens of a run, and the server's tree."""

import contextlib
import difflib
import fcntl
import os
import pathlib
import pty
import re
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time

import pytest

from conftest import WINE, Installation, Outcome, local_path, make_release, program_command, program_env, wine_user_profile
from screens import BANNER, SEP, connect, connect_summary, global_cmd, one_connection

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "servers"))
import accounts  # noqa: E402
import ftp_servers  # noqa: E402
import sshd  # noqa: E402

PROFILE = "site.json"
RUN_TIMEOUT_SECONDS = 120


def public_tempdir(prefix):
    """A temporary directory that other users may enter (the servers' and the client's)."""
    path = tempfile.mkdtemp(prefix=prefix)
    os.chmod(path, 0o755)
    return pathlib.Path(path)


class ClientUser(accounts.SystemUser):
    """A system user without a login, whose home holds .ssh/known_hosts.
    Under Wine the program runs as this process's user instead (a Wine prefix
    serves its owner only), and known_hosts is %USERPROFILE%\\.ssh\\known_hosts
    inside the prefix."""

    def __init__(self, base):
        home = base / "client"
        super().__init__("quillc", home=home, with_password=False, shell="/usr/sbin/nologin", make_home=False)
        self.home = home
        (self.home / ".ssh").mkdir(parents=True, mode=0o700)
        self.known_hosts = self.home / ".ssh" / "known_hosts"
        if WINE:
            self.known_hosts = wine_user_profile() / ".ssh" / "known_hosts"
            self.known_hosts.parent.mkdir(parents=True, exist_ok=True)
        self.known_hosts.write_text("")
        self.give(self.home)

    def command(self, program):
        """The command that runs the program as this user."""
        if WINE:
            return program_command(program)
        return ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid, "--init-groups", str(program)]


class Target:
    """A server to publish to: its profile values, and its web root on disk."""

    kind = ""  # the profile's ConnectionType

    def __init__(self, name, host, port, user, password, remote_root, disk_root):
        self.name, self.host, self.port, self.user = name, host, port, user
        self._password = password
        self.remote_root = remote_root.rstrip("/") + "/"
        self.disk_root = pathlib.Path(disk_root)
        self._sites = 0

    def new_web_root(self):
        """A fresh, empty web root owned by the server's user: (remote text, path on disk)."""
        self._sites += 1
        name = "site%d" % self._sites
        disk = self.disk_root / name
        disk.mkdir()
        owner = os.stat(self.disk_root)
        os.chown(disk, owner.st_uid, owner.st_gid)
        return self.remote_root + name + "/", disk

    @property
    def password(self):
        return self._password

    def profile(self, release, web_root, password=None):
        return {"LocalReleasePath": local_path(release), "ConnectionType": self.kind, "Host": self.host,
                "Port": self.port, "Username": self.user,
                "Password": self._password if password is None else password, "RemotetDirectory": web_root}


class SftpTarget(Target):
    kind = "SFTP"

    def __init__(self, workdir):
        self.server = sshd.SshServer(workdir)
        self.server.start()
        super().__init__("sftp", self.server.host, self.server.port, self.server.user, self.server.password,
                         self.server.home, self.server.home)

    def trust(self, client):
        self.server.write_known_hosts(str(client.known_hosts))
        client.give(client.known_hosts)

    def stop(self):
        self.server.stop()


class FtpTarget(Target):
    kind = "FTP"

    def __init__(self, server_class, workdir):
        self.server = server_class(str(workdir))
        self.server.start()
        super().__init__(server_class.name, self.server.host, self.server.port, self.server.user,
                         self.server.password(), self.server.remote_root, self.server.root)

    def trust(self, client):
        pass

    def stop(self):
        self.server.stop()


def start_target(name, workdir):
    if name == "sftp":
        return SftpTarget(workdir)
    classes = {"pyftpdlib": ftp_servers.PyftpdlibServer, "vsftpd": ftp_servers.VsftpdServer,
               "pureftpd": ftp_servers.PureFtpdServer}
    return FtpTarget(classes[name], workdir)


class Publisher:
    """One test's program installation and releases, run as the client user."""

    def __init__(self, base, target, client):
        self.base, self.target, self.client = base, target, client
        self.installation = Installation(base / "install")
        self.web_root, self.web_disk = target.new_web_root()

    def use_login_directory(self):
        """Publishes with an empty web root: to the directory the login starts in."""
        self.web_root, self.web_disk = "", self.target.disk_root

    def release(self, name, files, log=None):
        return make_release(self.base / "releases" / name, files, log)

    def start(self, release, answers="\n\n\n", password=None, args=(), env=None, profile=None):
        """Starts the program with a profile for release (its members replaced
        by those of profile, a member None dropped), with arguments args and
        the variables env added to a bare environment; returns the process,
        whose answers are already given."""
        members = self.target.profile(release, self.web_root, password)
        members.update(profile or {})
        self.installation.add_profile(PROFILE, {k: v for k, v in members.items() if v is not None})
        self.client.give(self.base)
        argv = self.client.command(self.installation.binary) + list(args)
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=str(self.installation.work_dir),
                                env=program_env({"PATH": "/usr/bin:/bin", **(env or {})}))
        proc.stdin.write(answers.encode())
        proc.stdin.close()
        proc.stdin = None  # all given: communicate() has nothing more to send
        return proc

    def run(self, release, **options):
        """Runs the program to its end (options as for start)."""
        return finish(self.start(release, **options))

    def run_on_terminal(self, release, args, columns=80):
        """Runs the program with its output on a pseudo-terminal of the given
        width and no input; returns the bytes the terminal received."""
        self.installation.add_profile(PROFILE, self.target.profile(release, self.web_root))
        self.client.give(self.base)
        argv = self.client.command(self.installation.binary) + list(args)
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                                cwd=str(self.installation.work_dir), env={"PATH": "/usr/bin:/bin"})
        os.close(slave)
        received = b""
        deadline = time.monotonic() + RUN_TIMEOUT_SECONDS
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 1.0)
                if not ready:
                    continue
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the program has ended and closed the terminal
                    break
                if not chunk:
                    break
                received += chunk
            else:
                proc.kill()
                pytest.fail("the program did not end in time on the terminal")
        finally:
            os.close(master)
            proc.wait(timeout=30)
        return Outcome(received, b"", proc.returncode)

    def start_screens(self, release):
        """Everything the program shows before the run's own lines."""
        return (BANNER + global_cmd(True) + one_connection(PROFILE)
                + connect(self.target.kind, PROFILE, pathlib.Path(release).name, "", self.target.host))

    def put(self, relative, content):
        """Writes a file into the web root on the server, as the server's user's own."""
        path = self.web_disk / relative
        path.write_bytes(content.encode() if isinstance(content, str) else content)
        owner = os.stat(self.web_disk)
        os.chown(path, owner.st_uid, owner.st_gid)

    @contextlib.contextmanager
    def read_only(self, relative):
        """While inside, the server's user may not add files to the directory
        relative, nor replace the files in it."""
        directory = self.web_disk / relative
        files = [path for path in directory.iterdir() if path.is_file()]
        os.chmod(directory, 0o555)
        for path in files:
            os.chmod(path, 0o444)
        try:
            yield
        finally:
            os.chmod(directory, 0o755)
            for path in files:
                os.chmod(path, 0o644)

    def tree(self):
        """The web root on the server: {relative path: bytes, or None for a directory}."""
        return disk_tree(self.web_disk)


def finish(proc, timeout=RUN_TIMEOUT_SECONDS):
    """Waits for a started program; its output and exit status."""
    try:
        stdout, stderr = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        stdout, _ = proc.communicate()
        pytest.fail("the program did not end in time; output so far:\n%s" % stdout.decode("utf-8", "replace"))
    return Outcome(stdout, stderr, proc.returncode)


def disk_tree(top):
    """{path relative to top: the file's bytes, or None for a directory}."""
    found = {}
    for root, dirs, files in os.walk(top):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), top)] = None
        for name in files:
            path = os.path.join(root, name)
            found[os.path.relpath(path, top)] = pathlib.Path(path).read_bytes()
    return found


def release_tree(release):
    """What the server must hold after publishing release: all of it, and the
    two surveyed trees even when the release has nothing in them."""
    return {"archive": None, "asset": None, **disk_tree(release)}


# --- the run's screens -------------------------------------------------------

OPENING = "\n" + SEP + " * Connecting...\n"
CHECKING = " * Checking remote data...\n"
READ_LOG = " * Read remote logrelease.json file\n"
FULL = " * Remote logrelease.json file not found\n * Upload all from local log data\n" + SEP
CHECK = " * Local and remote logs are identical\n * Check dirs and files...\n" + SEP
LOGS = " * Local and remote logrelease.json files are different\n * Synchronize...\n" + SEP
LOG_OF_WHAT_ARRIVED = "the log lists only what arrived, so that the next run sends the rest"


def line(tag, path):
    return " [%s] %s\n" % (tag, path)


def maintenance(web_root):
    return line("update file", web_root + "index.html (Under Maintenance)")


def done(release, up_to_date):
    name = pathlib.Path(release).name
    return ("\n" + (" The release '%s' is Up To Date\n" % name if up_to_date else "") + " Done!\n" + SEP
            + " " * 25 + "Press Enter to exit\n")


# A server's own error text, one line, in an expected screen.
ANY_LINE = object()


def error_list(*entries):
    """entries: (label, path, error text or ANY_LINE)."""
    parts = ["\n [error] Failed to: ************************\n"]
    for label, path, error in entries:
        parts += [" * %s file: %s\n   " % (label, path), error, "\n"]
    parts.append(" *******************************************\n\n")
    return parts


def login_refused(target):
    """The fatal message of a refused login on target, for the profile site.json."""
    if target.kind == "SFTP":
        return ("Error: failed to connect to server\n a. Check your internet connection\n"
                " b. Check your data in 'site.json' file\n")
    return "Error: login failed\n Check Username / Password in 'site.json' file\n"


def fatal(message, error=ANY_LINE):
    return [SEP + "\n " + message + "\n", " ", error, "\n", SEP + " " * 25 + "Press Enter to exit\n"]


def assert_screen(text, *parts):
    """The whole output is exactly parts in order; ANY_LINE stands for one non-empty line's text."""
    flat = []
    for part in parts:
        if isinstance(part, list):
            flat.extend(part)
        else:
            flat.append(part)
    pattern = "".join(r"[^\n]+" if part is ANY_LINE else re.escape(part) for part in flat)
    if re.fullmatch(pattern, text, flags=re.S) is None:
        shown = "".join("<server error text>" if part is ANY_LINE else part for part in flat)
        diff = difflib.unified_diff(shown.splitlines(True), text.splitlines(True), "expected", "output")
        pytest.fail("the output differs from the expected screen:\n" + "".join(diff), pytrace=False)


