"""The whole-run benchmark: this program next to `lftp mirror -R --parallel=8`
and `rclone sync --transfers 8`, on the same releases, the same servers and in
the same run, on loopback and over a link with an added round trip.

  nice -n 10 /usr/bin/python3 bench/parallel_bench.py [options]   (as root)

Releases: W (2000 files of 4 KiB in 50 directories, index.html and 5 files of
8 MiB) and W-small (300 files of 4 KiB in 10 directories), each with its
release log. Servers: OpenSSH's sshd (SFTP), vsftpd and pyftpdlib, started by
the test harness on loopback and stopped by PID. A round trip above 0 goes
through bench/delay_proxy.py (for FTP the data connections too).

Cases: the first publication of W-small and of W into an empty web root, a
run with no change of W, and the same checked against the server itself: this
program with --verify next to `rclone check --size-only`, and with
--verify=content next to `rclone check --download` (lftp has no check). Each
tool runs as a throw-away user; after every run the server's tree must equal
the release, or the benchmark says so and exits 1.
Printed: wall time, peak memory (the largest resident set of the tool and the
processes it waited for), processor time (user and system, likewise), the ratio peer / ours (above 1: ours is faster), and
over FTP with a round trip, the commands each run sent (the no-change run's
listings are checked to stay inside archive, asset and the web root itself).

lftp and rclone are not part of the build: bench/install-peers installs them."""

import argparse
import collections
import os
import pathlib
import random
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
sys.path.insert(0, str(SOURCE / "tests" / "servers"))
import conftest  # noqa: E402
import process  # noqa: E402
import sync_support  # noqa: E402

SERVERS = ("sftp", "vsftpd", "pyftpdlib")
CASES = ("small", "w", "unchanged", "verify", "verify-content")
CASE_TITLES = {"small": "W-small first publication", "w": "W first publication", "unchanged": "W no-change run",
               "verify": "W checked (sizes)", "verify-content": "W checked (content)"}
# The no-change runs that check the server, and how each tool checks it.
CHECKS = {"verify": ("--verify", ["--size-only"]), "verify-content": ("--verify=content", ["--download"])}
NO_CHANGE_CASES = ("unchanged",) + tuple(CHECKS)
TOOLS = ("ours", "lftp", "rclone")
# With --before: this program as built from another commit (e.g. today's main), next to ours.
BEFORE = "before"
OUR_PROGRAMS = ("ours", BEFORE)
PEER_PARALLELISM = 8
# rclone 1.60 makes a missing directory's parents only after listing them, and
# takes pyftpdlib's answer to MLSD of a missing directory ("501 No such
# directory") for a failure, so every first publication there fails. With
# LIST, pyftpdlib answers 550, which rclone reads as "not there".
RCLONE_SERVER_OPTIONS = {"pyftpdlib": {"DISABLE_MLSD": "true"}}
# No single run may take longer than this; the sequential engine needs about
# two and a half minutes for W over SFTP at 20 ms.
RUN_TIMEOUT_SECONDS = 900
PROXY_START_SECONDS = 20
# What this program serves as the site's index while it publishes.
MAINTENANCE_PAGE = b"UNDER MAINTENANCE<br>The website will be back soon"


# --- the releases ---------------------------------------------------------------

def page(name, size):
    """A page of exactly size bytes that names itself."""
    head = ("<html><body><h1>%s</h1>\n" % name).encode()
    return (head + b"x" * size)[:size - 1] + b"\n"


def pages(dirs_per_tree, pages_per_dir, dir_prefix):
    """{path: content}: pages of 4 KiB in dirs_per_tree directories below archive and as many below asset."""
    files = {}
    for tree in ("archive", "asset"):
        for d in range(dirs_per_tree):
            for f in range(pages_per_dir):
                name = "%s/%s%02d/page%02d.html" % (tree, dir_prefix, d, f)
                files[name] = page(name, 4096)
    return files


