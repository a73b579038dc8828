"""Checking the server itself (--verify, --verify=content): a publication,
then the server changed behind its log's back (a file removed, one cut short,
one changed without changing its size, a stray file in asset), against each
real server on loopback (OpenSSH's sshd, pyftpdlib, vsftpd, pure-ftpd)."""

import collections
import hashlib
import os
import pathlib
import shutil
import sys
import time

import pytest

import faults
import sync_support as s
from sync_support import CHECK, CHECKING, OPENING, READ_LOG, line
from test_scripted import DRY_RUN_NOTE, closing, opening, summary

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "servers"))
import process  # noqa: E402

V1 = {
    "index.html": "<h1>Site</h1>",
    "about.html": "<p>About</p>",
    "asset/css/site.css": "body { margin: 0 }",
    "asset/img/logo.png": bytes(range(256)),
    "archive/2024/jan.html": "<p>January, a page long enough to be cut short</p>",
    "docs/guide/intro.html": "<p>Intro</p>",
}
# Release directories beside the surveyed trees, and the web root: each is
# listed once by a check.
CHECKED_DIRS = 3
YES = ("--yes", "--profile", "site")


@pytest.fixture(scope="module", params=["sftp", "pyftpdlib", "vsftpd", "pureftpd"])
def target(request):
    """Each server in turn, pure-ftpd too: listings with sizes in every form
    (SFTP attributes, MLSD facts, LIST columns)."""
    workdir = s.public_tempdir("quill-e2e-server-")
    started = s.start_target(request.param, workdir)
    yield started
    started.stop()
    shutil.rmtree(workdir, ignore_errors=True)


def content(relative):
    data = V1[relative]
    return data.encode() if isinstance(data, str) else data


def tamper(publisher):
    """Changes the server behind its log's back; returns the sizes the
    summary counts for the repairs a check of sizes makes (files, bytes)."""
    disk = publisher.web_disk
    os.remove(disk / "asset/css/site.css")
    jan = disk / "archive/2024/jan.html"
    jan.write_bytes(jan.read_bytes()[:10])
    logo = disk / "asset/img/logo.png"
    logo.write_bytes(bytes(reversed(logo.read_bytes())))
    publisher.put("asset/stray.txt", "not in the release")


def published(publisher):
    release = publisher.release("site-v1", V1)
    out = publisher.run(release, answers="", args=YES)
    assert out.returncode == 0, out.text
    return release


def test_verify_repairs_what_shows_in_a_size_and_content_the_rest(publisher):
    release = published(publisher)
    tamper(publisher)
    w = publisher.web_root
    stray = line("remove file", w + "asset/stray.txt")

    out = publisher.run(release, answers="", args=YES + ("--verify",))
    assert out.returncode == 0, out.text
    repaired = ("archive/2024/jan.html", "asset/css/site.css")
    s.assert_screen(out.text, opening(publisher, release), OPENING, CHECKING, stray, READ_LOG, CHECK,
                    line("update file", w + repaired[0]), line("upload file", w + repaired[1]),
                    closing(release, True),
                    summary(removed=(1, 0), sent=(2, sum(len(content(path)) for path in repaired)), verified=(6, 2)))
    # A change of the same size is left: the server's log vouches for it wrongly still.
    assert faults.log_contradictions(publisher.web_disk) == ["file asset/img/logo.png does not hold %s"
                                                           % hashlib.md5(content("asset/img/logo.png")).hexdigest()]

    out = publisher.run(release, answers="", args=YES + ("--verify=content",))
    assert out.returncode == 0, out.text
    s.assert_screen(out.text, opening(publisher, release), OPENING, CHECKING, READ_LOG, CHECK,
                    line("update file", w + "asset/img/logo.png"), closing(release, True),
                    summary(sent=(1, 256), verified=(6, 1), content="MD5 of each file read back"))
    assert publisher.tree() == s.release_tree(release)
    assert faults.log_contradictions(publisher.web_disk) == []
    assert faults.leftovers(publisher.web_disk) == []


