"""A terminal for the end-to-end tests: a private tmux server (its own
socket) running one program, whose screen the tests read as the user sees it
and into which they type. Under Wine the program's console is that terminal."""

import os
import subprocess
import time
import uuid

import pytest


class Terminal:
    def __init__(self, command, cwd, width=80, height=100, env=None):
        self.base = ["tmux", "-L", f"quill-e2e-{os.getpid()}-{uuid.uuid4().hex[:8]}", "-f", "/dev/null"]
        # With tmux's own TERM, Wine's console ignores the keys.
        env = dict(os.environ if env is None else env, TERM="xterm")
        # The shell holds the terminal open a moment after the program ends:
        # a program's last bytes, written just before it exits, can otherwise
        # be lost to tmux when the terminal closes under it.
        held = f"{command}; rc=$?; sleep 0.3; exit $rc"
        subprocess.run(self.base + ["new-session", "-d", "-x", str(width), "-y", str(height), "-c", str(cwd),
                                    "sh", "-c", held, ";", "set-option", "-g", "remain-on-exit", "on"],
                       check=True, env=env, timeout=30)

    def screen(self):
        # -J: a line longer than the terminal is one line, as the program wrote it.
        done = subprocess.run(self.base + ["capture-pane", "-p", "-J", "-S", "-"], check=True, capture_output=True,
                              timeout=30)
        return done.stdout.decode("utf-8", "replace")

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

    def wait_until_ended(self, timeout=15.0):
        deadline = time.monotonic() + timeout
        while not self.pane_dead() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert self.pane_dead(), "the program did not end"

    def close(self):
        subprocess.run(self.base + ["kill-server"], capture_output=True, timeout=30)


def lines(text):
    """The lines of a screen as a terminal shows them: trailing blanks are invisible."""
    return [line.rstrip() for line in text.rstrip("\n").split("\n")]


def program_output(shown):
    """The screen without the note tmux adds below a program that has ended
    (which it may add before it shows the program's last bytes)."""
    return lines("\n".join(line for line in lines(shown) if not line.startswith("Pane is dead")))
