// Block mixing on the manual device: exact samples, delayed starts, ends,
// loops, pitch, queues, routing, panning and the conversion to the device.
#include <cmath>
#include <numeric>

#include "MixerFixture.h"

namespace mixertest {
// Named, so that the helpers of the folder's other files (compiled in one
// batch with these) cannot clash with them.
namespace mix {

// Mono float samples whose value is their index × 1e-4 (exact enough to
// tell frames apart after interpolation).
std::vector<float> Ramp(size_t frames) {
  std::vector<float> samples(frames);
  // The values rise in a straight line, so a value read between two frames still gives the
  // position it was read from: 1.5e-4 can only come from position 1.5.
  for (size_t i = 0; i < frames; ++i) samples[i] = static_cast<float>(i) * 1e-4f;
  return samples;
}

using MixerMix = MixerTest;

// Passing false to Source makes it positional, which is what brings in the 1 ÷ √2; a
// non-positional mono source would come out at the full 16384. In numbers, 16384 × 0.70710677 is
// 11585.2, and the fraction is cut off. The 4800 frames outlast the block, so no sample checked
// lies past the end.
TEST_F(MixerMix, AMonoSourceAheadFeedsBothChannelsEqually) {
  OpenMixer();
  const std::vector<int16_t> samples(4800, 16384);
  const ALuint source = Source(Buffer(AL_FORMAT_MONO16, samples), false);
  alSourcePlay(source);
  const std::vector<int16_t> out = Pump16(1600);
  // 0.5 × (1 ÷ √2) on each channel, from frame 0 (no ramp into a first block).
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 11585) << "sample " << i;
}

TEST_F(MixerMix, SixteenBitOutputIsLimitedAndTruncated) {
  OpenMixer();
  // Seven frames: the first four are converted side by side, the rest one at
  // a time.
  const std::vector<float> samples = {1.5f, -1.5f, 0.50001f, -0.50001f, 1.5f, -1.5f, -0.50001f};
  const ALuint source = Source(Buffer(AL_FORMAT_MONO_FLOAT32, samples));
  alSourcePlay(source);
  const std::vector<int16_t> out = Pump16(7);
  // Each mono frame appears twice, once per channel, so seven frames give fourteen values. 1.5 and
  // -1.5 stop at the ends of the 16-bit range instead of wrapping. 0.50001 × 32768 is 16384.33,
  // which gives 16384; its negative must give -16384, where rounding down would give -16385. Both
  // signs and both limits occur in the first four frames and again in the last three, so each
  // conversion path is checked.
  const std::vector<int16_t> expected = {32767,  32767,  -32768, -32768, 16384,  16384, -16384,
                                         -16384, 32767, 32767,  -32768, -32768, -16384, -16384};
  EXPECT_EQ(out, expected);
}

TEST_F(MixerMix, ASourcePlayedBetweenBlocksStartsPartWayIntoTheNext) {
  OpenMixer();
  const std::vector<int16_t> samples(48000, 16384);
  const ALuint source = Source(Buffer(AL_FORMAT_MONO16, samples));
  Pump16(1600);  // sets the last mix time
  Mixer_SetTickTime(Mixer_GetLastMixTime() + 10000000);  // 10 ms later: frame 480
  alSourcePlay(source);
  const std::vector<int16_t> out = Pump16(1600);
  // Frame i has its left sample at out[i * 2] and its right at out[i * 2 + 1]. Frame 479 is the
  // last silent one, and frame 480 is already at full level because a source's first block has no
  // gain ramp.
  EXPECT_EQ(out[479 * 2], 0);
  EXPECT_EQ(out[480 * 2], 16384);
  EXPECT_EQ(out[1599 * 2 + 1], 16384);
  // 1600 − 480 = 1120: the silent frames before the start do not use up source data.
  EXPECT_EQ(SourceInt(source, AL_SAMPLE_OFFSET), 1120) << "advanced by the frames it was heard";
}

TEST_F(MixerMix, ASourceEndingMidBlockStopsAndIsReportedOnce) {
  OpenMixer(AL_FORMAT_STEREO_FLOAT32);
  const std::vector<float> samples(1000, 0.25f);
  const ALuint source = Source(Buffer(AL_FORMAT_MONO_FLOAT32, samples));
  alSourcePlay(source);
  const std::vector<float> out = PumpFloat(1600);
  EXPECT_FLOAT_EQ(out[999 * 2], 0.25f);
  EXPECT_FLOAT_EQ(out[1000 * 2], 0.0f);
  EXPECT_FLOAT_EQ(out[1599 * 2 + 1], 0.0f);
  // Running out of data stops the source within the block that reaches its end, and a stopped
  // source reports offset 0, not 1000.
  EXPECT_EQ(SourceInt(source, AL_SOURCE_STATE), AL_STOPPED);
  EXPECT_EQ(SourceInt(source, AL_SAMPLE_OFFSET), 0);
  // This block mixes nothing new. It is here so that a second report of the same end would show up
  // as an extra id in the list.
  PumpFloat(1600);
  EXPECT_EQ(EndedIds(), std::vector<ALuint>{source});
}

TEST_F(MixerMix, ALoopWrapsAndInterpolatesAcrossItsEnd) {
  OpenMixer(AL_FORMAT_STEREO_FLOAT32);
  const std::vector<float> samples = Ramp(3000);
  const ALuint source = Source(Buffer(AL_FORMAT_MONO_FLOAT32, samples));
  alSourcei(source, AL_LOOPING, 1);
  // The extra half frame keeps a rounding error in the seconds from landing one frame short:
  // 1000.5 cuts down to 1000 and 2000.5 to 2000. The loop therefore plays frames 1000 to 1999, and
  // the end frame itself is not heard.
  alSourced(source, AL_LOOP_START_SECONDS, 1000.5 / 48000);
  alSourced(source, AL_LOOP_END_SECONDS, 2000.5 / 48000);
  // With a pitch of 0.5, output frame n reads position 1990 + n ÷ 2. Frame 18 reads 1999 exactly,
  // frame 19 reads 1999.5, and frame 20 would read 2000, which wraps to 1000. After 40 frames the
  // position is 2010, wrapped to 1010.
  alSourcef(source, AL_SAMPLE_OFFSET, 1990);
  alSourcef(source, AL_PITCH, 0.5f);
  alSourcePlay(source);
  const std::vector<float> out = PumpFloat(40);
  EXPECT_NEAR(out[18 * 2], 0.1999f, 1e-6);
  EXPECT_NEAR(out[19 * 2], (0.1999f + 0.1f) / 2, 1e-6) << "frame 1999's partner is frame 1000";
  EXPECT_NEAR(out[20 * 2], 0.1f, 1e-6);
  EXPECT_EQ(SourceInt(source, AL_SAMPLE_OFFSET), 1010);
  // Many blocks later it is still inside the loop and still playing.
  for (int i = 0; i < 50; ++i) PumpFloat(1600);
  // The 50 blocks cover 50 × 1600 × 0.5 = 40000 source frames, which is forty turns of the
  // 1000-frame loop.
  const ALint position = SourceInt(source, AL_SAMPLE_OFFSET);
  EXPECT_GE(position, 1000);
  EXPECT_LT(position, 2000);
  EXPECT_EQ(SourceInt(source, AL_SOURCE_STATE), AL_PLAYING);
}

TEST_F(MixerMix, PitchAndRateSetTheStep) {
  struct Case {
    int32_t bufferRate;
    float pitch;
    int32_t frames;       // mixed
    float third;          // the output's frame 3
    ALint position;       // after the block
  };
  const Case cases[] = {
      {48000, 1.0f, 100, 3e-4f, 100},
      {24000, 1.0f, 100, 1.5e-4f, 50},   // half rate: every other output is between two frames
      {48000, 2.0f, 100, 6e-4f, 200},
      {96000, 0.5f, 100, 3e-4f, 100},
      {44100, 1.0f, 1600, 0.918701f * 3e-4f, 1469},  // step trunc(0.91875 × 16384) = 15052
  };
  // The step is the buffer rate ÷ 48000 × the pitch, held in units of 1 ÷ 16384 frame. In the
  // 44100 case 1600 steps of 15052 come to 1469.9 frames, so the position is 1469, while an uncut
  // step would reach 1470. Only the position shows this: at output frame 3 the two steps differ by
  // less than the tolerance.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bufferRate);
    OpenMixer(AL_FORMAT_STEREO_FLOAT32);
    const std::vector<float> samples = Ramp(4000);
    const ALuint source = Source(Buffer(AL_FORMAT_MONO_FLOAT32, samples, c.bufferRate));
    alSourcef(source, AL_PITCH, c.pitch);
    alSourcePlay(source);
    const std::vector<float> out = PumpFloat(c.frames);
    EXPECT_NEAR(out[3 * 2], c.third, 1e-7);
    EXPECT_EQ(SourceInt(source, AL_SAMPLE_OFFSET), c.position);
    // The source has not run out yet, so each case has its own mixer and the next case's samples
    // hold its own source alone.
    CloseMixer();
  }
}