def test_a_dry_run_reports_the_drift_changes_nothing_and_exits_1(publisher):
    release = published(publisher)
    tamper(publisher)
    before = publisher.tree()
    w = publisher.web_root

    dry = publisher.run(release, answers="", args=YES + ("--dry-run", "--verify=content"))
    assert dry.returncode == 1, dry.text
    repaired = ("archive/2024/jan.html", "asset/css/site.css", "asset/img/logo.png")
    s.assert_screen(dry.text, opening(publisher, release), OPENING, DRY_RUN_NOTE, CHECKING,
                    line("remove file", w + "asset/stray.txt"), READ_LOG, CHECK,
                    line("update file", w + repaired[0]), line("upload file", w + repaired[1]),
                    line("update file", w + repaired[2]), "\n",
                    summary(removed=(1, 0), sent=(3, sum(len(content(path)) for path in repaired)), verified=(6, 3),
                            content="MD5 of each file read back", dry=True))
    assert publisher.tree() == before

    assert publisher.run(release, answers="", args=YES + ("--verify=content", "--quiet")).returncode == 0
    assert publisher.tree() == s.release_tree(release)
    for check in ("--verify", "--verify=content"):
        dry = publisher.run(release, answers="", args=YES + ("--dry-run", check, "--quiet"))
        assert dry.returncode == 0, dry.text
        assert " Verified : 6 files, 0 differed\n" in dry.text


# --- what a check costs -------------------------------------------------------

class CountingProxy:
    """bench/delay_proxy.py without delay in front of an FTP server: it
    writes down every command the program sends."""

    def __init__(self, target, workdir):
        self.log = workdir / "commands"
        self.log.write_text("")
        port_file = workdir / "proxy.port"
        script = pathlib.Path(__file__).resolve().parents[2] / "bench" / "delay_proxy.py"
        self.proc = process.spawn(["/usr/bin/python3", str(script), "--ftp", "--command-log", str(self.log),
                                   str(target.port), "0", str(port_file)], str(workdir / "proxy.log"))
        deadline = time.monotonic() + 20
        while not port_file.exists() or not port_file.read_text().strip():
            assert self.proc.poll() is None and time.monotonic() < deadline, "the proxy did not start"
            time.sleep(0.05)
        self.port = int(port_file.read_text())

    def verbs(self, during):
        """The commands by verb that during() made pass."""
        before = len(self.log.read_text().splitlines())
        during()
        return collections.Counter(entry.split(" ")[1] for entry in self.log.read_text().splitlines()[before:])

    def stop(self):
        process.stop(self.proc)


def test_without_drift_a_check_costs_one_listing_per_directory_beside_the_trees(publisher):
    if publisher.target.kind != "FTP":
        pytest.skip("FTP commands are counted; SFTP requests are counted by the engine's unit tests")
    release = published(publisher)
    proxy = CountingProxy(publisher.target, publisher.base)
    try:
        def run(*args):
            # One connection: a login more or less is no part of what a check costs.
            out = publisher.run(release, answers="", args=YES + ("--quiet",) + args,
                                profile={"Port": proxy.port, "Connections": 1})
            assert out.returncode == 0, out.text
        plain = proxy.verbs(run)
        checked = proxy.verbs(lambda: run("--verify"))
    finally:
        proxy.stop()
    listings = ("MLSD", "LIST")
    assert sum(checked[verb] for verb in listings) - sum(plain[verb] for verb in listings) == CHECKED_DIRS
    # Nothing else is asked: sizes come with the listings, and what a plain
    # check pass sends for want of knowing it is there stays.
    more = {verb: checked[verb] - plain[verb] for verb in checked if checked[verb] > plain[verb]}
    assert set(more) <= set(listings) | {"CWD", "EPSV", "PASV"}, more
