"""Publishing from a script or a CI job: the password from the environment,
runs that ask nothing (--yes), exit statuses, --quiet and the dry run, against
real servers on loopback (OpenSSH's sshd, pyftpdlib, vsftpd)."""

import os
import pathlib
import re

import pytest

import sync_support as s
from conftest import WINE, posix_only
from screens import SEP
from screens import fatal as framed
from sync_support import ANY_LINE, CHECK, CHECKING, FULL, LOGS, OPENING, READ_LOG, line

V1 = {
    "index.html": "<h1>Site</h1>",
    "asset/css/site.css": "body { margin: 0 }",
    "archive/2024/jan.html": "<p>January</p>",
}

YES = ("--yes", "--profile", "site")
DRY_RUN_NOTE = " * Dry run: nothing on the server is changed\n"


def first_publication_lines(w):
    return (s.maintenance(w) + line("make    dir", w + "archive/2024") + line("make    dir", w + "asset/css")
            + line("upload file", w + "archive/2024/jan.html") + line("upload file", w + "asset/css/site.css")
            + line("upload file", w + "index.html") + line("upload file", w + "archive/logrelease.json"))


def plural(n, one, many):
    return "%d %s" % (n, one if n == 1 else many)


def summary(removed=(0, 0), made=0, sent=(0, 0), failed=0, dry=False, verified=None, content=None):
    """The closing summary: removed (files, dirs), made dirs, sent (files, bytes); with a check of the
    server, verified (files, differed) and how content was compared."""
    verbs = ("Remove  ", "Make    ", "Send    ") if dry else ("Removed ", "Made    ", "Sent    ")
    return (SEP + (" Dry run : nothing was changed on the server\n" if dry else "")
            + " %s: %s, %s\n" % (verbs[0], plural(removed[0], "file", "files"), plural(removed[1], "dir", "dirs"))
            + " %s: %s\n" % (verbs[1], plural(made, "dir", "dirs"))
            + " %s: %s, %s\n" % (verbs[2], plural(sent[0], "file", "files"), plural(sent[1], "byte", "bytes"))
            + (" Verified : %s, %d differed\n" % (plural(verified[0], "file", "files"), verified[1]) if verified else "")
            + (" Content : %s\n" % content if content else "")
            + " Failed  : %d\n" % failed)


def closing(release, up_to_date):
    """The closing report of a run that waits for nobody."""
    name = pathlib.Path(release).name
    return "\n" + (" The release '%s' is Up To Date\n" % name if up_to_date else "") + " Done!\n"


def opening(publisher, release, size=""):
    """The banner and the summary of a run that asks nothing."""
    return s.BANNER + s.connect_summary(publisher.target.kind, s.PROFILE, pathlib.Path(release).name, size,
                                        publisher.target.host)


def release_bytes(release):
    """(files, bytes) that a first publication sends: every file, the log included."""
    files = [p for p in pathlib.Path(release).rglob("*") if p.is_file()]
    return len(files), sum(p.stat().st_size for p in files)


@pytest.mark.parametrize("variable, named", [("SITE_PASS", True), ("QUILLMARTEN_PASSWORD", False)])
def test_an_empty_password_comes_from_the_environment(publisher, variable, named):
    release = publisher.release("site-v1", V1)
    profile = {"Password": "", "PasswordEnv": variable if named else None}

    out = publisher.run(release, profile=profile, env={variable: publisher.target.password})
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, CHECKING, READ_LOG, FULL,
                    first_publication_lines(publisher.web_root), s.done(release, True))
    assert publisher.tree() == s.release_tree(release)


def test_a_run_that_asks_nothing_publishes_and_exits_0(publisher):
    release = publisher.release("site-v1", V1)
    out = publisher.run(release, answers="", args=YES)
    assert out.returncode == 0, out.text
    s.assert_screen(out.text, opening(publisher, release), OPENING, CHECKING, READ_LOG, FULL,
                    first_publication_lines(publisher.web_root), closing(release, True),
                    summary(made=2, sent=release_bytes(release)))
    assert publisher.tree() == s.release_tree(release)
    assert out.stderr == b""

    # Quiet: the summary alone, when nothing failed.
    out = publisher.run(release, answers="", args=YES + ("--quiet",))
    assert out.returncode == 0
    s.assert_screen(out.text, summary())


def test_failed_operations_exit_1_after_the_error_list(publisher):
    v1 = publisher.release("site-v1", V1)
    assert publisher.run(v1, answers="", args=YES).returncode == 0
    v2 = dict(V1, **{"asset/css/site.css": "body { margin: 1em }", "about.html": "<p>About</p>"})
    release = publisher.release("site-v2", v2)
    w = publisher.web_root
    with publisher.read_only("asset/css"):
        loud = publisher.run(release, answers="", args=YES)
        quiet = publisher.run(release, answers="", args=YES + ("--quiet",))

    failed_upload = "Create remote file" if publisher.target.kind == "SFTP" else "Upload file"
    errors = s.error_list((failed_upload, w + "asset/css/site.css", ANY_LINE),
                          ("Upload file", w + "archive/logrelease.json", s.LOG_OF_WHAT_ARRIVED))
    assert loud.returncode == 1
    s.assert_screen(loud.text, opening(publisher, release), OPENING, CHECKING, READ_LOG, LOGS,
                    line("upload file", w + "about.html"), errors, closing(release, False),
                    summary(sent=(1, len(v2["about.html"])), failed=2))
    # The server's log now vouches for what arrived, so only the failed file is tried again.
    assert quiet.returncode == 1
    s.assert_screen(quiet.text, errors, summary(failed=2))


