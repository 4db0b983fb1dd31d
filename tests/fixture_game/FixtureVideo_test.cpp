// A clip played from a running game, headless: the fixture runner on the
// dummy video driver (OpenGL through EGL without a display) and the dummy
// audio driver opens a clip from the game's folder (raw YUYV frames of one
// colour and PCM sound, written here) and draws its frames with video_draw
// each step until it ends.
#include <gtest/gtest.h>

#include <string>

#include "VideoClip.h"
#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/EnvGuard.h"
#include "support/TestPrograms.h"

namespace fixturevideo {
namespace {

TEST(FixtureRunnerVideo, PlaysAClipHeadlessDrawingItsFrames) {
  testfiles::TempDir dir;
  const std::string game = dir.file("fixture.win");
  fixturegame::DataFileOptions options;
  options.gameSpeed = 60;
  options.roomCreationCode[0] = fixturegame::kVideoCode;
  testfiles::WriteBytes(game, fixturegame::DataFile(options));
  VideoClipSpec clip;
  clip.width = 320;
  clip.height = 240;
  clip.frames = 4;
  clip.framesPerSecond = 10;
  clip.y = 100;  // RGB (0, 125, 243)
  clip.u = 200;
  clip.v = 60;
  clip.audio = true;
  std::string error;
  ASSERT_TRUE(VideoClip_Write(dir.file(fixturegame::kVideoClip).c_str(), clip, &error)) << error;

  testsupport::EnvGuard video("SDL_VIDEODRIVER", "dummy");
  testsupport::EnvGuard audio("SDL_AUDIODRIVER", "dummy");
  testsupport::EnvGuard gpu("CORVID_GPU", "gl");
  testsupport::EnvGuard backend("CORVID_VIDEO", nullptr);
  testsupport::EnvGuard data("XDG_DATA_HOME", dir.file("data").c_str());
  // Two seconds in the first room: the clip lasts under half of that.
  testsupport::EnvGuard steps("CORVID_FIXTURE_STEPS", "120");
  const std::string log = dir.file("debug.log");
  auto r = testfiles::RunProgram({testprograms::kFixtureRunner, "-debugoutput", log, "-game", game}, dir);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string text = testfiles::ReadText(log);
  const size_t opened = text.find("fixture: video_open rm_first\n");
  const size_t playing = text.find("fixture: video status 2 rm_first#");
  const size_t frame = text.find("fixture: video frame 320x240 pixel f37d00 rm_first#");
  const size_t ended = text.find("fixture: video status 0 rm_first#");
  ASSERT_NE(opened, std::string::npos) << text;
  ASSERT_NE(playing, std::string::npos) << text;
  ASSERT_NE(frame, std::string::npos) << text;
  ASSERT_NE(ended, std::string::npos) << text;
  EXPECT_LT(opened, playing);
  EXPECT_LT(playing, frame);
  EXPECT_LT(frame, ended);
  EXPECT_EQ(text.find("Video player being freed"), std::string::npos) << text;
}

}  // namespace
}  // namespace fixturevideo