def release_w(root):
    """W: 2000 pages in 50 directories, index.html, and 5 files of 8 MiB (of
    random bytes) in the first five asset directories."""
    files = pages(25, 40, "d")
    files["index.html"] = page("index.html", 4096)
    noise = random.Random(12)
    for d in range(5):
        files["asset/d%02d/movie%d.bin" % (d, d)] = noise.randbytes(8 << 20)
    return conftest.make_release(root, files)


def release_w_small(root):
    """W-small: 300 pages in 10 directories, no index.html."""
    return conftest.make_release(root, pages(5, 30, "s"))


def target_of(server, rtt_ms, case_name):
    """The ratio a case must reach, as (peer, least ratio peer/ours), or None.
    With a 20 ms round trip: a first publication at least 2x faster than
    lftp -P8 over SFTP and 1.2x over FTP, a no-change run 1.5x faster than
    rclone (a checked one has no target yet); on loopback no case more than
    10 % slower than the build before."""
    if rtt_ms == 20:
        if case_name == "unchanged":
            return "rclone", 1.5
        if case_name in CHECKS:
            return None
        return "lftp", 2.0 if server == "sftp" else 1.2
    if rtt_ms == 0:
        return BEFORE, 1 / 1.1
    return None


# --- measuring one run ----------------------------------------------------------

class Measured:
    def __init__(self, seconds, peak_kib, status, log, cpu_seconds=0.0):
        self.seconds, self.peak_kib, self.status, self.log = seconds, peak_kib, status, log
        self.cpu_seconds = cpu_seconds  # user and system time of the tool and what it waited for
        self.tree_ok = None
        self.commands = None  # FTP commands the run sent, when a proxy saw them

    @property
    def ok(self):
        return self.status == 0 and self.tree_ok is not False


def measure(argv, env, cwd, log_path, timeout):
    """Runs argv in a session of its own with output to log_path; wall time,
    peak memory and exit status. A run that outlives timeout is killed (its
    process group). GNU time starts the tool and reports its peak: a process
    forked straight from this one would count this process's memory as its own
    (Linux keeps the high-water mark across exec)."""
    usage_path = str(log_path) + ".usage"
    with open(log_path, "wb") as log:
        started = time.monotonic()
        proc = subprocess.Popen(["/usr/bin/time", "-o", usage_path, "-f", "%U %S %M %x", "--"] + argv,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=env, cwd=cwd,
                                start_new_session=True)

    def kill():
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    timer = threading.Timer(timeout, kill)
    timer.start()
    try:
        proc.wait()
    finally:
        timer.cancel()
    seconds = time.monotonic() - started
    try:
        user, system, peak_kib, status = pathlib.Path(usage_path).read_text().split()[-4:]
        cpu_seconds, peak_kib, status = float(user) + float(system), int(peak_kib), int(status)
    except (OSError, ValueError):
        cpu_seconds, peak_kib, status = 0.0, 0, proc.returncode or -1
    return Measured(seconds, peak_kib, status, log_path, cpu_seconds)


# --- the link -------------------------------------------------------------------

class Link:
    """Where the tools reach one server: directly, or through a delaying proxy."""

    def __init__(self, target, rtt_ms, workdir):
        self.target = target
        self.rtt_ms = rtt_ms
        self.port = target.port
        self.command_log = None
        self._proxy = None
        if rtt_ms == 0:
            return
        port_file = workdir / ("proxy-%s-%d.port" % (target.name, rtt_ms))
        argv = ["/usr/bin/python3", str(HERE / "delay_proxy.py")]
        if target.kind == "FTP":
            self.command_log = workdir / ("proxy-%s-%d.commands" % (target.name, rtt_ms))
            self.command_log.write_text("")
            argv += ["--ftp", "--command-log", str(self.command_log)]
        argv += [str(target.port), str(rtt_ms / 2.0), str(port_file)]
        self._proxy = process.spawn(argv, str(workdir / ("proxy-%s-%d.log" % (target.name, rtt_ms))))
        deadline = time.monotonic() + PROXY_START_SECONDS
        while not port_file.exists():
            if self._proxy.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the delaying proxy did not start")
            time.sleep(0.05)
        self.port = int(port_file.read_text())

    def commands_so_far(self):
        if self.command_log is None:
            return None
        with open(self.command_log) as f:
            return f.read().splitlines()

    def stop(self):
        process.stop(self._proxy)
        self._proxy = None


