// WebSocket frames: encoder and reader (see Network_WebSocketFrame.h).
#include "Network/Network_WebSocketFrame.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

// Must pick the same three length classes as WriteHeader, since callers size their buffers by it.
// A masked payload of 125 bytes gives 2 + 4 = 6, one of 126 gives 8, one of 65536 gives 14.
size_t WebSocket_FrameHeaderSize(uint64_t payloadLength, bool masked) {
  const size_t base = payloadLength <= 125 ? 2 : payloadLength < 65536 ? 4 : 10;
  return base + (masked ? 4 : 0);
}

// XOR undoes itself, so the same call masks and unmasks. `offset` is how far into the payload
// `data` begins, which lets a payload arriving in pieces be handled piece by piece: with offset 5
// the first byte takes key byte 1, and three bytes later the key is back at its start.
void WebSocket_Mask(uint8_t* data, size_t n, const uint8_t maskKey[4], size_t offset) {
  size_t i = 0;
  // Byte by byte up to a whole turn of the key, then eight bytes at a time
  // with the key repeated in a 64-bit word.
  for (; i < n && ((offset + i) & 3) != 0; ++i) data[i] ^= maskKey[(offset + i) & 3];
  if (n - i >= 8) {
    uint8_t repeated[8];
    for (int k = 0; k < 8; ++k) repeated[k] = maskKey[k & 3];
    uint64_t word;
    // Key and data are both loaded in memory order, so the result is the same on either byte
    // order; memcpy also allows an unaligned `data`.
    std::memcpy(&word, repeated, 8);
    for (; n - i >= 8; i += 8) {
      uint64_t chunk;
      std::memcpy(&chunk, data + i, 8);
      chunk ^= word;
      std::memcpy(data + i, &chunk, 8);
    }
  }
  for (; i < n; ++i) data[i] ^= maskKey[(offset + i) & 3];
}

namespace {

// Writes at most 14 bytes and checks no room: the caller has done so. Lengths go out high byte
// first: 300 (0x012C) becomes 126, 0x01, 0x2C, with 0x80 added to the 126 when a key is given.
size_t WriteHeader(uint8_t* out, uint8_t opcode, bool final, const uint8_t* maskKey, uint64_t length) {
  out[0] = uint8_t((final ? 0x80 : 0) | (opcode & 0x0F));
  const uint8_t maskBit = maskKey ? 0x80 : 0;
  size_t at;
  if (length <= 125) {
    out[1] = uint8_t(maskBit | length);
    at = 2;
  } else if (length < 65536) {
    out[1] = uint8_t(maskBit | 126);
    out[2] = uint8_t(length >> 8);
    out[3] = uint8_t(length);
    at = 4;
  } else {
    out[1] = uint8_t(maskBit | 127);
    for (int i = 0; i < 8; ++i) out[2 + i] = uint8_t(length >> (56 - 8 * i));
    at = 10;
  }
  if (maskKey) {
    std::memcpy(out + at, maskKey, 4);
    at += 4;
  }
  return at;
}

}  // namespace

// `size` is the room on entry and the frame's size on return. With no buffer or too small a one,
// nothing is written, the needed size is stored and the answer is false, so a caller can ask first
// and allocate after.
bool WebSocket_EncodeFrameWith(uint8_t* out, size_t* size, uint8_t opcode, bool final, const uint8_t* maskKey,
                               const void* payload, size_t length) {
  const size_t frame = WebSocket_FrameHeaderSize(length, maskKey != nullptr) + length;
  if (!size) return false;
  if (!out || frame > *size) {
    *size = frame;
    return false;
  }
  const size_t at = WriteHeader(out, opcode, final, maskKey, length);
  if (length) {
    // The payload is masked in its copy, so the caller's bytes stay as they were. The two must not
    // overlap.
    std::memcpy(out + at, payload, length);
    if (maskKey) WebSocket_Mask(out + at, length, maskKey);
  }
  *size = frame;
  return true;
}

bool WebSocket_EncodeFrame(uint8_t* out, size_t* size, const void* payload, size_t length, bool text) {
  return WebSocket_EncodeFrameWith(out, size, text ? kWebSocket_Text : kWebSocket_Binary, true, nullptr, payload,
                                   length);
}

