// The heading of a script error's report names what was running when it was
// raised: the event and its object, the room for room creation code, the
// timeline and step for a moment. The errors are raised from handlers run by
// the real dispatch, room start and timeline pass, with the runner's report
// handlers installed as at start-up.
#include <gtest/gtest.h>

#include <string>

#include "Code/Code_Main.h"
#include "Code/Code_Runtime.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/TimelineChunk.h"
#include "Object/Object_Instance.h"
#include "TimeLine/TimeLine_Main.h"
#include "objects/InstanceFixtures.h"
#include "support/CaptureConsoles.h"

namespace error_headings_test {
namespace {

using objtest::Ev;

constexpr int kRaise = 1;    // handler slot whose code raises the error
constexpr int kHelper = 2;   // handler slot whose code calls a helper that raises

// 0 o_base: Alarm 5 (inherited by o_player)
// 1 o_player: child of o_base; every event kind the report names
// 2 o_wall: the collision partner
ObjectChunkFields HeadingObjects() {
  ObjectChunkFields f;
  ObjectEntryFields& base = f.add("o_base");
  base.events = {Ev(EVENT_ALARM, 5, kRaise)};
  ObjectEntryFields& player = f.add("o_player");
  player.parent = 0;
  player.events = {Ev(EVENT_CREATE, 0, kRaise),   Ev(EVENT_STEP, 0, kRaise),      Ev(EVENT_STEP, 1, kRaise),
                   Ev(EVENT_STEP, 2, kRaise),     Ev(EVENT_DRAW, 0, kRaise),      Ev(EVENT_DRAW, 64, kRaise),
                   Ev(EVENT_COLLISION, 2, kRaise), Ev(EVENT_OTHER, 10, kRaise),   Ev(EVENT_OTHER, 62, kRaise),
                   Ev(EVENT_KEYBOARD, 65, kRaise), Ev(EVENT_KEYPRESS, 13, kRaise), Ev(EVENT_MOUSE, 4, kRaise),
                   Ev(EVENT_DESTROY, 0, kHelper)};
  f.add("o_wall");
  return f;
}

void RaiseFromHelper() { Runtime_Error("boom"); }

class ErrorHeadingTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    LoadObjects(HeadingObjects());
    On(kRaise, [](CInstance*, CInstance*) { Runtime_Error("boom"); });
    On(kHelper, [](CInstance*, CInstance*) { RaiseFromHelper(); });
    room.m_name = "rm_arena";
    // The whole report as shown, headings included.
    g_pOutputConsole = &m_reports;
  }
  void TearDown() override {
    TimeLine_FreeAll();
    InstanceTest::TearDown();
  }

  // The next report on the output console: the text after "ERROR!!! :: ",
  // without the line ends that close it.
  std::string TakeReport() {
    const std::string text = m_reports.Text();
    const size_t at = text.find("ERROR!!! :: ", m_read);
    if (at == std::string::npos) return "(no report)";
    m_read = at + 12;
    // A fatal error ends the game: the next one must find it going on.
    Run_PendingRoom = kNewRoom_None;
    const size_t end = text.find("ERROR!!! :: ", m_read);
    std::string report = text.substr(m_read, end == std::string::npos ? std::string::npos : end - m_read);
    while (!report.empty() && report.back() == '\n') report.pop_back();
    return report;
  }

  TextConsole m_reports;
  size_t m_read = 0;
};

std::string ObjectHeading(const char* event, const char* object) {
  return std::string("ERROR in\naction number 1\nof ") + event + "\nfor object " + object + ":\n\n\nboom";
}

TEST_F(ErrorHeadingTest, ObjectEventsNameTheEventAndTheObjectThatDefinesIt) {
  struct Case {
    int32_t type, number;
    std::string expected;
  } const cases[] = {
      {EVENT_CREATE, 0, ObjectHeading("Create Event", "o_player")},
      {EVENT_STEP, 0, ObjectHeading(" Step Event0", "o_player")},
      {EVENT_STEP, 1, ObjectHeading(" Step Event1", "o_player")},
      {EVENT_STEP, 2, ObjectHeading(" Step Event2", "o_player")},
      {EVENT_DRAW, 0, ObjectHeading("Draw Event", "o_player")},
      {EVENT_DRAW, 64, ObjectHeading("Draw Event", "o_player")},
      {EVENT_ALARM, 5, ObjectHeading("Alarm Event for alarm 5", "o_base")},  // inherited: its definer
      {EVENT_COLLISION, 2, ObjectHeading(" Step Evento_wall", "o_player")},
      {EVENT_OTHER, 10, ObjectHeading("Other Event: User Defined 0", "o_player")},
      {EVENT_OTHER, 62, ObjectHeading("Async Event: HTTP", "o_player")},
      {EVENT_KEYBOARD, 65, ObjectHeading("Keyboard Event for A-key Key", "o_player")},
      {EVENT_KEYPRESS, 13, ObjectHeading("Key Press Event for <Enter> Key", "o_player")},
      {EVENT_MOUSE, 4, ObjectHeading("Mouse Event for Left Pressed", "o_player")},
      // A function the event's code calls reports the event it runs in.
      {EVENT_DESTROY, 0, ObjectHeading("Destroy Event", "o_player")},
  };
  CInstance* player = Make(1);
  CInstance* wall = Make(2);
  for (const Case& c : cases) {
    PerformEvent(player, c.type == EVENT_COLLISION ? wall : player, 1, c.type, c.number);
    EXPECT_EQ(TakeReport(), c.expected) << c.type << "/" << c.number;
  }
  // Outside any event: the event type 0 of start-up, and no object.
  Runtime_Error("boom");
  EXPECT_EQ(TakeReport(), ObjectHeading("Create Event", "<undefined>"));
}

