// The WebSocket client of ws and wss sockets: the URL record and its parser,
// the client interface the socket layer polls from the main thread, and its
// implementation.
//
// WinHTTPWebSocketClient (the name the socket layer knows it by) costs no
// thread of its own: one service thread drives every client (started with
// the first, stopped by the game's end, started again by a later client).
// Its turn takes what the clients' owners handed it, lets libcurl's multi
// interface make the connections (connect-only: dual-stack, TLS with SNI,
// peer and host-name verification, proxies as libcurl finds them, host
// names on libcurl's resolver), gives each client with an event on its
// socket, a poke from its owner or a time come its step, then waits on every
// socket (and a wake descriptor) at once. Each client's steps: the opening
// handshake (a 16-byte random key, version 13, the sub-protocol when one is
// given, agent "Corvid"), its 101 answer and Sec-WebSocket-Accept value,
// then frames: every message it sends is one final frame masked with a fresh
// key; received fragments are joined into whole messages; pings are
// answered; a close frame or the end of the connection closes the client
// ("Socket(%d) - Lost connection to %s\n"). Any other answer to the
// handshake prints its status line and the lines of its body, then fails
// the client. Every read and send is non-blocking (curl_easy_recv and
// curl_easy_send, which carry TLS), and a turn reads at most a bounded
// amount from one client, so no server holds the others up.
//
// Sending: a message is framed (masked with a fresh key) straight into the
// client's outgoing queue (Network_SendQueue.h: blocks of its own, counted
// with every socket's queue), under the same bounds as a stream socket's
// (Network_SendQueueRefuses: the socket's own, and that of all queues
// together), refused whole when they say so. On a plain (ws) connection a
// message sent while nothing waits is written by the sending thread itself
// (one thread hand-over less); what the kernel does not take of it goes to
// the queue, which the service sends on as the socket takes it, never
// waiting on the server. A server that takes none of what waits for
// Network_SendStall loses the connection, and so does one whose connection
// fails; then the queue is freed at once (the messages already received
// stay readable).
//
// A close the client sends (1009, 1002, 1007, or the answer to the server's
// close: its code, or 1002 for a close no peer may send) is its last frame:
// then the client shuts its sending side and waits for the server's close or
// the end of its stream, so that the close is not lost to a reset.
// Meanwhile it reads and drops what the server sends, at most
// kLingerReadBudget bytes: past that it reads nothing more, so that a server
// sending in a tight loop is held up by the full window and reads the close.
// The wait ends once the server has made no progress (bytes read, or more
// bytes waiting in the kernel's queue) for kLingerMilliseconds, and
// kLingerMostMilliseconds after it began in any case: however slowly the
// server sends, it reaches its stall and the close.
//
// Letting go: the client's owner never waits for the service. Destroying
// the client (the socket destroyed, its connect given up) pokes the service
// (a wake-up only when it sleeps: pokes that come before it wakes share
// one) and leaves the client to it: it closes the connection within
// kClosingMilliseconds: what was queued,
// then the close frame (1000), then the server's answer; whatever is not
// through by then is cut with a reset, so that the server sees the
// connection end at once however it reads. The service frees the client
// then; no networking pass does any of this. The game's end gives all the
// closing clients together a bound (WebSocket_FinishClosing), then resets
// the connections of those still closing and stops the service's thread,
// waiting for it no longer than its bound.
//
// What a peer can make the client hold is bounded: an answer to the handshake
// over 16 KiB fails it; a message over the maximum (WebSocket_SetMaxMessage)
// closes the connection with 1009, and so do received messages left unread
// past the queue's bound (WebSocket_SetMaxQueued; each message counts its
// bytes and kWebSocketQueuedMessageCost more): the messages already queued
// stay readable. A masked frame from the server, reserved bits or a wrong
// accept value fail it too.
//
// Locks: the connection lock (with its condition variable) guards the four
// connection flags; the receive lock the queue of received messages and the
// closed flag; the send lock the outgoing queue and the mask keys, and every
// write the sending thread makes (so that frames never interleave: the
// service writes only bytes of the queue, and only while it holds some, and
// the sending thread writes only while it holds none); the service's lock
// what the owners hand the service and the counts. No operation holds two
// of them at once. The rest of a client's state is the service's alone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Network/Network_WebSocketFrame.h"

// A parsed ws or wss URL.
struct WebSocketURL {
  int32_t secure = 0;  // 0 "ws", 1 "wss"
  std::string host;    // a name, an IPv4 address, or an IPv6 address in brackets
  uint16_t port = 0;
  std::string path;    // starts with "/", the query included
};

// Fills `url` from `text`: an optional "ws://" or "wss://" (without one,
// `defaultSecure` decides), the host, an optional ":port" (1 to 5 digits, at
// most 65535; else 80 or 443) and the path ("/" when none; it must start with
// "/"). Hosts and paths holding spaces or control characters are refused, so
// that the handshake's request line and Host header stay as parsed. False
// with *error = "Invalid WebSocket URL '<text>'" when the text does not
// parse.
bool ParseWebSocketURL(WebSocketURL* url, const char* text, bool defaultSecure, std::string* error);