def test_set_up_failures_exit_2_without_waiting(publisher):
    release = publisher.release("site-v1", V1)

    out = publisher.run(release, answers="", args=YES, password="not-the-password")
    assert out.returncode == 2
    message = s.login_refused(publisher.target)
    s.assert_screen(out.text, opening(publisher, release), OPENING, s.fatal(message)[:-1], SEP)
    assert "not-the-password" not in out.text

    out = publisher.run(release, answers="", args=("--yes", "--profile", "other"))
    assert out.returncode == 2
    s.assert_screen(out.text, s.BANNER, framed("Error: other.json\n File not found!\n").replace(
        " " * 25 + "Press Enter to exit\n", ""))

    # The variable the profile names is missing: stopped before connecting.
    out = publisher.run(release, answers="", args=YES + ("--quiet",),
                        profile={"Password": "", "PasswordEnv": "SITE_PASS"},
                        env={"QUILLMARTEN_PASSWORD": "not used when the profile names its variable"})
    assert out.returncode == 2
    s.assert_screen(out.text, framed("Error in 'site.json' configuration file\n Key \"Password\" is empty and the"
                                     " environment\n variable \"SITE_PASS\" named in \"PasswordEnv\" is not set!\n")
                    .replace(" " * 25 + "Press Enter to exit\n", ""))
    assert publisher.tree() == {}


def test_a_missing_password_variable_without_arguments_keeps_status_0(publisher):
    release = publisher.release("site-v1", V1)
    out = publisher.run(release, answers="\n\n", profile={"Password": "", "PasswordEnv": "SITE_PASS"})
    assert out.returncode == 0
    s.assert_screen(out.text, s.BANNER, s.global_cmd(True), s.one_connection(s.PROFILE),
                    framed("Error in 'site.json' configuration file\n Key \"Password\" is empty and the environment\n"
                           " variable \"SITE_PASS\" named in \"PasswordEnv\" is not set!\n"))


# --- the dry run, on each state of the server's log -------------------------

def no_log(publisher):
    publisher.put("index.html", "the old site")
    return publisher.release("site-v1", V1), FULL, first_publication_lines(publisher.web_root)


def older_log(publisher):
    assert publisher.run(publisher.release("site-v1", V1), answers="", args=YES).returncode == 0
    v2 = dict(V1, **{"asset/css/site.css": "body { margin: 1em }", "asset/js/app.js": "run()"})
    del v2["archive/2024/jan.html"]
    w = publisher.web_root
    lines = (line("remove file", w + "archive/2024/jan.html") + line("remove  dir", w + "archive/2024"),
             LOGS + line("make    dir", w + "asset/js") + line("update file", w + "asset/css/site.css")
             + line("upload file", w + "asset/js/app.js") + line("update file", w + "archive/logrelease.json"))
    return publisher.release("site-v2", v2), lines


def same_log(publisher):
    release = publisher.release("site-v1", V1)
    assert publisher.run(release, answers="", args=YES).returncode == 0
    os.remove(publisher.web_disk / "asset/css/site.css")
    w = publisher.web_root
    return release, CHECK, line("upload file", w + "asset/css/site.css")


@pytest.mark.parametrize("state", [no_log, older_log, same_log], ids=["no-log", "older-log", "same-log"])
def test_a_dry_run_shows_the_run_and_leaves_the_server_unchanged(publisher, state):
    prepared = state(publisher)
    release = prepared[0]
    if len(prepared) == 2:  # removals come before the log is read
        removals, sync = prepared[1]
    else:
        removals, sync = "", prepared[1] + prepared[2]
    before = publisher.tree()

    dry = publisher.run(release, answers="", args=YES + ("--dry-run",))
    assert dry.returncode == 0, dry.text
    assert publisher.tree() == before
    expected_run = [OPENING, CHECKING, removals, READ_LOG, sync]
    s.assert_screen(dry.text, opening(publisher, release), OPENING, DRY_RUN_NOTE, CHECKING, removals, READ_LOG,
                    sync, "\n", ANY_LINE, "\n", ANY_LINE, "\n", ANY_LINE, "\n", ANY_LINE, "\n", ANY_LINE, "\n",
                    ANY_LINE, "\n")
    dry_summary = dry.text[dry.text.rindex(SEP):]

    # The run itself then shows the same lines and the same counts.
    real = publisher.run(release, answers="", args=YES)
    assert real.returncode == 0
    s.assert_screen(real.text, opening(publisher, release), expected_run, closing(release, True), ANY_LINE,
                    "\n", ANY_LINE, "\n", ANY_LINE, "\n", ANY_LINE, "\n", ANY_LINE, "\n")
    real_summary = real.text[real.text.rindex(SEP):]
    as_done = (dry_summary.replace(" Dry run : nothing was changed on the server\n", "")
               .replace("Remove  :", "Removed :").replace("Make    :", "Made    :").replace("Send    :", "Sent    :"))
    assert as_done == real_summary
    assert publisher.tree() == s.release_tree(release)


