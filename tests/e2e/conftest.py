"""Shared fixtures of the end-to-end tests: the built program, copied into a
directory of its own (its profiles live beside it), run with answers piped to
its standard input, with a time limit.

With QUILL_WINE=1, QUILL_BINARY is the Windows .exe and every run goes
through Wine (wine64, in the prefix WINEPREFIX that the caller prepared with
`wineboot -i`). Local paths in profiles and in expected texts are then the
Windows forms that Wine gives the same files: Z:\\tmp\\... for /tmp/...."""

import dataclasses
import json
import os
import pathlib
import shutil
import subprocess

import pytest

# No single run of the program may take longer than this in a test.
DEFAULT_TIMEOUT_SECONDS = 60

WINE = os.environ.get("QUILL_WINE") == "1"
WINE64 = "/usr/lib/wine/wine64"
# The separator of local paths that the program writes.
LOCAL_SEP = "\\" if WINE else "/"

windows_only = pytest.mark.skipif(not WINE, reason="Windows behaviour (runs under Wine)")
posix_only = pytest.mark.skipif(WINE, reason="POSIX behaviour (file modes, users, terminals)")


def local_path(path):
    """A local path as the program's profiles and screens write it."""
    text = str(path)
    if WINE and text.startswith("/"):
        return "Z:" + text.replace("/", "\\")
    return text


def program_command(binary):
    """The command line that starts the program at binary."""
    return [WINE64, str(binary)] if WINE else [str(binary)]


def program_env(env=None):
    """The environment of a run: env (default: this process's), with Wine's
    settings when the program runs under Wine."""
    env = dict(os.environ if env is None else env)
    if WINE:
        env["WINEPREFIX"] = wine_prefix()
        env["WINEDEBUG"] = "-all"
    return env


WINESERVER = "/usr/lib/wine/wineserver"
# How long an earlier Wine server of the prefix may take to end by itself
# (it lingers three seconds after its last program).
WINESERVER_EXIT_SECONDS = 30


