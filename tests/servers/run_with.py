"""Runs a command with test servers around it.

  run_with.py --servers sftp|ftp -- COMMAND...

Starts the named servers on loopback, passes where they are to COMMAND through
QUILL_* environment variables, runs it, stops every server by PID and returns
COMMAND's exit status."""

import argparse
import importlib
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# Each kind names a module with start(workdir) -> (env: dict, stop: callable).
KINDS = {"sftp": "sshd", "ftp": "ftp_servers"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--servers", required=True, choices=sorted(KINDS))
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    module = importlib.import_module(KINDS[args.servers])
    with tempfile.TemporaryDirectory(prefix="quill-servers-") as workdir:
        os.chmod(workdir, 0o755)
        env, stop = module.start(workdir)
        try:
            full_env = dict(os.environ)
            full_env.update(env)
            return subprocess.call(command, env=full_env, timeout=1800)
        finally:
            stop()


if __name__ == "__main__":
    sys.exit(main())
