# A WebSocket client (python3-websockets) for the engine's WebSocket server.
# Argument: the server's port. Prints 0 at once (the tests wait for a first
# line), then: sends one text message in three fragments, pings and waits for
# the pong, sends the binary message "pong seen", and closes with 1000.
import asyncio
import sys

import websockets

print(0, flush=True)


async def main():
    async with websockets.connect("ws://127.0.0.1:%s/" % sys.argv[1], close_timeout=1) as ws:
        await ws.send(["ab", "cd", "ef"])
        pong = await ws.ping(b"hi")
        await asyncio.wait_for(pong, 5)
        await ws.send(b"pong seen")
        await ws.close(1000)


asyncio.run(main())
