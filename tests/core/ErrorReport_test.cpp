// Error reports: headings by event, showing and ending the game, the dialog's
// text layout, the event/key/mouse names and the crash file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Base/Base_Crash.h"
#include "Base/Base_ErrorReport.h"
#include "Code/Code_Exception.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/VM_Exec.h"
#include "Object/Object_Events.h"
#include "Run/Run_ErrorDialog.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "RuntimeTestSupport.h"

namespace {

// Fixture tests set process-wide error state, call the error functions and compare the resulting
// text, hook counters and New_Room. The name lookups and the hooks stand in for game data and user
// interface, so results depend only on what a test sets. Because that state outlives a test, the
// fixture sets it up before each one and puts it back afterwards. The layout, naming and crash
// tests run without the fixture; the last one crashes a forked child and checks its output and
// file from the parent.
const char* ObjectNames(int32_t index) { return index == 4 ? "o_ball" : nullptr; }
const char* TimelineNames(int32_t index) { return index == 2 ? "tl_intro" : nullptr; }

// The hooks have no argument for test state, so they record into globals. SetUp zeroes only the
// two counters; a test that depends on g_dialogAnswer sets it itself.
int g_quitCalls = 0;
int g_dialogCalls = 0;
bool g_dialogCanIgnore = false;
bool g_dialogAnswer = false;
bool Dialog(const char*, bool canIgnore) {
  ++g_dialogCalls;
  g_dialogCanIgnore = canIgnore;
  return g_dialogAnswer;
}

class ErrorReportTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ErrorContext_Reset();
    ErrorContext_SetObjectNameLookup(ObjectNames);
    ErrorContext_SetTimelineNameLookup(TimelineNames);
    Runtime_SetGameLoadedOverride(0);
    Error_SetQuitHook([] { ++g_quitCalls; });
    Error_SetDialogHook(Dialog);
    g_quitCalls = g_dialogCalls = 0;
    New_Room = kNewRoom_None;
  }
  void TearDown() override {
    ErrorContext_Reset();
    ErrorContext_SetObjectNameLookup(nullptr);
    ErrorContext_SetTimelineNameLookup(nullptr);
    Runtime_SetGameLoadedOverride(-1);
    Error_SetDialogHook(nullptr);
    // An empty hook rather than the counting one, so an error that ends the game in a later test
    // leaves g_quitCalls alone.
    Error_SetQuitHook([] {});
    Error_SetHeadless(true);
    Error_SetShowErrors(true);
    Error_SetAbortOnAllErrors(false);
    // The latch and the terminating state are cleared separately. If both stayed set, errors shown
    // by the next test would be dropped, as "second" is below.
    Error_SetTerminatingLatch(false);
    Error_ClearTerminating();
    New_Room = kNewRoom_None;
    RuntimeTest::TearDown();
  }
};

