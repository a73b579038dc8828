"""FTP over TLS and SSH logins without a password, through the built program:
publications to pyftpdlib, vsftpd and pure-ftpd requiring TLS (certificates
from a test CA that OpenSSL is told to trust through SSL_CERT_FILE), the
certificates a run must refuse, and an sshd that takes keys only (a key file,
a key with a passphrase, the SSH agent, a key it does not know)."""

import os
import shutil

import pytest

import sync_support as s
from conftest import WINE
from screens import empty_value
from screens import fatal as framed
from sync_support import CHECKING, FULL, OPENING, READ_LOG

import accounts  # noqa: E402 (sync_support puts tests/servers on the path)
import ftp_servers  # noqa: E402
import sshd  # noqa: E402
import test_ca  # noqa: E402

V1 = {
    "index.html": "<h1>Site</h1>",
    "asset/css/site.css": "body { margin: 0 }",
    "asset/img/logo.png": bytes(range(256)) * 300,
    "archive/2024/jan.html": "<p>January</p>",
}
CONNECT_FAILED = "Error: failed to connect to server\n a. Check your internet connection\n b. Check your %s in '%s' file\n"
# A certificate that is refused is no fault of the host or the port.
CERTIFICATE_REFUSED = ("Error: the server's TLS certificate was refused\n Check the certificate's fingerprint below;"
                       " pin it in '%s' file only if it is the server's own\n")


def first_publication_lines(w):
    return (s.maintenance(w) + s.line("make    dir", w + "archive/2024") + s.line("make    dir", w + "asset/css")
            + s.line("make    dir", w + "asset/img") + s.line("upload file", w + "archive/2024/jan.html")
            + s.line("upload file", w + "asset/css/site.css") + s.line("upload file", w + "asset/img/logo.png")
            + s.line("upload file", w + "index.html") + s.line("upload file", w + "archive/logrelease.json"))


def assert_published(publisher, release, out):
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, CHECKING, READ_LOG, FULL,
                    first_publication_lines(publisher.web_root), s.done(release, True))
    assert publisher.tree() == s.release_tree(release)


def connection_failure(publisher, release, out, word):
    """The run's fatal connection screen, CONNECT_FAILED naming word, or
    CERTIFICATE_REFUSED for word "certificate"; returns the error line."""
    message = CERTIFICATE_REFUSED % s.PROFILE if word == "certificate" else CONNECT_FAILED % (word, s.PROFILE)
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, s.fatal(message))
    return out.text.split(message + "\n ", 1)[1].split("\n", 1)[0]


# --- FTPS -------------------------------------------------------------------

class FtpsTarget(s.FtpTarget):
    kind = "FTPS"

    def __init__(self, server):
        self.server = server
        s.Target.__init__(self, server.name, server.host, server.port, server.user, server.password(),
                          server.remote_root, server.root)


@pytest.fixture(scope="module")
def ftps_servers():
    """The CA, the three servers requiring TLS, pyftpdlib with a self-signed
    certificate, plain pyftpdlib, and pyftpdlib that sends data in clear after
    PROT P, by name."""
    workdir = s.public_tempdir("quill-e2e-ftps-")
    ca = test_ca.TestCa(str(workdir))
    servers = ftp_servers.tls_servers(str(workdir), ca)[:4]  # the good three, then the self-signed one
    servers.append(ftp_servers.PyftpdlibServer(str(workdir)))
    servers.append(ftp_servers.PyftpdlibServer(str(workdir), tls=ca.issue("clear", test_ca.LOCAL_NAMES),
                                               tag="clear_data", clear_data=True))
    started = []
    try:
        for server in servers:
            server.start()
            started.append(server)
        yield ca, {server.name: FtpsTarget(server) for server in started}
    finally:
        for server in reversed(started):
            server.stop()
        shutil.rmtree(workdir, ignore_errors=True)


def ftps_publisher(client, targets, name):
    base = s.public_tempdir("quill-e2e-run-")
    return s.Publisher(base, targets[name], client), base


