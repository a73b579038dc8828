"""The Windows program on a console: Wine's, on a tmux terminal (TERM=xterm),
so that what the user types goes through the console's UTF-16 reading and
what the program writes through its UTF-16 writing. Names and secrets beyond
ASCII; a secret typed here is never shown."""

import json
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

from conftest import WINE, WINE64, local_path, program_env
from screens import BANNER, NEW_TYPE, SEP, created, empty_value, fatal, global_cmd, new_name, one_connection, connect
from terminal import Terminal, lines, program_output

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "servers"))
import ftp_servers  # noqa: E402
import process  # noqa: E402

pytestmark = [pytest.mark.skipif(not WINE, reason="the Windows console (runs under Wine)"),
              pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")]

# Wine writes to the terminal in the encoding of the locale.
CONSOLE_ENV = {"LANG": "C.UTF-8"}


def console(installation, *args):
    """The program started under Wine with a terminal as its console."""
    command = " ".join(shlex.quote(part) for part in [WINE64, str(installation.binary), *args])
    # Wide, so that no temporary path is broken over two lines.
    return Terminal(command, installation.work_dir, width=250, env=program_env(dict(os.environ, **CONSOLE_ENV)))


def shows(expected):
    return lambda shown: lines(shown) == lines(expected)


def test_names_beyond_ascii_are_typed_and_shown(installation):
    terminal = console(installation)
    try:
        first = BANNER + global_cmd(False) + NEW_TYPE
        terminal.wait_for(shows(first), timeout=30)
        terminal.type("2")
        terminal.enter()
        named = first + "2\n" + new_name("SFTP")
        terminal.wait_for(shows(named))
        terminal.type("Café-Ü")
        terminal.enter()
        made = named + "Café-Ü\n" + fatal(created("SFTP", "connections\\café-ü.json"))
        terminal.wait_for(shows(made))
        terminal.enter()
        terminal.wait_until_ended()
    finally:
        terminal.close()
    assert sorted(path.name for path in installation.connections.iterdir()) == ["café-ü.json"]

    terminal = console(installation)
    try:
        listed = BANNER + global_cmd(True) + one_connection("café-ü.json")
        terminal.wait_for(shows(listed), timeout=30)
        terminal.enter()
        terminal.wait_for(shows(listed + "\n" + fatal(empty_value("café-ü.json", "LocalReleasePath"))))
        terminal.enter()
        terminal.wait_until_ended()
    finally:
        terminal.close()


class Secret(str):
    """A test's password or passphrase: never shown in a test's output."""

    def __repr__(self):
        return "<secret>"


def new_secret(words):
    return Secret(words + "-" + os.urandom(4).hex())


def echoed(secret, shown):
    """Whether the secret, or its random end, shows on the screen."""
    return secret in shown or secret[-8:] in shown


def test_a_key_passphrase_is_read_unseen_and_a_refused_connection_is_known_at_once(installation, release_factory,
                                                                                   tmp_path):
    passphrase = new_secret("clé-ünïcode")
    key = tmp_path / "id_ed25519"
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", passphrase, "-f", str(key)], check=True, timeout=30)
    release = release_factory("relé", {"index.html": "x"})
    installation.add_profile("site.json", {
        "LocalReleasePath": local_path(release), "ConnectionType": "SFTP", "Host": "127.0.0.1",
        "Port": process.free_port(), "Username": "u", "Password": "", "PrivateKeyFile": local_path(key)})
    terminal = console(installation)
    try:
        listed = BANNER + global_cmd(True) + one_connection("site.json")
        terminal.wait_for(shows(listed), timeout=30)
        terminal.enter()
        summary = listed + "\n" + connect("SFTP", "site.json", "relé", "", "127.0.0.1")
        terminal.wait_for(shows(summary))
        terminal.enter()
        # The Enter typed ends the line; the run's opening blank line follows.
        asked = (summary + "\n\n" + SEP + " * Connecting...\n"
                 + f" Type the passphrase of the key file {json.dumps(local_path(key))}\n:")
        terminal.wait_for(shows(asked))
        terminal.type(passphrase)
        terminal.enter()
        typed = time.monotonic()
        # The key opened (a wrong passphrase says so), and the closed port
        # is known at once, in the words Linux uses.
        refused = asked + "\n" + fatal("Error: failed to connect to server\n a. Check your internet connection\n"
                                       " b. Check your data in 'site.json' file\n", "Connection refused")
        shown = terminal.wait_for(shows(refused), timeout=20)
        assert time.monotonic() - typed < 20
        assert not echoed(passphrase, shown), "the passphrase was shown"
        terminal.enter()
        terminal.wait_until_ended()
    finally:
        terminal.close()


@pytest.fixture
def ftp_server():
    """pyftpdlib whose user's password goes beyond ASCII."""
    workdir = pathlib.Path(tempfile.mkdtemp(prefix="quill-e2e-console-"))
    os.chmod(workdir, 0o755)  # the server runs as nobody
    server = ftp_servers.PyftpdlibServer(str(workdir))
    password = new_secret("pässwörd-€")
    os.makedirs(os.path.dirname(server.password_file), exist_ok=True)
    fd = os.open(server.password_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(password)
    os.chown(server.password_file, ftp_servers.pwd.getpwnam("nobody").pw_uid, -1)
    server.start()
    try:
        yield server, password
    finally:
        server.stop()
        shutil.rmtree(workdir, ignore_errors=True)


def test_a_password_typed_unseen_is_protected_and_logs_in(installation, release_factory, ftp_server):
    server, password = ftp_server
    release = release_factory("site", {"index.html": "<h1>é</h1>"})
    installation.add_profile("site.json", {
        "LocalReleasePath": local_path(release), "ConnectionType": "FTP", "Host": server.host, "Port": server.port,
        "Username": server.user, "Password": "left here by mistake", "RemotetDirectory": "/"})
    terminal = console(installation, "--protect-password", "--profile", "site")
    try:
        prompt = " Type the password for 'site.json' (it is not shown)\n:"
        terminal.wait_for(shows(prompt), timeout=30)
        terminal.type(password)
        terminal.enter()
        done = (prompt + "\n The password in 'site.json' is now protected:\n"
                " only this Windows user on this computer can read it.\n"
                " \"Password\" is empty; \"ProtectedPassword\" holds it.\n")
        terminal.wait_for(lambda shown: program_output(shown) == lines(done))
        assert not echoed(password, terminal.screen()), "the password was shown"
    finally:
        terminal.close()

    saved = installation.connections.joinpath("site.json").read_bytes()
    assert password.encode() not in saved and b"left here" not in saved
    profile = json.loads(saved)
    assert profile["Password"] == "" and profile["ProtectedPassword"]
    assert profile["Host"] == server.host and profile["Port"] == server.port

    # The program unseals it and logs in with it.
    out = installation.run(args=("--profile", "site", "--yes"), timeout=120)
    assert out.returncode == 0, out.text
    assert (pathlib.Path(server.root) / "index.html").read_text(encoding="utf-8") == "<h1>é</h1>"
