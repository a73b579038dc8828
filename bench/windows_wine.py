"""The Windows .exe under Wine beside the Linux build, on the same machine in
the same run: the time from start to the first prompt, and a publication of
2000 small files in 50 directories (plus index.html) to a loopback pyftpdlib,
first in full, then with nothing changed. Prints figures; passes no judgement.

    bash scripts/build-windows && cmake --build build --target quillMarten
    source scripts/wine-env
    /usr/bin/python3 bench/windows_wine.py [--rounds N]
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "tests" / "servers"))
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
import ftp_servers  # noqa: E402
from conftest import make_release  # noqa: E402

WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
TREES, DIRS_PER_TREE, FILES_PER_DIR = ("archive", "asset"), 25, 40


class Program:
    def __init__(self, name, binary, base, wine):
        self.name, self.wine = name, wine
        self.dir = base / name
        self.dir.mkdir()
        self.exe = self.dir / pathlib.Path(binary).name
        shutil.copy2(binary, self.exe)
        (self.dir / "connections").mkdir()

    def command(self):
        return [WINE64, str(self.exe)] if self.wine else [str(self.exe)]

    def env(self):
        env = {"PATH": "/usr/bin:/bin"}
        if self.wine:
            env.update(WINEPREFIX=os.environ["WINEPREFIX"], WINEDEBUG="-all")
        return env

    def local_path(self, path):
        return "Z:" + str(path).replace("/", "\\") if self.wine else str(path)

    def first_prompt_seconds(self):
        """From start until the first prompt mark reaches standard output."""
        start = time.monotonic()
        proc = subprocess.Popen(self.command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, cwd=self.dir, env=self.env())
        seen = b""
        while not seen.endswith(b":"):
            chunk = proc.stdout.read(1)
            if not chunk:
                break
            seen += chunk
        elapsed = time.monotonic() - start
        proc.communicate(b"q\n", timeout=60)
        return elapsed

    def publish_seconds(self, server, release, web_root):
        profile = ('{"LocalReleasePath": "%s", "ConnectionType": "FTP", "Host": "%s", "Port": %d, '
                   '"Username": "%s", "Password": "%s", "RemotetDirectory": "%s"}'
                   % (self.local_path(release).replace("\\", "\\\\"), server.host, server.port, server.user,
                      server.password(), web_root))
        (self.dir / "connections" / "site.json").write_text(profile)
        start = time.monotonic()
        done = subprocess.run(self.command(), input=b"\n\n\n", stdout=subprocess.PIPE, cwd=self.dir,
                              env=self.env(), timeout=1800)
        elapsed = time.monotonic() - start
        if b"Done!" not in done.stdout or b"Failed to" in done.stdout:
            sys.exit("%s: the publication failed:\n%s" % (self.name, done.stdout.decode("utf-8", "replace")[-2000:]))
        return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    linux = SOURCE / "build" / "quillMarten"
    exe = SOURCE / "build-win64" / "quillMarten.exe"
    if "WINEPREFIX" not in os.environ:
        sys.exit("source scripts/wine-env first")

    base = pathlib.Path(tempfile.mkdtemp(prefix="quill-bench-wine-"))
    os.chmod(base, 0o755)
    server = ftp_servers.PyftpdlibServer(str(base / "server"))
    os.makedirs(base / "server", exist_ok=True)
    server.start()
    try:
        files = {"index.html": "<html></html>"}
        for tree in TREES:
            for d in range(DIRS_PER_TREE):
                for f in range(FILES_PER_DIR):
                    files["%s/d%02d/f%02d.txt" % (tree, d, f)] = "file %s %d %d\n" % (tree, d, f) * 8
        release = make_release(base / "release", files)
        programs = [Program("linux", linux, base, False), Program("windows", exe, base, True)]

        subprocess.run([WINESERVER, "-k"], env=programs[1].env(), check=False)
        cold = programs[1].first_prompt_seconds()
        prompt = {p.name: statistics.median(p.first_prompt_seconds() for _ in range(5)) for p in programs}
        print("start to first prompt: exe under Wine %.2f s cold (no wineserver), %.3f s warm; Linux %.3f s"
              % (cold, prompt["windows"], prompt["linux"]))

        full = {p.name: [] for p in programs}
        again = {p.name: [] for p in programs}
        for round_number in range(args.rounds):
            for p in programs:
                web_root = "/%s-%d/" % (p.name, round_number)
                os.makedirs(os.path.join(server.root, web_root.strip("/")))
                shutil.chown(os.path.join(server.root, web_root.strip("/")), "nobody", "nogroup")
                full[p.name].append(p.publish_seconds(server, release, web_root))
                again[p.name].append(p.publish_seconds(server, release, web_root))
        for label, runs in (("full publication, 2001 files", full), ("no-change run", again)):
            lin, win = statistics.median(runs["linux"]), statistics.median(runs["windows"])
            print("%-30s Linux %6.2f s   exe under Wine %6.2f s   ratio %.2f" % (label, lin, win, win / lin))
    finally:
        server.stop()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