@pytest.mark.parametrize("name", ["pyftpdlib_tls", "vsftpd_tls", "pureftpd_tls"])
def test_a_publication_over_ftps(ftps_servers, client, name):
    ca, targets = ftps_servers
    publisher, base = ftps_publisher(client, targets, name)
    try:
        release = publisher.release("site-v1", V1)
        out = publisher.run(release, env={"SSL_CERT_FILE": ca.ca_file})
        assert_published(publisher, release, out)
        assert publisher.target.password not in out.text
    finally:
        shutil.rmtree(base, ignore_errors=True)


def test_a_self_signed_certificate_is_refused_until_pinned(ftps_servers, client):
    ca, targets = ftps_servers
    publisher, base = ftps_publisher(client, targets, "pyftpdlib_self_signed")
    try:
        release = publisher.release("site-v1", V1)
        fingerprint = test_ca.TestCa.fingerprint(publisher.target.server.tls[0])
        out = publisher.run(release, answers="\n\n\n", env={"SSL_CERT_FILE": ca.ca_file})
        error = connection_failure(publisher, release, out, "certificate")
        assert "not trusted (self-signed certificate)" in error
        assert '"TlsFingerprint": "%s"' % fingerprint in error
        assert publisher.tree() == {}

        # Pinned as the message says, the same server is used.
        out = publisher.run(release, env={"SSL_CERT_FILE": ca.ca_file}, profile={"TlsFingerprint": fingerprint})
        assert_published(publisher, release, out)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def test_an_unknown_ca_is_refused_and_no_clear_text_is_used(ftps_servers, client):
    """Without the test CA the good server's certificate is unknown; a server
    without TLS is never used in clear text."""
    ca, targets = ftps_servers
    for name, expected, word in (("vsftpd_tls", "not trusted (unable to get local issuer certificate)", "certificate"),
                                 ("pyftpdlib", "does not offer TLS", "Host/Port")):
        publisher, base = ftps_publisher(client, targets, name)
        try:
            release = publisher.release("site-v1", V1)
            out = publisher.run(release, env={"SSL_CERT_FILE": os.devnull})
            assert expected in connection_failure(publisher, release, out, word)
            assert publisher.tree() == {}
        finally:
            shutil.rmtree(base, ignore_errors=True)


def test_data_in_clear_after_prot_p_stops_the_run_before_anything_changes(ftps_servers, client):
    """A listing that comes in clear although the server acknowledged PROT P
    breaks the protocol: it is no empty directory. A run from a script stops
    before anything changes, with status 2."""
    ca, targets = ftps_servers
    publisher, base = ftps_publisher(client, targets, "pyftpdlib_clear_data")
    try:
        release = publisher.release("site-v1", V1)
        for tree in ("archive", "asset"):
            (publisher.web_disk / tree).mkdir()
        publisher.put("index.html", "<h1>live</h1>")
        publisher.put("asset/stale.css", "body { color: red }")
        owner = os.stat(publisher.target.disk_root)  # nobody's, as the server runs
        for path in (publisher.web_disk, *publisher.web_disk.rglob("*")):
            os.chown(path, owner.st_uid, owner.st_gid)
        before = publisher.tree()

        out = publisher.run(release, answers="", args=("--profile", "site", "--yes"),
                            env={"SSL_CERT_FILE": ca.ca_file})
        s.assert_screen(out.text, s.BANNER, s.connect_summary("FTPS", s.PROFILE, "site-v1", "", publisher.target.host),
                        OPENING, CHECKING, s.fatal("Error: the remote 'archive' tree cannot be surveyed\n")[:-1],
                        s.SEP)
        assert out.returncode == 2
        assert " data connection: TLS handshake: " in out.text
        assert publisher.tree() == before
    finally:
        shutil.rmtree(base, ignore_errors=True)


# --- SSH keys and the agent -------------------------------------------------