TEST_F(MixerMix, QueuedBuffersPlayInTurnAndCountAsProcessed) {
  OpenMixer(AL_FORMAT_STEREO_FLOAT32);
  const std::vector<float> first(1000, 0.1f), second(1000, 0.2f), third(1000, 0.3f);
  const ALuint buffers[3] = {Buffer(AL_FORMAT_MONO_FLOAT32, first), Buffer(AL_FORMAT_MONO_FLOAT32, second),
                             Buffer(AL_FORMAT_MONO_FLOAT32, third)};
  ALuint source = 0;
  alGenSources(1, &source);
  // A positional mono source would be panned, and 0.1 would come out as about 0.071 on each
  // channel.
  alSourcei(source, AL_SOURCE_NON_POSITIONAL, 1);
  alSourceQueueBuffers(source, 3, buffers);
  EXPECT_EQ(SourceInt(source, AL_BUFFERS_QUEUED), 3);
  EXPECT_EQ(SourceInt(source, AL_BUFFER), 1) << "the queue head became current";
  alSourcePlay(source);

  // These 1500 frames take all of the first buffer and half of the second. The next 1000 take the
  // rest of the second and half of the third, and the last block finds only 500 frames left. A
  // buffer counts as processed once it is played through, and the end is reported once for the
  // whole queue, not per buffer.
  std::vector<float> out = PumpFloat(1500);
  EXPECT_FLOAT_EQ(out[999 * 2], 0.1f);
  EXPECT_FLOAT_EQ(out[1000 * 2], 0.2f) << "no gap between queued buffers";
  EXPECT_EQ(SourceInt(source, AL_BUFFERS_PROCESSED), 1);
  out = PumpFloat(1000);
  EXPECT_FLOAT_EQ(out[499 * 2], 0.2f);
  EXPECT_FLOAT_EQ(out[500 * 2], 0.3f);
  EXPECT_EQ(SourceInt(source, AL_BUFFERS_PROCESSED), 2);
  EXPECT_EQ(SourceInt(source, AL_SOURCE_STATE), AL_PLAYING);
  PumpFloat(1000);
  EXPECT_EQ(SourceInt(source, AL_SOURCE_STATE), AL_STOPPED);
  EXPECT_EQ(SourceInt(source, AL_BUFFERS_PROCESSED), 3);
  EXPECT_EQ(EndedIds(), std::vector<ALuint>{source});

  ALuint removed[4] = {};
  alSourceUnqueueBuffers(source, 4, removed);
  // Four buffers are asked for when only three are processed. Reading the error also clears it, so
  // the later check for AL_NO_ERROR speaks only for the second unqueue.
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  EXPECT_EQ(SourceInt(source, AL_BUFFERS_QUEUED), 3) << "a failed unqueue removes nothing";
  alSourceUnqueueBuffers(source, 3, removed);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_EQ(std::vector<ALuint>(removed, removed + 3), std::vector<ALuint>(buffers, buffers + 3));
  EXPECT_EQ(SourceInt(source, AL_BUFFERS_QUEUED), 0);
  EXPECT_EQ(SourceInt(source, AL_BUFFERS_PROCESSED), 0);

  // An unqueued buffer can be queued again; one already queued is skipped.
  alSourceQueueBuffers(source, 1, &buffers[0]);
  alSourceQueueBuffers(source, 1, &buffers[0]);
  EXPECT_EQ(SourceInt(source, AL_BUFFERS_QUEUED), 1);
}