@pytest.fixture(scope="session", autouse=True)
def wine_server(tmp_path_factory):
    """Under Wine, one server for the prefix and its services for the whole
    session. Without it, a run more than three seconds after the last one
    starts a server anew, and the services that Wine then starts inherit that
    run's output pipes: the run's output ends only when they do, seconds
    later, and a run that starts while a server is going away can end before
    the program does anything."""
    if not WINE:
        yield None
        return
    import sys
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "servers"))
    import process
    env = program_env()
    subprocess.run([WINESERVER, "-w"], env=env, timeout=WINESERVER_EXIT_SECONDS, check=False)
    server = process.spawn([WINESERVER, "-f", "-p"], tmp_path_factory.mktemp("wine") / "wineserver.log", env=env)
    # The services start with the first program: one that holds no pipe of a test.
    subprocess.run([WINE64, "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=WINESERVER_EXIT_SECONDS, check=False)
    yield server
    # The services are this session's own Wine processes; the server ends them.
    subprocess.run([WINESERVER, "-k"], env=env, timeout=WINESERVER_EXIT_SECONDS, check=False)
    process.stop(server)


def wine_prefix():
    prefix = os.environ.get("WINEPREFIX")
    if not prefix or not os.path.isdir(prefix):
        pytest.fail("QUILL_WINE=1 needs WINEPREFIX: a prefix made with `wineboot -i`")
    return prefix


def wine_user_profile():
    """%USERPROFILE% of the Wine prefix, as a Linux path."""
    import getpass
    return pathlib.Path(wine_prefix()) / "drive_c" / "users" / getpass.getuser()


@dataclasses.dataclass
class Outcome:
    stdout: bytes
    stderr: bytes
    returncode: int

    @property
    def text(self):
        """Standard output as text (bytes that are not UTF-8 kept as escapes)."""
        return self.stdout.decode("utf-8", "surrogateescape")


class Installation:
    """The program copied into <root>/bin, with its profile directory
    <root>/bin/connections and a working directory <root>/work that is not the
    program's own."""

    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.bin_dir = self.root / "bin"
        self.work_dir = self.root / "work"
        self.bin_dir.mkdir(parents=True, exist_ok=True)
        self.work_dir.mkdir(parents=True, exist_ok=True)
        self.binary = self.bin_dir / ("quillMarten.exe" if WINE else "quillMarten")
        shutil.copy2(program_path(), self.binary)

    @property
    def connections(self):
        return self.bin_dir / "connections"

    def add_profile(self, name, content):
        """Writes a profile: a dict (dumped as JSON), a str or bytes (as is)."""
        self.connections.mkdir(mode=0o700, exist_ok=True)
        if isinstance(content, dict):
            content = json.dumps(content, indent="\t")
        if isinstance(content, str):
            content = content.encode("utf-8")
        path = self.connections / name
        path.write_bytes(content)
        return path

    def command(self):
        return program_command(self.binary)

    def run(self, answers=b"", timeout=DEFAULT_TIMEOUT_SECONDS, env=None, cwd=None, args=()):
        """Runs the program with arguments args and answers on its standard
        input; returns its output and exit status. A run that outlives
        timeout fails the test."""
        if isinstance(answers, str):
            answers = answers.encode("utf-8")
        try:
            done = subprocess.run(
                [*self.command(), *args], input=answers, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                cwd=str(cwd or self.work_dir), env=program_env(env), timeout=timeout)
        except subprocess.TimeoutExpired as expired:
            pytest.fail(f"the program did not end within {timeout} s; output so far:\n"
                        f"{(expired.stdout or b'').decode('utf-8', 'replace')}")
        return Outcome(done.stdout, done.stderr, done.returncode)


def program_path():
    binary = os.environ.get("QUILL_BINARY")
    if not binary or not os.access(binary, os.X_OK):
        pytest.fail("QUILL_BINARY must name the built program (ctest sets it)")
    return binary


def make_release(root, files, log=None):
    """A release directory at root with the given files ({relative path: bytes
    or str}) and archive/logrelease.json: the given log (bytes, str, or a list
    of entries dumped as JSON), or, when log is None, a log that lists every
    directory and file with a fingerprint of its content."""
    import hashlib
    root = pathlib.Path(root)
    root.mkdir(parents=True, exist_ok=True)
    dirs = set()
    entries = []
    for relative, content in sorted(files.items()):
        if isinstance(content, str):
            content = content.encode("utf-8")
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        parts = relative.split("/")
        for depth in range(1, len(parts)):
            dirs.add("/".join(parts[:depth]))
        entries.append({"path": relative, "md5f": hashlib.md5(content).hexdigest()})
    dirs.add("archive")
    if log is None:
        log = [{"path": d, "md5f": ""} for d in sorted(dirs)] + entries
    if isinstance(log, list):
        log = json.dumps(log, indent="\t")
    if isinstance(log, str):
        log = log.encode("utf-8")
    (root / "archive").mkdir(parents=True, exist_ok=True)
    (root / "archive" / "logrelease.json").write_bytes(log)
    return root


@pytest.fixture
def installation(tmp_path):
    """The program installed in a fresh temporary directory."""
    return Installation(tmp_path / "install")


@pytest.fixture
def release_factory(tmp_path):
    """make_release below the test's temporary directory: release_factory(name, files, log=None)."""
    def factory(name, files, log=None):
        return make_release(tmp_path / name, files, log)
    return factory


# --- publications against real servers ----------------------------------------
# sync_support imports this module, so it is imported where it is used.

@pytest.fixture(scope="module", params=["sftp", "pyftpdlib", "vsftpd"])
def target(request):
    """Each of the servers in turn, started once per test module."""
    import sync_support
    workdir = sync_support.public_tempdir("quill-e2e-server-")
    started = sync_support.start_target(request.param, workdir)
    yield started
    started.stop()
    shutil.rmtree(workdir, ignore_errors=True)


@pytest.fixture(scope="module")
def client():
    """The user who runs the program, trusted by the servers' host keys."""
    import sync_support
    base = sync_support.public_tempdir("quill-e2e-client-")
    user = sync_support.ClientUser(base)
    yield user
    user.remove()
    shutil.rmtree(base, ignore_errors=True)


@pytest.fixture
def publisher(target, client):
    """A fresh installation and web root on target, run as client."""
    import sync_support
    target.trust(client)
    base = sync_support.public_tempdir("quill-e2e-run-")
    yield sync_support.Publisher(base, target, client)
    shutil.rmtree(base, ignore_errors=True)