class KeySftpTarget(s.Target):
    kind = "SFTP"

    def __init__(self, workdir, client):
        self.account = accounts.SystemUser("quill")
        self.keys = sshd.KeyLogin(str(workdir))
        self.server = sshd.SshServer(str(workdir / "key-sshd"), account=self.account,
                                     authorized_keys=self.keys.authorized_keys)
        os.makedirs(self.server.workdir, exist_ok=True)
        self.server.start()
        super().__init__("sftp-keys", self.server.host, self.server.port, self.server.user, "",
                         self.server.home, self.server.home)
        # The client user reads its keys and runs its own agent.
        client.give(self.keys.dir)
        self.keys.start_agent(client.uid, client.gid)
        self.agent_sock = self.keys.agent_sock

    def key(self, name):
        return os.path.join(self.keys.dir, name)

    def passphrase(self):
        with open(self.keys.passphrase_file) as f:
            return f.read()

    def trust(self, client):
        self.server.write_known_hosts(str(client.known_hosts))
        client.give(client.known_hosts)

    def stop(self):
        self.keys.stop_agent()
        self.server.stop()
        self.account.remove(remove_home=True)


@pytest.fixture(scope="module")
def target(client):
    """The key-only sshd, in place of the shared targets: conftest's
    publisher fixture publishes to it."""
    workdir = s.public_tempdir("quill-e2e-keys-")
    started = KeySftpTarget(workdir, client)
    yield started
    started.stop()
    shutil.rmtree(workdir, ignore_errors=True)


def test_a_publication_with_a_key_file(publisher):
    release = publisher.release("site-v1", V1)
    out = publisher.run(release, profile={"PrivateKeyFile": publisher.target.key("id_plain")})
    assert_published(publisher, release, out)


def test_a_key_passphrase_from_the_environment_or_typed(publisher):
    target = publisher.target
    release = publisher.release("site-v1", V1)
    profile = {"PrivateKeyFile": target.key("id_locked")}
    out = publisher.run(release, profile=profile, env={"QUILLMARTEN_KEY_PASSPHRASE": target.passphrase()})
    assert_published(publisher, release, out)
    assert target.passphrase() not in out.text

    # Typed at the prompt (not a terminal here, so nothing is echoed anyway).
    out = publisher.run(release, answers="\n\n" + target.passphrase() + "\n\n", profile=profile)
    prompt = " Type the passphrase of the key file \"%s\"\n:" % target.key("id_locked")
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, prompt, CHECKING, READ_LOG, s.CHECK,
                    s.done(release, True))
    assert target.passphrase() not in out.text


@pytest.mark.skipif(WINE, reason="an OpenSSH agent's socket is POSIX; the Windows build reaches no agent")
def test_the_agent_logs_in_when_there_is_no_password(publisher):
    release = publisher.release("site-v1", V1)
    out = publisher.run(release, env={"SSH_AUTH_SOCK": publisher.target.agent_sock})
    assert_published(publisher, release, out)


@pytest.mark.parametrize("profile, env, expected", [
    ({"PrivateKeyFile": "id_other"}, {}, "the server did not accept the key in '"),
    ({"PrivateKeyFile": "id_locked"}, {"QUILLMARTEN_KEY_PASSPHRASE": "not it"},
     "the passphrase is wrong or missing"),
])
def test_a_refused_key_login_is_one_clear_line(publisher, profile, env, expected):
    release = publisher.release("site-v1", V1)
    profile = {k: publisher.target.key(v) for k, v in profile.items()}
    out = publisher.run(release, profile=profile, env=env)
    error = connection_failure(publisher, release, out, "data")
    assert expected in error
    assert "not it" not in out.text
    assert publisher.tree() == {}


def test_no_password_key_file_or_agent_stops_before_connecting(publisher):
    """With nothing to log in with, the profile's empty password is the fault,
    as it always was; the Windows build reaches no agent whatever is set."""
    release = publisher.release("site-v1", V1)
    cases = [{}] + ([{"SSH_AUTH_SOCK": publisher.target.agent_sock}] if WINE else [])
    for env in cases:
        out = publisher.run(release, env=env)
        s.assert_screen(out.text, s.BANNER + s.global_cmd(True) + s.one_connection(s.PROFILE),
                        framed(empty_value(s.PROFILE, "Password")))
        assert out.returncode == 0
    assert publisher.tree() == {}