// The longest message a client accepts (default 64 MiB); 0 puts back the
// default.
void WebSocket_SetMaxMessage(uint64_t bytes);
uint64_t WebSocket_MaxMessage();
// The most the received messages not yet read may take (default 64 MiB, and
// never less than one message of the maximum); 0 puts back the default.
void WebSocket_SetMaxQueued(uint64_t bytes);
uint64_t WebSocket_MaxQueued();
// What one queued message costs beyond its bytes (its record and the queue's
// share), so that a flood of empty messages is bounded too.
constexpr uint64_t kWebSocketQueuedMessageCost = 64;
// How long the client waits, after its close, for the server to make
// progress; how often it looks at the kernel's queue once it reads no more;
// and the longest it waits in all.
constexpr int kLingerMilliseconds = 1000;
constexpr int kLingerLookMilliseconds = 50;
constexpr int kLingerMostMilliseconds = 30000;
// The most it reads (and drops) meanwhile.
constexpr size_t kLingerReadBudget = size_t(64) << 10;
// How long a client that was let go gives its connection to close (see
// above) before it cuts it with a reset.
constexpr int kClosingMilliseconds = 1000;
// How long before the game's end's bound the connections still closing are
// cut, so that the service's thread has cut them all and ended within it:
// this, and as much more for each client still closing (at most half of
// what is left of the bound).
constexpr int kWebSocketCutReserveMilliseconds = 100;
constexpr int kWebSocketCutMicrosecondsEach = 200;

// PollConnect and WaitForConnect codes.
enum : int { kWebSocket_Connecting = 0, kWebSocket_Connected = 1, kWebSocket_Failed = 2 };

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  // 0 still connecting, 1 connected, 2 failed (final).
  virtual int PollConnect() = 0;
  // The same after waiting until connected or failed, at most `ms`
  // milliseconds (negative: no limit).
  virtual int WaitForConnect(int32_t ms) = 0;
  // Queues one message (while the client connects too: it goes once the
  // connection is made); false when the connect failed, when closed
  // ("Attempted to send packet on closed WebSocket\n"), and when the queue's
  // bounds refuse it (Network_SendQueueRefuses: an empty queue takes one message of any
  // size): a server that stops reading cannot make a sending script's memory
  // grow without end. The message is then refused whole.
  virtual bool Send(const void* bytes, size_t length, bool text) = 0;
  // The next whole received message, oldest first; its bytes stay valid until
  // the next call. False when none waits.
  virtual bool Receive(const uint8_t** bytes, size_t* length, bool* text) = 0;
  // True once the server closed the connection (or it ended).
  virtual bool IsClosed() = 0;
  // While held, nothing of the queue goes: what is sent while a packet
  // socket's handshake is made waits for its answer.
  virtual void Hold(bool held) = 0;
  // One message ahead of everything queued, none of which has gone (the
  // handshake's answer; at most a small one): false as Send is.
  virtual bool SendFirst(const void* bytes, size_t length, bool text) = 0;
};

class WinHTTPWebSocketClient final : public WebSocketClient {
 public:
  // Starts connecting at once (on the service's thread); `subProtocol` may
  // be null. Never throws for network errors: they end in the failed state.
  WinHTTPWebSocketClient(int32_t socketId, const WebSocketURL& url, const char* subProtocol);
  // Never waits: the service is told and left to close the connection (see
  // above); it keeps the client until then.
  ~WinHTTPWebSocketClient() override;
  WinHTTPWebSocketClient(const WinHTTPWebSocketClient&) = delete;
  WinHTTPWebSocketClient& operator=(const WinHTTPWebSocketClient&) = delete;

  int PollConnect() override;
  int WaitForConnect(int32_t ms) override;
  bool Send(const void* bytes, size_t length, bool text) override;
  bool Receive(const uint8_t** bytes, size_t* length, bool* text) override;
  bool IsClosed() override;
  void Hold(bool held) override;
  bool SendFirst(const void* bytes, size_t length, bool text) override;

  // What the service and the client's owner share (the service keeps it
  // until the connection is closed, however long after its owner let go).
  struct Core;

 private:
  std::shared_ptr<Core> m_core;
};

// The clients let go whose connections the service is still closing.
size_t WebSocket_ClosingClients();
// The service so far: its threads started and left running at the game's
// end (held in a call of the system's past the bound), the clients started
// and those let go that it has closed and freed, and the connections it cut
// with a reset (a server that stopped reading dropped, or a close whose time
// was spent).
struct WebSocketCounts {
  uint64_t threadsStarted = 0;
  uint64_t leftRunning = 0;
  uint64_t started = 0;
  uint64_t reaped = 0;
  uint64_t resets = 0;
};
WebSocketCounts WebSocket_Counts();
// The game's end: the service gives every client let go until the cut
// (kWebSocketCutReserveMilliseconds and more, above, before `until`) to
// close, cuts the connections of those still closing then with a reset,
// and, when no owner holds a client any more, its thread is told to end and
// joined, waiting at most until `until` (kNetworkCutGraceMilliseconds at
// least, Network_Main.h): a thread still running after that (in a call of
// the system's it cannot be woken from) is left to end on its own.
void WebSocket_FinishClosing(std::chrono::steady_clock::time_point until);