# --- the tools ------------------------------------------------------------------

class Tools:
    """How each tool publishes a release to a web root, run as the client user."""

    def __init__(self, base, client, binaries):
        """binaries: {tool: the program's path} for ours (and before)."""
        self.base, self.client = base, client
        self.installations = {}
        for tool, binary in binaries.items():
            os.environ["QUILL_BINARY"] = str(binary)
            self.installations[tool] = conftest.Installation(base / ("install-" + tool))
        self.rclone_config = client.home / "rclone.conf"
        self.rclone_config.write_text("")
        client.give(base)

    def _as_client(self, argv):
        return ["setpriv", "--reuid=%d" % self.client.uid, "--regid=%d" % self.client.gid, "--init-groups"] + argv

    def _env(self, secrets):
        return {"PATH": "/usr/bin:/bin", "HOME": str(self.client.home), **secrets}

    def command(self, tool, link, release, web_root, check=None):
        """(argv, env) that publishes release to web_root through link, or
        with check (a key of CHECKS) checks the server against it."""
        target = link.target
        if tool in OUR_PROGRAMS:
            installation = self.installations[tool]
            profile = target.profile(release, web_root, password="")
            profile["Port"] = link.port
            installation.add_profile("site.json", profile)
            self.client.give(installation.root)
            argv = [str(installation.binary), "--profile", "site", "--yes"]
            if check:
                argv.append(CHECKS[check][0])
            return self._as_client(argv), self._env({"QUILLMARTEN_PASSWORD": target.password})
        remote = web_root.rstrip("/")
        if tool == "lftp":
            scheme = "sftp" if target.kind == "SFTP" else "ftp"
            script = ("set cmd:fail-exit yes; set net:max-retries 2; set net:timeout 60; "
                      "open --env-password --user %s -p %d %s://%s; mirror -R --parallel=%d %s %s"
                      % (target.user, link.port, scheme, target.host, PEER_PARALLELISM, release, remote))
            return self._as_client(["lftp", "--norc", "-c", script]), self._env({"LFTP_PASSWORD": target.password})
        prefix = "RCLONE_CONFIG_QUILLBENCH_"
        env = {"RCLONE_CONFIG": str(self.rclone_config), prefix + "TYPE": target.kind.lower(),
               prefix + "HOST": target.host, prefix + "PORT": str(link.port), prefix + "USER": target.user,
               prefix + "PASS": self._obscured(target.password)}
        if target.kind == "SFTP":
            env[prefix + "KNOWN_HOSTS_FILE"] = str(self.client.known_hosts)
        for option, value in RCLONE_SERVER_OPTIONS.get(target.name, {}).items():
            env[prefix + option] = value
        argv = ["rclone", "sync", "--transfers", str(PEER_PARALLELISM), str(release), "quillbench:" + remote]
        if check:
            argv = ["rclone", "check", "--checkers", str(PEER_PARALLELISM)] + CHECKS[check][1] + argv[-2:]
        return self._as_client(argv), self._env(env)

    @staticmethod
    def _obscured(password):
        done = subprocess.run(["rclone", "obscure", "-"], input=password.encode(), capture_output=True,
                              timeout=60, check=True)
        return done.stdout.decode().strip()


# --- one server, one round trip ---------------------------------------------------

def trust_proxy(target, client, ports):
    """The client's known_hosts names the server's keys at its own port and at each proxy port."""
    if target.kind != "SFTP":
        return
    target.trust(client)
    own = "[%s]:%d " % (target.host, target.port)
    lines = client.known_hosts.read_text().splitlines()
    extra = [line.replace(own, "[%s]:%d " % (target.host, port), 1) for port in ports for line in lines]
    client.known_hosts.write_text("\n".join(lines + extra) + "\n")
    client.give(client.known_hosts)


