// The rollback core against a fake game: the state checksum, the ring of
// saved frames, the single-player and sync-test backends, the session
// handle, the log and the assertion report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Rollback/Core/Rollback_Core.h"

namespace rollbackcore {

// A game whose whole state is one counter and a scratch byte; saving writes
// them (and, when asked, something the load does not restore: the number of
// saves so far), loading puts them back.
class FakeGame : public SessionListener {
 public:
  // Each call hands out two new[] blocks, the state and a 4-byte auxiliary one, and keeps no
  // pointer to either. Whoever called must give both back through FreeBuffer, which is why the
  // ring test expects two frees for each save.
  bool SaveState(uint8_t** state, int32_t* size, uint8_t** aux, int32_t* auxSize) override {
    ++saves;
    // The low 16 bits of the counter go first, low byte first, then the scratch byte: counter 30
    // and scratch 0 become 1e 00 00.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8), scratch};
    // LoadState does not read this fourth byte, and the save count is not wound back by a load.
    // Two saves of the same frame therefore differ, which is what a desync looks like to the
    // checksum.
    if (leaky) bytes.push_back(static_cast<uint8_t>(saves));
    *state = new uint8_t[bytes.size()];
    std::memcpy(*state, bytes.data(), bytes.size());
    *size = static_cast<int32_t>(bytes.size());
    *aux = new uint8_t[4]{1, 0, 0, 0};
    *auxSize = 4;
    return true;
  }
  // Puts back what SaveState wrote and leaves the tallies alone, so saves, loads and advances keep
  // counting straight through a rollback.
  bool LoadState(const uint8_t* state, int32_t, const uint8_t*, int32_t) override {
    ++loads;
    counter = state[0] | (state[1] << 8);
    scratch = state[2];
    return true;
  }
  void FreeBuffer(uint8_t* block) override {
    ++frees;
    delete[] block;
  }
  // The backend's way of asking for a replayed frame. The tests call RunFrame themselves for a
  // first run, so advances counts the replays alone.
  bool AdvanceFrame() override {
    ++advances;
    RunFrame();
    return true;
  }
  // Keeps the names in the order they arrive, so a test can check that the original state is
  // logged before the replayed one.
  bool LogState(const char* name, const uint8_t*, int32_t) override {
    logged.push_back(name);
    return false;
  }
  bool CompareStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override {
    ++compares;
    return true;
  }
  bool OnEvent(const SessionEvent* event) override {
    events.push_back(*event);
    return true;
  }

  // One frame as the session glue runs it.
  void RunFrame() {
    int32_t flags = -1;
    // Filled with 0xee so that bytes the read leaves untouched stand out from a zero input in
    // frameInputs.
    std::vector<uint8_t> inputs(static_cast<size_t>(players * inputSize), 0xee);
    SessionHandle_ReadFrameInputs(handle, inputs.data(), static_cast<int32_t>(inputs.size()), &flags);
    // Recorded before the frame is completed: completing it may start the replay, which comes back
    // through AdvanceFrame into RunFrame and must append its own inputs after these.
    frameInputs.push_back(inputs);
    ++counter;
    // Comes after the counter has moved, so the state saved here is the result of the frame and
    // not its starting point.
    SessionHandle_CompleteFrame(handle);
  }

