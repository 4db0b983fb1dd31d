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
#include <utility>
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
constexpr uint16_t kWebSocketClose_InvalidText = 1007;
constexpr uint16_t kWebSocketClose_TooBig = 1009;

// A close code a peer may send (RFC 6455 7.4): 1000-1003, 1007-1014 and
// 3000-4999. The rest (below 1000, 1004-1006, 1015-2999, 5000 and up) are
// reserved or never sent on the wire.
bool WebSocket_IsValidCloseCode(uint16_t code);

// Incremental UTF-8 check (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF), carried across the pieces of a message.
class Utf8Check {
 public:
  // False as soon as the bytes so far cannot begin valid text.
  bool Add(const uint8_t* bytes, size_t n);
  // The bytes so far end on a whole character.
  bool Complete() const { return m_state == 0; }
  void Reset() { m_state = 0; }

 private:
  uint32_t m_state = 0;
};

// The bytes of a message. Past kMappedFrom bytes the store is pages of its
// own that grow by remapping (mremap): a message that grows piece by piece
// never has its held bytes copied or cleared again, so growing costs each
// piece its own length only, however long the message gets. Smaller stores
// live on the heap and double (their copies are bounded by kMappedFrom).
class WebSocketBytes {
 public:
  static constexpr size_t kMappedFrom = size_t(1) << 20;

  WebSocketBytes() = default;
  WebSocketBytes(const WebSocketBytes& other) { assign(other.begin(), other.end()); }
  WebSocketBytes(WebSocketBytes&& other) noexcept { swap(other); }
  WebSocketBytes& operator=(const WebSocketBytes& other);
  WebSocketBytes& operator=(WebSocketBytes&& other) noexcept {
    WebSocketBytes(std::move(other)).swap(*this);
    return *this;
  }
  ~WebSocketBytes() { Release(); }

  uint8_t* data() { return m_data; }
  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  size_t capacity() const { return m_capacity; }
  bool empty() const { return m_size == 0; }
  const uint8_t* begin() const { return m_data; }
  const uint8_t* end() const { return m_data + m_size; }
  void swap(WebSocketBytes& other) noexcept;
  // Empties the store and gives its room back.
  void clear() { Release(); }
  // False (nothing changed) when the room cannot be had.
  bool assign(const uint8_t* first, const uint8_t* last);
  // Room for n more bytes at the end, counted in size, their contents the
  // caller's to write; null (nothing changed) when the room cannot be had.
  uint8_t* Extend(size_t n);

  // Bytes copied to make room, by every store of the process (tests and
  // benchmarks count them).
  static uint64_t CopiedBytes();

 private:
  void Release();
  bool Reserve(size_t want);

  uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
  bool m_mapped = false;
};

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
// joined; a data frame's payload goes into its message's store as it
// arrives (the frame is not waited for whole first). A text message that is
// not UTF-8 (checked piece by piece, so that a bad byte ends it at once) ends
// the stream with 1007; a close frame whose code is not one a peer may send,
// or with a one-byte body, or a reason that is not UTF-8, with 1002 (1007 for
// the reason). A message longer than the maximum, a frame whose mask bit is not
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
    WebSocketBytes data;          // message or ping/pong payload; close: the reason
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
  // The peer's close frame has come (since Discard, or as a kClose event).
  bool PeerClosed() const { return m_peerClosed; }

 private:
  void Fail(uint16_t code, const std::string& problem, std::vector<Event>* events);
  // Takes what it can of the payload of the frame under way from `bytes`
  // into the message (unmasked, text checked), ending the frame, and the
  // message with its final frame, when all has come; gives the bytes taken.
  size_t TakePayload(const uint8_t* bytes, size_t available, std::vector<Event>* events);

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
  WebSocketBytes m_message;
  Utf8Check m_utf8;
  // The data frame whose payload is arriving: bytes still to come, bytes
  // come (the mask's offset), its key and whether it ends its message.
  bool m_inFrame = false;
  uint64_t m_frameLeft = 0;
  uint64_t m_frameDone = 0;
  bool m_frameMasked = false;
  uint8_t m_frameKey[4] = {};
  bool m_frameFinal = false;
};
