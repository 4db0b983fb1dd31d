// Room and game command requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Debug/Debug_Main.h"
#include "Object/Object_Commands.h"
#include "Runner/Runner_CodeLink.h"
#include "Script/Script_Main.h"
#include "objects/InstanceFixtures.h"
#include "support/RoomFixtures.h"

namespace {

using objtest::InstanceTest;

// Each test starts in room 5 of the order 3, 5, 7, so a next and a previous room both exist. The
// commands only leave a request in Run_PendingRoom, and the tests read that value rather than a
// changed room. The game-end code list, the quiet flag, the debugger flag and the message queue
// are globals, so TearDown puts them back for the next test.
class CommandsTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    // The loader returns an error text, empty on success. A fatal failure here makes gtest skip
    // the test body, while TearDown still runs.
    ASSERT_EQ(roomfixtures::LoadPlainRooms(10, {3, 5, 7}), "");
    Run_RoomIndex = 5;
    // Starts non-zero so that the reset to 0 by Command_RoomGoto can be seen.
    transition_kind = 4;
    Debug_ClearQueuedMessages();
    g_QuietMode = false;
    g_DebuggerRestarting = false;
  }
  void TearDown() override {
    // A test whose game end never ran the list, such as the debugger restart one, still holds its
    // array here.
    CodeIndexList_Free(&g_GameEndCodes);
    Room_ResetTable();
    Debug_ClearQueuedMessages();
    g_QuietMode = false;
    g_DebuggerRestarting = false;
    InstanceTest::TearDown();
  }
  void SetGameEndCodes(const std::vector<int32_t>& codes) {
    // Frees the previous array before the pointer is overwritten. The codes are the handler slots
    // registered with On, so {2, 4} gives count 2 and runs slot 2, then slot 4.
    CodeIndexList_Free(&g_GameEndCodes);
    g_GameEndCodes.count = static_cast<int32_t>(codes.size());
    g_GameEndCodes.indices =
        static_cast<int32_t*>(MemoryManager_Alloc(sizeof(int32_t) * codes.size(), __FILE__, __LINE__, false));
    for (size_t i = 0; i < codes.size(); ++i) g_GameEndCodes.indices[i] = codes[i];
  }
};

TEST_F(CommandsTest, RoomGotoPostsTheRequestAndResetsTheTransition) {
  Command_RoomGoto(7);
  EXPECT_EQ(Run_PendingRoom, 7);
  EXPECT_EQ(transition_kind, 0);
  Command_RoomGoto(3);  // a later request replaces the earlier one
  EXPECT_EQ(Run_PendingRoom, 3);
  Run_PendingRoom = kNewRoom_Restart;
  Command_RoomGoto(5);  // so does it replace a pending restart
  EXPECT_EQ(Run_PendingRoom, 5);
  EXPECT_TRUE(m_errors.Text().empty()) << m_errors.Text();
}

TEST_F(CommandsTest, UnknownRoomEndsTheGameWithAnError) {
  for (int32_t bad : {10, -1, 1000000}) {
    // Needed on every pass: the request to end after an error, left by the previous number, would
    // make the next call return without reporting anything.
    Run_PendingRoom = kNewRoom_None;
    m_errors.Clear();
    Command_RoomGoto(bad);
    EXPECT_EQ(Run_PendingRoom, kNewRoom_EndAfterError) << bad;
    EXPECT_TRUE(m_errors.Contains("Unexisting room number: " + std::to_string(bad))) << m_errors.Text();
  }
}

TEST_F(CommandsTest, NothingReplacesAPendingGameEnd) {
  Command_RoomGoto(7);
  Command_GameEnd();
  EXPECT_EQ(Run_PendingRoom, kNewRoom_EndGame);
  Command_RoomGoto(3);
  EXPECT_EQ(Run_PendingRoom, kNewRoom_EndGame);
  EXPECT_TRUE(m_debug.Contains("Unable to change room when exiting the game\n")) << m_debug.Text();
  // Written directly, so that the second end value is tested without first causing an error.
  Run_PendingRoom = kNewRoom_EndAfterError;
  Command_RoomGoto(99);  // not even an unknown room: no error either
  EXPECT_EQ(Run_PendingRoom, kNewRoom_EndAfterError);
  EXPECT_TRUE(m_errors.Text().empty()) << m_errors.Text();
  Command_GameRestart();  // the game commands write whatever is pending
  EXPECT_EQ(Run_PendingRoom, kNewRoom_Restart);
}

