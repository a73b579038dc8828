"""Whole runs against a hostile FTP server (tests/servers/hostile_ftp.py): for
every scenario, the server's own command log holds no request outside the web
root, the run ends in bounded time under an address-space limit, the password
never shows, and the screen says what went wrong. A busy server (425, 450,
451 to a listing or to the log's retrieval) is asked again; when it stays
busy, a run from a script stops before it changes anything."""

import os
import pathlib
import subprocess
import sys

import pytest

import sync_support as s
from conftest import WINE, Installation, local_path, make_release, program_env
from screens import BANNER, SEP, connect_summary

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "servers"))
import hostile_ftp  # noqa: E402
import process  # noqa: E402

HOSTILE_FTP = pathlib.Path(__file__).resolve().parent.parent / "servers" / "hostile_ftp.py"
PASSWORD = "hostile-Pa55word"
# Far above what a run needs, far below what an unbounded listing or log takes.
ADDRESS_SPACE_BYTES = 1 << 30
RUN_SECONDS = 90
# Commands that name a path on the server.
PATH_VERBS = {"CWD", "MKD", "RMD", "DELE", "RETR", "STOR", "RNFR", "RNTO", "SIZE", "MLST", "LIST", "NLST"}

# scenario: texts the screen must show (escaped where the server sent controls).
SCENARIOS = {
    "traversal": [" [remove file] /web/asset/x\\x1b[2K\\x1b[1G [remove file] old.tmp\n"],
    "deep": ["Error: the remote 'asset' tree cannot be surveyed\n",
             " the remote tree is deeper than 64 directories at /web/asset/d/d/"],
    "endless-listing": ["Error: the remote 'asset' tree cannot be surveyed\n",
                        " the listing is larger than 67108864 bytes\n"],
    "endless-log": ["Error: failed to read the remote logrelease.json file\n",
                    " the file is larger than 67108864 bytes\n"],
    "cut-log": ["Error: failed to read the remote logrelease.json file\n",
                " 426 connection closed; transfer aborted\n"],
    "echo": ["(you said ***)"],
}


@pytest.fixture
def hostile_server(tmp_path, request):
    scenario = request.param
    password_file = tmp_path / "password"
    password_file.write_text(PASSWORD)
    os.chmod(password_file, 0o600)
    commands = tmp_path / "commands.log"
    port = process.free_port()
    proc = process.spawn(["/usr/bin/python3", str(HOSTILE_FTP), "127.0.0.1", str(port), scenario,
                          str(password_file), str(commands)], tmp_path / "server.out", lifetime=600)
    try:
        process.wait_for_port(port, proc)
        yield scenario, port, commands
    finally:
        process.stop(proc)


def outside_web_root(line):
    verb, _, arg = line.partition(" ")
    if verb.upper() not in PATH_VERBS or not arg:
        return False
    parts = arg.split("/")
    return not arg.startswith("/web/") and arg != "/web" or ".." in parts or "." in parts


def installed_for(tmp_path, port):
    """The program with the profile hostile.json for a small release."""
    installation = Installation(tmp_path / "install")
    release = make_release(tmp_path / "release", {"asset/img/a.png": "png", "about.html": "<p>about</p>"})
    installation.add_profile("hostile.json", {
        "LocalReleasePath": local_path(release), "ConnectionType": "FTP", "Host": "127.0.0.1", "Port": port,
        "Username": "quill", "Password": PASSWORD, "RemotetDirectory": "/web/"})
    return installation


@pytest.mark.parametrize("hostile_server", sorted(SCENARIOS), indirect=True)
def test_a_hostile_ftp_server_gets_nothing_outside_the_web_root(tmp_path, hostile_server):
    scenario, port, commands = hostile_server
    installation = installed_for(tmp_path, port)
    # Wine itself reserves more address space than the limit, so under Wine
    # only the screen's texts show the bounds.
    limit = [] if WINE else ["prlimit", "--as=%d" % ADDRESS_SPACE_BYTES, "--"]
    try:
        done = subprocess.run(limit + installation.command(), input=b"\n\n\n", stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=str(installation.work_dir), env=program_env(),
                              timeout=RUN_SECONDS)
    except subprocess.TimeoutExpired as expired:
        pytest.fail("%s: the run did not end within %d s:\n%s"
                    % (scenario, RUN_SECONDS, (expired.stdout or b"").decode("utf-8", "replace")))
    screen = done.stdout.decode("utf-8", "surrogateescape")

    assert done.returncode == 0, screen + done.stderr.decode("utf-8", "replace")
    assert PASSWORD.encode() not in done.stdout + done.stderr
    assert "\x1b" not in screen
    for text in SCENARIOS[scenario]:
        assert text in screen, screen
    logged = commands.read_text(encoding="utf-8", errors="surrogateescape").splitlines()
    assert any(line.startswith("MLSD") for line in logged), "the survey reached the server"
    outside = [line for line in logged if outside_web_root(line)]
    assert outside == [], outside