// The meaning of number and object depends on type: {2, 5, 4} is alarm 5 of object 4, while
// {100000, 30, 2} is step 30 of timeline 2, looked up through TimelineNames. Object 9 has no name
// and gives "<undefined>". The fatal headings end with a newline after the message; the ordinary
// ones do not.
TEST_F(ErrorReportTest, HeadingsFollowTheEventContext) {
  struct Case {
    int32_t type, number, object;
    const char* expected;
  } cases[] = {
      {3, 0, 4, "ERROR in\naction number 1\nof  Step Event0\nfor object o_ball:\n\n\nmsg"},
      {0, 0, 9, "ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\nmsg"},
      {2, 5, 4, "ERROR in\naction number 1\nof Alarm Event for alarm 5\nfor object o_ball:\n\n\nmsg"},
      {5, 65, 4, "ERROR in\naction number 1\nof Keyboard Event for A-key Key\nfor object o_ball:\n\n\nmsg"},
      {7, 62, 4, "ERROR in\naction number 1\nof Async Event: HTTP\nfor object o_ball:\n\n\nmsg"},
      {100000, 30, 2, "ERROR in\naction number 1\nat time step30\nof time line tl_intro:\n\n\nmsg"},
      {-2, 0, 0, "FATAL ERROR in Room Creation Code for room rm_start\n\n\nmsg\n"},
      {12, 0, 4, "ERROR in\naction number 1\nof <Unknown Event>\nfor object o_ball:\n\n\nmsg"},
  };
  ErrorContext_SetRoomName("rm_start");
  for (const Case& c : cases) {
    // The event as dispatch sets it while its handler runs.
    EventContextScope running(c.object, c.type, c.number);
    char heading[32768];
    Error_FormatHeading(heading, sizeof heading - 1, "msg", 1);
    EXPECT_STREQ(heading, c.expected) << c.type;
  }
  // The loop's last event scope has ended by now, so no event is running. The flag picks the
  // wording: true gives Fragment, false gives Vertex.
  ErrorContext_SetShader("sh_glow", true);
  char heading[512];
  Error_FormatHeading(heading, sizeof heading, "bad", 1);
  EXPECT_STREQ(heading, "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_glow\n\n\nbad\n");
  ErrorContext_SetShader("sh_glow", false);
  Error_FormatHeading(heading, sizeof heading, "bad", 1);
  EXPECT_STREQ(heading, "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_glow\n\n\nbad\n");
}

TEST_F(ErrorReportTest, InterpreterNamesTheActionAndLine) {
  Error_SetInterpreterProvider([](ErrorInterpreterState* s) {
    s->running = true;
    s->hasDebugInfo = true;
    s->codeName = "gml_Watch";
    s->functionName = "csl_Object_o_ball_Alarm_3";
    s->line = 12;
    s->sourceLine = "x = y;";
    return true;
  });
  EventContextScope running(4, 2, 3);
  // With the game counted as loaded, the error arrives as an exception carrying an object, whose
  // properties are read below. The first line of longMessage's tail comes from the provider's
  // codeName, line and sourceLine.
  Runtime_SetGameLoadedOverride(1);
  try {
    Error_RaiseScriptError("oops", true, false);
    ADD_FAILURE() << "no exception";
  } catch (const TGCSLException& e) {
    RValue v;
    v.flags = 0;
    JS_GetProperty(RValue_GetObject(&e.value), &v, "longMessage");
    EXPECT_STREQ(RValue_GetCString(&v),
                 "ERROR in\naction number 3\nof Alarm Event for alarm 3\nfor object o_ball:\n\n\noops\n"
                 " at gml_Watch (line 12) - x = y;\n");
    JS_GetProperty(RValue_GetObject(&e.value), &v, "script");
    EXPECT_STREQ(RValue_GetCString(&v), "gml_Watch");
    JS_GetProperty(RValue_GetObject(&e.value), &v, "line");
    EXPECT_EQ(v.val, 12.0);
  }
  // TearDown does not remove the provider, so it has to go here or later tests would still report
  // gml_Watch. A missing exception only records a failure, so this line is still reached.
  Error_SetInterpreterProvider(nullptr);
  // noThrow shows the report even once loaded.
  Error_RaiseScriptError("shown", true, true);
  EXPECT_TRUE(m_errors.Contains("ERROR!!! :: shown"));
}

TEST_F(ErrorReportTest, FatalErrorEndsTheGameOnceAndHeadlessShowsNoDialog) {
  // The latch is what makes the second error vanish. Without it an error after the game has begun
  // to end is still written, as "quiet" is in DialogDecidesIgnorableErrors.
  Error_SetTerminatingLatch(true);
  Error_SetHeadless(true);
  Error_Show("first", true);
  EXPECT_EQ(g_dialogCalls, 0);
  EXPECT_EQ(New_Room, kNewRoom_EndAfterError);
  EXPECT_EQ(g_quitCalls, 1);
  EXPECT_TRUE(Error_IsTerminating());
  EXPECT_EQ(m_errors.Text(), "ERROR!!! :: first\n");
  Error_Show("second", true);  // ignored while the game ends
  EXPECT_EQ(m_errors.Text(), "ERROR!!! :: first\n");
  RValue last;
  // The dropped error must not replace the stored one either, so the last error is still "first".
  Error_GetLast(&last);
  EXPECT_STREQ(RValue_GetCString(&last), "first");
  RValue_Free(&last);
}

