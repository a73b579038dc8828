"""Scripted SSH servers that misbehave, for the SFTP transport's failure tests.

  stall_server.py --host-key FILE --password-file FILE --root DIR
                  --silent-port P --stall-port P --no-sftp-port P
                  --lying-port P --plain-rename-port P

- silent-port: accepts TCP connections, reads what comes and never answers
  (not even the SSH banner).
- stall-port: an SSH server with a working SFTP server over DIR, except that
  a request on a path holding "stall-here" (the connection is dropped for
  "drop-here"; a rename to or a remove of a "drop-after" path is done, and
  then the connection dropped), and a write to a file whose name
  holds "stall-write", are never answered, and that writes to a "fail-write"
  file fail once 256 KiB have been written. Hostile listings and reads: a
  directory whose path holds "maze" lists foreign names ("../..", "a/b", a
  terminal escape) and a child "d" twice, below which the maze goes on for
  ever; a file holding
  "endless-read" never ends, one holding "cut-read" fails after its first
  bytes, one holding "drip-read" gives a byte per DRIP_SECONDS; a write to a
  file holding "drip-write" is answered after DRIP_SECONDS.
- plain-rename-port: the stall-port server without the posix-rename
  extension, as some servers are.
- no-sftp-port: an SSH server that accepts the login but refuses the SFTP
  subsystem.
- lying-port: an SSH server whose SFTP subsystem speaks raw packets: it
  answers "No such file" to every request, never answers one on a path
  holding "held", and lies to one on a path (or a handle) holding one of
  LIES' marks.
Any user name is accepted with the password from the password file."""

import argparse
import asyncio
import os
import struct
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)
warnings.filterwarnings("ignore", message=".*deprecated.*")

import asyncssh  # noqa: E402


STALL_MARK = b"stall-here"
DROP_MARK = b"drop-here"
DROP_AFTER_MARK = b"drop-after"
WRITE_STALL_MARK = b"stall-write"
WRITE_FAIL_MARK = b"fail-write"
# Writes to a "fail-write" file fail from this offset on, so that an upload
# has writes under way when the first failure comes back.
WRITE_FAIL_OFFSET = 256 * 1024
MAZE_MARK = b"maze"
DRIP_SECONDS = 0.3
MAZE_FILES = [b"../../etc/passwd-victim", b"/etc/abs-victim", b"x\x1b[2K\x1b[1G [remove file] old.tmp", b"a\nb"]
MAZE_DIRS = [b"../../../srv", b"a/b", b".", b"..", b"d", b"d"]


def _as_bytes(path):
    return path if isinstance(path, bytes) else str(path).encode()


