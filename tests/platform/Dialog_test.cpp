// The dialog layer: the choice of back end (a display-less machine ends on
// the null one), the null back end's answers, the scripted back end's queue,
// and the filter helpers the pickers share.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Dialog/Dialog.h"
#include "Dialog/scripted/Dialog_Scripted.h"
#include "support/CaptureConsoles.h"
#include "support/EnvGuard.h"

namespace {

using testsupport::EnvGuard;

// Exercises the dialog layer without a screen: which back end is created, how the null one ends
// each dialog, how the scripted one hands out queued answers, and the text helpers for filters,
// widths and wiping. Modal dialogs answer from RunModal directly, while non-modal ones go through
// Open and then Poll, which closes the dialog when it delivers the answer. This helper builds the
// small requests that those tests pass in.
DialogRequest Request(DialogKind kind, const char* caption) {
  DialogRequest request;
  request.kind = kind;
  request.caption = caption;
  return request;
}

TEST(DialogBackendChoice, EndsOnTheNullBackEndWithoutADisplay) {
  // The dummy driver shows no window: the SDL back end refuses, null follows.
  EnvGuard driver("SDL_VIDEODRIVER", "dummy");
  // Unset, so that a value from the surrounding environment cannot pick the back end for the Auto
  // case.
  EnvGuard chosen("CORVID_DIALOG", nullptr);
  CaptureConsoles console;
  // Asking for SDL by kind also ends on the null back end here, so callers get a usable object
  // instead of a null pointer.
  for (DialogBackendKind kind : {DialogBackendKind::Auto, DialogBackendKind::SDL, DialogBackendKind::Null}) {
    std::unique_ptr<IDialogBackend> backend = Dialog_CreateBackend(kind);
    ASSERT_NE(backend, nullptr);
    EXPECT_STREQ(backend->Name(), "null");
  }
}

TEST(DialogBackendChoice, TheScriptedBackEndOnlyWhenNamed) {
  {
    EnvGuard chosen("CORVID_DIALOG", "scripted");
    EXPECT_STREQ(Dialog_CreateBackend()->Name(), "scripted");
  }
  // The guard's scope has ended, so this choice comes from the kind in the code.
  EXPECT_STREQ(Dialog_CreateBackend(DialogBackendKind::Scripted)->Name(), "scripted");
}

// Nothing waits on a machine without a display: every dialog ends at once,
// cancelled (a message, whose only button is OK, answered), and says so.
TEST(DialogNull, CancelsEveryDialogAtOnceWithADebugLine) {
  std::unique_ptr<IDialogBackend> backend = Dialog_CreateNullBackend();
  ASSERT_TRUE(backend->Start());
  struct Case {
    DialogKind kind;
    bool ok;
    const char* line;
  };
  const Case cases[] = {
      {DialogKind::TextInput, false, "the text input \"Game\" is cancelled"},
      {DialogKind::Question, false, "the question \"Game\" is cancelled"},
      {DialogKind::Message, true, "the message \"Game\" is cancelled"},
      {DialogKind::Login, false, "the login \"Game\" is cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Dialog_KindName(c.kind));
    DialogRequest request = Request(c.kind, "Game");
    // The text already in the request must not come back as the answer; the modal result is
    // checked to be empty.
    request.text = "typed";
    {
      // A capture of its own for the modal run, so that the line expected from the non-modal run
      // below cannot be satisfied by this one.
      CaptureConsoles console;
      const DialogAnswer modal = backend->RunModal(request);
      EXPECT_EQ(modal.ok, c.ok);
      EXPECT_EQ(modal.text, "");
      EXPECT_NE(console.text.find(c.line), std::string::npos) << console.text;
    }
    CaptureConsoles console;
    ASSERT_TRUE(backend->Open(request));
    EXPECT_TRUE(backend->IsOpen());
    EXPECT_FALSE(backend->Open(request)) << "one non-modal dialog at a time";
    DialogAnswer answer;
    // Set to the opposite of the expected value, so the check after Poll fails if Poll does not
    // write the answer.
    answer.ok = !c.ok;
    ASSERT_TRUE(backend->Poll(&answer));
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_FALSE(backend->IsOpen());
    // The answer is delivered once; Poll then reports false because no dialog is open.
    EXPECT_FALSE(backend->Poll(&answer)) << "nothing left to answer";
    EXPECT_NE(console.text.find(c.line), std::string::npos) << console.text;
  }
  CaptureConsoles console;
  FilePickRequest pick;
  // The save flag shows in the console line, which speaks of a "save file picker".
  pick.save = true;
  pick.title = "Save level";
  // A cancelled pick must leave the caller's path as it was.
  std::string path = "unchanged";
  EXPECT_FALSE(backend->PickFile(pick, &path));
  EXPECT_EQ(path, "unchanged");
  EXPECT_NE(console.text.find("the save file picker \"Save level\" is cancelled"), std::string::npos);
}

TEST(DialogScripted, AnswersInQueueOrderAndKeepsNonModalDialogsOpenUntilAnswered) {
  DialogScripted backend;
  // A modal dialog with nothing queued is cancelled.
  EXPECT_FALSE(backend.RunModal(Request(DialogKind::TextInput, "a")).ok);
  ASSERT_TRUE(backend.Open(Request(DialogKind::Question, "b")));
  DialogAnswer answer;
  EXPECT_FALSE(backend.Poll(&answer)) << "no answer queued yet";
  EXPECT_TRUE(backend.IsOpen());
  // Both answers are queued while only "b" is open. Poll takes the first, and the cancel stays
  // queued for the login dialog "c", which leaves nothing pending.
  backend.QueueOk("first");
  backend.QueueCancel();
  ASSERT_TRUE(backend.Poll(&answer));
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "first");
  EXPECT_FALSE(backend.IsOpen());
  EXPECT_FALSE(backend.RunModal(Request(DialogKind::Login, "c")).ok);
  EXPECT_EQ(backend.PendingAnswers(), 0u);
  ASSERT_EQ(backend.Shown().size(), 3u);
  EXPECT_EQ(backend.Shown()[1].caption, "b");
  // Dialogs "a" and "c" were modal; "b" was opened without blocking and is not counted.
  EXPECT_EQ(backend.ModalCount(), 2);

  backend.QueuePick(std::string("/tmp/level.txt"));
  // An empty optional stands for a cancelled picker. The cancelled one is recorded too, so two
  // pickers are counted.
  backend.QueuePick(std::nullopt);
  std::string path;
  EXPECT_TRUE(backend.PickFile(FilePickRequest{}, &path));
  EXPECT_EQ(path, "/tmp/level.txt");
  EXPECT_FALSE(backend.PickFile(FilePickRequest{}, &path));
  EXPECT_EQ(backend.Pickers().size(), 2u);
}

// The user name is kept in the record of shown dialogs while the password is blanked, so a test
// can check the one without the other lying around in memory.
TEST(DialogScripted, KeepsNoCopyOfAPassword) {
  DialogScripted backend;
  DialogRequest login = Request(DialogKind::Login, "Login");
  login.text = "ann";
  login.password = "secret";
  backend.RunModal(login);
  ASSERT_EQ(backend.Shown().size(), 1u);
  EXPECT_EQ(backend.Shown()[0].text, "ann");
  EXPECT_EQ(backend.Shown()[0].password, "");
}

TEST(DialogHelpers, FilterPatternsAndMatching) {
  // The filter is a list of label and pattern pairs split by bars, and the index counts pairs:
  // index 1 gives "*.png". An index past the last pair, or a text without bars, gives an empty
  // pattern.
  const std::string filter = "Text|*.txt;*.md|Images|*.png|All|*.*";
  EXPECT_EQ(Dialog_FilterPattern(filter, 0), "*.txt;*.md");
  EXPECT_EQ(Dialog_FilterPattern(filter, 1), "*.png");
  EXPECT_EQ(Dialog_FilterPattern(filter, 2), "*.*");
  EXPECT_EQ(Dialog_FilterPattern(filter, 3), "");
  EXPECT_EQ(Dialog_FilterPattern("no bars", 0), "");

  struct Case {
    const char* name;
    const char* patterns;
    bool match;
  };
  // The rows fix the matching rules: case is ignored, "?" stands for exactly one character, and
  // one matching pattern in the list is enough. An empty list, or one of only blanks and
  // semicolons, matches everything. "*.*" also takes a name without a dot, such as "runner",
  // whereas "*." does not.
  const Case cases[] = {
      {"notes.txt", "*.txt;*.md", true},  {"README.MD", "*.txt;*.md", true}, {"notes.txt.bak", "*.txt", false},
      {"a.png", "?.png", true},           {"ab.png", "?.png", false},        {"anything", "", true},
      {"x", " ; ", true},                 {"level1.dat", "level*.dat", true}, {"level.da", "level*.dat", false},
      {"runner", "*.*", true},            {"data.win", "*.png;*.*", true},   {"runner", "*.win;*.", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dialog_MatchesPattern(c.name, c.patterns), c.match) << c.name << " against " << c.patterns;
  }
}

TEST(DialogHelpers, FixedFontCountsCharactersNotBytes) {
  EXPECT_EQ(Dialog_FixedTextWidth("abc"), 3 * kDialogFixedCharWidth);
  // The two escaped bytes are one character in UTF-8, so the four bytes count as three characters.
  EXPECT_EQ(Dialog_FixedTextWidth("Zo\xC3\xAB"), 3 * kDialogFixedCharWidth);
  std::string secret = "hunter2";
  Dialog_Wipe(&secret);
  EXPECT_EQ(secret, "");
}

}  // namespace
