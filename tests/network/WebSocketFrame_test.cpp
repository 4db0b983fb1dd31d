// WebSocket frames: the encoder's three length forms and its capacity rule,
// masking, and the reader's messages, control frames and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Network/Network_WebSocketFrame.h"

namespace websocketframe_test {
namespace {

using Event = WebSocketReader::Event;

// A null mask gives an unmasked frame, the form these tests use for bytes read by a client. With a
// key the payload is stored masked, for a reader that expects masked frames.
std::vector<uint8_t> Frame(uint8_t opcode, bool final, const std::string& payload, const uint8_t* mask = nullptr) {
  std::vector<uint8_t> out;
  WebSocket_AppendFrame(&out, opcode, final, mask, payload.data(), payload.size());
  return out;
}

// Each call uses a new reader and hands it all the bytes in one Feed, so no state carries over
// between calls. The default maximum is 1 MiB.
std::vector<Event> Read(const std::vector<uint8_t>& bytes, bool expectMasked = false, uint64_t max = 1 << 20) {
  WebSocketReader reader(expectMasked, max);
  std::vector<Event> events;
  reader.Feed(bytes.data(), bytes.size(), &events);
  return events;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(WebSocketFrame, HeadersTakeTwoFourOrTenBytesByLength) {
  struct Case {
    size_t length;
    size_t header;
    uint8_t second;
  };
  // The lengths sit on both sides of each switch: 125 still fits in the second byte, 126 there
  // announces a 16-bit length, and 127 announces a 64-bit one, needed from 65,536 on.
  const Case cases[] = {{0, 2, 0}, {125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::vector<uint8_t> payload(c.length, 0x5A);
    std::vector<uint8_t> out(c.length + 10);
    // The size goes in as the buffer's capacity and comes back as the frame's length, so a payload
    // of 126 turns 136 into 130.
    size_t size = out.size();
    ASSERT_TRUE(WebSocket_EncodeFrame(out.data(), &size, payload.data(), payload.size(), false));
    EXPECT_EQ(size, c.header + c.length);
    // 0x82 is the final bit 0x80 plus opcode 2, binary, chosen by the last argument being false.
    EXPECT_EQ(out[0], 0x82);
    EXPECT_EQ(out[1], c.second);
    if (c.header == 4) {
      EXPECT_EQ((out[2] << 8) | out[3], int(c.length));
    }
    if (c.header == 10) {
      // The length fills bytes 2 to 9 as 00 00 00 00 00 01 00 00, which puts the 1 at index 7.
      EXPECT_EQ(out[7], 0x01);  // 65,536 = 0x10000, most significant byte first
    }
    // With an empty payload this index lies just past the frame, so the zero shows that the
    // encoder left that byte alone.
    EXPECT_EQ(out[c.header], c.length ? 0x5A : 0);
  }
}

TEST(WebSocketFrame, ABufferOneByteShortGivesFalseAndTheSizeItNeeds) {
  const std::string payload(16, 'p');
  // The frame needs 2 + 16 = 18 bytes. The 0xEE fill makes a stray write visible.
  std::vector<uint8_t> out(17, 0xEE);
  size_t size = out.size();
  EXPECT_FALSE(WebSocket_EncodeFrame(out.data(), &size, payload.data(), payload.size(), false));
  EXPECT_EQ(size, 18u);
  EXPECT_EQ(out[0], 0xEE);  // nothing written
  out.resize(size);
  ASSERT_TRUE(WebSocket_EncodeFrame(out.data(), &size, payload.data(), payload.size(), false));
  EXPECT_EQ(out[0], 0x82);
  EXPECT_EQ(out[1], 0x10);
  // The vector still has 18 bytes; only the stated capacity is too small, and that is what the
  // encoder must obey.
  size = 2;
  EXPECT_FALSE(WebSocket_EncodeFrame(out.data(), &size, "t", 1, true));
  EXPECT_EQ(size, 3u);
}

TEST(WebSocketFrame, AMaskedFrameCarriesItsKeyAndReadsBackUnmasked) {
  const uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
  // The example of the protocol's own text: "Hello" masked with this key.
  std::vector<uint8_t> out(11);
  size_t size = out.size();
  ASSERT_TRUE(WebSocket_EncodeMaskedFrame(out.data(), &size, "Hello", 5, true, key));
  // 0x85 is the mask bit plus length 5. 'H' gives 0x48 ^ 0x37 = 0x7F, and the fifth byte starts
  // the key again: 'o' gives 0x6F ^ 0x37 = 0x58.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x81, 0x85, 0x37, 0xFA, 0x21, 0x3D, 0x7F, 0x9F, 0x4D, 0x51, 0x58}));
  const std::vector<Event> events = Read(out, true);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Event::kMessage);
  EXPECT_TRUE(events[0].text);
  EXPECT_EQ(std::string(events[0].data.begin(), events[0].data.end()), "Hello");
}

// Masking works a word at a time past the first whole turn of the key: every
// length and starting offset gives what the key applied byte by byte gives.
TEST(WebSocketFrame, MaskingMatchesTheKeyAppliedByteByByte) {
  const uint8_t key[4] = {0xA1, 0x02, 0xF3, 0x44};
  for (size_t n : {0, 1, 3, 7, 8, 9, 31, 1000}) {
    // The offset is the position in the key at which the data starts; 5 wraps round to 1.
    for (size_t offset : {0, 1, 2, 3, 5}) {
      std::vector<uint8_t> data(n), expected(n);
      for (size_t i = 0; i < n; ++i) data[i] = expected[i] = uint8_t(i * 37 + 11);
      for (size_t i = 0; i < n; ++i) expected[i] ^= key[(offset + i) & 3];
      WebSocket_Mask(data.data(), n, key, offset);
      EXPECT_EQ(data, expected) << n << " bytes from " << offset;
    }
  }
}

TEST(WebSocketFrame, FragmentsJoinAroundControlFramesAndBytesMayArriveOneByOne) {
  const std::vector<uint8_t> stream = Join({Frame(kWebSocket_Binary, false, "ab"), Frame(kWebSocket_Ping, true, "p"),
                                            Frame(kWebSocket_Continuation, false, "cd"),
                                            Frame(kWebSocket_Continuation, true, "e"),
                                            Frame(kWebSocket_Text, true, std::string(300, 't'))});
  WebSocketReader reader(false, 1 << 20);
  std::vector<Event> events;
  // Every header and payload is split across calls, including the four-byte header of the 300-byte
  // text, so the reader must keep partial frames between feeds.
  for (uint8_t b : stream) reader.Feed(&b, 1, &events);
  ASSERT_EQ(events.size(), 3u);
  // The ping is reported first although it was sent after "ab", because the message is complete
  // only with its final fragment.
  EXPECT_EQ(events[0].kind, Event::kPing);
  EXPECT_EQ(events[1].kind, Event::kMessage);
  // The kind comes from the first fragment's binary opcode, since continuations carry none of
  // their own.
  EXPECT_FALSE(events[1].text);
  EXPECT_EQ(std::string(events[1].data.begin(), events[1].data.end()), "abcde");
  EXPECT_TRUE(events[2].text);
  EXPECT_EQ(events[2].data.size(), 300u);
  EXPECT_EQ(reader.Held(), 0u);
}

TEST(WebSocketFrame, TheReaderRefusesWhatTheProtocolForbids) {
  const uint8_t key[4] = {1, 2, 3, 4};
  std::vector<uint8_t> reserved = Frame(kWebSocket_Text, true, "x");
  reserved[0] |= 0x40;
  // This length is also over the maximum, yet the malformed length must win: 1002, not 1009.
  std::vector<uint8_t> hugeLength = {0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool expectMasked;
    uint16_t code;
  };
  const Case cases[] = {
      {"a masked frame to a client", Frame(kWebSocket_Text, true, "x", key), false, 1002},
      {"an unmasked frame to a server", Frame(kWebSocket_Text, true, "x"), true, 1002},
      {"reserved bits", reserved, false, 1002},
      {"an unknown opcode", Frame(0x3, true, "x"), false, 1002},
      {"a fragmented ping", Frame(kWebSocket_Ping, false, "x"), false, 1002},
      {"a long ping", Frame(kWebSocket_Ping, true, std::string(126, 'x')), false, 1002},
      {"a lone continuation", Frame(kWebSocket_Continuation, true, "x"), false, 1002},
      {"a message inside a message",
       Join({Frame(kWebSocket_Text, false, "a"), Frame(kWebSocket_Text, true, "b")}), false, 1002},
      {"a 64-bit length with its top bit", hugeLength, false, 1002},
      {"one frame over the maximum", Frame(kWebSocket_Binary, true, std::string(101, 'x')), false, 1009},
      {"fragments over the maximum",
       Join({Frame(kWebSocket_Binary, false, std::string(60, 'x')), Frame(kWebSocket_Continuation, true,
                                                                          std::string(60, 'x'))}),
       false, 1009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With a maximum of 100, the two fragments of 60 each fit but their sum of 120 does not. The
    // 126-byte ping is over it too, and still counts as a protocol error.
    const std::vector<Event> events = Read(c.bytes, c.expectMasked, 100);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event::kError);
    EXPECT_EQ(events[0].closeCode, c.code);
  }
}

// A frame announcing more than the maximum is refused from its header, before
// any of its payload is held.
TEST(WebSocketFrame, AnOversizedFrameIsRefusedFromItsHeaderAlone) {
  // The eight length bytes read 0x0000000100000000, which is 2^32. No payload follows, so a reader
  // that waited for some would report nothing.
  const std::vector<uint8_t> header = {0x82, 127, 0, 0, 0, 1, 0, 0, 0, 0};  // 4 GiB announced
  const std::vector<Event> events = Read(header, false, 1 << 20);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].closeCode, 1009);
}

TEST(WebSocketFrame, ACloseEndsTheStreamWithItsCodeAndReason) {
  // The first two bytes are the code, 0x03E9. The hex escape ends at 'g' because that is no hex
  // digit; a reason starting with a to f would be swallowed by it.
  std::string payload = "\x03\xE9going";  // 1001
  const std::vector<Event> events =
      Read(Join({Frame(kWebSocket_Close, true, payload), Frame(kWebSocket_Text, true, "after")}));
  // One event only: the text frame after the close is in the same Feed and must be ignored.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Event::kClose);
  EXPECT_EQ(events[0].closeCode, 1001);
  EXPECT_EQ(std::string(events[0].data.begin(), events[0].data.end()), "going");
}

}  // namespace
}  // namespace websocketframe_test