TEST_F(MixerMix, StereoSourcesRouteToTheDeviceSpeakers) {
  const std::vector<float> samples = {0.5f, 0.25f};  // left, right
  struct Case {
    ALenum format;
    std::vector<float> expected;  // per output channel
  };
  // Left and right go at full level to the front pair and to the back pair where there is one. A
  // centre speaker gets 0.707 × (0.5 + 0.25), the low-frequency one gets nothing, and the sides
  // get half level on 7.1 but nothing on 6.1. The factor is 0.707 and not 1 ÷ √2: the two differ
  // by about 8e-5 here, far more than the 1e-6 allowed.
  const Case cases[] = {
      {AL_FORMAT_MONO_FLOAT32, {0.707f * 0.75f}},
      {AL_FORMAT_STEREO_FLOAT32, {0.5f, 0.25f}},
      {AL_FORMAT_QUAD32, {0.5f, 0.25f, 0.5f, 0.25f}},
      // FL FR FC LFE BL BR
      {AL_FORMAT_51CHN32, {0.5f, 0.25f, 0.707f * 0.75f, 0.0f, 0.5f, 0.25f}},
      // FL FR FC LFE BC SL SR
      {AL_FORMAT_61CHN32, {0.5f, 0.25f, 0.707f * 0.75f, 0.0f, 0.707f * 0.75f, 0.0f, 0.0f}},
      // FL FR FC LFE BL BR SL SR
      {AL_FORMAT_71CHN32, {0.5f, 0.25f, 0.707f * 0.75f, 0.0f, 0.5f, 0.25f, 0.25f, 0.125f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    OpenMixer(c.format);
    const ALuint source = Source(Buffer(AL_FORMAT_STEREO_FLOAT32, samples));
    alSourcePlay(source);
    const std::vector<float> out = PumpFloat(1);
    ASSERT_EQ(out.size(), c.expected.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-6) << "channel " << i;
    CloseMixer();
  }
}

TEST_F(MixerMix, ANonPositionalMonoSourceFeedsEveryChannelOfA51Device) {
  OpenMixer(AL_FORMAT_51CHN32);
  const std::vector<float> samples(8, 0.5f);
  const ALuint source = Source(Buffer(AL_FORMAT_MONO_FLOAT32, samples));
  alSourcef(source, AL_GAIN, 0.5f);
  alSourcePlay(source);
  const std::vector<float> out = PumpFloat(1);
  // 0.5 × the gain of 0.5 is 0.25 on all six channels. Unlike a stereo or a panned source, this
  // one also feeds the low-frequency speaker, and nothing is scaled down for the number of
  // speakers.
  EXPECT_EQ(out, std::vector<float>(6, 0.25f));
}

TEST_F(MixerMix, PositionalSourcesPanByDirectionAndDistance) {
  struct Case {
    const char* what;
    float x, z;        // source position; the listener looks along −z
    float left, right; // output for a constant 0.5
  };
  const Case cases[] = {
      {"at the listener: even spread", 0, 0, 0.5f / std::sqrt(2.0f), 0.5f / std::sqrt(2.0f)},
      {"ahead", 0, -10, 0.5f * 0.70710677f, 0.5f * 0.70710677f},
      {"right", 10, 0, 0.0f, 0.5f},
      {"left", -10, 0, 0.5f, 0.0f},
      {"behind", 0, 10, 0.5f * 0.70710677f, 0.5f * 0.70710677f},
  };
  OpenMixer(AL_FORMAT_STEREO_FLOAT32);
  const std::vector<float> samples(16, 0.5f);
  const ALuint buffer = Buffer(AL_FORMAT_MONO_FLOAT32, samples);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ALuint source = Source(buffer, false);
    alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);  // no distance attenuation
    alSource3f(source, AL_POSITION, c.x, 0, c.z);
    alSourcePlay(source);
    // One frame is enough, because a source's first block starts at its final gains.
    const std::vector<float> out = PumpFloat(1);
    EXPECT_NEAR(out[0], c.left, 1e-4);
    EXPECT_NEAR(out[1], c.right, 1e-4);
    // The source has 15 of its 16 frames left and would otherwise be added to the next case's
    // output.
    alSourceStop(source);
  }
}

