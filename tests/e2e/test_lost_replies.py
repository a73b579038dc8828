"""Requests that the server did while the connection broke before their
answer came: the rename that ends every upload, and a remove. The run tries
them again on a new connection, finds them done, reports no failure, and the
server's log lists what arrived. The servers drop the connection right after
doing such a request on a path whose last part holds MARK: pyftpdlib (RNTO,
DELE) and an asyncssh SFTP server (rename, remove), with and without the
posix-rename extension."""

import os
import secrets
import shutil

import pytest

import sync_support as s

import accounts  # noqa: E402 (sync_support puts tests/servers on the path)
import ftp_servers  # noqa: E402
import sshd  # noqa: E402

MARK = "drop-after"
YES = ("--profile", "site", "--yes")


def dropped(log_path):
    """The lines of a server's log that tell of a dropped connection."""
    if not os.path.exists(log_path):
        return []
    with open(log_path, encoding="utf-8", errors="replace") as f:
        return [line for line in f if "dropped the connection after" in line]


class DroppingFtpTarget(s.FtpTarget):
    def __init__(self, workdir):
        self.server = ftp_servers.PyftpdlibServer(str(workdir), drop_after=MARK).start()
        s.Target.__init__(self, "pyftpdlib", self.server.host, self.server.port, self.server.user,
                          self.server.password(), self.server.remote_root, self.server.root)

    def drops(self):
        return dropped(os.path.join(self.server.workdir, "server.log"))


class DroppingSftpTarget(s.Target):
    kind = "SFTP"

    def __init__(self, workdir, posix_rename=True):
        password = secrets.token_urlsafe(18)
        self.server = sshd.ScriptedServers(str(workdir), accounts.write_secret(workdir / "password", password))
        self.server.start()
        port = self.server.stall_port if posix_rename else self.server.plain_rename_port
        super().__init__("asyncssh", "127.0.0.1", port, "quill", password, "/", self.server.root)

    def trust(self, client):
        shutil.copyfile(self.server.known_hosts, client.known_hosts)
        client.give(client.known_hosts)

    def drops(self):
        return dropped(os.path.join(self.server.workdir, "stall_server.log"))

    def stop(self):
        self.server.stop()


TARGETS = {
    "pyftpdlib": DroppingFtpTarget,
    "asyncssh": DroppingSftpTarget,
    # Without posix-rename: a plain rename refuses an existing target, which
    # is removed to make room.
    "asyncssh-plain-rename": lambda workdir: DroppingSftpTarget(workdir, posix_rename=False),
}


@pytest.fixture(scope="module", params=sorted(TARGETS))
def target(request):
    """A server that drops the connection after doing what was asked, in
    place of the shared targets: conftest's publisher publishes to it."""
    workdir = s.public_tempdir("quill-e2e-drops-")
    started = TARGETS[request.param](workdir)
    yield started
    started.stop()
    shutil.rmtree(workdir, ignore_errors=True)


def release_files(version, marked):
    """A release whose uploads keep many requests under way when the
    connection drops; marked: {name below asset/: content}."""
    files = {"index.html": "<h1>%s</h1>" % version, "asset/css/site.css": "body { margin: 0 }"}
    files.update({"asset/zz/part%02d.js" % i: "%s part %d" % (version, i) for i in range(40)})
    files.update({"asset/" + name: content for name, content in marked.items()})
    return files


def test_a_request_done_before_the_connection_broke_is_done(publisher):
    v1 = publisher.release("v1", release_files("v1", {MARK + "-old.txt": "old"}))
    v2 = publisher.release("v2", release_files("v2", {MARK + "-new.css": "new " * 1000}))
    # v1: the rename that ends the old file's upload; v2: the old file's
    # removal, and the rename that ends the new file's upload.
    for release, drops in ((v1, 1), (v2, 2)):
        before = len(publisher.target.drops())
        out = publisher.run(release, answers="", args=YES)
        assert len(publisher.target.drops()) - before == drops, "the server dropped the connection as planned"
        assert out.returncode == 0, out.text
        assert "[error]" not in out.text and " Failed  : 0\n" in out.text, out.text
        assert " The release '%s' is Up To Date\n" % release.name in out.text, out.text
        server_log = (publisher.web_disk / "archive" / "logrelease.json").read_bytes()
        assert server_log == (release / "archive" / "logrelease.json").read_bytes()
        assert publisher.tree() == s.release_tree(release)
