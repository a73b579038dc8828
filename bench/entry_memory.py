"""Memory and time per entry of a large release: a first publication and a run
with no change, to pyftpdlib on loopback.

  nice -n 10 /usr/bin/python3 bench/entry_memory.py [--dirs 2000] [--files 100]   (as root)

The release has --dirs directories (half below archive, half below asset) of
--files small files each, and its release log. A release of one file is
published first, so that what the program holds whatever the release is (its
code, libraries, threads and buffers) can be told from what it holds per
entry. Printed for each run: wall time, peak memory (the largest resident
set, through GNU time), peak bytes per entry, the peak beyond the one-file
release per entry, and time per entry. After each run the server's tree must
equal the release, or the benchmark says so and exits 1."""

import argparse
import os
import pathlib
import shutil
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import parallel_bench  # noqa: E402
from parallel_bench import SOURCE, Link, Site, Tools, conftest, sync_support  # noqa: E402

SERVER = "pyftpdlib"
FILE_SIZE = 256
RUN_TIMEOUT_SECONDS = 3600


def small_release(root, dirs, files_per_dir):
    """dirs directories of files_per_dir files of FILE_SIZE bytes, half below archive, half below asset."""
    files = {}
    for d in range(dirs):
        tree = "archive" if d % 2 == 0 else "asset"
        for f in range(files_per_dir):
            name = "%s/dir%04d/file%03d.html" % (tree, d // 2, f)
            files[name] = parallel_bench.page(name, FILE_SIZE)
    return conftest.make_release(root, files)


def entries_of(release):
    """The release log's entries: directories and files."""
    import json
    return len(json.loads((release / "archive" / "logrelease.json").read_text()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dirs", type=int, default=2000)
    parser.add_argument("--files", type=int, default=100, help="files per directory")
    parser.add_argument("--binary", default=str(SOURCE / "build" / "quillMarten"))
    parser.add_argument("--keep", action="store_true", help="keep the work directory (release, logs)")
    parser.add_argument("--heaptrack", metavar="DIR",
                        help="record each run's heap with heaptrack into DIR (its figures then include heaptrack's)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the server and the program run as throw-away users")
    if shutil.which("time") is None:
        sys.exit("not installed: time (bash bench/install-peers)")
    if not os.access(args.binary, os.X_OK):
        sys.exit("no program at %s: cmake --build build --target quillMarten" % args.binary)

    base = sync_support.public_tempdir("quill-entry-memory-")
    client = sync_support.ClientUser(base)
    target = None
    failed = False
    try:
        print("Building the release in %s" % base, flush=True)
        big = small_release(base / "releases" / "big", args.dirs, args.files)
        one = conftest.make_release(base / "releases" / "one", {"archive/one.html": parallel_bench.page("one", 256)})
        entries = entries_of(big)
        tools = Tools(base, client, {"ours": args.binary})
        if args.heaptrack:
            record = pathlib.Path(args.heaptrack).resolve()
            record.mkdir(parents=True, exist_ok=True)
            os.chmod(record, 0o1777)
            plain = tools.command

            def under_heaptrack(tool, link, release, web_root, *rest):
                argv, env = plain(tool, link, release, web_root, *rest)
                at = next(i for i, arg in enumerate(argv) if arg.endswith("quillMarten"))
                runs = len(list(record.iterdir()))
                return argv[:at] + ["heaptrack", "-o", str(record / ("run%d" % runs))] + argv[at:], env
            tools.command = under_heaptrack
        bench_args = argparse.Namespace(timeout=RUN_TIMEOUT_SECONDS)
        bench = parallel_bench.Bench(bench_args, base, {}, tools)
        workdir = sync_support.public_tempdir("quill-bench-server-")
        target = sync_support.start_target(SERVER, workdir)
        link = Link(target, 0, base)
        site = Site(target)

        def run(label, release, fresh):
            if fresh:
                site.fresh()
            measured = bench.run_one("ours", link, label, release, site.web_root, site.web_disk)
            return measured

        baseline = run("one-file", one, True)
        rows = [("first publication", run("first", big, True)), ("no-change run", run("unchanged", big, False))]
        print("\n%d entries (%d directories of %d files of %d bytes, and their parents), %s on loopback"
              % (entries, args.dirs, args.files, FILE_SIZE, SERVER))
        print("one-file release: %.2f s, peak %.1f MB" % (baseline.seconds, baseline.peak_kib / 1024.0))
        print("%-18s %9s %10s %15s %22s %15s" % ("run", "wall s", "peak MB", "peak B/entry",
                                                   "beyond one-file B/entry", "time/entry"))
        for title, measured in rows:
            peak = measured.peak_kib * 1024
            beyond = max(peak - baseline.peak_kib * 1024, 0)
            print("%-18s %9.2f %10.1f %15.0f %22.0f %12.1f us%s" % (
                title, measured.seconds, measured.peak_kib / 1024.0, peak / entries, beyond / entries,
                measured.seconds / entries * 1e6, "" if measured.ok else "  FAILED"))
            failed = failed or not measured.ok
        failed = failed or not baseline.ok
        site.remove()
    finally:
        if target is not None:
            target.stop()
        client.remove()
        if args.keep:
            print("Kept %s" % base)
        else:
            shutil.rmtree(base, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
