"""A TCP proxy on loopback that delays every byte by a fixed time each way, to
show how an upload fares over a link with a round trip longer than loopback's.

  delay_proxy.py [--ftp] [--command-log FILE] [--rate MBIT] TARGET_PORT DELAY_MS PORT_FILE

Listens on a free 127.0.0.1 port, writes that port to PORT_FILE and forwards
each connection to 127.0.0.1:TARGET_PORT, holding data DELAY_MS in each
direction (so the round trip grows by twice DELAY_MS).

Each direction of each connection is one ordered queue: bytes leave in the
order they came, an end of stream (a half close) leaves after the last of
them, and the queue is bounded, so a fast sender waits as it would on a link.

--ftp: the connection is an FTP control connection. Passive replies (227 and
229) are rewritten to name a port of this proxy that forwards, delayed alike,
to the port the server offered, so data connections cross the same slow link
as the commands. A data connection is made towards the server only when the
client's connection to the proxy is made, and its bytes leave in order, so
they can never reach the server before the command that the client sent
ahead of them.
--command-log FILE: with --ftp, appends each command the client sends, one
per line as "CONNECTION VERB [ARGUMENT]" (the argument of PASS and ACCT is
never written).
--rate MBIT: the link carries MBIT megabits per second each way, shared by
every connection through this proxy (data connections included): a byte
leaves once the bytes queued before it, from any connection, have crossed,
and then DELAY_MS later. Each direction of each connection then holds back
about 50 ms of the link's bytes at most, as a router's queue would."""

import argparse
import asyncio
import os
import re
import sys

# Bytes a direction holds back at most: a bounded link, and bounded memory.
QUEUE_CHUNKS = 64
READ_SIZE = 64 * 1024
# With a rate: the bytes one direction of one connection may hold back, as
# time on the link (with a floor of one read).
QUEUE_SECONDS = 0.05
# A passive port the client never connects to closes after this long.
PASSIVE_ACCEPT_SECONDS = 60
# A control line longer than this is passed on unparsed.
MAX_CONTROL_LINE = 8192

_PASSIVE_227 = re.compile(rb"^(227 [^(]*\()(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)(\).*)$", re.S)
_PASSIVE_229 = re.compile(rb"^(229 [^(]*\(\|\|\|)(\d+)(\|\).*)$", re.S)
_SECRET_VERBS = {"PASS", "ACCT"}


class SharedLink:
    """One direction of a link of a given rate, shared by every connection:
    bytes cross it one after another, in the order they came."""

    def __init__(self, bytes_per_second):
        self.bytes_per_second = bytes_per_second
        self._free_at = 0.0

    def crossed(self, now, size):
        """When size bytes that came at now have crossed the link."""
        start = max(now, self._free_at)
        self._free_at = start + size / self.bytes_per_second
        return self._free_at


class DelayedPipe:
    """One direction of one connection: what is read leaves `delay` seconds
    later, in order (with a link: after it crossed the link, then `delay`)."""

    def __init__(self, writer, delay, link=None):
        self._writer = writer
        self._delay = delay
        self._link = link
        self._queue = asyncio.Queue(QUEUE_CHUNKS)
        self._loop = asyncio.get_running_loop()
        self._broken = False
        # With a link the queue is bounded in bytes too.
        self._held = 0
        self._room = asyncio.Condition()
        self._max_held = max(READ_SIZE, int(link.bytes_per_second * QUEUE_SECONDS)) if link else None

    async def put(self, data):
        """Queues data (b"" for the end of the stream); waits while the queue is full."""
        if self._broken:
            return
        now = self._loop.time()
        if self._link is None:
            await self._queue.put((now + self._delay, data))
            return
        async with self._room:
            await self._room.wait_for(lambda: self._held < self._max_held or self._broken)
            self._held += len(data)
        # The link is claimed when the bytes enter the queue: a shared FIFO.
        crossed = self._link.crossed(self._loop.time(), len(data)) if data else self._loop.time()
        await self._queue.put((crossed + self._delay, data))

    async def _release(self, size):
        if self._link is None:
            return
        async with self._room:
            self._held -= size
            self._room.notify_all()

    async def run(self):
        try:
            while True:
                due, data = await self._queue.get()
                wait = due - self._loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    if self._writer.can_write_eof():
                        self._writer.write_eof()
                    return
                self._writer.write(data)
                await self._writer.drain()
                await self._release(len(data))
        except (ConnectionError, OSError):
            # The receiver is gone: what is queued and what comes later is dropped.
            self._broken = True
            while not self._queue.empty():
                self._queue.get_nowait()
            if self._link is not None:
                async with self._room:
                    self._held = 0
                    self._room.notify_all()