  // Must be set before RunFrame is called. The ring tests leave it null because they drive Sync
  // directly.
  SessionHandle* handle = nullptr;
  // The player count and input size give the length of the buffer RunFrame passes, so they have to
  // agree with the session that was started: 3 players of 2 bytes read 6.
  int32_t players = 1;
  int32_t inputSize = 2;
  int32_t counter = 0;
  uint8_t scratch = 0;
  bool leaky = false;
  int saves = 0, loads = 0, frees = 0, advances = 0, compares = 0;
  std::vector<std::string> logged;
  std::vector<SessionEvent> events;
  std::vector<std::vector<uint8_t>> frameInputs;
};

// The expected sums can be worked by hand. Starting both sums at 0xFFFF and adding the words of
// the last row as signed, -1 twice, leaves the first at 0xFFFD. The second reaches 0xFFFF + 0xFFFE
// + 0xFFFD = 0x2FFFA, which folds to 0xFFFC. Unsigned words would fold to 0xFFFF in both halves,
// so that row pins the sign.
TEST(FrameChecksum, KnownStates) {
  const struct {
    std::vector<uint8_t> bytes;
    uint32_t sum;
  } cases[] = {
      {{}, 0xFFFFFFFFu},
      {{0x01}, 0x00000001u},
      {{'a', 'b', 'c'}, 0xC52562C4u},
      {{0xff, 0xff, 0xff, 0xff}, 0xFFFCFFFDu},
  };
  for (const auto& c : cases) {
    // An empty vector may give a null data pointer, so size 0 must not lead to a read. The size in
    // the message tells which row failed.
    EXPECT_EQ(FrameChecksum(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.sum) << c.bytes.size();
  }
  // Past one block of 360 words the sums are folded: a long state still sums
  // the same way as its pieces would not; it only has to be stable.
  std::vector<uint8_t> big(5000, 0x7f);
  EXPECT_EQ(FrameChecksum(big.data(), 5000), FrameChecksum(big.data(), 5000));
  // 4999 bytes end in half a word, so this also takes the odd-length path over more than one
  // block.
  EXPECT_NE(FrameChecksum(big.data(), 5000), FrameChecksum(big.data(), 4999));
}

TEST(SyncRing, KeepsTheLast22FramesAndRestoresFromThem) {
  FakeGame game;
  {
    // The inner scope destroys the ring before the frees are counted, since the blocks it still
    // holds are given back only when it goes away.
    Sync sync;
    SyncConfig config;
    config.listener = &game;
    sync.Configure(config);
    // The first CompleteFrame saves frame 1, so frame f holds counter f * 10 and restoring frame 3
    // must bring back 30.
    for (int f = 1; f <= 5; ++f) {
      game.counter = f * 10;
      sync.CompleteFrame();
    }
    game.counter = 0;
    sync.RestoreFrame(3);
    EXPECT_EQ(game.counter, 30);
    EXPECT_EQ(sync.FrameCount(), 3);
    sync.CompleteFrame();  // saves frame 4 into slot 4 again
    EXPECT_EQ(sync.CurrentSavedFrame().frame, 4);
  }
  // Each saved block and each auxiliary block is freed exactly once.
  EXPECT_EQ(game.frees, 2 * game.saves);
}

// With room for 22 frames, saving frame 23 takes the place of frame 1. The restore then finds
// another frame number in the slot and the assertion ends the process with code 1. EXPECT_EXIT
// runs the block in a child process, so the test program itself goes on.
TEST(SyncRingDeathTest, RestoringAFrameThatLeftTheRingEndsTheProcess) {
  EXPECT_EXIT(
      {
        FakeGame game;
        Sync sync;
        SyncConfig config;
        config.listener = &game;
        sync.Configure(config);
        for (int f = 1; f <= 23; ++f) sync.CompleteFrame();
        sync.RestoreFrame(1);
      },
      ::testing::ExitedWithCode(1), "Assertion: state->frame == frame @ .*Rollback_Sync.cpp:[0-9]+ \\(pid:[0-9]+\\)");
  // The pattern quotes the asserted expression as the source spells it, with the star escaped for
  // the regex, so rewording that assertion changes what must be matched here.
  EXPECT_EXIT(
      {
        GameInput input;
        input.Init(nullptr, 31);
      },
      ::testing::ExitedWithCode(1), "new_size <= GAMEINPUT_MAX_BYTES \\* GAMEINPUT_MAX_PLAYERS");
}

TEST(SinglePlayer, RunsOneLocalPlayer) {
  FakeGame game;
  SessionHandle handle;
  SessionHandle_Init(&handle);
  game.handle = &handle;
  // Without a backend everything answers NoBackend, the frame -1.
  EXPECT_EQ(SessionHandle_Poll(&handle), BackendResult::NoBackend);
  EXPECT_EQ(SessionHandle_StartGame(&handle), BackendResult::NoBackend);
  EXPECT_EQ(SessionHandle_CurrentFrame(&handle), -1);

  SessionHandle_StartSinglePlayer(&handle, &game, false, false);
  int32_t player = -1;
  EXPECT_EQ(SessionHandle_RegisterPlayer(&handle, BackendPlayer{1, 2}, &player), BackendResult::BadPlayer);
  EXPECT_EQ(SessionHandle_RegisterPlayer(&handle, BackendPlayer{0, 1}, &player), BackendResult::Success);
  EXPECT_EQ(player, 0);
  const uint8_t one = 0x01, two = 0x02;
  // Registering a player is not enough to send input: the session has to be running first, and
  // here it is the first Poll that gets it there.
  EXPECT_EQ(SessionHandle_SubmitLocalInput(&handle, 0, &one, 1), BackendResult::NotStarted);
  SessionHandle_Poll(&handle);
  SessionHandle_Poll(&handle);
  ASSERT_EQ(game.events.size(), 1u);  // running, once
  EXPECT_EQ(game.events[0].code, kEventRunning);
  EXPECT_EQ(SessionHandle_SubmitLocalInput(&handle, 5, &one, 1), BackendResult::BadPlayer);
  // Inputs submitted before the same frame are combined bit by bit, 0x01 | 0x02 = 0x03. Reading
  // them for a frame uses them up, so the second frame below sees 0x00.
  SessionHandle_SubmitLocalInput(&handle, 0, &one, 1);
  SessionHandle_SubmitLocalInput(&handle, 0, &two, 1);
  EXPECT_EQ(SessionHandle_CurrentFrame(&handle), -1);
  // The inputs submitted above are one byte long, so the read buffer is cut from its default of
  // two.
  game.inputSize = 1;
  game.RunFrame();
  EXPECT_EQ(game.frameInputs.back()[0], 0x03);
  EXPECT_EQ(SessionHandle_CurrentFrame(&handle), 0);
  game.RunFrame();
  EXPECT_EQ(game.frameInputs.back()[0], 0x00);

  // Preferences: refused while running; a manual start waits for them.
  EXPECT_EQ(SessionHandle_SetPlayerPrefs(&handle, &one, 1), BackendResult::WrongState);
  // The last argument asks for a manual start. StartGame is then refused until preferences have
  // been set, and polling alone does not send the running event.
  SessionHandle_StartSinglePlayer(&handle, &game, false, true);
  EXPECT_EQ(SessionHandle_StartGame(&handle), BackendResult::WrongState);
  // One byte more than the 800 that fit, so both sides of the limit are checked from the same
  // buffer.
  std::vector<uint8_t> prefs(801, 7);
  EXPECT_EQ(SessionHandle_SetPlayerPrefs(&handle, prefs.data(), 801), BackendResult::DataTooLarge);
  EXPECT_EQ(SessionHandle_SetPlayerPrefs(&handle, prefs.data(), 800), BackendResult::Success);
  EXPECT_EQ(game.events.back().code, kEventPlayerPrefs);
  EXPECT_EQ(game.events.back().value, 800);
  game.events.clear();
  SessionHandle_Poll(&handle);
  EXPECT_TRUE(game.events.empty());
  EXPECT_EQ(SessionHandle_StartGame(&handle), BackendResult::Success);
  SessionHandle_Poll(&handle);
  ASSERT_EQ(game.events.size(), 1u);
  EXPECT_EQ(game.events[0].code, kEventRunning);

  // A chat text of 200 characters keeps 127 and its NUL.
  const std::string longText(200, 'x');
  handle.backend->SendChat(longText.c_str(), 3);
  EXPECT_EQ(game.events.back().code, kEventChat);
  EXPECT_EQ(game.events.back().value, 3);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(game.events.back().data)), 127u);
  SessionHandle_Free(&handle);
}

