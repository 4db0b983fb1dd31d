// The splash screen: fixture-runner with a "splash.png" beside its data file
// shows the picture, fitted into the window, for the first five presented
// frames; the game's own frames follow. A headless run shows none of it.
// The runner writes three back-buffer pixels of every presented frame
// (CORVID_FIXTURE_FRAMES, see tests/fixture_game/exe/FixtureRunner.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "GPU/GPU.h"
#include "Image/Image_PNGWriter.h"
#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"

namespace {

struct Frame {
  unsigned centre = 0, topMiddle = 0, leftMiddle = 0;
};

std::vector<Frame> ReadFrames(const std::string& path) {
  std::vector<Frame> frames;
  std::istringstream in(testfiles::ReadText(path));
  for (std::string line; std::getline(in, line);) {
    Frame f;
    int n = 0;
    if (std::sscanf(line.c_str(), "frame %d %x %x %x", &n, &f.centre, &f.topMiddle, &f.leftMiddle) == 4)
      frames.push_back(f);
  }
  return frames;
}

// Writes the fixture game and a 64 x 16 "splash.png" of one colour (R, G, B,
// A bytes) beside it, and runs the runner with `extra` switches.
std::vector<Frame> RunWithSplash(const testfiles::TempDir& dir, uint32_t rgba, const std::vector<std::string>& extra) {
  const std::string game = dir.file("fixture.win");
  testfiles::WriteBytes(game, fixturegame::DataFile({}));
  std::vector<uint8_t> pixels(64 * 16 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = uint8_t(rgba >> 24);
    pixels[i + 1] = uint8_t(rgba >> 16);
    pixels[i + 2] = uint8_t(rgba >> 8);
    pixels[i + 3] = uint8_t(rgba);
  }
  EXPECT_TRUE(PNG_WriteFileAtPath(dir.file("splash.png").c_str(), pixels.data(), 64, 16));
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string frames = dir.file("frames.txt");
  setenv("CORVID_FIXTURE_FRAMES", frames.c_str(), 1);
  // The dummy window shows nothing, so only a named device draws for it.
  setenv("CORVID_GPU", "gl", 1);
  std::vector<std::string> args = {testprograms::kFixtureRunner, "-game", game};
  args.insert(args.end(), extra.begin(), extra.end());
  const testfiles::RunResult r = testfiles::RunProgram(args, dir);
  unsetenv("CORVID_FIXTURE_FRAMES");
  unsetenv("CORVID_GPU");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return ReadFrames(frames);
}

constexpr uint32_t kSplash = 0xff2010ffu;  // opaque red with a little green and blue
constexpr uint32_t kBlack = 0x000000ffu;

TEST(FixtureSplash, ShowsThePictureLetterboxedForFiveFramesThenTheGame) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  testfiles::TempDir dir;
  const std::vector<Frame> frames = RunWithSplash(dir, kSplash, {});
  ASSERT_GT(frames.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    // A 4:1 picture is wider than the window: it fills the width, and the
    // cleared black shows above and below it.
    EXPECT_EQ(frames[i].centre, kSplash) << "frame " << i;
    EXPECT_EQ(frames[i].leftMiddle, kSplash) << "frame " << i;
    EXPECT_EQ(frames[i].topMiddle, kBlack) << "frame " << i;
  }
  for (size_t i = 5; i < frames.size(); ++i) EXPECT_NE(frames[i].centre, kSplash) << "frame " << i;
}

TEST(FixtureSplash, AHeadlessRunShowsNoSplash) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  testfiles::TempDir dir;
  // No splash, and the outer loop is never entered: nothing is presented.
  EXPECT_TRUE(RunWithSplash(dir, kSplash, {"-headless"}).empty());
}

}  // namespace
