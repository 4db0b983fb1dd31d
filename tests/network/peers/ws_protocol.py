# WebSocket peers (python3-websockets) that test the engine's side of the
# protocol on text and on closes, and say which close code reached them.
#   ws_protocol.py client <port> <behaviour> [argument]
#       connects to the engine's server at ws://127.0.0.1:<port>/ and
#         badtext <hex>     sends the bytes as one text frame
#         splittext <hex> <hex>
#                           sends them as a text message of two fragments
#         close <code>      closes with that code (a standard close)
#       then reads until the connection ends.
#   ws_protocol.py server <behaviour> [argument]
#       serves on 127.0.0.1 (its port on the first line); for each client
#         tightflood <bytes>
#                           sends messages of that size in a loop that yields
#                           only when its writes must wait
#         slowflood <bytes> <milliseconds>
#                           the same with the whole process held that long
#                           after each message (as a peer starved of the
#                           processor is): its reading gets no turn either
#         badtext <hex>     sends the bytes as one text frame, then reads
#         close <code>      closes with that code (a standard close)
# The flooding servers keep a send buffer of 64 KiB, so that their writes
# wait once the client stops reading and what the kernel holds stays small.
# A client prints 0 at once (the tests wait for a first line). Each then
# prints "close <code>" when its connection has ended: the code of the close
# frame it received, or 1006 when the connection ended without one; a
# standard close that was answered prints "clean" after it when the closing
# handshake completed.
import asyncio
import socket
import sys
import time

import websockets
from websockets.frames import OP_CONT, OP_TEXT


def report(ws, clean=None):
    line = "close %d" % ws.close_code
    if clean is not None:
        line += " clean" if clean else " unclean"
    print(line, flush=True)


async def behave(ws, behaviour, args):
    clean = None
    try:
        if behaviour == "tightflood":
            message = bytes(int(args[0]))
            while True:
                await ws.send(message)
        elif behaviour == "slowflood":
            message = bytes(int(args[0]))
            pause = int(args[1]) / 1000
            while True:
                await ws.send(message)
                time.sleep(pause)
        elif behaviour == "badtext":
            await ws.write_frame(True, OP_TEXT, bytes.fromhex(args[0]))
        elif behaviour == "splittext":
            await ws.write_frame(False, OP_TEXT, bytes.fromhex(args[0]))
            await ws.write_frame(True, OP_CONT, bytes.fromhex(args[1]))
        elif behaviour == "close":
            await ws.close(int(args[0]))
            # The closing handshake completed when the peer's close came back
            # before the time-out (else the connection was dropped).
            clean = ws.close_rcvd is not None
        async for _ in ws:
            pass
    except websockets.ConnectionClosed:
        pass
    await ws.wait_closed()
    report(ws, clean)


async def client(port, behaviour, args):
    async with websockets.connect("ws://127.0.0.1:%s/" % port, max_size=None, close_timeout=3) as ws:
        await behave(ws, behaviour, args)


async def server(behaviour, args):
    async def handler(ws, path):
        if behaviour.endswith("flood"):
            ws.transport.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 64 << 10)
        await behave(ws, behaviour, args)

    async with websockets.serve(handler, "127.0.0.1", 0, close_timeout=3, max_size=None) as s:
        print(s.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


if sys.argv[1] == "client":
    print(0, flush=True)
    asyncio.run(client(sys.argv[2], sys.argv[3], sys.argv[4:]))
else:
    asyncio.run(server(sys.argv[2], sys.argv[3:]))
