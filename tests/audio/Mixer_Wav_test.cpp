// RIFF WAVE images: good ones become buffers that play their samples; broken
// ones give a reason and no buffer, and no image is read past its end.
#include <string>

#include "MixerFixture.h"

namespace mixertest {
// Named, so that the helpers of the folder's other files (compiled in one
// batch with these) cannot clash with them.
namespace wav {

// The low byte goes first, as RIFF stores its numbers. Bits above the sixteenth are masked off,
// which lets Put32 reuse this for each half.
void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
// The length field is written as given and need not match the body, so a case can claim more bytes
// than it holds.
std::string Chunk(const char* id, const std::string& body, uint32_t length) {
  std::string s(id, 4);
  Put32(s, length);
  s += body;
  // RIFF chunks start at even offsets, so an odd body gets a pad byte that its length does not
  // count. A chunk with a false length gets none, so its image ends with the bytes given.
  if (body.size() % 2 == 1 && length == body.size()) s += '\0';
  return s;
}
std::string Chunk(const char* id, const std::string& body) {
  return Chunk(id, body, static_cast<uint32_t>(body.size()));
}
// The byte rate and frame size are derived: 44100 Hz stereo 16-bit gives 176400 bytes a second and
// 4 bytes a frame. The extra zero bytes lengthen the chunk, so 2 of them make it 18 bytes instead
// of 16.
std::string Fmt(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits, size_t extra = 0) {
  std::string body;
  Put16(body, tag);
  Put16(body, channels);
  Put32(body, rate);
  Put32(body, rate * channels * bits / 8);
  Put16(body, channels * bits / 8);
  Put16(body, bits);
  body += std::string(extra, '\0');
  return Chunk("fmt ", body);
}
// The RIFF size counts "WAVE" and the chunks but not the 8 bytes before them, hence the 4.
std::string Riff(const std::string& chunks) {
  std::string s = "RIFF";
  Put32(s, static_cast<uint32_t>(4 + chunks.size()));
  return s + "WAVE" + chunks;
}

using MixerWav = MixerTest;

TEST_F(MixerWav, GoodImagesBecomeBuffersThatPlay) {
  struct Case {
    const char* what;
    std::string image;
    int32_t channels, bits, rate, size;
    float first;  // the first frame's left output on a float stereo device
  };
  const std::string mono16 = std::string("\x00\x40\x00\x40", 4);  // 16384, 16384
  // Each first frame is half of full scale: 16384 / 32768 for 16 bits, and (0xC0 - 128) / 128 for
  // unsigned 8 bits. The last case claims 1000 data bytes but holds 6, of which one 4-byte stereo
  // frame is kept.
  const Case cases[] = {
      {"mono 16-bit", Riff(Fmt(1, 1, 22050, 16) + Chunk("data", mono16)), 1, 16, 22050, 4, 0.5f},
      {"8-bit with a long fmt and an odd chunk before the data",
       Riff(Fmt(1, 1, 8000, 8, 2) + Chunk("LIST", "abc") + Chunk("data", "\xC0\xC0\xC0")), 1, 8, 8000, 3, 0.5f},
      {"stereo 16-bit", Riff(Fmt(1, 2, 44100, 16) + Chunk("data", mono16 + mono16)), 2, 16, 44100, 8, 0.5f},
      {"data running past the end keeps its whole frames",
       Riff(Fmt(1, 2, 44100, 16) + Chunk("data", mono16 + "\x01\x02", 1000)), 2, 16, 44100, 4, 0.5f},
  };
  OpenMixer(AL_FORMAT_STEREO_FLOAT32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WavInfo info;
    const char* error = nullptr;
    ASSERT_TRUE(Mixer_ParseWav(c.image.data(), static_cast<int64_t>(c.image.size()), &info, &error)) << error;
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bits, c.bits);
    EXPECT_EQ(info.frequency, c.rate);
    EXPECT_EQ(info.size, c.size);
    const ALuint buffer = alCreateBufferFromWAV(c.image.data(), static_cast<ALsizei>(c.image.size()));
    ASSERT_NE(buffer, 0u);
    ALint size = 0;
    alGetBufferi(buffer, AL_SIZE, &size);
    EXPECT_EQ(size, c.size);
    const ALuint source = Source(buffer);
    alSourcePlay(source);
    EXPECT_NEAR(PumpFloat(1)[0], c.first, 1e-6);
    // At 8000 Hz a few frames last for several output frames, so a source left playing would add
    // to the next case's first frame.
    alSourceStop(source);
  }
}

TEST_F(MixerWav, BrokenImagesGiveAReasonAndNoBuffer) {
  struct Case {
    std::string image;
    const char* reason;
  };
  const std::string data = Chunk("data", "\x01\x02");
  // Each image should fail for its own reason alone. The 24-bit and three-channel cases therefore
  // carry one whole frame (3 and 6 bytes), and the stereo one has 2 of the 4 bytes it needs. The
  // LIST length 0xFFFFFFFF is odd, so rounding it up for padding in 32 bits would wrap to 0.
  const Case cases[] = {
      {"RIF", "shorter than a RIFF WAVE header"},
      {std::string("RIFF\x04\x00\x00\x00WAVX", 12), "not a RIFF WAVE image"},
      {"RIFX" + Riff(Fmt(1, 1, 8000, 16) + data).substr(4), "not a RIFF WAVE image"},
      {Riff(Chunk("fmt ", std::string(14, '\0')) + data), "shorter than 16 bytes"},
      {Riff(Fmt(3, 1, 8000, 32) + data), "not PCM"},
      {Riff(data + Fmt(1, 1, 8000, 16)), "before the fmt chunk"},
      {Riff(Chunk("fmt ", std::string(16, '\0'), 0x7FFFFFF0u)), "fmt chunk runs past"},
      {Riff(Chunk("LIST", "ab", 0xFFFFFFFFu) + Fmt(1, 1, 8000, 16) + data), "runs past the end"},
      {Riff(Fmt(1, 1, 8000, 24) + Chunk("data", "\x01\x02\x03")), "8 or 16 bits"},
      {Riff(Fmt(1, 3, 8000, 16) + Chunk("data", "\x01\x02\x03\x04\x05\x06")), "8 or 16 bits"},
      {Riff(Fmt(1, 1, 0, 16) + data), "sample rate is 0"},
      {Riff(Fmt(1, 2, 8000, 16) + Chunk("data", "\x01\x02")), "no whole frame"},
      {Riff(Fmt(1, 1, 8000, 16)), "no data chunk"},
      {Riff(Chunk("LIST", "ab")), "no fmt chunk"},
  };
  OpenMixer();
  // This takes a buffer name before the cases run; with names handed out in rising order, a buffer
  // left by a failed load would be probe + 1.
  ALuint probe = 0;
  alGenBuffers(1, &probe);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    WavInfo info;
    const char* error = nullptr;
    EXPECT_FALSE(Mixer_ParseWav(c.image.data(), static_cast<int64_t>(c.image.size()), &info, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
    EXPECT_EQ(alCreateBufferFromWAV(c.image.data(), static_cast<ALsizei>(c.image.size())), 0u);
  }
  EXPECT_FALSE(alIsBuffer(probe + 1)) << "no buffer was left behind";
  EXPECT_EQ(alCreateBufferFromWAV(nullptr, 100), 0u);
}

// Every cut of a good image is parsed within its bytes (the sanitizer build
// sees any read past them): it either parses or gives a reason.
TEST_F(MixerWav, EveryTruncationIsReadWithinItsBytes) {
  const std::string image =
      Riff(Fmt(1, 2, 8000, 16, 2) + Chunk("LIST", "xyz") + Chunk("data", std::string(16, '\x10')));
  // The image is 12 + 26 + 12 + 24 = 74 bytes, and the loop includes both the empty cut and the
  // whole image.
  for (size_t length = 0; length <= image.size(); ++length) {
    // The cut is a copy, because a read past a shorter length of the image itself would land on
    // its own later bytes and go unseen.
    const std::string cut = image.substr(0, length);
    WavInfo info;
    const char* error = nullptr;
    if (Mixer_ParseWav(cut.data(), static_cast<int64_t>(cut.size()), &info, &error)) {
      EXPECT_LE(info.data + info.size, reinterpret_cast<const uint8_t*>(cut.data()) + cut.size());
      // Samples begin at byte 58, so a cut at 65 leaves 7 of them and must report 4, one whole
      // stereo frame.
      EXPECT_EQ(info.size % 4, 0);
    } else {
      EXPECT_NE(error, nullptr);
    }
  }
}

}  // namespace wav
}  // namespace mixertest
