"""The start-up dialogue end to end: every screen compared whole, byte for byte."""

import os
import pathlib
import shutil
import stat
import subprocess
import tempfile

import pytest

from conftest import LOCAL_SEP, WINE, Installation, local_path, posix_only, program_env
from screens import (BANNER, GOODBYE, NEW_TYPE, WRONG, connect, config_not_found, connection_type_value, created,
                     empty_value, fatal, global_cmd, json_format, json_sys, local_log_not_found, menu, name_exists,
                     new_name, one_connection, port_value, release_not_found, skeleton, unsafe_log_path)


def mode(path):
    """A file's mode; under Wine None, which every mode check accepts (Windows has no modes)."""
    return None if WINE else stat.S_IMODE(os.stat(path).st_mode)


def shown_file(name):
    """A new profile's path as the created-profile screen shows it."""
    return "connections" + LOCAL_SEP + name


def good_profile(release, **changed):
    profile = {"LocalReleasePath": local_path(release), "ConnectionType": "SFTP", "Host": "127.0.0.1", "Port": 1,
               "Username": "u", "Password": "secret", "RemotetDirectory": "/www"}
    profile.update(changed)
    return {key: value for key, value in profile.items() if value is not None}


@pytest.fixture
def release(release_factory):
    return release_factory("site", {"index.html": "<html></html>", "asset/a.css": "body{}"})


# --- New profiles ---------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("answer,kind,port", [("1", "FTP", 21), ("2", "SFTP", 22)])
def test_first_start_makes_the_profile_directory_and_a_new_profile(installation, answer, kind, port):
    out = installation.run(f"{answer}\n  My \t Site \nignored\n")
    assert out.text == (BANNER + global_cmd(False) + NEW_TYPE + new_name(kind)
                        + fatal(created(kind, shown_file("my site.json"))))
    assert out.returncode == 0
    assert mode(installation.connections) in (0o700, None)
    profile = installation.connections / "my site.json"
    assert profile.read_bytes() == skeleton(kind, port)
    assert mode(profile) in (0o600, None)
    assert sorted(os.listdir(installation.connections)) == ["my site.json"]


def test_empty_profile_directory_starts_the_new_profile_dialogue(installation):
    installation.connections.mkdir(mode=0o755)
    (installation.connections / "notes.txt").write_text("x")
    (installation.connections / "old.json").mkdir()
    out = installation.run("x\n02\n2\n\nShop\n")
    assert out.text == (BANNER + global_cmd(False) + NEW_TYPE + WRONG + WRONG + new_name("SFTP") + WRONG
                        + fatal(created("SFTP", shown_file("shop.json"))))
    assert out.returncode == 0
    assert mode(installation.connections) in (0o755, None)  # an existing directory is left as it is
    assert (installation.connections / "shop.json").read_bytes() == skeleton("SFTP", 22)


def test_a_taken_name_is_asked_again(installation, release):
    installation.add_profile("shop.json", good_profile(release))
    out = installation.run("N\n1\nSHOP\nshop 2\n\n")
    assert out.text == (BANNER + global_cmd(True) + one_connection("shop.json") + NEW_TYPE + new_name("FTP")
                        + name_exists("shop") + fatal(created("FTP", shown_file("shop 2.json"))))
    assert (installation.connections / "shop 2.json").read_bytes() == skeleton("FTP", 21)
    assert out.returncode == 0


def test_names_are_lower_cased_beyond_ascii(installation):
    out = installation.run("1\n\u00a0\u00dcBER\u3000Caf\u00c9\u2003\n\n")
    assert out.text == (BANNER + global_cmd(False) + NEW_TYPE + new_name("FTP")
                        + fatal(created("FTP", shown_file("\u00fcber\u3000caf\u00e9.json"))))
    assert (installation.connections / "\u00fcber\u3000caf\u00e9.json").read_bytes() == skeleton("FTP", 21)


@pytest.mark.parametrize("name", ["sub/site", "..", "a\\b", "c:site"])
def test_a_name_that_could_leave_the_profile_directory_is_asked_again(installation, name):
    out = installation.run(f"2\n{name}\nsite\n")
    assert out.text == (BANNER + global_cmd(False) + NEW_TYPE + new_name("SFTP")
                        + f" ! Connection name '{name}' cannot hold a path separator, ':', '..' or a control"
                        + " character !\n:" + fatal(created("SFTP", shown_file("site.json"))))
    assert sorted(p.name for p in installation.connections.iterdir()) == ["site.json"]
    assert out.returncode == 0