# --- the command line --------------------------------------------------------

def test_usage_errors_exit_2_and_change_nothing(publisher):
    release = publisher.release("site-v1", V1)

    out = publisher.run(release, answers="", args=("--yes", "--frobnicate"))
    assert out.returncode == 2
    assert out.stdout == b""
    assert out.stderr == (b"quillMarten: unknown option \"--frobnicate\"\n"
                          b"Try 'quillMarten --help' for more information.\n")

    # With several profiles, which one to publish with is never guessed.
    publisher.installation.add_profile("other.json", publisher.target.profile(release, publisher.web_root))
    out = publisher.run(release, answers="", args=("--yes",))
    assert out.returncode == 2
    assert out.stdout == b""
    assert out.stderr == (b"quillMarten: 2 profiles in connections: name one with --profile NAME\n"
                          b"Try 'quillMarten --help' for more information.\n")
    assert publisher.tree() == {}


def test_help_and_version(installation):
    out = installation.run(b"", args=("--help",))
    assert out.returncode == 0
    assert out.text.startswith("Usage: quillMarten [--profile NAME] [--yes] [--dry-run] [--quiet]\n")
    assert "over SFTP, FTPS (FTP over TLS)\nor FTP, sending only what changed." in out.text
    assert "  2  set-up failure" in out.text
    out = installation.run(b"", args=("--version",))
    assert out.returncode == 0
    lines = out.text.split("\n")
    assert lines[0] == "quillMarten v0.3"
    assert re.fullmatch(r"OpenSSL 3\.\d+\.\d+\b.*", lines[1]) and re.fullmatch(r"libssh 0\.10\.\d+", lines[2])
    assert lines[3:] == [""]


@posix_only
def test_protect_password_says_it_is_for_windows(installation):
    profile = installation.add_profile("site.json", '{"Password": "p"}')
    out = installation.run(b"secret\n", args=("--protect-password", "--profile", "site"))
    assert (out.returncode, out.stdout) == (2, b"")
    assert out.stderr == (b"quillMarten: --protect-password is for the Windows program; here keep the profile"
                          b" readable by you alone (as new profiles are), or leave \"Password\" empty and set"
                          b" QUILLMARTEN_PASSWORD\n")
    assert profile.read_bytes() == b'{"Password": "p"}'


def test_a_huge_profile_argument_is_shortened_in_its_message(installation):
    # (A Windows command line holds 32767 characters at most.)
    name = "p" * (20000 if WINE else 100 * 1024)
    out = installation.run(b"", args=("--yes", "--profile", name))
    assert out.returncode == 2
    assert out.text == s.BANNER + framed("Error: " + "p" * 256 + "...\n File not found!\n").replace(
        " " * 25 + "Press Enter to exit\n", "")


# --- the status line on a terminal ------------------------------------------

def terminal_screen(raw):
    """What a terminal shows after raw: a carriage return goes back to the
    start of the line, other characters overwrite; trailing blanks are
    invisible."""
    lines, column = [""], 0
    for char in raw.decode("utf-8", "replace"):
        if char == "\r":
            column = 0
        elif char == "\n":
            lines.append("")
            column = 0
        else:
            current = lines[-1].ljust(column)
            lines[-1] = current[:column] + char + current[column + 1:]
            column += 1
    return [shown.rstrip(" ") for shown in lines]


@posix_only  # a POSIX terminal: under Wine a pty meets Wine's own console emulation
def test_the_status_line_shows_on_a_terminal_and_leaves_the_same_screen(publisher):
    if publisher.target.name != "pyftpdlib":
        pytest.skip("one server shows it; the status line does not depend on the protocol")
    # Enough files that sending them outlasts the half second before the line shows.
    files = {"asset/f%04d.txt" % n: "x" * 4000 for n in range(1500)}
    release = publisher.release("site-v1", files)

    out = publisher.run_on_terminal(release, YES)
    assert out.returncode == 0
    assert re.search(rb"\r \d+ of 1500 files, [0-9.]+ [KM]B of 5\.7 MB", out.stdout), \
        "no status line was drawn in %r" % out.stdout[-2000:]
    w = publisher.web_root
    lines = "".join(line("upload file", w + path) for path in sorted(files))
    expected = "".join([opening(publisher, release, " (5 MB)"), OPENING, CHECKING, READ_LOG, FULL, s.maintenance(w),
                        lines, line("upload file", w + "archive/logrelease.json"), closing(release, True),
                        summary(sent=release_bytes(release))])
    assert terminal_screen(out.stdout) == expected.split("\n")
