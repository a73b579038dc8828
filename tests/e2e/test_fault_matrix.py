"""The fault matrix: publications broken by real faults against real servers
(OpenSSH's sshd, pyftpdlib, vsftpd). After each fault, every entry of the
server's release log must still tell the truth about the server's files,
digest for digest; then one more run must bring the server to exactly the
release it publishes, the previous one included (a rollback)."""

import os
import pathlib
import random
import subprocess
import time

import pytest

import faults
import sync_support as s

BIG = 24 * 1024 * 1024  # long enough on loopback to be caught mid-transfer


def v1_files():
    files = {"index.html": "<h1>v1</h1>", "archive/2024/jan.html": "<p>January</p>",
             "asset/css/site.css": "body { margin: 0 }", "asset/img/logo.png": bytes(range(256))}
    for i in range(30):
        files["asset/zz/part%02d.js" % i] = "v1 part %d" % i
        files["asset/old/o%02d.txt" % i] = "old %d" % i
    return files


def v2_files(big=0):
    """v1 with changed, new and removed files and directories, and with a
    big file when big is set."""
    files = {k: v for k, v in v1_files().items() if not k.startswith("asset/old/")}
    files["index.html"] = "<h1>v2</h1>"
    files["asset/css/site.css"] = "body { margin: 1em }"
    files["archive/2025/feb.html"] = "<p>February</p>"
    for i in range(30):
        files["asset/zz/part%02d.js" % i] = "v2 part %d, longer than before" % i
        files["asset/fonts/f%02d.woff" % i] = "font %d" % i
    if big:
        files["asset/video/big.bin"] = random.Random(big).randbytes(big)
    return files


ONE_CONNECTION = {"Connections": 1}


def assert_log_tells_the_truth(publisher):
    assert faults.log_contradictions(publisher.web_disk) == []


def assert_heals(publisher, release):
    """One run from a script brings the server to exactly release, its log
    included: nothing fails (status 0), and the release is up to date."""
    out = publisher.run(release, answers="", args=("--profile", "site", "--yes"))
    assert out.returncode == 0, out.text
    assert " The release '%s' is Up To Date\n" % release.name in out.text, out.text
    assert_log_tells_the_truth(publisher)
    assert faults.leftovers(publisher.web_disk) == []
    assert publisher.tree() == s.release_tree(release), out.text


def publish(publisher, release):
    out = publisher.run(release)
    assert out.text.endswith(s.done(release, True)), out.text


def test_a_session_killed_mid_upload_is_reconnected(publisher):
    publish(publisher, publisher.release("v1", v1_files()))
    v2 = publisher.release("v2", v2_files(big=BIG))

    # One connection: with several, every session is killed at once, and a
    # rename or directory make whose reply was lost fails when tried again
    # (its first try went through); that is reported and healed by the next
    # run, as the random kills below check.
    proc = publisher.start(v2, profile=ONE_CONNECTION)
    assert faults.wait_for_upload(publisher.web_disk, proc, min_bytes=1024 * 1024)
    faults.kill_sessions(publisher.target)
    out = s.finish(proc)
    assert_log_tells_the_truth(publisher)
    # A new session carried the run on: nothing is left to do.
    assert out.text.endswith(s.done(v2, True)), out.text
    assert_heals(publisher, v2)


@pytest.mark.parametrize("heal_with", ["v2", "v1"])
def test_a_directory_made_unwritable_mid_run(publisher, heal_with):
    v1 = publisher.release("v1", v1_files())
    publish(publisher, v1)
    # The big file goes up before asset/zz: time enough for the lock to land
    # first, even on a busy machine.
    v2 = publisher.release("v2", v2_files(big=BIG))
    locked = publisher.web_disk / "asset/zz"

    # One connection, so that the lock lands between known uploads: with
    # several, files of the directory may be replaced before it, or stored
    # under their temporary names just before it, which then can neither be
    # renamed nor removed until the next run.
    proc = publisher.start(v2, profile=ONE_CONNECTION)
    assert faults.wait_for_upload(publisher.web_disk, proc)
    os.chmod(locked, 0o555)
    out = s.finish(proc)
    os.chmod(locked, 0o755)
    assert not out.text.endswith(s.done(v2, True)), out.text
    assert "part00.js" in out.text
    assert_log_tells_the_truth(publisher)
    assert faults.leftovers(publisher.web_disk) == []
    # The old files of the locked directory are still live.
    assert (locked / "part00.js").read_text() == "v1 part 0"
    assert_heals(publisher, v1 if heal_with == "v1" else v2)


def finished_or_killed(proc):
    """The outcome of a started run, or None when it did not end in time and
    was killed."""
    try:
        stdout, stderr = proc.communicate(timeout=s.RUN_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return None
    return s.Outcome(stdout, stderr, proc.returncode)


def test_a_full_disk(publisher):
    v1 = publisher.release("v1", v1_files())
    with faults.small_disk(publisher.web_disk, "1m") as grow:
        publish(publisher, v1)
        v2 = publisher.release("v2", v2_files(big=2 * 1024 * 1024))
        # pyftpdlib 1.5.7 never answers a store whose last buffered write
        # fails when it closes the file (DTPHandler.close raises before it
        # replies). A second connection filling the disk at that moment brings
        # it about, and now and then so does the one connection alone: the
        # program then waits out its silence limit, and is killed here instead.
        pyftpdlib = publisher.target.name == "pyftpdlib"
        proc = publisher.start(v2, profile=ONE_CONNECTION if pyftpdlib else None)
        out = finished_or_killed(proc) if pyftpdlib else s.finish(proc)
        if out is not None:
            assert out.returncode == 0
            assert not out.text.endswith(s.done(v2, True)), out.text
        assert_log_tells_the_truth(publisher)
        if out is not None:
            assert faults.leftovers(publisher.web_disk) == []
        grow("8m")
        assert_heals(publisher, v2)


@pytest.mark.parametrize("seed", [1, 2, 3, 4, 5])
def test_the_program_killed_at_a_random_moment(publisher, seed):
    """Odd seeds heal by publishing the broken release again, even ones roll
    back to the one before."""
    v1 = publisher.release("v1", v1_files())
    started = time.monotonic()
    publish(publisher, v1)
    full_run = time.monotonic() - started
    v2 = publisher.release("v2", v2_files())

    proc = publisher.start(v2)
    time.sleep(random.Random(seed).uniform(0.2, 1.2) * full_run)
    proc.kill()
    s.finish(proc)
    assert_log_tells_the_truth(publisher)
    assert_heals(publisher, v2 if seed % 2 else v1)


def test_a_linked_asset_tree_is_published_through_its_link(publisher):
    shared = pathlib.Path(publisher.target.disk_root) / ("shared-" + publisher.web_disk.name)
    shared.mkdir()
    owner = os.stat(publisher.web_disk)
    os.chown(shared, owner.st_uid, owner.st_gid)
    os.symlink(shared, publisher.web_disk / "asset")
    v1 = publisher.release("v1", v1_files())
    v2 = publisher.release("v2", v2_files())

    for release in (v1, v2):
        out = publisher.run(release)
        assert out.text.endswith(s.done(release, True)), out.text
        assert (publisher.web_disk / "asset").is_symlink()
        assert_log_tells_the_truth(publisher)
        assert s.disk_tree(shared) == s.disk_tree(release / "asset")