// The engine's own work outside any event (the room's drawing, a saved
// game's load) names itself; an event it runs names the event, and the work
// is named again once the event is over, however the event ended.
TEST_F(ErrorHeadingTest, WorkOutsideEventsIsNamedAndTheEventsItRunsNameThemselves) {
  CInstance* player = Make(1);
  {
    ScopedErrorActivity drawing("the room's drawing");
    Runtime_Error("boom");
    EXPECT_EQ(TakeReport(), "ERROR in\nthe room's drawing\nfor room rm_arena:\n\n\nboom");
    PerformEvent(player, player, 1, EVENT_DRAW, 0);
    EXPECT_EQ(TakeReport(), ObjectHeading("Draw Event", "o_player"));
    {
      ScopedErrorActivity loading("the load of a saved game");
      Runtime_Error("boom");
      EXPECT_EQ(TakeReport(), "ERROR in\nthe load of a saved game\nfor room rm_arena:\n\n\nboom");
    }
    Runtime_Error("boom");
    EXPECT_EQ(TakeReport(), "ERROR in\nthe room's drawing\nfor room rm_arena:\n\n\nboom");
  }
  Runtime_Error("boom");
  EXPECT_EQ(TakeReport(), ObjectHeading("Create Event", "<undefined>"));
}

TEST_F(ErrorHeadingTest, RoomAndInstanceCreationCodeNameTheRoomAndTheInstancesObject) {
  room.m_pCreationText = const_cast<char*>("");
  room.m_pCreationCode = Code_Get(Code_Add(kRaise, 0));
  room.RunCreationCode();
  EXPECT_EQ(TakeReport(), "FATAL ERROR in Room Creation Code for room rm_arena\n\n\nboom");

  // An instance's creation code runs after its Create event: the report
  // names that instance's object, whatever ran before it.
  On(kHelper, [](CInstance*, CInstance*) {});
  CInstance* player = Make(1);
  CInstance* wall = Make(2);
  player->m_pCreationCode = Code_Get(Code_Add(kHelper, 0));
  wall->m_pCreationCode = Code_Get(Code_Add(kRaise, 0));
  room.m_createdIds = {player->id, wall->id};
  On(kRaise, [](CInstance*, CInstance*) { Runtime_Error("boom"); });
  room.m_pCreationText = nullptr;
  room.RunInstanceCreation();
  EXPECT_EQ(TakeReport(), ObjectHeading("Create Event", "o_player"));  // o_player's own Create event
  EXPECT_EQ(TakeReport(), ObjectHeading("Create Event", "o_wall"));
}

TEST_F(ErrorHeadingTest, TimelineMomentsNameTheTimelineAndTheStep) {
  TimelineChunkFields f;
  f.add("tl_unused");
  TimelineEntryFields& t = f.add("tl_intro");
  t.moments.push_back({30, kRaise});
  DataFileWriter w;
  writeTimelineChunk(w, f);
  w.addStringTable();
  const std::vector<uint8_t> bytes = w.build();
  GameImage image;
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "timelines.win", &error)) << error.Text();
  GameChunkWalker walker(image);
  GameChunk chunk;
  bool loaded = false;
  while (walker.Next(&chunk))
    if (chunk.Is("TMLN")) loaded = TimeLine_Load(image, chunk, &error);
  ASSERT_TRUE(loaded) << error.Text();

  CInstance* actor = Make(2);
  actor->SetTimelineIndex(1);
  actor->SetTimelinePosition(30);
  actor->SetTimelineSpeed(1);
  actor->m_instFlags |= INSTANCE_TIMELINE_RUNNING;
  HandleTimeLines();
  EXPECT_EQ(TakeReport(), "ERROR in\naction number 1\nat time step30\nof time line tl_intro:\n\n\nboom");
}

}  // namespace
}  // namespace error_headings_test
