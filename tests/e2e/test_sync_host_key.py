"""An SSH server whose key the user's known_hosts does not hold, or holds a
different key for: the run stops before anything reaches the server."""

import shutil

import pytest

import sync_support as s
from sync_support import CHECKING, OPENING, READ_LOG

CONNECTION_FAILED = ("Error: failed to connect to server\n a. Check your internet connection\n"
                     " b. Check your data in 'site.json' file\n")


@pytest.fixture(scope="module")
def target():
    workdir = s.public_tempdir("quill-e2e-server-")
    started = s.start_target("sftp", workdir)
    yield started
    started.stop()
    shutil.rmtree(workdir, ignore_errors=True)


@pytest.fixture
def publisher(target):
    base = s.public_tempdir("quill-e2e-run-")
    client = s.ClientUser(base)
    yield s.Publisher(base, target, client)
    client.remove()
    shutil.rmtree(base, ignore_errors=True)


@pytest.mark.parametrize("known_hosts", ["empty", "changed"])
def test_an_unknown_or_changed_host_key_ends_the_run(publisher, target, known_hosts):
    if known_hosts == "changed":
        target.server.write_changed_known_hosts(str(publisher.client.known_hosts))
    release = publisher.release("site", {"index.html": "x"})

    out = publisher.run(release)
    assert out.returncode == 0
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, s.fatal(CONNECTION_FAILED))
    assert publisher.tree() == {}

    # The same run once the user trusts the server's key.
    target.trust(publisher.client)
    out = publisher.run(release)
    assert out.text.startswith(publisher.start_screens(release) + OPENING + CHECKING + READ_LOG), out.text
    assert publisher.tree() == s.release_tree(release)