async def _forward(reader, pipe, transform=None):
    """Reads until the end of the stream and queues it; transform (async) may rewrite each chunk."""
    try:
        while True:
            data = await reader.read(READ_SIZE)
            if not data:
                break
            if transform is not None:
                data = await transform(data)
            if data:
                await pipe.put(data)
    except (ConnectionError, OSError):
        pass
    await pipe.put(b"")


# The link's two directions when it has a rate (see --rate), else None.
LINKS = None


async def _splice(client_reader, client_writer, target_port, delay, to_client_transform=None, to_server_transform=None):
    """Forwards one accepted connection to the target, delayed both ways."""
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
    except OSError:
        client_writer.close()
        return
    up = DelayedPipe(server_writer, delay, LINKS[0] if LINKS else None)
    down = DelayedPipe(client_writer, delay, LINKS[1] if LINKS else None)
    try:
        await asyncio.gather(up.run(), down.run(), _forward(client_reader, up, to_server_transform),
                             _forward(server_reader, down, to_client_transform))
    finally:
        for writer in (client_writer, server_writer):
            writer.close()


class Lines:
    """Splits a byte stream into whole lines; a line longer than the bound is passed on as it is."""

    def __init__(self):
        self._pending = b""

    def feed(self, data):
        self._pending += data
        *lines, self._pending = self._pending.split(b"\n")
        lines = [line + b"\n" for line in lines]
        if len(self._pending) > MAX_CONTROL_LINE:
            lines.append(self._pending)
            self._pending = b""
        return lines


class FtpControl:
    """One FTP control connection: passive replies point at delayed data ports of this proxy."""

    def __init__(self, number, delay, command_log):
        self._number = number
        self._delay = delay
        self._command_log = command_log
        self._replies = Lines()
        self._commands = Lines()

    async def to_client(self, data):
        out = []
        for line in self._replies.feed(data):
            out.append(await self._rewrite(line))
        return b"".join(out)

    async def to_server(self, data):
        if self._command_log is not None:
            for line in self._commands.feed(data):
                verb, _, argument = line.decode("utf-8", "replace").strip("\r\n").partition(" ")
                verb = verb.upper()
                entry = "%d %s" % (self._number, verb)
                if argument and verb not in _SECRET_VERBS:
                    entry += " " + argument.replace("\r", "\\r")
                self._command_log.write(entry + "\n")
                self._command_log.flush()
        return data

    async def _rewrite(self, line):
        match = _PASSIVE_227.match(line)
        if match:
            port = int(match.group(6)) * 256 + int(match.group(7))
            mine = await self._open_passive(port)
            return b"%s127,0,0,1,%d,%d%s" % (match.group(1), mine // 256, mine % 256, match.group(8))
        match = _PASSIVE_229.match(line)
        if match:
            mine = await self._open_passive(int(match.group(2)))
            return b"%s%d%s" % (match.group(1), mine, match.group(3))
        return line

    async def _open_passive(self, server_port):
        """A listening port that forwards its first connection to server_port, then closes."""
        accepted = asyncio.Event()

        async def handle(reader, writer):
            if accepted.is_set():
                writer.close()
                return
            accepted.set()
            await _splice(reader, writer, server_port, self._delay)

        listener = await asyncio.start_server(handle, "127.0.0.1", 0)

        async def close_when_done():
            try:
                await asyncio.wait_for(accepted.wait(), PASSIVE_ACCEPT_SECONDS)
            except asyncio.TimeoutError:
                pass
            listener.close()

        asyncio.get_running_loop().create_task(close_when_done())
        return listener.sockets[0].getsockname()[1]


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ftp", action="store_true")
    parser.add_argument("--command-log")
    parser.add_argument("--rate", type=float, help="megabits per second each way, shared by every connection")
    parser.add_argument("target_port", type=int)
    parser.add_argument("delay_ms", type=float)
    parser.add_argument("port_file")
    args = parser.parse_args()
    delay = args.delay_ms / 1000.0
    global LINKS
    if args.rate:
        LINKS = (SharedLink(args.rate * 1e6 / 8), SharedLink(args.rate * 1e6 / 8))
    command_log = open(args.command_log, "a") if args.command_log else None
    connections = 0

    async def handle(client_reader, client_writer):
        nonlocal connections
        if not args.ftp:
            await _splice(client_reader, client_writer, args.target_port, delay)
            return
        connections += 1
        control = FtpControl(connections, delay, command_log)
        await _splice(client_reader, client_writer, args.target_port, delay, control.to_client, control.to_server)

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