class StallingSFTPServer(asyncssh.SFTPServer):
    """Answers like a plain SFTP server, except that a request on a path holding
    "stall-here" is never answered (one on "drop-here" drops the connection),
    nor is a write to a file whose name holds
    "stall-write" (its open is); writes to a "fail-write" file fail from
    WRITE_FAIL_OFFSET on, with the message "disk full"."""

    def __init__(self, chan, root):
        super().__init__(chan, chroot=root)

    async def _maybe_stall(self, path):
        if DROP_MARK in _as_bytes(path):
            self.connection.abort()
            await asyncio.Event().wait()
        if STALL_MARK in _as_bytes(path):
            await asyncio.Event().wait()

    async def stat(self, path):
        await self._maybe_stall(path)
        return super().stat(path)

    async def lstat(self, path):
        await self._maybe_stall(path)
        return super().lstat(path)

    async def mkdir(self, path, attrs):
        await self._maybe_stall(path)
        return super().mkdir(path, attrs)

    async def _drop_after(self, path):
        """Drops the connection once a request on a "drop-after" path is
        done: its answer never leaves."""
        if DROP_AFTER_MARK in _as_bytes(path):
            print("dropped the connection after", _as_bytes(path).decode("utf-8", "replace"), flush=True)
            self.connection.abort()
            await asyncio.Event().wait()

    async def remove(self, path):
        await self._maybe_stall(path)
        super().remove(path)
        await self._drop_after(path)

    async def rename(self, oldpath, newpath):
        super().rename(oldpath, newpath)
        await self._drop_after(newpath)

    async def posix_rename(self, oldpath, newpath):
        super().posix_rename(oldpath, newpath)
        await self._drop_after(newpath)

    async def open(self, path, pflags, attrs):
        await self._maybe_stall(path)
        return super().open(path, pflags, attrs)

    def listdir(self, path):
        path = _as_bytes(path)
        if MAZE_MARK in path:
            files = [asyncssh.SFTPName(name, attrs=asyncssh.SFTPAttrs(type=asyncssh.FILEXFER_TYPE_REGULAR,
                                                                          permissions=0o100644))
                     for name in MAZE_FILES]
            dirs = [asyncssh.SFTPName(name, attrs=asyncssh.SFTPAttrs(type=asyncssh.FILEXFER_TYPE_DIRECTORY,
                                                                         permissions=0o040755))
                    for name in MAZE_DIRS]
            return files + dirs
        return super().listdir(path)

    async def read(self, file_obj, offset, size):
        name = _as_bytes(getattr(file_obj, "name", b""))
        if b"endless-read" in name:
            return b"[" * size
        if b"cut-read" in name:
            if offset > 0:
                raise asyncssh.SFTPError(asyncssh.FX_FAILURE, "read failed half-way")
            return b'[{"path":"asset","md5f":""},'
        if b"drip-read" in name:
            await asyncio.sleep(DRIP_SECONDS)
            return b"x"
        return super().read(file_obj, offset, size)

    async def write(self, file_obj, offset, data):
        name = _as_bytes(getattr(file_obj, "name", b""))
        if WRITE_STALL_MARK in name:
            await asyncio.Event().wait()
        if b"drip-write" in name:
            await asyncio.sleep(DRIP_SECONDS)
        if WRITE_FAIL_MARK in name and offset >= WRITE_FAIL_OFFSET:
            raise asyncssh.SFTPError(asyncssh.FX_FAILURE, "disk full")
        return super().write(file_obj, offset, data)


class PlainRenameSFTPServer(StallingSFTPServer):
    """A StallingSFTPServer that does not offer posix-rename@openssh.com: its
    clients rename with the plain SFTP rename, which refuses an existing
    target."""

    offers_posix_rename = False


class _OfferedExtensions:
    """The extensions an SFTP session offers: posix-rename only where its
    server does."""

    def __init__(self, extensions):
        self._extensions = extensions

    def __get__(self, handler, owner):
        if handler is not None and not getattr(handler._server, "offers_posix_rename", True):
            return [item for item in self._extensions if item[0] != b"posix-rename@openssh.com"]
        return self._extensions


asyncssh.sftp.SFTPServerHandler._extensions = _OfferedExtensions(asyncssh.sftp.SFTPServerHandler._extensions)


def _frame(body):
    return struct.pack(">I", len(body)) + body


def _sftp_string(data):
    return struct.pack(">I", len(data)) + data


def _status(request_id, code, message):
    return _frame(bytes([101]) + struct.pack(">II", request_id, code) + _sftp_string(message) + _sftp_string(b""))


# What the lying server sends for a request whose path or handle holds the
# mark, by the request's id.
LIES = {
    # An answer to a request that was never sent.
    b"unknown-id": lambda rid: _frame(bytes([105]) + struct.pack(">II", rid + 1000, 0)),
    # A handle where attributes (or a status) must come.
    b"wrong-kind": lambda rid: _frame(bytes([102]) + struct.pack(">I", rid) + _sftp_string(b"h")),
    # A length far beyond any reply, and a few bytes of it.
    b"huge-length": lambda rid: struct.pack(">I", 0xFFFFFFF0) + bytes([103]) + struct.pack(">I", rid) + b"x" * 64,
    # Opening the directory works; reading it gives a count no packet holds.
    b"name-count": lambda rid: _frame(bytes([104]) + struct.pack(">II", rid, 0x7FFFFFFF) + _sftp_string(b"a") +
                                      _sftp_string(b"") + struct.pack(">I", 0)),
    # A status whose message runs past the packet.
    b"cut-status": lambda rid: _frame(bytes([101]) + struct.pack(">III", rid, 4, 500) + b"short"),
}
HELD_MARK = b"held"


