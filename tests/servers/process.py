"""Starting and stopping test servers: loopback only, stopped by PID, and never
outliving the harness (a parent-death signal plus a hard time limit)."""

import ctypes
import os
import signal
import socket
import subprocess
import time

# No test server lives longer than this, whatever happens to the harness.
SERVER_LIFETIME_SECONDS = 3600

_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
    os.setsid()


def spawn(argv, log_path, env=None, cwd=None, lifetime=SERVER_LIFETIME_SECONDS):
    """Starts argv under `timeout`, so it stops by itself; returns the Popen."""
    log = open(log_path, "ab")
    try:
        return subprocess.Popen(
            ["timeout", "-s", "TERM", "-k", "5", str(lifetime)] + list(argv),
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            env=env, cwd=cwd, preexec_fn=_die_with_parent)
    finally:
        log.close()


def stop(proc, grace=5.0):
    """Stops a process started by spawn, by its PID (its own process group)."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(timeout=grace)


# Every port handed out by this process, so that two servers started by one
# harness never get the same one: a port is only bound when its server starts,
# and until then the kernel (or this module) could hand it out again.
_handed_out = set()


def ports_outside_ephemeral_range(lowest=10000):
    """The widest span of ports above `lowest` that the kernel never hands out
    as ephemeral ports: a busy run leaves thousands of those in TIME_WAIT, and
    a server port among them could be taken by any outgoing connection."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    below = (lowest, low)
    above = (high + 1, 65536)
    return max(below, above, key=lambda span: span[1] - span[0])


def _bindable(host, port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind((host, port))
        except OSError:
            return False
    return True


def free_port_range(count, host="127.0.0.1"):
    """A run of `count` consecutive free ports outside the kernel's ephemeral
    range that this process has not handed out before."""
    import random
    start, end = ports_outside_ephemeral_range()
    for _ in range(500):
        first = random.randrange(start, end - count)
        ports = range(first, first + count)
        if all(port not in _handed_out and _bindable(host, port) for port in ports):
            _handed_out.update(ports)
            return first, first + count - 1
    raise RuntimeError("no free port range")


def free_port(host="127.0.0.1"):
    return free_port_range(1, host)[0]


def wait_for_port(port, proc=None, host="127.0.0.1", timeout=20.0, banner=True):
    """Waits until the server accepts connections (and, if banner, sends a first byte)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("server exited with status %s" % proc.returncode)
        try:
            with socket.create_connection((host, port), timeout=2) as s:
                if banner:
                    s.settimeout(5)
                    if s.recv(1):
                        return
                else:
                    return
        except OSError:
            pass
        time.sleep(0.05)
    raise RuntimeError("server on port %d did not start" % port)