// Start must be called first in each test: it initialises the handle that TearDown frees. The
// handle is freed in TearDown while game is still alive, because freeing the session can call back
// into its listener.
class SyncTestTest : public ::testing::Test {
 protected:
  void Start(int32_t players, int32_t inputSize) {
    SessionHandle_Init(&handle);
    game.handle = &handle;
    game.players = players;
    game.inputSize = inputSize;
    SessionHandle_StartSyncTest(&handle, &game, "game", players, inputSize, false, false);
    SessionHandle_Poll(&handle);
  }
  void TearDown() override { SessionHandle_Free(&handle); }
  FakeGame game;
  SessionHandle handle;
};

// Counts saves, loads and replays frame by frame. The first frame makes two saves and the second
// two more, one for its first run and one for its replay.
TEST_F(SyncTestTest, EveryFrameAfterTheFirstRunsTwice) {
  Start(1, 2);
  EXPECT_EQ(SessionHandle_CurrentFrame(&handle), 0);
  game.RunFrame();  // frame 0 saved first, then frame 1; no replay of frame 1
  EXPECT_EQ(game.saves, 2);
  EXPECT_EQ(game.advances, 0);
  EXPECT_EQ(SessionHandle_CurrentFrame(&handle), 0);
  game.RunFrame();  // frame 2: saved, frame 1 restored, frame 2 run and saved again
  EXPECT_EQ(game.saves, 4);
  EXPECT_EQ(game.loads, 1);
  EXPECT_EQ(game.advances, 1);
  // RunFrame has been entered three times, but the replay started from the restored value 1, so
  // the counter ends at 2.
  EXPECT_EQ(game.counter, 2);
  EXPECT_EQ(SessionHandle_CurrentFrame(&handle), 1);
  EXPECT_EQ(game.compares, 0);

  // A room change at this frame count: the next two frames are not replayed.
  SessionHandle_SyncOnFrame(&handle, 1);
  game.RunFrame();
  game.RunFrame();
  EXPECT_EQ(game.advances, 1);
  game.RunFrame();
  EXPECT_EQ(game.advances, 2);
}

