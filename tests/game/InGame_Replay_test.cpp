// Replays of the game room: area 0's first stage played from the room's
// start to the stage clear by a scripted player, recorded through the
// runner's "-record" frame file and played back with "-playback". Each run
// writes a digest of its frames (phase, blocks left, lives, balls and the
// random generator's state, a line whenever one of them changes); runs of
// one recording with the fixed seed must give the same digest byte for byte,
// and the one stored beside the recording.
//
// The recording and its digest live in tests/game/replay/ (the frame file
// zlib-compressed: its records are mostly zeros). After a change that moves
// the game's play, write them anew with
//   build/tests/test_game --gtest_also_run_disabled_tests
//       --gtest_filter='*DISABLED_WriteTheRecording*'
// and check that the new digest still ends at the stage clear.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Base_Random.h"
#include "GameResources.h"
#include "IO/IO_Record.h"
#include "MemoryManager/MemoryManager.h"
#include "game/GameHarness.h"
#include "game/InGame_Fixture.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"

namespace ingame_replay_test {
namespace {

using gameharness::Value;

constexpr uint32_t kSeed = 4545;
// Frames the scripted player may take before the test gives up.
constexpr int kFrameLimit = 60 * 60 * 10;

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

// The stored form: the frame file's size as 4 little-endian bytes, then a
// zlib stream of its records each XORed with the one before (the first with
// zeros): a step changes a few bytes of its 5,146, mostly the mouse's.
void Xor(std::string* records, bool forward) {
  const size_t size = kIO_FrameRecordSize;
  if (forward) {
    for (size_t at = records->size(); at >= 2 * size; at -= size) {
      for (size_t i = at - size; i < at; ++i) (*records)[i] ^= (*records)[i - size];
    }
  } else {
    for (size_t i = size; i < records->size(); ++i) (*records)[i] ^= (*records)[i - size];
  }
}
std::string Pack(std::string raw) {
  const size_t length = raw.size();
  Xor(&raw, true);
  uLongf size = compressBound(static_cast<uLong>(length));
  std::string out(4 + size, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  if (compress2(reinterpret_cast<Bytef*>(&out[4]), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(length), 9) != Z_OK) {
    return {};
  }
  out.resize(4 + size);
  return out;
}
bool Unpack(const std::string& packed, std::string* raw) {
  if (packed.size() < 4) return false;
  uLongf size = 0;
  for (int i = 0; i < 4; ++i) size |= uLongf(static_cast<uint8_t>(packed[size_t(i)])) << (8 * i);
  raw->assign(size, '\0');
  if (uncompress(reinterpret_cast<Bytef*>(raw->data()), &size, reinterpret_cast<const Bytef*>(&packed[4]),
                 static_cast<uLong>(packed.size() - 4)) != Z_OK ||
      size != raw->size()) {
    return false;
  }
  Xor(raw, false);
  return true;
}

// One run of the game room, area 0.
class ReplayRun {
 public:
  // args: "-record <file>" or "-playback <file>" (with "-noaudio").
  bool Start(const std::vector<std::string>& args) {
    ctrl = ingamefixture::EnterGameRoom(game, ingamefixture::RealGameSetup(kSeed, args), 0);
    if (ctrl < 0) return false;
    stage = static_cast<int32_t>(game.Get(ctrl, "_stage").Real());
    return game.Running();
  }

  std::string Phase() { return ingamefixture::Phase(game, ctrl); }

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

// Plays a stored (unpacked) recording back; the digest of the run.
std::string PlayBack(const std::string& file, int frames) {
  ReplayRun run;
  if (!run.Start({"-noaudio", "-playback", file})) return {};
  EXPECT_TRUE(IO_FrameFile_IsPlayingBack());
  while (run.frame < frames && run.game.Running()) run.Frame();
  EXPECT_EQ(run.Phase(), "phase_setup_stageclear");
  run.game.Stop();
  return run.digest;
}

// Frames of the run after the harness's two: the records of the file.
int DriverFrames(const std::string& raw) { return static_cast<int>(raw.size() / kIO_FrameRecordSize) - 2; }

TEST(InGameReplay, PlaybacksOfTheRecordingRepeatItsDigestByteForByte) {
  std::string raw;
  ASSERT_TRUE(Unpack(ReadFile(StoredRecording()), &raw)) << StoredRecording();
  ASSERT_EQ(raw.size() % kIO_FrameRecordSize, 0u);
  const std::string stored = ReadFile(StoredDigest());
  ASSERT_FALSE(stored.empty()) << StoredDigest();
  testfiles::TempDir dir;
  const std::string file = dir.file("replay.rec");
  WriteFile(file, raw);
  // The sanitizer build plays it once; the normal build twice.
  const int runs = MemoryManager_UnderAddressSanitizer() ? 1 : 2;
  for (int i = 0; i < runs; ++i) {
    SCOPED_TRACE(i);
    const auto start = std::chrono::steady_clock::now();
    const std::string digest = PlayBack(file, DriverFrames(raw));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("replay of %d frames (%.1f s of play) in %.2f s\n", DriverFrames(raw), DriverFrames(raw) / 60.0,
                seconds);
    EXPECT_EQ(digest, stored);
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
  ASSERT_TRUE(Unpack(Pack(raw), &back));
  ASSERT_EQ(back, raw);
  WriteFile(StoredRecording(), Pack(raw));
  WriteFile(StoredDigest(), digest);
  std::printf("%d frames recorded\n", DriverFrames(raw));
}

}  // namespace
}  // namespace ingame_replay_test