def tree_differences(web_disk, release, maintenance_page_stays):
    """The paths where the server's tree differs from the release (empty when
    equal). maintenance_page_stays: a release without index.html leaves the
    page that this program puts up while it works (W-small has none)."""
    want, have = sync_support.release_tree(release), sync_support.disk_tree(web_disk)
    if maintenance_page_stays and "index.html" not in want and have.get("index.html") == MAINTENANCE_PAGE:
        del have["index.html"]
    return sorted(path for path in set(want) | set(have) if want.get(path, 0) != have.get(path, 0))


def listing_scope(commands, web_root):
    """For an FTP command list: how many commands by verb, and the directories
    entered (CWD) that lie outside archive, asset and the web root itself."""
    by_verb = collections.Counter(line.split(" ")[1] for line in commands)
    root = web_root.rstrip("/")
    allowed = (root, root + "/archive", root + "/asset")
    outside = []
    for line in commands:
        parts = line.split(" ", 2)
        if parts[1] != "CWD" or len(parts) < 3:
            continue
        path = parts[2]
        if path.startswith(root) and not any(path == a or path.startswith(a + "/") for a in allowed):
            outside.append(path)
    return by_verb, outside


class Bench:
    def __init__(self, args, base, releases, tools):
        self.args, self.base, self.releases, self.tools = args, base, releases, tools
        self.rows = []  # (server, rtt, case, {tool: Measured})
        self.failures = []
        self.notes = []
        self.sites = {}

    def say(self, text):
        print(text, flush=True)

    def run_one(self, tool, link, case_name, release, web_root, web_disk):
        argv, env = self.tools.command(tool, link, release, web_root, case_name if case_name in CHECKS else None)
        logs = self.base / "logs"
        logs.mkdir(exist_ok=True)
        label = "%s-%dms-%s-%s" % (link.target.name, link.rtt_ms, case_name, tool)
        before = link.commands_so_far()
        run = measure(argv, env, str(self.tools.client.home), logs / (label + ".log"), self.args.timeout)
        after = link.commands_so_far()
        if after is not None:
            run.commands = after[len(before):]
        differences = tree_differences(web_disk, release, tool in OUR_PROGRAMS)
        run.tree_ok = not differences
        if not run.ok:
            self.report_failure(label, run, differences, link.target.password, tool == "ours")
        return run

    def report_failure(self, label, run, differences, password, ours):
        lines = ["%sFAILED %s: exit status %d, %d paths differ from the release"
                 % ("" if ours else "peer ", label, run.status, len(differences))]
        lines += ["  differs: %s" % path for path in differences[:10]]
        tail = pathlib.Path(run.log).read_bytes()[-1500:].decode("utf-8", "replace")
        lines += ["  | " + line.replace(password, "***") for line in tail.splitlines()[-12:]]
        if ours:
            self.failures.append(label)
        self.say("\n".join(lines))

    def publish(self, tool, link, case_name, release, site):
        """One measured run (best of --rounds; first publications into a fresh web root each round)."""
        best = None
        for _ in range(self.args.rounds):
            if case_name not in NO_CHANGE_CASES:
                site.fresh()
            run = self.run_one(tool, link, case_name, release, site.web_root, site.web_disk)
            if best is None or (run.ok and (not best.ok or run.seconds < best.seconds)):
                best = run
        return best

    def server_at(self, target, rtt_ms, link):
        for case_name in self.args.cases:
            release = self.releases["small" if case_name == "small" else "w"]
            results = {}
            for tool in self.args.tools:
                if tool in ("lftp", BEFORE) and case_name in CHECKS:
                    continue  # lftp cannot check a server without changing it, a build before may not
                site = self.sites[(tool, target.name)]
                if case_name in NO_CHANGE_CASES and not site.holds_w:
                    site.fresh()
                    self.run_one(tool, link, "setup", release, site.web_root, site.web_disk)
                run = self.publish(tool, link, case_name, release, site)
                site.holds_w = case_name != "small" and run.ok
                results[tool] = run
                self.say("  %-9s %3d ms  %-26s %-6s %8.2f s  %6.1f MB  %6.2f s CPU%s%s" % (
                    target.name, rtt_ms, CASE_TITLES[case_name], tool, run.seconds, run.peak_kib / 1024.0,
                    run.cpu_seconds,
                    "" if run.commands is None else "  %d commands" % len(run.commands),
                    "" if run.ok else "  FAILED"))
                if tool in OUR_PROGRAMS and case_name in NO_CHANGE_CASES and run.commands is not None:
                    self.note_unchanged_requests(target, rtt_ms, tool, run, site.web_root, case_name)
            self.rows.append((target.name, rtt_ms, case_name, results))

    def note_unchanged_requests(self, target, rtt_ms, tool, run, web_root, case_name):
        by_verb, outside = listing_scope(run.commands, web_root)
        verbs = ", ".join("%s %d" % item for item in sorted(by_verb.items()))
        note = "%s %d ms, %s, %s: %d commands (%s); directories entered outside archive, asset " \
               "and the web root: %s" % (target.name, rtt_ms, tool, CASE_TITLES[case_name], len(run.commands), verbs,
                                         ", ".join(outside) if outside else "none")
        self.notes.append(note)
        self.say("  " + note)
        if outside and tool == "ours":
            self.failures.append("ours listed outside its trees")

    def run(self, targets):
        for target in targets:
            self.sites = {(tool, target.name): Site(target) for tool in self.args.tools}
            for rtt_ms in self.args.rtt:
                link = Link(target, rtt_ms, self.base)
                try:
                    trust_proxy(target, self.tools.client, [link.port])
                    self.server_at(target, rtt_ms, link)
                finally:
                    link.stop()
            for site in self.sites.values():
                site.remove()

    def print_table(self):
        peers = [tool for tool in self.args.tools if tool != "ours"]
        self.say("\nWall time in seconds (peak memory in MB); ratio = peer's time / ours, above 1: ours is faster")
        header = "%-10s %6s  %-26s %-17s" % ("server", "rtt", "case", "ours")
        for peer in peers:
            header += " %-17s %6s" % (peer, "ratio")
        self.say(header)
        for server, rtt_ms, case_name, results in self.rows:
            line = "%-10s %3d ms  %-26s" % (server, rtt_ms, CASE_TITLES[case_name])
            ours = results.get("ours")
            line += " " + cell(ours) if ours else " %-17s" % "-"
            for peer in peers:
                run = results.get(peer)
                if run is None:
                    line += " %-17s %6s" % ("-", "-")
                    continue
                ratio = "%6.2f" % (run.seconds / ours.seconds) if ours and ours.ok and run.ok else "%6s" % "-"
                line += " %s %s" % (cell(run), ratio)
            self.say(line + target_met(server, rtt_ms, case_name, results))
        for note in self.notes:
            self.say(note)


