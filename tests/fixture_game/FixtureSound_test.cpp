// The fixture runner playing the sound game through a real SDL audio device:
// SDL's disk driver writes the device's output stream (48 kHz stereo 16-bit,
// what the mixer asks for) to a file, where the quiet looping music must be
// heard from the start and the loud effect for about its length; a driver
// SDL does not have leaves the null device, whose timer still ends the effect
// after its length.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"
#include "support/TestPatience.h"

namespace {

struct SoundRun {
  testfiles::RunResult result;
  std::vector<std::string> lines;  // what the game logged
  long playbackMs = -1;            // from "Audio Playback after <ms> ms"; -1 when none came
};

// A quiet 220 Hz mono tone of a second (empty when the encoder is missing).
std::vector<uint8_t> EncodeMusic(const testfiles::TempDir& dir) {
  if (!*testprograms::kOggEncode) return {};
  const std::string path = dir.file("music.ogg");
  const auto r = testfiles::RunProgram({testprograms::kOggEncode, path, "1", "44100", "44100", "220", "0.05"}, dir);
  if (r.exitCode != 0) return {};
  const std::string bytes = testfiles::ReadText(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Runs the sound game with an effect of `seconds` (and the music, when given)
// under the given SDL audio driver; `stream` names the disk driver's output
// file ("" for none).
SoundRun RunSoundGame(const testfiles::TempDir& dir, double seconds, const char* driver, const std::string& stream,
                      std::vector<uint8_t> music = {}) {
  const std::string game = dir.file("fixture.win");
  fixturegame::DataFileOptions options;
  options.gameSpeed = 60;
  options.soundSeconds = seconds;
  options.music = std::move(music);
  testfiles::WriteBytes(game, fixturegame::DataFile(options));
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", driver, 1);
  if (!stream.empty()) setenv("SDL_DISKAUDIOFILE", stream.c_str(), 1);
  const std::string log = dir.file("debug.log");
  SoundRun run;
  run.result = testfiles::RunProgram({testprograms::kFixtureRunner, "-debugoutput", log, "-game", game}, dir);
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

TEST(FixtureSound, TheDiskDriverStreamHoldsMusicAndEffectAndThePlaybackEventArrives) {
  testfiles::TempDir dir;
  const std::vector<uint8_t> music = EncodeMusic(dir);
  if (music.empty()) GTEST_SKIP() << "no Ogg Vorbis encoder";
  const std::string stream = dir.file("stream.raw");
  constexpr double kSeconds = 0.3;
  const SoundRun run = RunSoundGame(dir, kSeconds, "disk", stream, music);
  ASSERT_FALSE(run.result.timedOut) << Describe(run);
  EXPECT_EQ(run.result.exitCode, 0) << Describe(run);
  ASSERT_GE(run.playbackMs, 0) << "no playback event\n" << Describe(run);
  ASSERT_GE(run.lines.size(), 2u) << Describe(run);
  EXPECT_EQ(run.lines[0], "Music play rm_first#100001") << Describe(run);
  EXPECT_EQ(run.lines[1], "Effect play rm_first#100001") << Describe(run);

  const std::string bytes = testfiles::ReadText(stream);
  const size_t frames = bytes.size() / 4;
  ASSERT_GT(frames, 0u) << "the disk driver wrote nothing\n" << Describe(run);
  std::vector<int> levels(frames);
  for (size_t f = 0; f < frames; ++f) {
    int16_t lr[2];
    std::memcpy(lr, bytes.data() + f * 4, 4);
    levels[f] = std::max(std::abs(int{lr[0]}), std::abs(int{lr[1]}));
  }
  // The music is at most 0.05 of full scale (1640), the effect 12000 at its
  // peaks: the loud span is the effect's, and it lasts the effect's length.
  constexpr int kLoud = 6000, kHeard = 64;
  size_t loudFirst = frames, loudLast = 0, heardFirst = frames;
  for (size_t f = 0; f < frames; ++f) {
    if (levels[f] > kHeard && heardFirst == frames) heardFirst = f;
    if (levels[f] > kLoud) {
      loudFirst = std::min(loudFirst, f);
      loudLast = f;
    }
  }
  ASSERT_LT(heardFirst, frames) << "the stream is silent (" << frames << " frames)\n" << Describe(run);
  ASSERT_LT(loudFirst, frames) << "no effect in the stream\n" << Describe(run);
  const double effect = static_cast<double>(loudLast - loudFirst + 1) / 48000.0;
  EXPECT_NEAR(effect, kSeconds, 0.05) << "effect from frame " << loudFirst << " to " << loudLast;
  // The music from the start: it sounds before the effect (played
  // kEffectStep steps later at 60 steps a second), quietly, and goes on
  // after the effect's end.
  ASSERT_LT(heardFirst, loudFirst);
  EXPECT_GT(static_cast<double>(loudFirst - heardFirst) / 48000.0, 0.04) << "music from frame " << heardFirst;
  // Its level is taken a whole period of the effect's tone before the first
  // loud frame, where the effect has not started rising.
  const size_t musicEnd = loudFirst - std::min(loudFirst, size_t{48000 / fixturegame::kToneHz});
  ASSERT_LT(heardFirst, musicEnd);
  int musicPeak = 0;
  for (size_t f = heardFirst; f < musicEnd; ++f) musicPeak = std::max(musicPeak, levels[f]);
  EXPECT_GT(musicPeak, 400);
  EXPECT_LT(musicPeak, 2000) << "the music alone is at most 1640";
  int after = 0;
  for (size_t f = loudLast + 1; f < frames; ++f) after += levels[f] > kHeard;
  EXPECT_GT(after, 0) << "nothing after the effect's end at frame " << loudLast << " of " << frames;
  // The event came after the effect played out, not before.
  EXPECT_GE(run.playbackMs, static_cast<long>(kSeconds * 1000) - 50) << Describe(run);
}

// With no usable SDL driver the sound system runs on the null device: no
// output, but its timer plays the sound out and the playback event comes
// after the sound's length, not before (a 1-second sound keeps the test
// short; how soon after it comes on a busy machine is no outcome to test).
TEST(FixtureSound, AnUnusableDriverFallsBackToTheNullDeviceWhichStillEndsTheSound) {
  testfiles::TempDir dir;
  constexpr double kSeconds = 1.0;
  const SoundRun run = RunSoundGame(dir, kSeconds, "nonexistent", "");
  ASSERT_FALSE(run.result.timedOut) << Describe(run);
  EXPECT_EQ(run.result.exitCode, 0) << Describe(run);
  ASSERT_GE(run.playbackMs, 0) << "no playback event\n" << Describe(run);
  EXPECT_GE(run.playbackMs, 950) << Describe(run);
}

// SIGTERM (and SIGINT) end a running game as closing its window does, even
// on the null window, which polls no system events: the runner leaves its
// loop and exits with status 0 long before the 20-second effect's end.
TEST(FixtureSound, ATermSignalEndsTheRunningGame) {
  testfiles::TempDir dir;
  const std::string game = dir.file("fixture.win");
  fixturegame::DataFileOptions options;
  options.gameSpeed = 60;
  options.soundSeconds = 20;
  testfiles::WriteBytes(game, fixturegame::DataFile(options));
  const std::string log = dir.file("debug.log");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "nonexistent", 1);
    testfiles::UseTempBaseIn(dir.path());
    ::execl(testprograms::kFixtureRunner, testprograms::kFixtureRunner, "-debugoutput", log.c_str(), "-game",
            game.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Signalled once the game runs its steps (the effect has started); a busy
  // machine may take long to get there.
  while (testfiles::ReadText(log).find("Effect play") == std::string::npos && !testpatience::Expired()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool started = testfiles::ReadText(log).find("Effect play") != std::string::npos;
  ::kill(pid, SIGTERM);
  int status = 0;
  bool ended = false;
  while (!testpatience::Expired()) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(started) << testfiles::ReadText(log);
  ASSERT_TRUE(ended) << "still running at the test's deadline after SIGTERM\n" << testfiles::ReadText(log);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testfiles::ReadText(log).find("Audio Playback"), std::string::npos);
}

}  // namespace