def _lying_reply(body):
    """The lying server's answer to one request packet (bytes, maybe none)."""
    kind, rid = body[0], struct.unpack(">I", body[1:5])[0]
    subject = b""
    if len(body) >= 9:
        size = struct.unpack(">I", body[5:9])[0]
        subject = body[9:9 + size]
    lie = next((make for mark, make in LIES.items() if mark in subject), None)
    if kind in (7, 17) and b"name-count" in subject:  # LSTAT, STAT: a directory
        return _frame(bytes([105]) + struct.pack(">III", rid, 4, 0o040755))
    if kind == 11:  # OPENDIR: the handle is the path, so that READDIR finds the mark
        return _frame(bytes([102]) + struct.pack(">I", rid) + _sftp_string(subject or b"/"))
    if lie is not None:
        return lie(rid)
    if HELD_MARK in subject:
        return b""
    return _status(rid, 2, b"No such file")


class _LyingSftpSession(asyncssh.SSHServerSession):
    """A raw SFTP v3 subsystem that lies where LIES says."""

    def __init__(self):
        self._chan = None
        self._received = b""
        self._started = False

    def connection_made(self, chan):
        self._chan = chan

    def subsystem_requested(self, subsystem):
        return subsystem == "sftp"

    def data_received(self, data, datatype):
        self._received += data
        while len(self._received) >= 4:
            length = struct.unpack(">I", self._received[:4])[0]
            if len(self._received) < 4 + length:
                return
            body, self._received = self._received[4:4 + length], self._received[4 + length:]
            if not self._started:  # INIT
                self._started = True
                self._chan.write(_frame(bytes([2]) + struct.pack(">I", 3)))
            else:
                self._chan.write(_lying_reply(body))

    def eof_received(self):
        return False


class _Server(asyncssh.SSHServer):
    def __init__(self, password):
        self._password = password

    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        return password == self._password


class _LyingServer(_Server):
    def session_requested(self):
        return _LyingSftpSession()


async def _silent_client(reader, writer):
    try:
        while await reader.read(65536):
            pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host-key", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--silent-port", type=int, required=True)
    parser.add_argument("--stall-port", type=int, required=True)
    parser.add_argument("--no-sftp-port", type=int, required=True)
    parser.add_argument("--lying-port", type=int, required=True)
    parser.add_argument("--plain-rename-port", type=int, required=True)
    args = parser.parse_args()
    with open(args.password_file) as f:
        password = f.read()
    root = os.path.abspath(args.root)

    await asyncio.start_server(_silent_client, "127.0.0.1", args.silent_port)

    def sftp_factory(chan):
        return StallingSFTPServer(chan, root)

    await asyncssh.listen("127.0.0.1", args.stall_port, server_host_keys=[args.host_key],
                          server_factory=lambda: _Server(password), sftp_factory=sftp_factory)
    await asyncssh.listen("127.0.0.1", args.plain_rename_port, server_host_keys=[args.host_key],
                          server_factory=lambda: _Server(password),
                          sftp_factory=lambda chan: PlainRenameSFTPServer(chan, root))
    await asyncssh.listen("127.0.0.1", args.no_sftp_port, server_host_keys=[args.host_key],
                          server_factory=lambda: _Server(password), sftp_factory=None,
                          allow_scp=False)
    await asyncssh.listen("127.0.0.1", args.lying_port, server_host_keys=[args.host_key],
                          server_factory=lambda: _LyingServer(password), encoding=None)
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
