// WebSocket frames (RFC 6455): the encoder and the one reader that both ends
// use (the client in Network_WebSocketClient.cpp, the sockets a WebSocket
// server accepts).
//
// Frame layout: byte 0 = FIN (0x80), three reserved bits, the opcode; byte 1 =
// the mask bit (0x80) and the length: up to 125 itself, 126 followed by 16
// bits, 127 followed by 64 bits (most significant byte first); then the 4-byte
// mask key when masked; then the payload (XORed with the key when masked).
// Frames a client sends are masked with a fresh key each; frames a server
// sends never are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum WebSocketOpcode : uint8_t {
  kWebSocket_Continuation = 0x0,
  kWebSocket_Text = 0x1,
  kWebSocket_Binary = 0x2,
  kWebSocket_Close = 0x8,
  kWebSocket_Ping = 0x9,
  kWebSocket_Pong = 0xA,
};

// Close codes used here.
constexpr uint16_t kWebSocketClose_Normal = 1000;
constexpr uint16_t kWebSocketClose_ProtocolError = 1002;
constexpr uint16_t kWebSocketClose_TooBig = 1009;

// The header size of a frame with this payload length (2, 4 or 10), plus 4
// when masked.
size_t WebSocket_FrameHeaderSize(uint64_t payloadLength, bool masked);

// One unmasked final frame, text (0x81) or binary (0x82), into out. *size is
// the capacity on entry; the frame length on return. A frame longer than the
// capacity writes nothing and gives false (grow to *size and call again).
bool WebSocket_EncodeFrame(uint8_t* out, size_t* size, const void* payload, size_t length, bool text);
// The same with the mask bit set, `maskKey` after the length and the
// payload XORed with it: the form a client sends.
bool WebSocket_EncodeMaskedFrame(uint8_t* out, size_t* size, const void* payload, size_t length, bool text,
                                 const uint8_t maskKey[4]);
// Any frame: opcode, final flag, mask key or null (unmasked).
bool WebSocket_EncodeFrameWith(uint8_t* out, size_t* size, uint8_t opcode, bool final, const uint8_t* maskKey,
                               const void* payload, size_t length);
// Appends a frame to `out` (the encoder without the capacity dance).
void WebSocket_AppendFrame(std::vector<uint8_t>* out, uint8_t opcode, bool final, const uint8_t* maskKey,
                           const void* payload, size_t length);

// XORs `n` bytes with the key, starting at byte `offset` of the payload.
void WebSocket_Mask(uint8_t* data, size_t n, const uint8_t maskKey[4], size_t offset = 0);

// A frame header as read.
struct WebSocketFrameHeader {
  bool final = false;
  uint8_t reserved = 0;  // the three RSV bits, 0..7
  uint8_t opcode = 0;
  bool masked = false;
  uint8_t maskKey[4] = {};
  uint64_t payloadLength = 0;
  size_t headerLength = 0;
};

enum class WebSocketHeaderResult { kNeedMore, kFrame, kBad };
// Reads the header at the start of `data`. kNeedMore when the bytes end
// inside it; kBad (with *problem) for a 64-bit length with its top bit set.
// The header's meaning is checked by the reader, not here.
WebSocketHeaderResult WebSocket_ReadFrameHeader(const uint8_t* data, size_t size, WebSocketFrameHeader* header,
                                                const char** problem);

// Turns received bytes into whole messages and control frames. Fragments are
// joined; a message longer than the maximum, a frame whose mask bit is not
// what this end expects (servers get masked frames, clients unmasked ones),
// reserved bits (no extension is negotiated), an unknown opcode, a control
// frame that is fragmented or longer than 125 bytes, a continuation with no
// message begun or a new message inside one end the stream with an error
// event carrying the close code to send (1002, or 1009 for size). After an
// error or a close frame, further input is ignored, until Discard.
//
// Feed takes at most `maxFrames` frames out of what it holds; whole frames
// beyond them wait in the reader for the next call (which may bring no new
// bytes), so that a peer's flood is parsed a bounded share at a time.
class WebSocketReader {
 public:
  struct Event {
    enum Kind { kMessage, kPing, kPong, kClose, kError } kind = kMessage;
    bool text = false;            // kMessage
    std::vector<uint8_t> data;    // message or ping/pong payload; close: the reason
    uint16_t closeCode = 0;       // kClose (0 when the frame had none), kError
    std::string problem;          // kError
  };

  WebSocketReader(bool expectMasked, uint64_t maxMessage) : m_expectMasked(expectMasked), m_max(maxMessage) {}
  // Appends the bytes and takes frames out of what is held, at most
  // maxFrames of them; returns how many it took.
  size_t Feed(const uint8_t* data, size_t size, std::vector<Event>* events, size_t maxFrames = SIZE_MAX);
  bool Ended() const { return m_ended; }
  // Whole frames may be waiting (Feed stopped at its count).
  bool HasBacklog() const { return m_backlog; }
  // Bytes held: unread frames, an unfinished frame and the fragments of an
  // unfinished message.
  size_t Held() const { return m_pending.size() - m_start + m_message.size(); }
  // For a connection this end is closing: from here on frames are passed
  // over without keeping their payloads (from the frame the reader stopped
  // in), until the peer's close frame (a kClose event) or a header that
  // cannot be read (nothing more is reported).
  void Discard();
  // The peer's close frame has come since Discard.
  bool PeerClosed() const { return m_peerClosed; }

 private:
  void Fail(uint16_t code, const std::string& problem, std::vector<Event>* events);

  bool m_expectMasked;
  uint64_t m_max;
  bool m_ended = false;
  bool m_backlog = false;
  bool m_discarding = false;
  bool m_peerClosed = false;
  uint64_t m_skip = 0;             // payload bytes still to pass over (discarding)
  std::vector<uint8_t> m_pending;  // received, not yet taken as frames (from m_start)
  size_t m_start = 0;
  bool m_inMessage = false;
  bool m_messageText = false;
  std::vector<uint8_t> m_message;
};
