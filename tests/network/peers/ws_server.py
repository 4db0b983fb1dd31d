# A WebSocket server on 127.0.0.1 for the client's tests (python3-websockets).
# Arguments: [certificate key] to serve wss. Prints its port on the first line.
# Paths:
#   /echo      every message comes back with its type
#   /big       sends one binary message of 10,000 bytes, then echoes
#   /notfound  answers 404 with a two-line body
#   /close     closes the connection after the first message
#   /ping      pings the client, then sends "pong seen" once the pong is in
import asyncio
import http
import ssl
import sys

import websockets


async def process_request(path, headers):
    if path == "/notfound":
        return http.HTTPStatus.NOT_FOUND, [("Content-Type", "text/plain")], b"first line\nsecond line\n"
    return None


async def handler(ws, path):
    if path == "/big":
        await ws.send(bytes(i % 251 for i in range(10000)))
    if path == "/close":
        await ws.recv()
        await ws.close()
        return
    if path == "/ping":
        waiter = await ws.ping(b"p")
        await waiter
        await ws.send("pong seen")
    try:
        async for message in ws:
            await ws.send(message)
    except websockets.ConnectionClosed:
        pass


async def main():
    context = None
    if len(sys.argv) >= 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context, process_request=process_request,
                                max_size=None) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


asyncio.run(main())