def test_profile_directory_that_is_a_file_fails_at_writing(installation):
    installation.connections.write_text("not a directory")
    out = installation.run("1\nsite\n")
    path = installation.connections / "site.json"
    # Windows names no "not a directory": a path through a file is a path not found.
    reason = "No such file or directory" if WINE else "Not a directory"
    assert out.text == (BANNER + global_cmd(False) + NEW_TYPE + new_name("FTP")
                        + fatal(json_sys("WriteFile(sys)", local_path(path)), f"open {local_path(path)}: {reason}"))
    assert out.returncode == 0


# --- Choosing a profile ---------------------------------------------------------------------------------------------

def test_one_profile_enter_shows_the_summary(installation, release_factory):
    big = release_factory("rel", {"big.bin": b"\0" * (3 * 1024 * 1024 // 2)})
    installation.add_profile("site.json", good_profile(str(big) + "//", ConnectionType="FTP", Host="example.org"))
    out = installation.run("1\n\nq\n")
    assert out.text == (BANNER + global_cmd(True) + one_connection("site.json") + WRONG
                        + connect("FTP", "site.json", "rel", " (1 MB)", "example.org") + GOODBYE)
    assert out.returncode == 0


def test_several_profiles_are_numbered_in_byte_order(installation, release):
    for name in ("b.json", "a.json", "C.json"):
        installation.add_profile(name, good_profile(release, Host=name))
    installation.add_profile("notes.txt", "x")
    (installation.connections / "dir.json").mkdir()
    out = installation.run("\n0\n4\n01\n \t2 \nq\n")
    assert out.text == (BANNER + global_cmd(True) + menu(["C.json", "a.json", "b.json"]) + WRONG * 4
                        + connect("SFTP", "a.json", "site", "", "a.json") + GOODBYE)
    assert out.returncode == 0


def test_n_at_the_summary_starts_the_new_profile_dialogue(installation, release):
    installation.add_profile("a.json", good_profile(release))
    installation.add_profile("b.json", good_profile(release))
    out = installation.run("2\nN\n2\nnew\n\n")
    assert out.text == (BANNER + global_cmd(True) + menu(["a.json", "b.json"])
                        + connect("SFTP", "b.json", "site", "", "127.0.0.1") + NEW_TYPE + new_name("SFTP")
                        + fatal(created("SFTP", shown_file("new.json"))))
    assert out.returncode == 0


@pytest.mark.parametrize("confirmation", ["\n", "1\n", " 2\n"])
def test_confirmation_hands_the_profile_to_the_run(installation, release, confirmation):
    installation.add_profile("a.json", good_profile(release))
    installation.add_profile("b.json", good_profile(release))
    out = installation.run("2\nx\n" + confirmation + "\n\n")
    shown = (BANNER + global_cmd(True) + menu(["a.json", "b.json"])
             + connect("SFTP", "b.json", "site", "", "127.0.0.1") + WRONG)
    assert out.text.startswith(shown)
    rest = out.text[len(shown):]
    assert not rest.startswith(WRONG) and GOODBYE not in rest and "Create new connection" not in rest
    assert out.returncode == 0


# --- Quitting and the end of input ----------------------------------------------------------------------------------

def prompts(installation, release):
    """Each prompt of the dialogue: (how to get there, the screens up to it)."""
    one = BANNER + global_cmd(True) + one_connection("a.json")
    several = BANNER + global_cmd(True) + menu(["a.json", "b.json"])
    return {
        "type after first start": (lambda: None, "", BANNER + global_cmd(False) + NEW_TYPE),
        "name": (lambda: None, "2\n", BANNER + global_cmd(False) + NEW_TYPE + new_name("SFTP")),
        "one profile": (lambda: installation.add_profile("a.json", good_profile(release)), "", one),
        "menu": (lambda: [installation.add_profile(n, good_profile(release)) for n in ("a.json", "b.json")], "",
                 several),
        "summary": (lambda: installation.add_profile("a.json", good_profile(release)), "\n",
                    one + connect("SFTP", "a.json", "site", "", "127.0.0.1")),
        "type after n": (lambda: installation.add_profile("a.json", good_profile(release)), "n\n", one + NEW_TYPE),
    }


PROMPTS = ["type after first start", "name", "one profile", "menu", "summary", "type after n"]


@pytest.mark.parametrize("prompt", PROMPTS)
@pytest.mark.parametrize("quit_answer", ["q\n", " Q \r\n", "q"])
def test_q_quits_at_every_prompt(installation, release, prompt, quit_answer):
    setup, answers, screens = prompts(installation, release)[prompt]
    setup()
    out = installation.run(answers + quit_answer + "\nmore\n")
    assert out.text == screens + GOODBYE
    assert out.returncode == 0


@pytest.mark.parametrize("prompt", PROMPTS)
def test_end_of_input_says_goodbye_at_every_prompt(installation, release, prompt):
    setup, answers, screens = prompts(installation, release)[prompt]
    setup()
    out = installation.run(answers)
    assert out.text == screens + GOODBYE
    assert out.returncode == 0
    # A refused last line without a line end is an answer; then the input ends.
    out = installation.run(answers + "nonsense" if prompt != "name" else answers)
    assert out.text == screens + (WRONG if prompt != "name" else "") + GOODBYE
    assert out.returncode == 0


def test_closed_output_still_ends_with_status_zero(installation):
    proc = subprocess.Popen(installation.command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=installation.work_dir, env=program_env())
    proc.stdout.close()
    proc.communicate(b"1\nsite\n\n", timeout=30)
    assert proc.returncode == 0


# --- Profile and release log failures -------------------------------------------------------------------------------

PARSE_EMPTY = ("parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
               "expected '[', '{', or a literal")


def profile_failures(release):
    rel = str(release)
    missing = local_path(release.parent / "gone")
    return [
        ("empty file", b"", json_format("p.json"), PARSE_EMPTY),
        ("byte-order mark", b"\xef\xbb\xbf{}", json_format("p.json"),
         "parse error at line 1, column 1: a byte-order mark is not allowed"),
        ("quoted port", good_profile(rel, Port="22"), json_format("p.json"),
         "type error at line 5, column 13: the value of \"Port\" must be a whole number, not a string"),
        ("single backslashes", b'{"LocalReleasePath": "C:\\web"}', json_format("p.json"),
         "parse error at line 1, column 26: syntax error while parsing value - invalid string: forbidden character "
         "after backslash; last read: '\"C:\\w'"),
        ("top-level null", b"null", empty_value("p.json", "LocalReleasePath"), None),
        ("release missing", good_profile(missing, Host=""), release_not_found(missing, "p.json"), None),
        ("type empty", good_profile(rel, ConnectionType=""), empty_value("p.json", "ConnectionType"), None),
        ("type in small letters", good_profile(rel, ConnectionType="ftp", Host=""),
         connection_type_value("p.json", "ftp"), None),
        ("host and user empty", good_profile(rel, Host="", Username=""), empty_value("p.json", "Host"), None),
        ("port zero", good_profile(rel, Port=0), port_value("p.json"), None),
        ("port missing", good_profile(rel, Port=None), port_value("p.json"), None),
        ("user empty", good_profile(rel, Username=""), empty_value("p.json", "Username"), None),
        ("password empty", good_profile(rel, ConnectionType="FTP", Password=""), empty_value("p.json", "Password"),
         None),
        # SFTP without a password, a key file or an SSH agent to ask (the runs
        # have no SSH_AUTH_SOCK): nothing could log in.
        ("SFTP password empty, no agent", good_profile(rel, Password=""), empty_value("p.json", "Password"), None),
        ("zero connections", good_profile(rel, Connections=0),
         "Error in 'p.json' configuration file\n Value of key \"Connections\" is 0\n"
         " It must be a whole number from 1 to 16\n", None),
        # "C:\temp" with one backslash reads as C:<TAB>emp: shown as read, and
        # on Windows too a directory that is not there.
        ("a tab in the release path", good_profile("C:\temp", Host=""), release_not_found("C:\temp", "p.json"),
         None),
        ("release is a file", good_profile(str(release / "index.html")),
         local_log_not_found(local_path(release / "index.html" / "archive" / "logrelease.json")), None),
    ]


# The cases' texts hold the release's path, known only inside a test; their
# names are the same for every path.
PROFILE_FAILURE_NAMES = [case[0] for case in profile_failures(pathlib.PurePosixPath("/release"))]


@pytest.mark.parametrize("name", PROFILE_FAILURE_NAMES)
def test_each_profile_failure_has_its_message(installation, release, name):
    _, content, message, error = next(case for case in profile_failures(release) if case[0] == name)
    installation.add_profile("p.json", content)
    no_agent = {key: value for key, value in os.environ.items() if key != "SSH_AUTH_SOCK"}
    out = installation.run("\ntyped and ignored\n", env=no_agent)
    assert out.text == BANNER + global_cmd(True) + one_connection("p.json") + fatal(message, error), name
    assert out.returncode == 0


def test_a_vanished_profile_is_not_found(installation, release):
    installation.add_profile("a.json", good_profile(release))
    installation.add_profile("b.json", good_profile(release))
    # The menu is built before the choice; the file goes in between.
    proc = subprocess.Popen(installation.command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            cwd=installation.work_dir, env=program_env())
    screens = BANNER + global_cmd(True) + menu(["a.json", "b.json"])
    shown = proc.stdout.read(len(screens.encode()))
    (installation.connections / "b.json").unlink()
    rest, _ = proc.communicate(b"2\n\n", timeout=30)
    assert (shown + rest).decode() == screens + fatal(config_not_found("b.json"))
    assert proc.returncode == 0


@pytest.mark.parametrize("log,message,error", [
    (None, None, None),  # no archive directory at all
    (b"", json_sys("Unmarshal(local)", "logrelease.json"), PARSE_EMPTY),
    (b'{"path": "a"}', json_sys("Unmarshal(local)", "logrelease.json"),
     "type error at line 1, column 1: the document must be an array or null, not an object"),
    (b'[{"path": "ok"}, {"path": "../../etc/passwd", "md5f": "1"}]', unsafe_log_path('"../../etc/passwd"'), None),
    (b'[{"path": "/etc/cron.d/x", "md5f": "1"}]', unsafe_log_path('"/etc/cron.d/x"'), None),
    (b'[{"path": "C:\\\\Windows\\\\x", "md5f": "1"}]', unsafe_log_path('"C:\\\\Windows\\\\x"'), None),
    (b'[{"path": "a\\r\\nDELE index.html", "md5f": "1"}]', unsafe_log_path('"a\\r\\nDELE index.html"'), None),
    (b'[{"path": "a\\u0000b\\u001b[2J", "md5f": "1"}]', unsafe_log_path('"a\\u0000b\\u001b[2J"'), None),
    (b'[{"path": "asset/a\\\\b.css", "md5f": "1"}]', unsafe_log_path('"asset/a\\\\b.css"'), None),
    (b'[{"path": "a.css", "md5f": "1"}, {"path": "a.css", "md5f": "1"}, {"path": "a.css", "md5f": "2"}]',
     unsafe_log_path('"a.css"'), None),
])
def test_each_release_log_failure_has_its_message(installation, release_factory, log, message, error):
    if log is None:
        release = release_factory("bare", {"index.html": "x"})
        (release / "archive" / "logrelease.json").unlink()
        (release / "archive").rmdir()
        message = local_log_not_found(local_path(release / "archive" / "logrelease.json"))
    else:
        release = release_factory("site", {"index.html": "x"}, log=log)
    installation.add_profile("p.json", good_profile(str(release) + "/./"))
    out = installation.run("\n\n")
    assert out.text == BANNER + global_cmd(True) + one_connection("p.json") + fatal(message, error)
    assert out.returncode == 0


def test_accepted_log_forms_reach_the_summary(installation, release_factory):
    for log in (b"[]", b"null", b'[null, {"Path": "a", "MD5F": "1", "size": 3}]'):
        release = release_factory("site", {"a": "x"}, log=log)
        installation.add_profile("p.json", good_profile(release))
        out = installation.run("\nq\n")
        assert out.text == (BANNER + global_cmd(True) + one_connection("p.json")
                            + connect("SFTP", "p.json", "site", "", "127.0.0.1") + GOODBYE), log


@posix_only
def test_profile_directory_that_cannot_be_made_is_fatal():
    # A program directory the user may not write to, below a temporary directory that an ordinary
    # user may enter; root runs the program as such a user.
    root = pathlib.Path(tempfile.mkdtemp(prefix="quill-e2e-readonly-"))
    try:
        installation = Installation(root)
        for directory in (installation.root, installation.work_dir):
            os.chmod(directory, 0o755)
        os.chmod(installation.bin_dir, 0o555)
        command = [str(installation.binary)]
        if os.geteuid() == 0:
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        done = subprocess.run(command, input=b"\n", stdout=subprocess.PIPE, cwd=installation.work_dir, timeout=30)
        assert done.stdout.decode() == BANNER + fatal("Error making dir connections\n",
                                                       f"mkdir {installation.connections}: Permission denied")
        assert done.returncode == 0
        assert not installation.connections.exists()
    finally:
        os.chmod(root / "bin", 0o755)
        shutil.rmtree(root)
