"""The dialogue in a real terminal (tmux): what the user sees, typed answers
included, with each answer on the line of its prompt mark."""

import os
import shutil
import subprocess
import time
import uuid

import pytest

from screens import BANNER, GOODBYE, WRONG, connect, global_cmd, one_connection
from conftest import WINE

# A tmux pane is a POSIX terminal; the Windows console is another thing.
pytestmark = pytest.mark.skipif(WINE, reason="a POSIX terminal")


class Terminal:
    """A private tmux server (its own socket) running one program."""

    def __init__(self, command, cwd, width=80, height=100):
        self.base = ["tmux", "-L", f"quill-e2e-{os.getpid()}-{uuid.uuid4().hex[:8]}", "-f", "/dev/null"]
        env = dict(os.environ, TERM="xterm")
        subprocess.run(self.base + ["new-session", "-d", "-x", str(width), "-y", str(height), "-c", str(cwd),
                                    command, ";", "set-option", "-g", "remain-on-exit", "on"],
                       check=True, env=env, timeout=30)

    def screen(self):
        done = subprocess.run(self.base + ["capture-pane", "-p", "-S", "-"], check=True, capture_output=True, timeout=30)
        return done.stdout.decode()

    def wait_for(self, predicate, timeout=15.0):
        deadline = time.monotonic() + timeout
        while True:
            shown = self.screen()
            if predicate(shown):
                return shown
            if time.monotonic() > deadline:
                pytest.fail("the terminal never showed what was expected; it shows:\n" + shown)
            time.sleep(0.05)

    def type(self, text):
        subprocess.run(self.base + ["send-keys", "-l", text], check=True, timeout=30)

    def enter(self):
        subprocess.run(self.base + ["send-keys", "Enter"], check=True, timeout=30)

    def pane_dead(self):
        done = subprocess.run(self.base + ["display-message", "-p", "#{pane_dead}"], capture_output=True, timeout=30)
        return done.stdout.strip() == b"1"

    def close(self):
        subprocess.run(self.base + ["kill-server"], capture_output=True, timeout=30)


def lines(text):
    return [line.rstrip() for line in text.rstrip("\n").split("\n")]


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
        deadline = time.monotonic() + 15
        while not terminal.pane_dead() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert terminal.pane_dead(), "the program did not end after Q"
        # tmux notes the dead pane on a line of its own below the program's
        # output, and may do so before it has shown the program's last bytes.
        goodbye = lines(summary + "Q\n" + GOODBYE)

        def program_output(shown):
            return lines("\n".join(line for line in lines(shown) if not line.startswith("Pane is dead")))

        terminal.wait_for(lambda shown: program_output(shown) == goodbye)
    finally:
        terminal.close()
