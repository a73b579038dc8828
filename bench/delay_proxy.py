"""A TCP proxy on loopback that delays every byte by a fixed time each way, to
show how an upload fares over a link with a round trip longer than loopback's.

  delay_proxy.py TARGET_PORT DELAY_MS PORT_FILE

Listens on a free 127.0.0.1 port, writes that port to PORT_FILE and forwards
each connection to 127.0.0.1:TARGET_PORT, holding data DELAY_MS in each
direction (so the round trip grows by twice DELAY_MS). Order is kept."""

import asyncio
import sys


async def _pipe(reader, writer, delay):
    loop = asyncio.get_running_loop()
    try:
        while True:
            data = await reader.read(256 * 1024)
            if not data:
                break
            loop.call_later(delay, writer.write, data)
            await writer.drain()
        loop.call_later(delay, writer.close)
    except (ConnectionError, OSError):
        writer.close()


async def main():
    target_port, delay_ms, port_file = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    delay = delay_ms / 1000.0

    async def handle(client_reader, client_writer):
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        await asyncio.gather(_pipe(client_reader, server_writer, delay), _pipe(server_reader, client_writer, delay))

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    with open(port_file, "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