bool WebSocket_EncodeMaskedFrame(uint8_t* out, size_t* size, const void* payload, size_t length, bool text,
                                 const uint8_t maskKey[4]) {
  return WebSocket_EncodeFrameWith(out, size, text ? kWebSocket_Text : kWebSocket_Binary, true, maskKey, payload,
                                   length);
}

// `payload` must not point into `out`, as the resize may move its storage. The room is exactly
// what the encoder asks for, so its result needs no test.
void WebSocket_AppendFrame(std::vector<uint8_t>* out, uint8_t opcode, bool final, const uint8_t* maskKey,
                           const void* payload, size_t length) {
  const size_t at = out->size();
  size_t frame = WebSocket_FrameHeaderSize(length, maskKey != nullptr) + length;
  out->resize(at + frame);
  WebSocket_EncodeFrameWith(out->data() + at, &frame, opcode, final, maskKey, payload, length);
}

// May be called again from the first byte as more arrives. The fields are filled as they are read,
// so `header` is complete only with kFrame; maskKey is set only for a masked frame.
WebSocketHeaderResult WebSocket_ReadFrameHeader(const uint8_t* data, size_t size, WebSocketFrameHeader* header,
                                                const char** problem) {
  if (size < 2) return WebSocketHeaderResult::kNeedMore;
  header->final = (data[0] & 0x80) != 0;
  header->reserved = uint8_t((data[0] >> 4) & 7);
  header->opcode = uint8_t(data[0] & 0x0F);
  header->masked = (data[1] & 0x80) != 0;
  const uint8_t length7 = data[1] & 0x7F;
  size_t at = 2;
  if (length7 <= 125) {
    header->payloadLength = length7;
  } else if (length7 == 126) {
    if (size < 4) return WebSocketHeaderResult::kNeedMore;
    header->payloadLength = (uint64_t(data[2]) << 8) | data[3];
    at = 4;
  } else {
    if (size < 10) return WebSocketHeaderResult::kNeedMore;
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n = (n << 8) | data[2 + i];
    // Refused at once, before the mask key is waited for, so later sums start from a length below
    // 2^63.
    if (n >> 63) {
      if (problem) *problem = "a 64-bit payload length with its top bit set";
      return WebSocketHeaderResult::kBad;
    }
    header->payloadLength = n;
    at = 10;
  }
  if (header->masked) {
    if (size < at + 4) return WebSocketHeaderResult::kNeedMore;
    std::memcpy(header->maskKey, data + at, 4);
    at += 4;
  }
  header->headerLength = at;
  return WebSocketHeaderResult::kFrame;
}

