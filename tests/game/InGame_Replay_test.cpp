// Replays of the game room: area 0's first stage played from the room's
// start to the stage clear by a scripted player, recorded through the
// runner's "-record" frame file and played back with "-playback". Each run
// writes a digest of its frames (phase, blocks left, lives, balls and the
// random generator's state, a line whenever one of them changes); runs of
// one recording with the fixed seed must give the same digest byte for byte,
// and the one stored beside the recording.
//
// The normal build plays the whole recording twice. The sanitizer build, where
// a frame of the room costs many times more, plays a stretch of it
// (kSanitizerStretch frames: the room's fade-in, the stage's set-up and
// opening performance, the first launch and main play with blocks broken,
// walls and the paddle hit) and compares the digest of that stretch with the
// stored digest's lines up to the same frame; then it empties the stage's
// count of blocks left, so the run passes the clear checks the long run ends
// on and reaches the stage clear within a frame or two.
//
// The recording and its digest live in tests/game/replay/ (the frame file
// packed, InGame_Fixture.h). After a change that moves
// the game's play, write them anew with
//   build/tests/test_game --gtest_also_run_disabled_tests
//       --gtest_filter='*DISABLED_WriteTheRecording*'
// and check that the new digest still ends at the stage clear.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Base_Random.h"
#include "GameResources.h"
#include "IO/IO_Record.h"
#include "game/GameHarness.h"
#include "game/InGame_Fixture.h"
#include "shell/TestFiles.h"
#include "support/TestPatience.h"
#include "support/TestPrograms.h"