TEST_F(SyncTestTest, OtherPlayersGetTheSameRandomBytesInTheReplay) {
  Start(3, 2);
  const uint8_t local[2] = {0x05, 0x00};
  SessionHandle_SubmitLocalInput(&handle, 0, local, 2);
  game.RunFrame();
  SessionHandle_SubmitLocalInput(&handle, 0, local, 2);
  game.RunFrame();  // first run, then the replay: two reads of frame 2
  // Frame 1 is read once and frame 2 twice, so entries 1 and 2 are the two runs of the same frame.
  ASSERT_EQ(game.frameInputs.size(), 3u);
  const std::vector<uint8_t>& first = game.frameInputs[1];
  const std::vector<uint8_t>& replay = game.frameInputs[2];
  EXPECT_EQ(first, replay);
  EXPECT_EQ(first[0], 0x05);
  EXPECT_EQ(first.size(), 6u);
  // Bytes 0 and 1 belong to the local player and bytes 2 to 5 to the other two, who submitted
  // nothing; the session has to fill those in itself.
  EXPECT_NE(std::vector<uint8_t>(first.begin() + 2, first.end()), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(SessionHandle_SubmitLocalInput(&handle, 3, local, 2), BackendResult::BadPlayer);
}

// After the first frame two saves have been made, so frame 2 is saved with 3 in its leaked byte
// and its replay with 4. That one byte makes the checksums differ.
TEST_F(SyncTestTest, AMismatchLogsBothStatesComparesThemAndSaysSo) {
  Start(1, 2);
  game.leaky = true;  // the save count leaks into the state
  game.RunFrame();
  ::testing::internal::CaptureStderr();
  game.RunFrame();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(game.logged, (std::vector<std::string>{"state-original.log", "state-rollback.log"}));
  EXPECT_EQ(game.compares, 1);
  // Checksums in signed decimal.
  EXPECT_NE(err.find("Checksum for frame 2 does not match saved ("), std::string::npos) << err;
  EXPECT_NE(err.find(" != "), std::string::npos) << err;
}

// The log file gets a relative name, so each test runs inside a folder of its own, named after the
// process, and goes back to the previous folder afterwards.
class RollbackLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = std::filesystem::temp_directory_path() / ("rollback-log-" + std::to_string(getpid()));
    std::filesystem::create_directories(m_folder);
    m_previous = std::filesystem::current_path();
    std::filesystem::current_path(m_folder);
    // A lambda without captures can be passed as a plain function pointer; that is why s_now is
    // static and not an ordinary member.
    Rollback_SetLogClock([] { return s_now; });
  }
  void TearDown() override {
    // The log is reset before the folder is removed, so no log file is still open in it, and the
    // working folder is left first for the same reason.
    Rollback_ResetLog();
    Rollback_SetLogClock(nullptr);
    unsetenv("rollback_log");
    unsetenv("rollback_log_file");
    std::filesystem::current_path(m_previous);
    std::filesystem::remove_all(m_folder);
  }
  static inline uint32_t s_now = 0;
  std::filesystem::path m_folder;
  std::filesystem::path m_previous;
};

TEST_F(RollbackLogTest, OnlyATrueFlagLogsAndTheFileNamesTheProcess) {
  const std::string file = "log-" + std::to_string(getpid()) + ".log";
  for (const char* value : {static_cast<const char*>(nullptr), "0", "yes"}) {
    // Resetting makes each value start from a fresh log instead of the state the previous one
    // left.
    Rollback_ResetLog();
    if (value) {
      setenv("rollback_log", value, 1);
    } else {
      unsetenv("rollback_log");
    }
    // The file flag stays on in every round, showing that it writes nothing unless the main flag
    // is true as well.
    setenv("rollback_log_file", "1", 1);
    ::testing::internal::CaptureStdout();
    Rollback_Log("nothing %d\n", 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << (value ? value : "unset");
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  Rollback_ResetLog();
  setenv("rollback_log", "TRUE", 1);
  // Times are milliseconds counted from the first line logged: 5000 prints as 0.000 and 7042 as
  // 2.042.
  s_now = 5000;
  Rollback_Log("first %d\n", 1);
  s_now = 7042;
  Rollback_Log("second\n");
  // The log has not been reset at this point, so both lines must reach the file as they are
  // written.
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "0.000 : first 1\n2.042 : second\n");
  EXPECT_TRUE(Env_GetFlag("rollback_log"));
  // A value that starts with a nonzero number counts as true whatever follows it, while x3 has no
  // number at its start and is false, like yes above.
  setenv("rollback_log", "-3x", 1);
  EXPECT_TRUE(Env_GetFlag("rollback_log"));
  setenv("rollback_log", "x3", 1);
  EXPECT_FALSE(Env_GetFlag("rollback_log"));
}

}  // namespace rollbackcore
