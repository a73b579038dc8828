"""Publishing from a script or a CI job: the password from the environment,
the command line, exit statuses and the dry run, against real servers on
loopback (OpenSSH's sshd, pyftpdlib, vsftpd)."""

import pytest

import sync_support as s
from screens import fatal as framed
from sync_support import CHECKING, FULL, OPENING, READ_LOG

V1 = {
    "index.html": "<h1>Site</h1>",
    "asset/css/site.css": "body { margin: 0 }",
    "archive/2024/jan.html": "<p>January</p>",
}


def first_publication_lines(w):
    return (s.maintenance(w) + s.line("make    dir", w + "archive/2024") + s.line("make    dir", w + "asset/css")
            + s.line("upload file", w + "archive/2024/jan.html") + s.line("upload file", w + "asset/css/site.css")
            + s.line("upload file", w + "index.html") + s.line("upload file", w + "archive/logrelease.json"))


@pytest.mark.parametrize("variable, named", [("SITE_PASS", True), ("QUILLMARTEN_PASSWORD", False)])
def test_an_empty_password_comes_from_the_environment(publisher, variable, named):
    release = publisher.release("site-v1", V1)
    profile = {"Password": "", "PasswordEnv": variable if named else None}

    out = publisher.run(release, profile=profile, env={variable: publisher.target.password})
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, CHECKING, READ_LOG, FULL,
                    first_publication_lines(publisher.web_root), s.done(release, True))
    assert publisher.tree() == s.release_tree(release)


def test_a_missing_password_variable_ends_the_run_before_connecting(publisher):
    release = publisher.release("site-v1", V1)
    out = publisher.run(release, answers="\n\n", profile={"Password": "", "PasswordEnv": "SITE_PASS"},
                        env={"QUILLMARTEN_PASSWORD": "not used when the profile names its variable"})
    assert out.returncode == 0
    s.assert_screen(out.text, s.BANNER, s.global_cmd(True), s.one_connection(s.PROFILE),
                    framed("Error in 'site.json' configuration file\n Key \"Password\" is empty and the environment\n"
                           " variable \"SITE_PASS\" named in \"PasswordEnv\" is not set!\n"))
    assert publisher.tree() == {}