TEST_F(MixerMix, GainChangesRampOverOneBlock) {
  OpenMixer(AL_FORMAT_STEREO_FLOAT32);
  const std::vector<float> samples(10000, 1.0f);
  const ALuint source = Source(Buffer(AL_FORMAT_MONO_FLOAT32, samples));
  alSourcePlay(source);
  // This block settles the source at gain 1. Without it the change to 0 would come before the
  // first block, which does not ramp.
  PumpFloat(100);
  alSourcef(source, AL_GAIN, 0.0f);
  const std::vector<float> out = PumpFloat(100);
  // The gain falls by 1 ÷ 100 per frame, starting from the old value: frame 50 has 0.5 and frame
  // 99 still has 0.01. The new gain is reached only at the first frame of the next block.
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_NEAR(out[50 * 2], 0.5f, 1e-5);
  EXPECT_NEAR(out[99 * 2], 0.01f, 1e-5);
  EXPECT_EQ(PumpFloat(100), std::vector<float>(200, 0.0f));
}

TEST_F(MixerMix, OnlySourcesHeardByTheDeviceAreMixed) {
  OpenMixer(AL_FORMAT_STEREO_FLOAT32);
  const std::vector<float> samples(100, 0.5f);
  const ALuint buffer = Buffer(AL_FORMAT_MONO_FLOAT32, samples);
  const ALuint heard = Source(buffer);
  const ALuint unheard = Source(buffer);
  const ALuint paused = Source(buffer);
  // A source takes the mask in force when it is played, so the order of these calls matters:
  // setting the mask back to 1 leaves the source already playing with 2.
  alSetPlayListenerMask(2);
  alSourcePlay(unheard);
  alSetPlayListenerMask(1);
  alSourcePlay(heard);
  alSourcePlay(paused);
  alSourcePause(paused);
  EXPECT_FLOAT_EQ(PumpFloat(1)[0], 0.5f);
  // Mask 3 includes bit 1, which the device hears, so the source joins while playing: 0.5 + 0.5 =
  // 1.0. The paused source would add another 0.5 if it were mixed.
  alSourceListenerMask(unheard, 3);
  EXPECT_FLOAT_EQ(PumpFloat(1)[0], 1.0f);
}

