// The fixture runner playing the sound game through a real SDL audio device:
// SDL's disk driver writes the device's output stream (48 kHz stereo 16-bit,
// what the mixer asks for) to a file, where the tone must show up for about
// its length; a driver SDL does not have leaves the null device, whose timer
// still ends the sound after its length.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"

namespace {

struct SoundRun {
  testfiles::RunResult result;
  std::vector<std::string> lines;  // what the game logged
  long playbackMs = -1;            // from "Audio Playback after <ms> ms"; -1 when none came
};

// Runs the sound game with a sound of `seconds` under the given SDL audio
// driver; `stream` names the disk driver's output file ("" for none).
SoundRun RunSoundGame(const testfiles::TempDir& dir, double seconds, const char* driver, const std::string& stream) {
  const std::string game = dir.file("fixture.win");
  fixturegame::DataFileOptions options;
  options.gameSpeed = 60;
  options.soundSeconds = seconds;
  testfiles::WriteBytes(game, fixturegame::DataFile(options));
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", driver, 1);
  if (!stream.empty()) setenv("SDL_DISKAUDIOFILE", stream.c_str(), 1);
  const std::string log = dir.file("debug.log");
  SoundRun run;
  run.result = testfiles::RunProgram({testprograms::kFixtureRunner, "-debugoutput", log, "-game", game}, dir, 30);
  unsetenv("SDL_DISKAUDIOFILE");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::istringstream in(testfiles::ReadText(log));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("fixture: ", 0) != 0) continue;
    run.lines.push_back(line.substr(9));
    long ms = 0;
    if (std::sscanf(run.lines.back().c_str(), "Audio Playback after %ld ms", &ms) == 1) run.playbackMs = ms;
  }
  return run;
}

std::string Describe(const SoundRun& run) {
  std::string text = run.result.out + run.result.err;
  for (const std::string& line : run.lines) text += "\n  " + line;
  return text;
}

TEST(FixtureSound, TheDiskDriverStreamHoldsTheToneAndThePlaybackEventArrives) {
  testfiles::TempDir dir;
  const std::string stream = dir.file("stream.raw");
  constexpr double kSeconds = 0.3;
  const SoundRun run = RunSoundGame(dir, kSeconds, "disk", stream);
  ASSERT_FALSE(run.result.timedOut) << Describe(run);
  EXPECT_EQ(run.result.exitCode, 0) << Describe(run);
  ASSERT_GE(run.playbackMs, 0) << "no playback event\n" << Describe(run);

  const std::string bytes = testfiles::ReadText(stream);
  const size_t frames = bytes.size() / 4;
  ASSERT_GT(frames, 0u) << "the disk driver wrote nothing\n" << Describe(run);
  // The first and last frames holding sound, and the loudest sample: the
  // mixer's tone comes out whole, near its own level, lasting its length
  // (the sound is mono, panned to both sides).
  size_t first = frames, last = 0;
  int peak = 0;
  for (size_t f = 0; f < frames; ++f) {
    int16_t lr[2];
    std::memcpy(lr, bytes.data() + f * 4, 4);
    const int level = std::max(std::abs(int{lr[0]}), std::abs(int{lr[1]}));
    peak = std::max(peak, level);
    if (level > 64) {
      first = std::min(first, f);
      last = f;
    }
  }
  ASSERT_LT(first, frames) << "the stream is silent (" << frames << " frames)\n" << Describe(run);
  const double heard = static_cast<double>(last - first + 1) / 48000.0;
  EXPECT_NEAR(heard, kSeconds, 0.05) << "sound from frame " << first << " to " << last;
  EXPECT_GT(peak, fixturegame::kTonePeak / 4);
  // The game started the sound soon after the device opened, and the event
  // came after the sound played out, not before.
  EXPECT_LT(static_cast<double>(first) / 48000.0, 2.0);
  EXPECT_GE(run.playbackMs, static_cast<long>(kSeconds * 1000) - 50) << Describe(run);
}

// With no usable SDL driver the sound system runs on the null device: no
// output, but its timer plays the sound out and the playback event comes
// after about the sound's length (a 1-second sound keeps the test short).
TEST(FixtureSound, AnUnusableDriverFallsBackToTheNullDeviceWhichStillEndsTheSound) {
  testfiles::TempDir dir;
  constexpr double kSeconds = 1.0;
  const SoundRun run = RunSoundGame(dir, kSeconds, "nonexistent", "");
  ASSERT_FALSE(run.result.timedOut) << Describe(run);
  EXPECT_EQ(run.result.exitCode, 0) << Describe(run);
  ASSERT_GE(run.playbackMs, 0) << "no playback event\n" << Describe(run);
  EXPECT_GE(run.playbackMs, 950) << Describe(run);
  EXPECT_LE(run.playbackMs, 1500) << Describe(run);
}

}  // namespace