def target_met(server, rtt_ms, case_name, results):
    """ "  target PEER >= R: met" or "not met" for a case with a target whose runs all passed."""
    target = target_of(server, rtt_ms, case_name)
    if target is None or target[0] not in results or "ours" not in results:
        return ""
    peer, least = target[0], target[1]
    ours, theirs = results["ours"], results[peer]
    if not (ours.ok and theirs.ok):
        return ""
    ratio = theirs.seconds / ours.seconds
    return "  target %s >= %.2f: %s" % (peer, least, "met" if ratio >= least else "NOT met")


def cell(run):
    text = "%.2f (%.0f)" % (run.seconds, run.peak_kib / 1024.0)
    return "%-17s" % (text if run.ok else text + " FAIL")


class Site:
    """A tool's web root on one server; a first publication gets a fresh one."""

    def __init__(self, target):
        self.target = target
        self.web_root = self.web_disk = None
        self.holds_w = False

    def fresh(self):
        self.remove()
        self.web_root, self.web_disk = self.target.new_web_root()

    def remove(self):
        if self.web_disk is not None:
            shutil.rmtree(self.web_disk, ignore_errors=True)
            self.web_disk = None


def choice_list(choices):
    """An argument type: a comma-separated list of some of choices."""
    def parse(text):
        items = [item for item in text.split(",") if item]
        unknown = [item for item in items if item not in choices]
        if unknown or not items:
            raise argparse.ArgumentTypeError("choose from %s" % ",".join(choices))
        return items
    return parse