# Commands that change what the server holds. MKD is left out: the survey
# makes sure of its trees' starts, which the hostile server says are there.
CHANGING_VERBS = {"STOR", "APPE", "DELE", "RMD", "RNFR", "RNTO", "SITE"}
BUSY_SCENARIOS = sorted(name for name in hostile_ftp.SCENARIOS if name.startswith("busy-") and "once" not in name)


@pytest.mark.parametrize("hostile_server", BUSY_SCENARIOS, indirect=True)
def test_a_busy_server_stops_a_scripted_run_before_anything_changes(tmp_path, hostile_server):
    """425, 450 and 451 to a survey listing (MLSD or LIST) or to the server
    log's retrieval are no empty directory and no missing log: the request is
    tried again, then the run stops with the server's words before it changes
    anything, and a script sees status 2."""
    scenario, port, commands = hostile_server
    _, verb, code = scenario.split("-")
    installation = installed_for(tmp_path, port)

    done = installation.run(args=("--profile", "hostile", "--yes"), timeout=RUN_SECONDS)

    if verb == "retr":
        steps, message = [s.CHECKING, s.READ_LOG], "Error: failed to read the remote logrelease.json file\n"
    else:
        steps, message = [s.CHECKING], "Error: the remote 'asset' tree cannot be surveyed\n"
    s.assert_screen(done.text, BANNER, connect_summary("FTP", "hostile.json", "release", "", "127.0.0.1"),
                    s.OPENING, *steps, s.fatal(message, hostile_ftp.BUSY_REPLIES[int(code)])[:-1], SEP)
    assert done.returncode == 2, done.text
    logged = commands.read_text(encoding="utf-8", errors="surrogateescape").splitlines()
    assert [line for line in logged if line.partition(" ")[0].upper() in CHANGING_VERBS] == []
    busy = [line for line in logged if line.startswith("(busy) ")]
    assert len(busy) > 1, "a busy server is asked again before the run gives up"


@pytest.mark.parametrize("hostile_server", ["busy-mlsd-425-once", "busy-list-450-once", "busy-retr-451-once"],
                         indirect=True)
def test_a_server_busy_for_a_moment_costs_one_more_try(tmp_path, hostile_server):
    """The session stays in step after each kind of busy answer: the next
    try is answered, and the run publishes as if nothing had happened."""
    scenario, port, commands = hostile_server
    installation = installed_for(tmp_path, port)

    done = installation.run(args=("--profile", "hostile", "--yes"), timeout=RUN_SECONDS)

    assert done.returncode == 0, done.text
    assert " The release 'release' is Up To Date\n" in done.text and " Failed  : 0\n" in done.text, done.text
    logged = commands.read_text(encoding="utf-8", errors="surrogateescape").splitlines()
    assert len([line for line in logged if line.startswith("(busy) ")]) == 1
    assert "DELE /web/asset/stale.css" in logged, "the survey's listing was read"


@pytest.mark.parametrize("hostile_server", ["endless-listing", "endless-log"], indirect=True)
def test_a_transfer_beyond_its_bound_is_asked_for_once(tmp_path, hostile_server):
    """Passing a bound is our own refusal: asking again brings the same
    endless transfer."""
    scenario, port, commands = hostile_server
    installation = installed_for(tmp_path, port)

    done = installation.run(args=("--profile", "hostile", "--yes"), timeout=RUN_SECONDS)

    assert done.returncode == 2, done.text
    logged = commands.read_text(encoding="utf-8", errors="surrogateescape").splitlines()
    assert len([line for line in logged if line.startswith("(endless) ")]) == 1