namespace ingame_replay_test {
namespace {

using gameharness::Value;

constexpr uint32_t kSeed = 4545;
// Frames the scripted player may take before the test gives up.
constexpr int kFrameLimit = 60 * 60 * 10;
// Frames of the recording the sanitizer build plays.
constexpr int kSanitizerStretch = 900;
// Frames from an emptied count of blocks to the stage clear, at most.
constexpr int kClearFrames = 10;

std::string StoredRecording() { return std::string(testprograms::kTestsDir) + "/game/replay/area0_stage1.rec.z"; }
std::string StoredDigest() { return std::string(testprograms::kTestsDir) + "/game/replay/area0_stage1.digest"; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One run of the game room, area 0.
class ReplayRun {
 public:
  // args: "-record <file>" or "-playback <file>" (with "-noaudio").
  bool Start(const std::vector<std::string>& args) {
    ctrl = ingamefixture::EnterGameRoom(game, ingamefixture::RealGameSetup(kSeed, args), 0);
    if (ctrl < 0) return false;
    stage = static_cast<int32_t>(game.Get(ctrl, "_stage").Real());
    phases = std::make_unique<ingamefixture::PhaseNames>(game, ctrl);
    return game.Running();
  }

  std::string Phase() { return phases->Of(game, ctrl); }

  // A frame, and its digest line when the state changed.
  void Frame() {
    game.Frames(1);
    ++frame;
    RandomState r{};
    Random_GetState(&r);
    uint32_t hash = 2166136261u;
    auto mix = [&](uint32_t word) {
      for (int i = 0; i < 4; ++i) hash = (hash ^ ((word >> (8 * i)) & 0xFF)) * 16777619u;
    };
    for (uint32_t word : r.state) mix(word);
    mix(r.index);
    mix(r.seed);
    char random[16];
    std::snprintf(random, sizeof random, "%08x", hash);
    std::ostringstream state;
    state << Phase() << " blocks " << game.Call(stage, "get_block_num").Text() << " lives "
          << game.Get(ctrl, "_life").Text() << " balls " << game.Builtin("instance_number", {kObj_o_ball}).Text()
          << " random " << random;
    if (state.str() != last) {
      last = state.str();
      digest += std::to_string(frame) + " " + last + "\n";
    }
  }

  gameharness::Game game;
  int32_t ctrl = -4, stage = -4;
  std::unique_ptr<ingamefixture::PhaseNames> phases;
  int frame = 0;
  std::string last, digest;
};

// The scripted player: the paddle under the lowest falling ball at an offset
// drawn anew for each ball's fall (from its own generator, never the
// game's), a click a few frames after a ball waits on the paddle.
class Player {
 public:
  explicit Player(ReplayRun& run) : m_run(run), m_draw(kSeed) {}

  void Step() {
    gameharness::Game& game = m_run.game;
    const int balls = static_cast<int>(game.Builtin("instance_number", {kObj_o_ball}).Real());
    int32_t target = -4;
    double lowest = -1e9;
    bool waiting = false;
    for (int i = 0; i < balls; ++i) {
      const int32_t ball = static_cast<int32_t>(game.Builtin("instance_find", {kObj_o_ball, i}).Real());
      if (game.Call(ball, "get_ball_state").Real() == 0) waiting = true;
      const double y = game.BuiltinVariable("y", ball).Real();
      const double degree = game.Get(ball, "_degree").Real();
      if (degree > 0 && degree < 180 && y > lowest) {
        lowest = y;
        target = ball;
      }
    }
    if (target != m_target) {
      m_target = target;
      m_offset = std::uniform_int_distribution<int>(-26, 26)(m_draw);
    }
    if (target >= 0) game.MouseMove(static_cast<int>(game.BuiltinVariable("x", target).Real()) + m_offset, 600);
    if (m_pressed) {
      game.MouseUp();
      m_pressed = false;
    } else if (waiting && ++m_waited > 20) {
      game.MouseDown();
      m_pressed = true;
      m_waited = 0;
    }
  }

 private:
  ReplayRun& m_run;
  std::mt19937 m_draw;
  int32_t m_target = -5;
  int m_offset = 0;
  int m_waited = 0;
  bool m_pressed = false;
};

// Plays a stored (unpacked) recording back for `frames` frames; the digest
// of those frames. With `emptyStage` (a stretch of a recording that ends
// before the clear) the stage's count of blocks left is set to 0 after them
// and the run goes on to the stage clear.
std::string PlayBack(const std::string& file, int frames, bool emptyStage = false) {
  ReplayRun run;
  if (!run.Start({"-noaudio", "-playback", file})) return {};
  EXPECT_TRUE(IO_FrameFile_IsPlayingBack());
  while (run.frame < frames && run.game.Running()) run.Frame();
  EXPECT_EQ(run.frame, frames);
  const std::string digest = run.digest;
  if (emptyStage) {
    EXPECT_EQ(run.Phase(), "phase_main");
    run.game.Set(run.stage, "_numBlock", 0);
    for (int i = 0; i < kClearFrames && run.Phase() != "phase_setup_stageclear" && run.game.Running(); ++i) {
      run.Frame();
    }
  }
  EXPECT_EQ(run.Phase(), "phase_setup_stageclear") << run.digest;
  run.game.Stop();
  return digest;
}

// The lines of a digest for frames up to `last`.
std::string DigestTo(const std::string& digest, int last) {
  std::istringstream in(digest);
  std::string out, line;
  while (std::getline(in, line)) {
    if (std::atoi(line.c_str()) > last) break;
    out += line + "\n";
  }
  return out;
}

// Frames of the run after the harness's two: the records of the file.
int DriverFrames(const std::string& raw) { return static_cast<int>(raw.size() / kIO_FrameRecordSize) - 2; }

TEST(InGameReplay, PlaybacksOfTheRecordingRepeatItsDigestByteForByte) {
  std::string raw;
  ASSERT_TRUE(ingamefixture::UnpackRecording(ReadFile(StoredRecording()), &raw)) << StoredRecording();
  ASSERT_EQ(raw.size() % kIO_FrameRecordSize, 0u);
  const std::string stored = ReadFile(StoredDigest());
  ASSERT_FALSE(stored.empty()) << StoredDigest();
  testfiles::TempDir dir;
  const std::string file = dir.file("replay.rec");
  WriteFile(file, raw);
  // The sanitizer build plays a stretch once; the normal build all of it
  // twice.
  const bool stretch = testpatience::ShortRuns();
  const int frames = stretch ? kSanitizerStretch : DriverFrames(raw);
  ASSERT_LE(frames, DriverFrames(raw));
  const std::string want = stretch ? DigestTo(stored, frames) : stored;
  ASSERT_NE(want.find(" phase_main "), std::string::npos) << "the stretch ends before main play";
  for (int i = 0; i < (stretch ? 1 : 2); ++i) {
    SCOPED_TRACE(i);
    const auto start = std::chrono::steady_clock::now();
    const std::string digest = PlayBack(file, frames, stretch);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("replay of %d frames (%.1f s of play) in %.2f s\n", frames, frames / 60.0, seconds);
    EXPECT_EQ(digest, want);
  }
}

// The stored form gives back the records it was made of, and a damaged or
// foreign file is refused rather than played.
TEST(InGameReplayFile, PackedRecordsComeBackWholeAndDamagedFilesAreRefused) {
  std::string records(3 * kIO_FrameRecordSize, '\0');
  for (size_t i = 0; i < records.size(); i += 7) records[i] = static_cast<char>(i * 31);
  const std::string packed = ingamefixture::PackRecording(records);
  std::string back;
  ASSERT_TRUE(ingamefixture::UnpackRecording(packed, &back));
  EXPECT_EQ(back, records);
  std::string longer = packed;
  longer[0] = static_cast<char>(longer[0] + kIO_FrameRecordSize % 256);
  longer[1] = static_cast<char>(longer[1] + kIO_FrameRecordSize / 256);
  const std::string damaged[] = {"", std::string("\0\0\0", 3), packed.substr(0, packed.size() / 2),
                                 std::string("\x01\0\0\0", 4) + packed.substr(4), longer,
                                 std::string("\xff\xff\xff\x7f", 4) + packed.substr(4)};
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes.size());
    EXPECT_FALSE(ingamefixture::UnpackRecording(bytes, &back));
  }
}

// Writes the recording and its digest into the source tree (run by hand).
TEST(InGameReplay, DISABLED_WriteTheRecording) {
  testfiles::TempDir dir;
  const std::string file = dir.file("replay.rec");
  std::string digest;
  {
    ReplayRun run;
    ASSERT_TRUE(run.Start({"-noaudio", "-record", file}));
    Player player(run);
    while (run.Phase() != "phase_setup_stageclear" && run.frame < kFrameLimit && run.game.Running()) {
      player.Step();
      run.Frame();
    }
    ASSERT_EQ(run.Phase(), "phase_setup_stageclear") << run.digest;
    digest = run.digest;
    run.game.Stop();
  }
  const std::string raw = ReadFile(file);
  ASSERT_EQ(raw.size() % kIO_FrameRecordSize, 0u);
  EXPECT_EQ(PlayBack(file, DriverFrames(raw)), digest);
  std::filesystem::create_directories(std::filesystem::path(StoredRecording()).parent_path());
  std::string back;
  ASSERT_TRUE(ingamefixture::UnpackRecording(ingamefixture::PackRecording(raw), &back));
  ASSERT_EQ(back, raw);
  WriteFile(StoredRecording(), ingamefixture::PackRecording(raw));
  WriteFile(StoredDigest(), digest);
  std::printf("%d frames recorded\n", DriverFrames(raw));
}

}  // namespace
}  // namespace ingame_replay_test