struct OrderCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  bool next;
  int32_t current;
  int32_t pending;        // request afterwards
  const char* error;      // expected error text, or null
};

class RoomOrderTest : public CommandsTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(RoomOrderTest, MovesAlongTheRoomOrderWithoutWrapping) {
  const OrderCase& c = GetParam();
  // Replaces the room 5 that SetUp chose.
  Run_RoomIndex = c.current;
  if (c.next) {
    Command_RoomGotoNext();
  } else {
    Command_RoomGotoPrevious();
  }
  EXPECT_EQ(Run_PendingRoom, c.pending);
  if (c.error) {
    EXPECT_TRUE(m_errors.Contains(c.error)) << m_errors.Text();
  } else {
    EXPECT_TRUE(m_errors.Text().empty()) << m_errors.Text();
  }
}

// The order has count 3. Room 9 is not in it, so next gives entry 1 and previous gives entry 3 - 2
// = 1: both expect room 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoomOrderTest,
    ::testing::Values(OrderCase{"NextFromFirst", true, 3, 5, nullptr}, OrderCase{"NextFromMiddle", true, 5, 7, nullptr},
                      OrderCase{"NextFromLast", true, 7, kNewRoom_EndAfterError,
                                "Moving to next room after the last room."},
                      OrderCase{"PreviousFromLast", false, 7, 5, nullptr},
                      OrderCase{"PreviousFromMiddle", false, 5, 3, nullptr},
                      OrderCase{"PreviousFromFirst", false, 3, kNewRoom_EndAfterError,
                                "Moving to previous room before the first room."},
                      // A room outside the order: next gives entry 1, previous entry count - 2.
                      OrderCase{"NextFromOutside", true, 9, 5, nullptr},
                      OrderCase{"PreviousFromOutside", false, 9, 5, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, GameEndRunsItsCodeOnceWithTheGlobalObjectAsSelf) {
  std::vector<CInstance*> selves;
  std::vector<bool> running;
  objtest::InstanceTest::On(2, [&](CInstance* self, CInstance* other) {
    selves.push_back(self);
    selves.push_back(other);
    running.push_back(g_GameEndRunning);
    // game_end from the game-end code: the built-in does nothing while the list runs.
    if (!g_GameEndRunning) Command_GameEnd();
  });
  // Slot 4 adds one self to the self and other of slot 2, which makes the three entries expected
  // below. It also shows that the list goes on after its first code.
  objtest::InstanceTest::On(4, [&](CInstance* self, CInstance*) { selves.push_back(self); });
  SetGameEndCodes({2, 4});
  Command_GameEnd();
  auto* global = reinterpret_cast<CInstance*>(g_GlobalObject);
  EXPECT_EQ(selves, (std::vector<CInstance*>{global, global, global}));
  EXPECT_EQ(running, std::vector<bool>{true});
  EXPECT_FALSE(g_GameEndRunning);
  // The count goes from 2 to -1 once the list has run, which tells a used list from one still
  // waiting.
  EXPECT_EQ(g_GameEndCodes.count, -1);
  EXPECT_EQ(Run_PendingRoom, kNewRoom_EndGame);
  Command_GameEnd();  // again: the list does not run again
  EXPECT_EQ(selves.size(), 3u);
  EXPECT_EQ(Run_PendingRoom, kNewRoom_EndGame);
}

TEST_F(CommandsTest, GameEndDoesNothingWhileTheDebuggerRestarts) {
  int runs = 0;
  objtest::InstanceTest::On(2, [&](CInstance*, CInstance*) { ++runs; });
  SetGameEndCodes({2});
  g_DebuggerRestarting = true;
  Command_GameEnd();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(Run_PendingRoom, kNewRoom_None);
  // The list is kept, not used up: its count is still the 1 set above.
  EXPECT_EQ(g_GameEndCodes.count, 1);
}

TEST_F(CommandsTest, RestartTellsTheDebuggerUnlessQuiet) {
  Command_GameRestart();
  EXPECT_EQ(Run_PendingRoom, kNewRoom_Restart);
  EXPECT_STREQ(Debug_GetQueuedMessages(), "2:Game restarted\n");
  // Without this, the first restart's message would still be queued and the empty check below
  // could not show that quiet mode held back the second.
  Debug_ClearQueuedMessages();
  g_QuietMode = true;
  Command_GameRestart();
  EXPECT_STREQ(Debug_GetQueuedMessages(), "");
}

}  // namespace
