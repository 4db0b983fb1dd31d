// WebSocket frames: encoder and reader (see Network_WebSocketFrame.h).
#include "Network/Network_WebSocketFrame.h"

#include <algorithm>
#include <cstring>

size_t WebSocket_FrameHeaderSize(uint64_t payloadLength, bool masked) {
  const size_t base = payloadLength <= 125 ? 2 : payloadLength < 65536 ? 4 : 10;
  return base + (masked ? 4 : 0);
}

void WebSocket_Mask(uint8_t* data, size_t n, const uint8_t maskKey[4], size_t offset) {
  size_t i = 0;
  // Byte by byte up to a whole turn of the key, then eight bytes at a time
  // with the key repeated in a 64-bit word.
  for (; i < n && ((offset + i) & 3) != 0; ++i) data[i] ^= maskKey[(offset + i) & 3];
  if (n - i >= 8) {
    uint8_t repeated[8];
    for (int k = 0; k < 8; ++k) repeated[k] = maskKey[k & 3];
    uint64_t word;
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

void WebSocket_AppendFrame(std::vector<uint8_t>* out, uint8_t opcode, bool final, const uint8_t* maskKey,
                           const void* payload, size_t length) {
  const size_t at = out->size();
  size_t frame = WebSocket_FrameHeaderSize(length, maskKey != nullptr) + length;
  out->resize(at + frame);
  WebSocket_EncodeFrameWith(out->data() + at, &frame, opcode, final, maskKey, payload, length);
}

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

void WebSocketReader::Fail(uint16_t code, const std::string& problem, std::vector<Event>* events) {
  // The bytes stay where the bad frame begins, for Discard to go on from.
  m_ended = true;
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
  std::vector<uint8_t>().swap(m_message);
  // What is held is passed over at once: nothing of it is kept.
  std::vector<Event> events;
  Feed(nullptr, 0, &events);
}

size_t WebSocketReader::Feed(const uint8_t* data, size_t size, std::vector<Event>* events, size_t maxFrames) {
  if (m_ended) return 0;
  if (size) m_pending.insert(m_pending.end(), data, data + size);
  size_t taken = 0;
  m_backlog = false;
  while (!m_ended) {
    if (m_skip > 0) {
      const size_t pass = size_t(std::min<uint64_t>(m_skip, m_pending.size() - m_start));
      m_start += pass;
      m_skip -= pass;
      if (m_skip > 0) break;
    }
    const uint8_t* at = m_pending.data() + m_start;
    const size_t available = m_pending.size() - m_start;
    WebSocketFrameHeader h;
    const char* problem = nullptr;
    const WebSocketHeaderResult r = WebSocket_ReadFrameHeader(at, available, &h, &problem);
    if (r == WebSocketHeaderResult::kNeedMore) break;
    if (taken == maxFrames) {
      m_backlog = true;
      break;
    }
    if (m_discarding) {
      // Only the peer's close matters now; every other frame is passed over.
      if (r == WebSocketHeaderResult::kBad) {
        m_ended = true;
        break;
      }
      ++taken;
      if (h.opcode == kWebSocket_Close) {
        Event e;
        e.kind = Event::kClose;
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
    } else if (h.opcode != kWebSocket_Continuation && h.opcode != kWebSocket_Text && h.opcode != kWebSocket_Binary) {
      refusal = "an unknown opcode";
    } else if (h.opcode == kWebSocket_Continuation && !m_inMessage) {
      refusal = "a continuation with no message begun";
    } else if (h.opcode != kWebSocket_Continuation && m_inMessage) {
      refusal = "a new message inside a fragmented one";
    } else if (h.payloadLength > m_max || m_message.size() + h.payloadLength > m_max) {
      refusal = "a message longer than the maximum";
      refusalCode = kWebSocketClose_TooBig;
    }
    if (refusal) {
      Fail(refusalCode, refusal, events);
      break;
    }
    if (available - h.headerLength < h.payloadLength) break;
    ++taken;
    uint8_t* payload = m_pending.data() + m_start + h.headerLength;
    const size_t n = size_t(h.payloadLength);
    if (h.masked) WebSocket_Mask(payload, n, h.maskKey);
    m_start += h.headerLength + n;
    if (control) {
      Event e;
      if (h.opcode == kWebSocket_Close) {
        e.kind = Event::kClose;
        if (n >= 2) {
          e.closeCode = uint16_t((payload[0] << 8) | payload[1]);
          e.data.assign(payload + 2, payload + n);
        }
        m_ended = true;
      } else {
        e.kind = h.opcode == kWebSocket_Ping ? Event::kPing : Event::kPong;
        e.data.assign(payload, payload + n);
      }
      events->push_back(std::move(e));
      continue;
    }
    if (h.opcode != kWebSocket_Continuation) {
      m_inMessage = true;
      m_messageText = h.opcode == kWebSocket_Text;
    }
    if (h.final && m_message.empty()) {
      // A whole message in one frame: no copy into the fragment store.
      Event e;
      e.kind = Event::kMessage;
      e.text = m_messageText;
      e.data.assign(payload, payload + n);
      events->push_back(std::move(e));
      m_inMessage = false;
      continue;
    }
    m_message.insert(m_message.end(), payload, payload + n);
    if (h.final) {
      Event e;
      e.kind = Event::kMessage;
      e.text = m_messageText;
      e.data.swap(m_message);
      events->push_back(std::move(e));
      m_message.clear();
      m_inMessage = false;
    }
  }
  // Drop the bytes consumed once they are the larger part of the store; a
  // reader passing frames over keeps no capacity for them.
  if (m_discarding && m_ended) {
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
    m_pending.erase(m_pending.begin(), m_pending.begin() + ptrdiff_t(m_start));
    m_start = 0;
  }
  return taken;
}
