"""The dialogue in a real terminal (tmux): what the user sees, typed answers
included, with each answer on the line of its prompt mark."""

import shutil

import pytest

from screens import BANNER, GOODBYE, WRONG, connect, global_cmd, one_connection
from conftest import WINE
from terminal import Terminal, lines, program_output

# A tmux pane is a POSIX terminal; the Windows console is another thing.
pytestmark = pytest.mark.skipif(WINE, reason="a POSIX terminal")


@pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")
def test_answers_stand_behind_the_prompt_mark(installation, release_factory):
    release = release_factory("site", {"index.html": "x"})
    installation.add_profile("site.json", {"LocalReleasePath": str(release), "ConnectionType": "FTP",
                                           "Host": "example.org", "Port": 21, "Username": "u", "Password": "p"})
    terminal = Terminal(str(installation.binary), installation.work_dir)
    try:
        first = BANNER + global_cmd(True) + one_connection("site.json")
        terminal.wait_for(lambda shown: lines(shown) == lines(first))
        terminal.type("x")
        terminal.wait_for(lambda shown: lines(shown)[-1] == ":x")
        terminal.enter()
        wrong = first + "x\n" + WRONG
        terminal.wait_for(lambda shown: lines(shown) == lines(wrong))
        terminal.enter()
        summary = wrong + "\n" + connect("FTP", "site.json", "site", "", "example.org")
        terminal.wait_for(lambda shown: lines(shown) == lines(summary))
        terminal.type("Q")
        terminal.enter()
        terminal.wait_until_ended()
        goodbye = lines(summary + "Q\n" + GOODBYE)
        terminal.wait_for(lambda shown: program_output(shown) == goodbye)
    finally:
        terminal.close()