TEST_F(ErrorReportTest, DialogDecidesIgnorableErrors) {
  Error_SetHeadless(false);
  // A false answer lets the game go on after an ignorable error, so New_Room stays unset.
  g_dialogAnswer = false;
  Error_Show("ignorable", false);
  EXPECT_EQ(g_dialogCalls, 1);
  EXPECT_TRUE(g_dialogCanIgnore);
  EXPECT_EQ(New_Room, kNewRoom_None);
  // The next call passes false for fatal just as before and the dialog still answers false, yet
  // the setting alone takes away the choice to ignore and ends the game.
  Error_SetAbortOnAllErrors(true);
  Error_Show("now aborts", false);
  EXPECT_FALSE(g_dialogCanIgnore);
  EXPECT_EQ(New_Room, kNewRoom_EndAfterError);
  Error_SetShowErrors(false);  // "-noerrors"
  Error_Show("quiet", true);
  // Two dialogs came from the first two errors. "quiet" adds none but still reaches the error
  // output.
  EXPECT_EQ(g_dialogCalls, 2);
  EXPECT_TRUE(m_errors.Contains("ERROR!!! :: quiet\n"));
}

TEST(ErrorDialogLayout, LinesTabsAndRule) {
  const std::string rule = "\r\n" + std::string(43, '_') + "\r\n";
  // A tab pads to the next multiple of eight columns: "a" fills one, so seven spaces follow.
  EXPECT_EQ(ErrorDialog_LayoutText("a\tb"), rule + "a       b");
  // Three line breaks in a row shrink to two, leaving one blank line.
  EXPECT_EQ(ErrorDialog_LayoutText("a\n\n\nb"), rule + "a\r\n\r\nb");
  // "\r\n", "\n\r" and a lone "\r" each count as one break.
  EXPECT_EQ(ErrorDialog_LayoutText("a\r\nb\n\rc\rd"), rule + "a\r\nb\r\nc\r\nd");
  // A text of tabs lays out longer than its buffer and is cut.
  const std::string tabs(60, '\t');
  // Uncut, the result would be 47 characters of rule plus 60 * 8 spaces, 527 in all; the limit is
  // 2 * 60 + 255 = 375.
  EXPECT_EQ(ErrorDialog_LayoutText(tabs.c_str()).size(), 2 * tabs.size() + 255);
}

// For type 4 the number is an object index, so 4 gives o_ball and 5 "<undefined>". Type 7 covers
// two families: 59 is still an Other Event, 60 already an Async Event. The step names start with a
// space, which is why the headings above read "of  Step" with two.
TEST(EventNames, Table) {
  ErrorContext_SetObjectNameLookup(ObjectNames);
  struct Case {
    int32_t type, number;
    const char* name;
  } cases[] = {
      {0, 0, "Create Event"},
      {1, 0, "Destroy Event"},
      {2, 11, "Alarm Event for alarm 11"},
      {3, 2, " Step Event2"},
      {4, 4, " Step Evento_ball"},
      {4, 5, " Step Event<undefined>"},
      {5, 13, "Keyboard Event for <Enter> Key"},
      {6, 60, "Mouse Event for Mouse Wheel Up"},
      {7, 59, "Other Event: <unknown>"},
      {7, 60, "Async Event: Image Loaded"},
      {7, 12, "Other Event: User Defined 2"},
      {8, 0, "Draw Event"},
      {9, 97, "Key Press Event for Keypad-1 Key"},
      {10, 112, "Key Release Event for F1 Key"},
      {14, 0, "PreCreate Event"},
      {11, 0, "<Unknown Event>"},
  };
  for (const Case& c : cases) EXPECT_STREQ(Event_GetName(c.type, c.number), c.name) << c.type << "/" << c.number;
  ErrorContext_SetObjectNameLookup(nullptr);

  EXPECT_STREQ(Key_GetName(91), "<unknown>");
  EXPECT_STREQ(Key_GetName(48), "0-key");
  EXPECT_STREQ(Key_GetName(123), "F12");
  EXPECT_STREQ(MouseEvent_GetName(28), "Joystick 1 Button 8");
  EXPECT_STREQ(MouseEvent_GetName(36), "Joystick 2 Button 1");
  EXPECT_STREQ(MouseEvent_GetName(20), "<unknown>");
  EXPECT_STREQ(OtherEvent_GetName(47), "Outside View 7");
  EXPECT_STREQ(OtherEvent_GetName(50), "Boundary View 0");
  EXPECT_STREQ(AsyncEvent_GetName(80), "Audio Playback Ended");
  // An unnamed number can lie between named ones: 62 and 80 both have names.
  EXPECT_STREQ(AsyncEvent_GetName(64), "<unknown>");
}