// Codes such as 1005 and 1006 only report a state locally and never travel in a frame, hence the
// gap between 1003 and 1007.
bool WebSocket_IsValidCloseCode(uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// ---------------------------------------------------------------------------
// UTF-8

// The state is what the next bytes must be: how many continuation bytes are
// still due (bits 16 and up) and the range the next one must fall in (low
// and high byte).
namespace {
// Expect(2, 0xA0, 0xBF) is 0x2A0BF. Due is at most 3, so no packed state can equal 0 (between
// characters) or 0xFFFFFFFF (failed).
constexpr uint32_t Expect(uint32_t due, uint32_t low, uint32_t high) { return due << 16 | low << 8 | high; }
}  // namespace

// The state outlives the call, so a character may be split between calls: E2 leaves two bytes due,
// 82 leaves one, and AC brings the state back to 0. True means nothing wrong so far, even inside a
// character; Complete is asked at the end.
bool Utf8Check::Add(const uint8_t* bytes, size_t n) {
  uint32_t state = m_state;
  size_t i = 0;
  while (i < n) {
    if (state == 0) {
      // Runs of ASCII eight bytes at a time.
      while (n - i >= 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        // Some byte of these eight is not ASCII. None is consumed here: the code below takes them
        // one at a time until it meets that byte.
        if (word & 0x8080808080808080ull) break;
        i += 8;
      }
      if (i == n) break;
      const uint8_t b = bytes[i++];
      if (b < 0x80) continue;
      // C0 and C1 could only begin overlong forms, so they fall through to the failure. The
      // narrowed ranges after E0 and F0 shut out the longer overlong forms the same way.
      if (b >= 0xC2 && b <= 0xDF)
        state = Expect(1, 0x80, 0xBF);
      else if (b == 0xE0)
        state = Expect(2, 0xA0, 0xBF);
      else if (b == 0xED)
        state = Expect(2, 0x80, 0x9F);  // no surrogates
      else if (b >= 0xE1 && b <= 0xEF)
        state = Expect(2, 0x80, 0xBF);
      else if (b == 0xF0)
        state = Expect(3, 0x90, 0xBF);
      else if (b >= 0xF1 && b <= 0xF3)
        state = Expect(3, 0x80, 0xBF);
      else if (b == 0xF4)
        state = Expect(3, 0x80, 0x8F);  // nothing past U+10FFFF
      else {
        m_state = 0xFFFFFFFFu;
        return false;
      }
      continue;
    }
    // Failure is final until a reset, and must be caught before the state is unpacked as a range.
    if (state == 0xFFFFFFFFu) return false;
    const uint8_t b = bytes[i++];
    if (b < ((state >> 8) & 0xFF) || b > (state & 0xFF)) {
      m_state = 0xFFFFFFFFu;
      return false;
    }
    // Only the first continuation byte can have a narrowed range; those after it take the full 80
    // to BF.
    const uint32_t due = (state >> 16) - 1;
    state = due ? Expect(due, 0x80, 0xBF) : 0;
  }
  m_state = state;
  return state != 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// The message store

namespace {
// Counts the bytes held at each growth that may copy them, including a realloc that grew in place.
// Relaxed order is enough, as nothing else depends on it.
std::atomic<uint64_t> s_copiedBytes{0};

// With 4096-byte pages, 4097 becomes 8192. The rounded size is kept as the capacity, which later
// serves as the mapping's length for mremap and munmap.
size_t PageRounded(size_t n) {
  static const size_t page = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? size_t(p) : size_t(4096);
  }();
  return (n + page - 1) / page * page;
}
}  // namespace

uint64_t WebSocketBytes::CopiedBytes() { return s_copiedBytes.load(std::memory_order_relaxed); }

WebSocketBytes& WebSocketBytes::operator=(const WebSocketBytes& other) {
  if (this != &other) assign(other.begin(), other.end());
  return *this;
}

// The mapped flag has to travel with its pointer, since it decides how the block is freed.
void WebSocketBytes::swap(WebSocketBytes& other) noexcept {
  std::swap(m_data, other.m_data);
  std::swap(m_size, other.m_size);
  std::swap(m_capacity, other.m_capacity);
  std::swap(m_mapped, other.m_mapped);
}

void WebSocketBytes::Release() {
  if (m_data) {
    if (m_mapped)
      ::munmap(m_data, m_capacity);
    else
      std::free(m_data);
  }
  m_data = nullptr;
  m_size = m_capacity = 0;
  m_mapped = false;
}

// Grows to at least double, so appending piece by piece costs few moves. A block once mapped stays
// mapped, because its capacity is already at least kMappedFrom. On failure the old block, its size
// and its bytes are untouched.
bool WebSocketBytes::Reserve(size_t want) {
  if (want <= m_capacity) return true;
  size_t grown = std::max({want, m_capacity * 2, size_t(64)});
  if (grown >= kMappedFrom) {
    grown = PageRounded(grown);
    void* block;
    if (m_mapped) {
      // The pages move as they are: no byte is copied or cleared.
      block = ::mremap(m_data, m_capacity, grown, MREMAP_MAYMOVE);
      if (block == MAP_FAILED) return false;
    } else {
      block = ::mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (block == MAP_FAILED) return false;
      // Only the bytes in use are copied, and the heap block is freed only once the new mapping
      // holds them.
      if (m_size) std::memcpy(block, m_data, m_size);
      s_copiedBytes.fetch_add(m_size, std::memory_order_relaxed);
      std::free(m_data);
    }
    m_data = static_cast<uint8_t*>(block);
    m_mapped = true;
  } else {
    // The result is held apart from m_data, because a failed realloc leaves the old block
    // allocated and still owned here.
    void* block = std::realloc(m_data, grown);
    if (!block) return false;
    s_copiedBytes.fetch_add(m_size, std::memory_order_relaxed);
    m_data = static_cast<uint8_t*>(block);
  }
  m_capacity = grown;
  return true;
}

// The new bytes are not initialised; the caller fills them before the next growth can move the
// block. Null means failure, but an unallocated store asked for 0 bytes gives null too, so the
// callers here ask only for more than 0.
uint8_t* WebSocketBytes::Extend(size_t n) {
  if (n > SIZE_MAX - m_size || !Reserve(m_size + n)) return nullptr;
  uint8_t* at = m_data + m_size;
  m_size += n;
  return at;
}

bool WebSocketBytes::assign(const uint8_t* first, const uint8_t* last) {
  const size_t n = size_t(last - first);
  if (n == 0) {
    m_size = 0;
    return true;
  }
  // The source may be this store's own bytes.
  if (first >= m_data && first < m_data + m_capacity) {
    // No growth is needed, as the range already lies inside the capacity, and memmove allows the
    // overlap.
    std::memmove(m_data, first, n);
    m_size = n;
    return true;
  }
  // Emptied first, so that growing does not carry over bytes about to be replaced.
  m_size = 0;
  uint8_t* at = Extend(n);
  if (!at) return false;
  std::memcpy(at, first, n);
  return true;
}

// ---------------------------------------------------------------------------
// The reader

void WebSocketReader::Fail(uint16_t code, const std::string& problem, std::vector<Event>* events) {
  // The bytes stay where the bad frame begins (or, inside a data frame's
  // payload, where the reader stopped in it), for Discard to go on from.
  m_ended = true;
  // Earlier fragments of the failed message are dropped; with m_ended set, Feed takes nothing more
  // until Discard.
  m_message.clear();
  Event e;
  e.kind = Event::kError;
  e.closeCode = code;
  e.problem = problem;
  events->push_back(std::move(e));
}

void WebSocketReader::Discard() {
  m_discarding = true;
  m_ended = false;
  m_inMessage = false;
  // The rest of a data frame the reader was inside is passed over.
  if (m_inFrame) {
    // If 300 bytes of a 1000-byte payload were taken, 700 are skipped, and the next header is read
    // where it really begins.
    m_skip += m_frameLeft;
    m_inFrame = false;
    m_frameLeft = 0;
  }
  m_message.clear();
  // What is held is passed over at once: nothing of it is kept.
  std::vector<Event> events;
  // A close found among the held bytes goes with this local list, but m_peerClosed still records
  // it.
  Feed(nullptr, 0, &events);
}

// Returns how many bytes it used, never past the frame's end, and the caller moves on by that
// much. It is the one place where a message is completed, whether the bytes come straight from the
// caller or from m_pending.
size_t WebSocketReader::TakePayload(const uint8_t* bytes, size_t available, std::vector<Event>* events) {
  const size_t n = size_t(std::min<uint64_t>(available, m_frameLeft));
  if (n) {
    uint8_t* at = m_message.Extend(n);
    if (!at) {
      // Counted as passed although they were not stored, so that m_frameLeft agrees with the count
      // returned and Discard skips only the rest.
      m_frameLeft -= n;
      Fail(kWebSocketClose_TooBig, "no memory for the message", events);
      return n;
    }
    std::memcpy(at, bytes, n);
    // The key carries on from where the last piece stopped: after 5 bytes the next takes key byte
    // 1. Unmasking comes before the UTF-8 check, which needs the real text.
    if (m_frameMasked) WebSocket_Mask(at, n, m_frameKey, size_t(m_frameDone & 3));
    m_frameLeft -= n;
    m_frameDone += n;
    if (m_messageText && !m_utf8.Add(at, n)) {
      Fail(kWebSocketClose_InvalidText, "a text message that is not UTF-8", events);
      return n;
    }
  }
  if (m_frameLeft > 0) return n;
  m_inFrame = false;
  // m_inMessage stays set, so the next continuation frame appends to the same m_message.
  if (!m_frameFinal) return n;
  // Asked only at the end of the message, since a fragment may end inside a character.
  if (m_messageText && !m_utf8.Complete()) {
    Fail(kWebSocketClose_InvalidText, "a text message that ends inside a character", events);
    return n;
  }
  Event e;
  e.kind = Event::kMessage;
  e.text = m_messageText;
  // The bytes are handed over without a copy, and m_message is left empty for the next message.
  e.data.swap(m_message);
  events->push_back(std::move(e));
  m_inMessage = false;
  return n;
}

// Returns the frames taken, at most maxFrames; a data frame counts once its header is accepted.
// Bytes not yet used are kept, and m_backlog tells that a further call can go on without new ones:
// with three whole frames held and a maxFrames of 2, it returns 2 and sets m_backlog.
size_t WebSocketReader::Feed(const uint8_t* data, size_t size, std::vector<Event>* events, size_t maxFrames) {
  if (m_ended) return 0;
  size_t taken = 0;
  m_backlog = false;
  // The payload of the frame under way, with nothing held before it, goes
  // straight into its message.
  if (m_inFrame && !m_discarding && maxFrames > 0 && m_start == m_pending.size() && size > 0) {
    const size_t n = TakePayload(data, size, events);
    data += n;
    size -= n;
  }
  // Runs even if the payload above has just failed: the bytes behind it must be held for Discard
  // to find the following frames.
  if (size) m_pending.insert(m_pending.end(), data, data + size);
  while (!m_ended) {
    if (m_skip > 0) {
      const size_t pass = size_t(std::min<uint64_t>(m_skip, m_pending.size() - m_start));
      m_start += pass;
      m_skip -= pass;
      // Everything held was passed over and more of that payload is still to come.
      if (m_skip > 0) break;
    }
    if (m_inFrame) {
      const size_t available = m_pending.size() - m_start;
      if (maxFrames == 0) {
        m_backlog = available > 0;
        break;
      }
      if (available == 0) break;
      m_start += TakePayload(m_pending.data() + m_start, available, events);
      if (m_inFrame) break;
      continue;
    }
    const uint8_t* at = m_pending.data() + m_start;
    const size_t available = m_pending.size() - m_start;
    WebSocketFrameHeader h;
    const char* problem = nullptr;
    const WebSocketHeaderResult r = WebSocket_ReadFrameHeader(at, available, &h, &problem);
    if (r == WebSocketHeaderResult::kNeedMore) break;
    // Tested after the header is read, so m_backlog is not set for a mere part of a header.
    if (taken == maxFrames) {
      m_backlog = true;
      break;
    }
    if (m_discarding) {
      // Only the peer's close matters now; every other frame is passed over.
      if (r == WebSocketHeaderResult::kBad) {
        // Without a usable length there is no telling where the next frame begins, so looking for
        // the close ends here.
        m_ended = true;
        break;
      }
      ++taken;
      if (h.opcode == kWebSocket_Close) {
        Event e;
        e.kind = Event::kClose;
        // The code is read only when the whole body is held; the close counts without it.
        if (available - h.headerLength >= h.payloadLength && h.payloadLength >= 2) {
          uint8_t code[2] = {at[h.headerLength], at[h.headerLength + 1]};
          if (h.masked) WebSocket_Mask(code, 2, h.maskKey);
          e.closeCode = uint16_t((code[0] << 8) | code[1]);
        }
        events->push_back(std::move(e));
        m_ended = true;
        m_peerClosed = true;
        break;
      }
      m_start += h.headerLength;
      // The payload need not be here yet: with 10 bytes held of 500, the next turn of the loop
      // passes 10 and later calls pass the other 490.
      m_skip = h.payloadLength;
      continue;
    }
    if (r == WebSocketHeaderResult::kBad) {
      Fail(kWebSocketClose_ProtocolError, problem, events);
      break;
    }
    // The header alone decides whether the frame is acceptable, before its
    // payload is waited for.
    if (h.reserved) {
      Fail(kWebSocketClose_ProtocolError, "reserved bits set", events);
      break;
    }
    if (h.masked != m_expectMasked) {
      Fail(kWebSocketClose_ProtocolError, m_expectMasked ? "an unmasked frame" : "a masked frame", events);
      break;
    }
    const bool control = (h.opcode & 0x8) != 0;
    const char* refusal = nullptr;
    uint16_t refusalCode = kWebSocketClose_ProtocolError;
    if (control) {
      if (h.opcode != kWebSocket_Close && h.opcode != kWebSocket_Ping && h.opcode != kWebSocket_Pong)
        refusal = "an unknown opcode";
      else if (!h.final || h.payloadLength > 125)
        refusal = "a fragmented or long control frame";
      else if (h.opcode == kWebSocket_Close && h.payloadLength == 1)
        refusal = "a close frame with a one-byte body";
    } else if (h.opcode != kWebSocket_Continuation && h.opcode != kWebSocket_Text && h.opcode != kWebSocket_Binary) {
      refusal = "an unknown opcode";
    } else if (h.opcode == kWebSocket_Continuation && !m_inMessage) {
      refusal = "a continuation with no message begun";
    } else if (h.opcode != kWebSocket_Continuation && m_inMessage) {
      // Control frames may come between fragments, but a second data message may not. The size
      // test below counts the fragments already joined: with a maximum of 100 and 60 held, a
      // continuation of 50 is refused before any of it is stored.
      refusal = "a new message inside a fragmented one";
    } else if (h.payloadLength > m_max || m_message.size() + h.payloadLength > m_max) {
      refusal = "a message longer than the maximum";
      refusalCode = kWebSocketClose_TooBig;
    }
    if (refusal) {
      Fail(refusalCode, refusal, events);
      break;
    }
    if (!control) {
      // A data frame: its payload is taken as it comes.
      ++taken;
      m_start += h.headerLength;
      if (h.opcode != kWebSocket_Continuation) {
        m_inMessage = true;
        m_messageText = h.opcode == kWebSocket_Text;
        // Reset only at a message's first frame, so a character may run on into the next fragment.
        m_utf8.Reset();
      }
      m_inFrame = true;
      m_frameLeft = h.payloadLength;
      m_frameDone = 0;
      m_frameMasked = h.masked;
      std::memcpy(m_frameKey, h.maskKey, 4);
      m_frameFinal = h.final;
      // Called even with no payload bytes held: an empty final frame completes its message here
      // and has nothing to wait for.
      m_start += TakePayload(m_pending.data() + m_start, m_pending.size() - m_start, events);
      continue;
    }
    // A control frame (125 bytes at most) is taken whole.
    if (available - h.headerLength < h.payloadLength) break;
    ++taken;
    uint8_t* payload = m_pending.data() + m_start + h.headerLength;
    const size_t n = size_t(h.payloadLength);
    // Unmasked in place, which must happen just once: the frame is whole by now, and m_start moves
    // past it at once.
    if (h.masked) WebSocket_Mask(payload, n, h.maskKey);
    m_start += h.headerLength + n;
    Event e;
    if (h.opcode == kWebSocket_Close) {
      e.kind = Event::kClose;
      if (n >= 2) {
        // High byte first: 03 E8 is 1000. An empty body leaves the event's code as it was.
        e.closeCode = uint16_t((payload[0] << 8) | payload[1]);
        if (!WebSocket_IsValidCloseCode(e.closeCode)) {
          Fail(kWebSocketClose_ProtocolError, "a close frame with a code no peer may send", events);
          break;
        }
        Utf8Check reason;
        if (!reason.Add(payload + 2, n - 2) || !reason.Complete()) {
          Fail(kWebSocketClose_InvalidText, "a close frame whose reason is not UTF-8", events);
          break;
        }
        e.data.assign(payload + 2, payload + n);
      }
      // Ends the loop after this event, so bytes behind the close are not read as frames.
      m_ended = true;
      m_peerClosed = true;
    } else {
      e.kind = h.opcode == kWebSocket_Ping ? Event::kPing : Event::kPong;
      e.data.assign(payload, payload + n);
    }
    events->push_back(std::move(e));
  }
  // Drop the bytes consumed once they are the larger part of the store; a
  // reader passing frames over keeps no capacity for them.
  if (m_discarding && m_ended) {
    // Swapping with an empty vector frees the memory, which clear would keep.
    std::vector<uint8_t>().swap(m_pending);
    m_start = 0;
  } else if (m_start == m_pending.size()) {
    if (m_discarding) {
      std::vector<uint8_t>().swap(m_pending);
    } else {
      m_pending.clear();
    }
    m_start = 0;
  } else if (m_start > 4096 && m_start * 2 > m_pending.size()) {
    // Moves fewer bytes than were consumed, so the cost stays in proportion: 5000 consumed of 8000
    // moves 3000, while 5000 of 20000 waits. It is done after the loop because pointers into
    // m_pending are in use within it.
    m_pending.erase(m_pending.begin(), m_pending.begin() + ptrdiff_t(m_start));
    m_start = 0;
  }
  return taken;
}
