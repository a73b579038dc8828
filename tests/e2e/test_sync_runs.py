"""Whole publications: the built program against real servers on loopback
(OpenSSH's sshd, pyftpdlib, vsftpd), comparing the whole output and the
server's tree afterwards."""

import json
import os
import shutil

import faults
import sync_support as s
from sync_support import ANY_LINE, CHECK, CHECKING, FULL, LOGS, OPENING, READ_LOG, line

V1 = {
    "index.html": "<h1>Site</h1>",
    "about.html": "<p>About</p>",
    "asset/css/site.css": "body { margin: 0 }",
    "asset/img/logo.png": bytes(range(256)),
    "archive/2024/jan.html": "<p>January</p>",
}


def first_publication_lines(w):
    return (s.maintenance(w) + line("make    dir", w + "archive/2024") + line("make    dir", w + "asset/css")
            + line("make    dir", w + "asset/img") + line("upload file", w + "about.html")
            + line("upload file", w + "archive/2024/jan.html") + line("upload file", w + "asset/css/site.css")
            + line("upload file", w + "asset/img/logo.png") + line("upload file", w + "index.html")
            + line("upload file", w + "archive/logrelease.json"))


def publish(publisher, release):
    out = publisher.run(release)
    assert out.returncode == 0
    assert out.text.endswith(s.done(release, True)), out.text
    return out


def test_first_publication_then_a_run_with_no_change(publisher):
    release = publisher.release("site-v1", V1)
    publisher.put("index.html", "the old site, longer than the maintenance text " * 4)
    w = publisher.web_root

    out = publisher.run(release)
    assert out.returncode == 0
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, CHECKING, READ_LOG, FULL,
                    first_publication_lines(w), s.done(release, True))
    assert publisher.tree() == s.release_tree(release)

    # Only the index file and the two trees are surveyed, so a page beside the
    # index is sent again by every run that finds the logs identical.
    out = publisher.run(release)
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, CHECKING, READ_LOG, CHECK,
                    line("upload file", w + "about.html"), s.done(release, True))
    assert publisher.tree() == s.release_tree(release)


def test_an_empty_web_root_publishes_to_the_login_directory(publisher):
    publisher.use_login_directory()
    release = publisher.release("site-v1", V1)

    out = publisher.run(release)
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, CHECKING, READ_LOG, FULL,
                    first_publication_lines(""), s.done(release, True))
    published = {path: content for path, content in publisher.tree().items()
                 if path in ("index.html", "about.html") or path.split("/")[0] in ("archive", "asset")}
    assert published == s.release_tree(release)

    # No walk yields the bare "index.html" (SFTP's cannot start at the empty
    # path, FTP's starts at "/"), so a check pass sends the index file again.
    out = publisher.run(release)
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, CHECKING, READ_LOG, CHECK,
                    line("upload file", "about.html"), line("upload file", "index.html"), s.done(release, True))


def test_changed_new_and_removed_files_and_dirs(publisher):
    publish(publisher, publisher.release("site-v1", V1))
    v2 = dict(V1)
    v2["about.html"] = "<p>About us</p>"
    del v2["asset/img/logo.png"]
    v2["asset/js/app.js"] = "run()"
    v2["archive/2025/feb.html"] = "<p>February</p>"
    release = publisher.release("site-v2", v2)
    w = publisher.web_root

    out = publisher.run(release)
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, CHECKING,
                    line("remove file", w + "asset/img/logo.png"), line("remove  dir", w + "asset/img"),
                    READ_LOG, LOGS, line("make    dir", w + "archive/2025"), line("make    dir", w + "asset/js"),
                    line("update file", w + "about.html"), line("upload file", w + "archive/2025/feb.html"),
                    line("upload file", w + "asset/js/app.js"), line("update file", w + "archive/logrelease.json"),
                    s.done(release, True))
    assert publisher.tree() == s.release_tree(release)


def test_identical_logs_send_what_is_missing_on_the_server(publisher):
    release = publisher.release("site-v1", V1)
    publish(publisher, release)
    os.remove(publisher.web_disk / "asset/css/site.css")
    shutil.rmtree(publisher.web_disk / "asset/img")
    w = publisher.web_root

    out = publisher.run(release)
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, CHECKING, READ_LOG, CHECK,
                    line("make    dir", w + "asset/img"), line("upload file", w + "about.html"),
                    line("upload file", w + "asset/css/site.css"),
                    line("upload file", w + "asset/img/logo.png"), s.done(release, True))
    assert publisher.tree() == s.release_tree(release)


