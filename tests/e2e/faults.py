"""The fault matrix's tools: what the server's log claims against what the
server's disk holds, and the faults themselves (a server session killed, a
directory made unwritable, a full disk, the program killed), each fired by the
test at the moment it names."""

import contextlib
import hashlib
import json
import os
import pathlib
import signal
import subprocess
import time

UPLOAD_SUFFIX = ".quill-upload"
LOG = "archive/logrelease.json"


def log_contradictions(web_disk):
    """Every entry of the server's log that the server's files contradict: a
    directory that is not one, a file missing or with other content than its
    fingerprint names. No log claims nothing; a log that cannot be read is
    itself a contradiction."""
    path = pathlib.Path(web_disk) / LOG
    if not path.exists():
        return []
    try:
        entries = json.loads(path.read_bytes())
    except ValueError as error:
        return ["the log cannot be read: %s" % error]
    wrong = []
    for entry in entries:
        fields = {key.lower(): value for key, value in (entry or {}).items()}
        relative, digest = fields.get("path", ""), fields.get("md5f", "")
        target = pathlib.Path(web_disk) / relative
        if not digest:
            if not target.is_dir():
                wrong.append("directory %s is missing" % relative)
        elif not target.is_file():
            wrong.append("file %s is missing" % relative)
        elif hashlib.md5(target.read_bytes()).hexdigest() != digest:
            wrong.append("file %s does not hold %s" % (relative, digest))
    return wrong


def leftovers(web_disk):
    """Temporary upload files anywhere below the web root."""
    return sorted(os.path.relpath(os.path.join(root, name), web_disk)
                  for root, _, files in os.walk(web_disk) for name in files if name.endswith(UPLOAD_SUFFIX))


def descendants(pid):
    """The processes below pid, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, pending = [], list(children.get(pid, []))
    while pending:
        child = pending.pop()
        found.append(child)
        pending.extend(children.get(child, []))
    return found


def kill_sessions(target):
    """Ends the server's sessions at once, as a crash or an administrator
    would: the processes of every session (sshd, vsftpd: one per connection)
    are killed, or, for a server that serves all connections in one process
    (pyftpdlib), the server is killed and started again on its port."""
    server = target.server
    if target.name == "pyftpdlib":
        server.stop()
        server.start()
        return
    # The harness's `timeout` runs the server's master process, whose children
    # serve the connections.
    masters = descendants(server.proc.pid if hasattr(server, "proc") else server._proc.pid)[:1]
    for pid in descendants(masters[0]):
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)


def wait_for_upload(web_disk, proc, min_bytes=1, limit_seconds=60):
    """Polls (every millisecond or so) until a temporary upload file of at
    least min_bytes shows up below web_disk. False when the program ended or
    the time ran out first. The fault that follows is fired by the caller's
    own thread: a server started from a passing thread would end with it."""
    deadline = time.monotonic() + limit_seconds
    while proc.poll() is None and time.monotonic() < deadline:
        for root, _, files in os.walk(web_disk):
            for name in files:
                if name.endswith(UPLOAD_SUFFIX):
                    with contextlib.suppress(OSError):
                        if os.path.getsize(os.path.join(root, name)) >= min_bytes:
                            return True
        time.sleep(0.001)
    return False


@contextlib.contextmanager
def small_disk(web_disk, size):
    """A tmpfs of size (mount's notation, e.g. "1m") mounted on web_disk, owned
    as web_disk is; yields a function that makes it larger."""
    owner = os.stat(web_disk)
    options = "size=%s,mode=0755,uid=%d,gid=%d" % (size, owner.st_uid, owner.st_gid)
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "quill-fault", str(web_disk)], check=True, timeout=30)

    def grow(new_size):
        subprocess.run(["mount", "-o", "remount,size=%s" % new_size, str(web_disk)], check=True, timeout=30)

    try:
        yield grow
    finally:
        subprocess.run(["umount", "-l", str(web_disk)], check=False, timeout=30)