def round_trips(text):
    try:
        values = [int(item) for item in text.split(",")]
    except ValueError:
        values = [-1]
    if any(value < 0 or value > 1000 for value in values):
        raise argparse.ArgumentTypeError("round trips are whole milliseconds from 0 to 1000")
    return values


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--servers", type=choice_list(SERVERS), default=list(SERVERS),
                        help="comma-separated, of %s" % ",".join(SERVERS))
    parser.add_argument("--rtt", type=round_trips, default=[0, 20],
                        help="added round trips in ms, comma-separated (0: plain loopback)")
    parser.add_argument("--cases", type=choice_list(CASES), default=list(CASES),
                        help="comma-separated, of %s" % ",".join(CASES))
    parser.add_argument("--tools", type=choice_list(TOOLS), default=list(TOOLS),
                        help="comma-separated, of %s" % ",".join(TOOLS))
    parser.add_argument("--rounds", type=int, choices=range(1, 11), default=1, metavar="1..10",
                        help="runs per tool and case; the fastest that passed its check counts")
    parser.add_argument("--binary", default=str(SOURCE / "build" / "quillMarten"))
    parser.add_argument("--before", metavar="BINARY",
                        help="also run this build of the program (e.g. today's main), as the tool 'before'")
    parser.add_argument("--keep", action="store_true", help="keep the work directory (releases, logs)")
    parser.add_argument("--timeout", type=int, default=RUN_TIMEOUT_SECONDS, help="seconds one run may take")
    args = parser.parse_args()
    if args.before and "ours" in args.tools:
        args.tools.insert(args.tools.index("ours") + 1, BEFORE)
    return args


def main():
    args = parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the servers and the tools run as throw-away users")
    needed = [tool for tool in ("lftp", "rclone") if tool in args.tools] + ["time"]
    missing = [tool for tool in needed if shutil.which(tool) is None]
    if missing:
        sys.exit("not installed: %s (bash bench/install-peers)" % " ".join(missing))
    binaries = {"ours": args.binary}
    if BEFORE in args.tools:
        binaries[BEFORE] = args.before
    for binary in binaries.values():
        if not os.access(binary, os.X_OK):
            sys.exit("no program at %s: cmake --build build --target quillMarten" % binary)
    base = sync_support.public_tempdir("quill-parallel-bench-")
    client = sync_support.ClientUser(base)
    targets = []
    bench = None
    try:
        print("Building the releases in %s" % base, flush=True)
        releases = {"w": release_w(base / "releases" / "W"), "small": release_w_small(base / "releases" / "W-small")}
        tools = Tools(base, client, binaries)
        bench = Bench(args, base, releases, tools)
        for name in args.servers:
            workdir = sync_support.public_tempdir("quill-bench-server-")
            targets.append((sync_support.start_target(name, workdir), workdir))
            bench.run([targets[-1][0]])
            targets.pop()[0].stop()
            shutil.rmtree(workdir, ignore_errors=True)
        bench.print_table()
    finally:
        for target, workdir in targets:
            target.stop()
            shutil.rmtree(workdir, ignore_errors=True)
        client.remove()
        if args.keep:
            print("Kept %s" % base)
        else:
            shutil.rmtree(base, ignore_errors=True)
    if bench is None or bench.failures:
        print("\nFAILED (this program): %s" % ", ".join(bench.failures if bench else ["set-up"]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
