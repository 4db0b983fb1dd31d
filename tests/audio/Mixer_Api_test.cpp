// The mixer's API: the error code rules, source and buffer parameters, source
// reuse and the calls without a context.
#include <cfloat>
#include <cmath>
#include <climits>
#include <functional>

#include "MixerFixture.h"
#include "Sound/Mixer/Mixer_Internal.h"

namespace mixertest {
// Named, so that the helpers of the folder's other files (compiled in one
// batch with these) cannot clash with them.
namespace api {

// Calls the mixer's C-style interface directly and checks return values, queried parameters and
// the error code. Failures are reported through one code that stays set until alGetError reads and
// clears it, so tests read it at chosen points. Each test starts with an open 48 kHz stereo
// device, a current context, and a source on a silent mono buffer of 60,000 frames at 44,100 Hz.
// Playback moves on only when a block is pumped, so state changes that depend on mixing are
// checked after Pump16.
class MixerApi : public MixerTest {
 protected:
  void SetUp() override {
    MixerTest::SetUp();
    OpenMixer();
    // About 1.36 s at the buffer's rate. The samples are a member because the caller of Buffer has
    // to keep them alive.
    samples.assign(60000, 0);
    buffer = Buffer(AL_FORMAT_MONO16, samples, 44100);
    source = Source(buffer);
  }
  std::vector<int16_t> samples;
  ALuint buffer = 0;
  ALuint source = 0;
};

TEST_F(MixerApi, EachCallSetsTheErrorItsRulesName) {
  struct Case {
    const char* what;
    std::function<void(ALuint source, ALuint buffer)> call;
    ALenum error;
  };
  // Six bytes are three whole mono frames but only one and a half stereo ones, so the stereo case
  // fails on its size while the mono cases fail on their rate, memory or id.
  static const int16_t kSix[3] = {};
  ALint out = 0;
  // Setters and queries treat an unknown source differently: the setter does nothing and sets no
  // code, even with a bad value, while the query sets AL_INVALID_NAME.
  const Case cases[] = {
      {"negative gain", [](ALuint s, ALuint) { alSourcef(s, AL_GAIN, -1.0f); }, AL_INVALID_VALUE},
      {"NaN pitch", [](ALuint s, ALuint) { alSourcef(s, AL_PITCH, NAN); }, AL_INVALID_VALUE},
      {"cone angle 361", [](ALuint s, ALuint) { alSourcef(s, AL_CONE_INNER_ANGLE, 361.0f); }, AL_INVALID_VALUE},
      {"unknown float parameter", [](ALuint s, ALuint) { alSourcef(s, AL_POSITION, 1.0f); }, AL_INVALID_ENUM},
      {"setter on unknown source", [](ALuint, ALuint) { alSourcef(999, AL_GAIN, -1.0f); }, AL_NO_ERROR},
      {"looping 2", [](ALuint s, ALuint) { alSourcei(s, AL_LOOPING, 2); }, AL_INVALID_VALUE},
      {"relative -1", [](ALuint s, ALuint) { alSourcei(s, AL_SOURCE_RELATIVE, -1); }, AL_INVALID_VALUE},
      {"unknown int parameter", [](ALuint s, ALuint) { alSourcei(s, AL_GAIN, 1); }, AL_INVALID_ENUM},
      {"3f on gain", [](ALuint s, ALuint) { alSource3f(s, AL_GAIN, 0, 0, 0); }, AL_INVALID_ENUM},
      {"buffer while playing",
       [](ALuint s, ALuint b) {
         // The source has to be playing first, because the buffer is refused only in that state;
         // the fixture's own source takes one while idle.
         alSourcePlay(s);
         alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
       },
       AL_INVALID_VALUE},
      {"query with null out", [](ALuint s, ALuint) { alGetSourcei(s, AL_LOOPING, nullptr); }, AL_INVALID_VALUE},
      {"query unknown source", [&out](ALuint, ALuint) { alGetSourcei(999, AL_LOOPING, &out); }, AL_INVALID_NAME},
      {"position is not queried", [&out](ALuint s, ALuint) { alGetSourcei(s, AL_POSITION, &out); }, AL_INVALID_ENUM},
      {"pitch has no int query", [&out](ALuint s, ALuint) { alGetSourcei(s, AL_PITCH, &out); }, AL_INVALID_ENUM},
      {"unknown loop parameter", [](ALuint s, ALuint) { alSourced(s, AL_GAIN, 1.0); }, AL_INVALID_ENUM},
      {"unqueue more than processed",
       [](ALuint s, ALuint) {
         ALuint ids[1];
         // Nothing was queued on this new source, so asking for even one processed buffer is too
         // many.
         alSourceUnqueueBuffers(s, 1, ids);
       },
       AL_INVALID_VALUE},
      {"data of no whole frame",
       [](ALuint, ALuint b) { alBufferData(b, AL_FORMAT_STEREO16, kSix, 6, 44100); }, AL_INVALID_VALUE},
      {"device-only format", [](ALuint, ALuint b) { alBufferData(b, AL_FORMAT_QUAD16, kSix, 4, 44100); },
       AL_INVALID_ENUM},
      {"data at 0 Hz", [](ALuint, ALuint b) { alBufferData(b, AL_FORMAT_MONO16, kSix, 6, 0); }, AL_INVALID_VALUE},
      {"data without memory", [](ALuint, ALuint b) { alBufferData(b, AL_FORMAT_MONO16, nullptr, 6, 8000); },
       AL_INVALID_VALUE},
      {"data for buffer 0", [](ALuint, ALuint) { alBufferData(0, AL_FORMAT_MONO16, kSix, 6, 8000); },
       AL_INVALID_VALUE},
      {"buffer query of id 0", [&out](ALuint, ALuint) { alGetBufferi(0, AL_SIZE, &out); }, AL_INVALID_NAME},
      {"buffer query of gain", [&out](ALuint, ALuint b) { alGetBufferi(b, AL_GAIN, &out); }, AL_INVALID_ENUM},
      {"distance model 5", [](ALuint, ALuint) { alDistanceModel(5); }, AL_INVALID_VALUE},
      {"negative listener gain", [](ALuint, ALuint) { alListenerf(AL_GAIN, -0.5f); }, AL_INVALID_VALUE},
      {"listener pitch", [](ALuint, ALuint) { alListenerf(AL_PITCH, 1.0f); }, AL_INVALID_ENUM},
      {"listener orientation by 3f", [](ALuint, ALuint) { alListener3f(AL_ORIENTATION, 0, 0, 0); },
       AL_INVALID_ENUM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ALuint s = 0, b = 0;
    // A new source and buffer for each case, so that one left playing does not affect the next.
    alGenSources(1, &s);
    alGenBuffers(1, &b);
    // Clears whatever the setup may have left, so that the code read below comes from the call
    // under test.
    alGetError();
    c.call(s, b);
    EXPECT_EQ(alGetError(), c.error);
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "reading the code resets it";
  }
}

TEST_F(MixerApi, TheLastErrorWinsAndAFailedSetterKeepsTheValue) {
  alSourcef(source, AL_GAIN, 0.25f);
  alSourcef(source, AL_GAIN, -1.0f);
  // A second failure, which must not undo the gain of 0.25 set before it or turn looping on.
  alSourcei(source, AL_LOOPING, 7);
  alSourcef(source, AL_ROLLOFF_FACTOR, 2.0f);  // succeeds and leaves the code alone
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  alSourcef(source, AL_GAIN, -1.0f);
  // The two failures have different codes, which shows that the later one replaces the earlier
  // one.
  alSourcef(source, AL_POSITION, 0.0f);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  // The target gain becomes the reported gain once a block is mixed.
  alSourcePlay(source);
  Pump16(16);
  float gain = 0;
  alGetSourcef(source, AL_GAIN, &gain);
  EXPECT_FLOAT_EQ(gain, 0.25f);
  EXPECT_EQ(SourceInt(source, AL_LOOPING), 0);
}

TEST_F(MixerApi, PitchBelowAThousandthIsStoredAsAThousandth) {
  float pitch = 0;
  // Zero is accepted without an error and raised to 0.001, so that a playing source still moves
  // forward, if very slowly.
  alSourcef(source, AL_PITCH, 0.0f);
  alGetSourcef(source, AL_PITCH, &pitch);
  EXPECT_FLOAT_EQ(pitch, 0.001f);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(MixerApi, OffsetsAreLimitedToTheBufferAndReportedOnlyWhilePlaying) {
  alSourcef(source, AL_SEC_OFFSET, 2.5f);  // 110,250 frames asked of 60,000
  EXPECT_EQ(SourceInt(source, AL_SAMPLE_OFFSET), 0) << "not reported before play";
  // Pausing a source that has never played is enough to make its offset visible.
  alSourcePause(source);
  // 60,000 is the frame count, one past the last frame, so the offset may stand at the very end of
  // the buffer.
  EXPECT_EQ(SourceInt(source, AL_SAMPLE_OFFSET), 60000);
  float seconds = 0;
  alGetSourcef(source, AL_SEC_OFFSET, &seconds);
  EXPECT_NEAR(seconds, 60000.0 / 44100.0, 1e-6);
  alSourcef(source, AL_SAMPLE_OFFSET, 1234.9f);
  // Fractions of a frame are cut off, not rounded.
  EXPECT_EQ(SourceInt(source, AL_SAMPLE_OFFSET), 1234);
  EXPECT_EQ(SourceInt(source, AL_BYTE_OFFSET), 0);

  // At its frame count, a playing source stops at the next advance.
  alSourcef(source, AL_SEC_OFFSET, 2.5f);
  alSourcePlay(source);
  Pump16(160);
  EXPECT_EQ(SourceInt(source, AL_SOURCE_STATE), AL_STOPPED);
  // The ended handler must receive the source exactly once.
  EXPECT_EQ(EndedIds(), std::vector<ALuint>{source});
}

TEST_F(MixerApi, QueriesAnswerFlagsAndTruncatedValues) {
  EXPECT_EQ(SourceInt(source, AL_BUFFER), 1) << "a flag, not the buffer id";
  EXPECT_EQ(SourceInt(source, AL_SOURCE_TYPE), AL_UNDETERMINED);
  EXPECT_EQ(SourceInt(source, AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE_CLAMPED);
  // The stored default is too large for an int, and a plain conversion of such a float is
  // undefined in C++, so the query has to limit it.
  EXPECT_EQ(SourceInt(source, AL_MAX_DISTANCE), INT_MAX) << "the largest float saturates";
  alSourcef(source, AL_REFERENCE_DISTANCE, 2.9f);
  // Float parameters read as integers lose their fraction: 2.9 gives 2.
  EXPECT_EQ(SourceInt(source, AL_REFERENCE_DISTANCE), 2);
  alSourcei(source, AL_BUFFER, 0);
  EXPECT_EQ(SourceInt(source, AL_BUFFER), 0);

  ALint value = 0;
  alGetBufferi(buffer, AL_FREQUENCY, &value);
  EXPECT_EQ(value, 44100);
  alGetBufferi(buffer, AL_BITS, &value);
  EXPECT_EQ(value, 16);
  alGetBufferi(buffer, AL_CHANNELS, &value);
  EXPECT_EQ(value, 1);
  alGetBufferi(buffer, AL_SIZE, &value);
  // The size is in bytes: 60,000 frames of one 16-bit sample each.
  EXPECT_EQ(value, 120000);
}

TEST_F(MixerApi, ADeletedSourceComesBackWithItsIdAndValues) {
  alSourcef(source, AL_PITCH, 1.5f);
  // Pitch 1.5 and the paused state serve as marks to recognise the source by when it comes back.
  alSourcePause(source);
  alDeleteSources(1, &source);
  // SourceInt fills its result with -12345 first, so that value shows that a query on a deleted
  // source writes nothing.
  EXPECT_EQ(SourceInt(source, AL_PITCH), -12345);
  EXPECT_EQ(alGetError(), AL_INVALID_NAME);
  ALuint again = 0, fresh = 0;
  alGenSources(1, &again);
  alGenSources(1, &fresh);
  // The deleted source is handed out again with its old id, state and pitch. A caller that needs
  // defaults must set them after generating a source.
  EXPECT_EQ(again, source);
  EXPECT_EQ(SourceInt(again, AL_SOURCE_STATE), AL_PAUSED);
  float pitch = 0;
  alGetSourcef(again, AL_PITCH, &pitch);
  EXPECT_FLOAT_EQ(pitch, 1.5f);
  // By now no deleted source is left to reuse, so the next id in order is given.
  EXPECT_EQ(fresh, source + 1);
  EXPECT_EQ(SourceInt(fresh, AL_SOURCE_STATE), AL_INITIAL);
}

TEST_F(MixerApi, LoopPointsStayInsideTheBuffer) {
  struct Case {
    double start, end;  // seconds at 44,100 Hz; the end is set second
    uint32_t loopStart, loopEnd;
  };
  // Times become whole frames by cutting off the fraction: 1000.5 / 44100 s gives frame 1000. The
  // extra half frame keeps rounding errors in the division from landing on 999.
  const Case cases[] = {
      {1000.5 / 44100, 2000.5 / 44100, 1000, 2000},
      {0.0, 0.0, 0, 60000},                         // end 0 is the frame count
      {10.0, 0.0, 59999, 60000},                    // start limited to the last frame
      {1000.5 / 44100, 500.5 / 44100, 1000, 1001},  // end kept after the start
      {-1.0, 99.0, 0, 60000},                       // a negative time is 0; the end is limited
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // Puts both points back before each case, so that the limits of the previous case cannot
    // affect this one.
    alSourced(source, AL_LOOP_END_SECONDS, 0.0);
    alSourced(source, AL_LOOP_START_SECONDS, 0.0);
    alSourced(source, AL_LOOP_START_SECONDS, c.start);
    alSourced(source, AL_LOOP_END_SECONDS, c.end);
    // Points set through a source end up in the buffer's record, so they are read from there.
    const auto* record = context->buffers.at(buffer);
    EXPECT_EQ(record->loopStart, c.loopStart);
    EXPECT_EQ(record->loopEnd, c.loopEnd);
  }
}

TEST_F(MixerApi, DeletingABufferDetachesItFromItsSources) {
  std::vector<int16_t> more(100, 0);
  const ALuint queued = Buffer(AL_FORMAT_MONO16, more);
  ALuint streamer = 0;
  alGenSources(1, &streamer);
  // One buffer is attached directly and the other through a queue, because deletion has to detach
  // both kinds.
  alSourceQueueBuffers(streamer, 1, &queued);
  EXPECT_EQ(SourceInt(streamer, AL_BUFFERS_QUEUED), 1);
  // Both buffers are still attached when deleted, and the deletion must go through anyway.
  alDeleteBuffers(1, &buffer);
  alDeleteBuffers(1, &queued);
  EXPECT_EQ(SourceInt(source, AL_BUFFER), 0);
  EXPECT_EQ(SourceInt(streamer, AL_BUFFER), 0);
  // The queue has to shrink as well, or mixing would reach a buffer that no longer exists.
  EXPECT_EQ(SourceInt(streamer, AL_BUFFERS_QUEUED), 0);
  EXPECT_FALSE(alIsBuffer(buffer));
  alSourcePlay(source);
  alSourcePlay(streamer);
  Pump16(64);  // nothing left to read
  EXPECT_EQ(SourceInt(source, AL_SOURCE_STATE), AL_PLAYING) << "no buffer: neither mixed nor advanced";
}

TEST_F(MixerApi, WithoutAContextEveryCallDoesNothing) {
  alcMakeContextCurrent(nullptr);
  // A marker value: it must still be there after the call, since no id can be given without a
  // context.
  ALuint id = 77;
  alGenSources(1, &id);
  EXPECT_EQ(id, 77u);
  ALint value = 5;
  alGetSourcei(source, AL_SOURCE_STATE, &value);
  EXPECT_EQ(value, 5);
  // A negative gain normally sets AL_INVALID_VALUE, but without a context not even the error code
  // changes.
  alSourcef(source, AL_GAIN, -1.0f);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_FALSE(alIsBuffer(buffer));
  alcMakeContextCurrent(context);
  // Taking the context away did not destroy it, so its buffers are there again once it is current.
  EXPECT_TRUE(alIsBuffer(buffer));
  // Id 0 means no buffer, so it is never a valid one.
  EXPECT_FALSE(alIsBuffer(0));
}

TEST_F(MixerApi, PcmBuffersTakeOneOrTwoChannelsOf8Or16Bits) {
  static const uint8_t kData[8] = {};
  ALuint probe = 0;
  alGenBuffers(1, &probe);  // the id the next buffer would get is probe + 1
  EXPECT_EQ(alCreateBufferFromPCM(kData, 8, 1, 24, 8000), 0u);
  EXPECT_EQ(alCreateBufferFromPCM(kData, 8, 3, 16, 8000), 0u);
  // A stereo 16-bit frame takes 4 bytes, and 7 is not a multiple of that.
  EXPECT_EQ(alCreateBufferFromPCM(kData, 7, 2, 16, 8000), 0u) << "not a whole frame";
  // If a refused request took an id before checking its arguments, that id would show up here.
  EXPECT_FALSE(alIsBuffer(probe + 1)) << "a refused request leaves no buffer";
  EXPECT_FALSE(alIsBuffer(probe + 2));
  const ALuint made = alCreateBufferFromPCM(kData, 8, 2, 16, 8000);
  ASSERT_NE(made, 0u);
  ALint size = 0;
  alGetBufferi(made, AL_SIZE, &size);
  // Eight bytes hold two stereo frames of 16 bits, the smallest whole count above one.
  EXPECT_EQ(size, 8);
}

TEST_F(MixerApi, ContextQueriesAndTheOptionStore) {
  EXPECT_STREQ(alcGetString(device, ALC_DEVICE_SPECIFIER), "TGOpenAL Device");
  // A null device gives null and not a default name, so callers must check the result before using
  // it as a string.
  EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
  EXPECT_EQ(alcGetContextsDevice(context), device);
  EXPECT_EQ(alcGetCurrentContext(), context);
  const MixerDeviceParams params = Device_GetParams(device);
  // Rate and channel count come from the manual format chosen before opening, 48 kHz stereo by
  // default.
  EXPECT_EQ(params.sampleRate, 48000);
  EXPECT_EQ(params.channels, 2);
  EXPECT_STREQ(device->BackendName(), "manual");
  // The fallback passed by the caller comes back when the option has no stored value.
  EXPECT_STREQ(Config_GetString("speakers", "layout", "fl=-30"), "fl=-30");
}

}  // namespace api
}  // namespace mixertest