TEST(CrashPath, DumpPathIgnoresATrailingSeparator) {
  EXPECT_EQ(Crash_MakeDumpPath("/tmp/d", "id"), "/tmp/d/id.dmp");
  EXPECT_EQ(Crash_MakeDumpPath("/tmp/d/", "id"), "/tmp/d/id.dmp");
  // A backslash counts as a trailing separator too, and the one given is kept rather than replaced
  // by "/".
  EXPECT_EQ(Crash_MakeDumpPath("C:\\d\\", "id"), "C:\\d\\id.dmp");
}

TEST(CrashPath, SegfaultWritesTheCrashFileAndExitsWithOne) {
  char folder[] = "/tmp/corvid_crash_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // The folder is not made here; the rmdir at the end relies on the child having created it.
  const std::string dumps = std::string(folder) + "/dumps";
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], STDOUT_FILENO);
    Crash_SetDumpSettings(true, false, dumps.c_str());
    // Exit codes 7 and 8 tell a failed install from a crash that returned, and neither equals the
    // expected 1. _exit keeps the child from running the parent's exit handlers or further tests.
    if (!Crash_Install()) _exit(7);
    static ScriptFrame frame;
    ScriptFrame_Push(&frame, "csl_Script_crash", 4);
    // The bytecode interpreter runs a function of its own at the crash.
    static VMExec exec;
    exec.pName = "gml_Script_watch";
    g_pCurrentVMExec = &exec;
    raise(SIGSEGV);
    _exit(8);
  }
  // The parent must drop its own write end, or the read loop would never see end of file after the
  // child exits.
  close(pipeFds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained; a child blocked on a full pipe would otherwise never
  // exit.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(out.find("\nException detected during headless!\nCSL stack frame is!\ncsl_Script_crash:5\n"
                     "Failing function is\ngml_Script_watch\n"),
            std::string::npos)
      << out;
  const size_t at = out.find("Minidump filepath is ");
  ASSERT_NE(at, std::string::npos) << out;
  const size_t end = out.find(".\n", at);
  // 21 is the length of "Minidump filepath is ". The path ends at ".\n" rather than at the first
  // dot, since it contains ".dmp".
  const std::string path = out.substr(at + 21, end - at - 21);
  EXPECT_EQ(path.rfind(dumps + "/", 0), 0u) << path;
  std::ifstream file(path);
  ASSERT_TRUE(file.good()) << path;
  std::stringstream text;
  text << file.rdbuf();
  // 0000000b is 11, the number of SIGSEGV. The address varies, so only the text before it is
  // compared.
  EXPECT_EQ(text.str().rfind("Exception happened code=0000000b address=", 0), 0u) << text.str();
  EXPECT_NE(text.str().find("csl_Script_crash:5\nFailing function is\ngml_Script_watch\n"), std::string::npos)
      << text.str();
  // rmdir removes only empty folders, so the file goes first, then the inner folder, then the
  // outer one.
  unlink(path.c_str());
  rmdir(dumps.c_str());
  rmdir(folder);
}

}  // namespace
