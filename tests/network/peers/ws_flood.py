# WebSocket peers (python3-websockets) that push the engine until it closes
# the connection, and say which close code reached them.
#   ws_flood.py client <port> <bytes>
#       connects to the engine's server at ws://127.0.0.1:<port>/, sends one
#       binary message of <bytes>, and reads until the connection ends.
#   ws_flood.py server
#       serves on 127.0.0.1 (its port on the first line) and floods each
#       client with two-byte messages until the connection ends, with a
#       send buffer of 64 KiB (so that its writes wait once the client stops
#       reading).
# The client prints 0 at once (the tests wait for a first line). Each then
# prints "close <code>" when its connection has ended: the code of the close
# frame it received, or 1006 when the connection ended without one.
import asyncio
import socket
import sys

import websockets


def report(ws):
    print("close %d" % ws.close_code, flush=True)


async def client(port, size):
    async with websockets.connect("ws://127.0.0.1:%s/" % port, max_size=None, close_timeout=5) as ws:
        try:
            # Sent in one piece: nothing is read until it has all gone.
            await ws.send(bytes(size))
            async for _ in ws:
                pass
        except websockets.ConnectionClosed:
            pass
        await ws.wait_closed()
        report(ws)


async def flood(ws, path):
    ws.transport.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 64 << 10)
    try:
        while True:
            for _ in range(1000):
                await ws.send(b"ab")
            # A send that need not wait does not yield: the connection's
            # reading (the client's close among it) gets its turn here,
            # after each thousand.
            await asyncio.sleep(0)
    except websockets.ConnectionClosed:
        pass
    await ws.wait_closed()
    report(ws)


async def server():
    async with websockets.serve(flood, "127.0.0.1", 0, close_timeout=5) as s:
        print(s.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


if sys.argv[1] == "client":
    print(0, flush=True)
    asyncio.run(client(sys.argv[2], int(sys.argv[3])))
else:
    asyncio.run(server())