def test_logs_differing_only_in_formatting_send_only_the_log(publisher):
    release = publisher.release("site-v1", V1)
    publish(publisher, release)
    server_log = publisher.web_disk / "archive/logrelease.json"
    publisher.put("archive/logrelease.json", json.dumps(json.loads(server_log.read_text())))

    out = publisher.run(release)
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, CHECKING, READ_LOG, LOGS,
                    line("update file", publisher.web_root + "archive/logrelease.json"), s.done(release, True))
    assert publisher.tree() == s.release_tree(release)


def test_a_server_log_that_is_not_json_ends_the_run(publisher):
    release = publisher.release("site-v1", V1)
    publish(publisher, release)
    publisher.put("archive/logrelease.json", "<html>not a log</html>")

    out = publisher.run(release)
    assert out.returncode == 0
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, CHECKING, READ_LOG,
                    s.fatal("JSON Unmarshal(remote) error: logrelease.json\n"))


def test_a_permission_failure_leaves_a_log_of_what_arrived_and_the_next_run_sends_the_rest(publisher):
    v1 = publisher.release("site-v1", V1)
    publish(publisher, v1)
    v2 = dict(V1)
    v2["asset/css/site.css"] = "body { margin: 1em }"
    v2["asset/css/print.css"] = "@media print {}"
    v2["about.html"] = "<p>About us</p>"
    v2["asset/js/app.js"] = "run()"
    release = publisher.release("site-v2", v2)
    w = publisher.web_root
    css = publisher.web_disk / "asset/css"
    # The server's user may no longer add files to this directory.
    os.chmod(css, 0o555)
    try:
        out = publisher.run(release)
    finally:
        os.chmod(css, 0o755)
    failed_upload = "Create remote file" if publisher.target.kind == "SFTP" else "Upload file"
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, CHECKING, READ_LOG, LOGS,
                    line("make    dir", w + "asset/js"), line("update file", w + "about.html"),
                    line("upload file", w + "asset/js/app.js"),
                    s.error_list((failed_upload, w + "asset/css/print.css", ANY_LINE),
                                 (failed_upload, w + "asset/css/site.css", ANY_LINE),
                                 ("Upload file", w + "archive/logrelease.json", s.LOG_OF_WHAT_ARRIVED)),
                    s.done(release, False))
    assert faults.log_contradictions(publisher.web_disk) == []
    # The old file stays live.
    assert (css / "site.css").read_bytes() == V1["asset/css/site.css"].encode()

    # With the permission back, the next run sends only what failed, then the log.
    out = publisher.run(release)
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, CHECKING, READ_LOG, LOGS,
                    line("upload file", w + "asset/css/print.css"), line("upload file", w + "asset/css/site.css"),
                    line("update file", w + "archive/logrelease.json"), s.done(release, True))
    assert publisher.tree() == s.release_tree(release)


def test_a_wrong_password_ends_the_run(publisher):
    release = publisher.release("site-v1", V1)
    out = publisher.run(release, password="not-the-password")
    assert out.returncode == 0
    message = s.login_refused(publisher.target)
    s.assert_screen(out.text, publisher.start_screens(release), OPENING, s.fatal(message))
    assert "not-the-password" not in out.text
    assert publisher.tree() == {}


def test_a_publication_over_several_connections_shows_the_lines_of_one(publisher):
    """Enough work for every connection of the profile: nested directories,
    removals below removed directories, a large file among small ones. The
    lines come in the one order, and the server ends equal to the release."""
    small = {"asset/d%d/e%d/f%02d.txt" % (i % 3, i % 2, i): "file %d " % i * 50 for i in range(40)}
    v1 = publisher.release("v1", {**small, "index.html": "<h1>1</h1>", "asset/old/deep/o.txt": "o",
                                  "asset/old/p.txt": "p", "archive/big.bin": os.urandom(3 << 20)})
    v2 = publisher.release("v2", {**{path: text + "2" for path, text in small.items() if path < "asset/d1"},
                                  "index.html": "<h1>2</h1>", "asset/new/a/b/n.txt": "n",
                                  "archive/big.bin": os.urandom(3 << 20)})

    def empty_web_root():
        for child in publisher.web_disk.iterdir():
            shutil.rmtree(child) if child.is_dir() else child.unlink()

    one = publisher.run(v1, profile={"Connections": 1})
    assert one.text.endswith(s.done(v1, True)), one.text
    empty_web_root()
    assert publisher.run(v1, profile={"Connections": 8}).text == one.text
    assert publisher.tree() == s.release_tree(v1)

    one = publisher.run(v2, profile={"Connections": 1})
    assert one.text.endswith(s.done(v2, True)), one.text
    empty_web_root()
    publisher.run(v1)
    assert publisher.run(v2, profile={"Connections": 8}).text == one.text
    assert publisher.tree() == s.release_tree(v2)