TEST_F(MixerMix, ASourceOnACreatedBusIsSummedThroughTheMainBus) {
  OpenMixer(AL_FORMAT_STEREO_FLOAT32);
  const std::vector<float> samples(100, 0.5f);
  const ALuint source = Source(Buffer(AL_FORMAT_MONO_FLOAT32, samples));
  AudioBus* bus = g_AudioBusManager->FindBus(g_AudioBusManager->CreateBus());
  ASSERT_NE(bus, nullptr);
  alSourceBus(source, bus);
  alSourcePlay(source);
  // The source is on the created bus, yet the main bus's gain doubles it from 0.5 to 1.0, which
  // shows that the one feeds the other.
  g_AudioBusManager->GetMainBus()->SetGain(2.0f);
  EXPECT_FLOAT_EQ(PumpFloat(1)[0], 1.0f);
  g_AudioBusManager->GetMainBus()->SetBypass(true);
  EXPECT_FLOAT_EQ(PumpFloat(1)[0], 0.5f) << "bypass skips the gain stage";
  // A negative gain is stored as 0.
  g_AudioBusManager->GetMainBus()->SetGain(-1.0f);
  EXPECT_EQ(g_AudioBusManager->GetMainBus()->GetGain(), 0.0f);
}

TEST_F(MixerMix, BuffersOfOtherSampleKindsAreSkippedWithAMessage) {
  OpenMixer(AL_FORMAT_STEREO_FLOAT32);
  const std::vector<double> samples(100, 0.5);
  const ALuint source = Source(Buffer(AL_FORMAT_MONO_DOUBLE_EXT, samples));
  alSourcePlay(source);
  // Capturing starts after the play call, so the text comes from the mixing itself. The message
  // names one channel and eight bytes, the size of a double, and the block still comes out as
  // silence.
  CaptureConsoles capture;
  EXPECT_EQ(PumpFloat(4), std::vector<float>(8, 0.0f));
  EXPECT_NE(capture.text.find("no mixing function for 1 source channels 8 source bytes"), std::string::npos);
}

TEST_F(MixerMix, MixingNeedsAContextAndTheBuses) {
  OpenMixer();
  const std::vector<int16_t> samples(100, 1000);
  alSourcePlay(Source(Buffer(AL_FORMAT_MONO16, samples)));
  // The 7s are a marker: a mixer that cleared the block before giving up would leave zeros.
  // Mixer_MixBlock is called directly so that the test owns this memory, 4 frames of two channels.
  std::vector<int16_t> out(8, 7);
  delete g_AudioBusManager;
  // A pointer to a deleted manager looks the same as a live one, so it must be cleared before the
  // mixer is called.
  g_AudioBusManager = nullptr;
  Mixer_MixBlock(device, out.data(), 4);
  EXPECT_EQ(out, std::vector<int16_t>(8, 7)) << "the output is left untouched";
}

}  // namespace mix
}  // namespace mixertest
