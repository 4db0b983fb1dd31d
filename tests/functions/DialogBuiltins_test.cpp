// The blocking dialog built-ins on the scripted dialog back end (the answers
// they give, the dialogs they show, the pickers and the sandbox), and the
// dialog text rules: fitting a prompt, cutting a long answer, the save
// picker's default extension.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <memory>
#include <string>

#include "Base/Base_SaveArea.h"
#include "IO/IO_Dialogs.h"
#include "Dialog/Dialog_ErrorBox.h"
#include "Dialog/scripted/Dialog_Scripted.h"
#include "Function/Function_Dialog.h"
#include "Base/Base_ErrorReport.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Room/Room_Current.h"
#include "Run/Run_ErrorDialog.h"
#include "Window/null/Window_Null.h"
#include "functions/BuiltinFixture.h"
#include "functions/FamilyRegistry.h"

namespace {

using builtintest::Value;

class DialogBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builtintest::RegisterOnce();
    m_registry = std::make_unique<familyregistry::SavedRegistry>();
    Dialog_RegisterFunctions();
    auto backend = std::make_unique<DialogScripted>();
    dialogs = backend.get();
    InputQuery_SetBackend(std::move(backend));
    Window_SetCaption("Breakout");
  }
  void TearDown() override {
    InputQuery_SetBackend(nullptr);
    Window_SetCaption("");
    m_registry.reset();
  }

  builtintest::CallOutcome Call(const char* name, const std::vector<Value>& args) {
    return builtintest::CallWithConsoles(name, args);
  }

  DialogScripted* dialogs = nullptr;

 private:
  std::unique_ptr<familyregistry::SavedRegistry> m_registry;
};

// OK with a number and letters gives the leading number, OK with nothing 0,
// Cancel undefined; get_string gives the text, or the empty text on Cancel.
TEST_F(DialogBuiltinsTest, GetIntegerAndGetStringAnswers) {
  struct Case {
    const char* builtin;
    bool ok;
    const char* typed;
    uint32_t kind;
    double number;
    const char* text;
  };
  const Case cases[] = {
      {"get_integer", true, "12abc", VALUE_REAL, 12, ""},
      {"get_integer", true, "", VALUE_REAL, 0, ""},
      {"get_integer", true, "  -2.5e1 lives", VALUE_REAL, -25, ""},
      {"get_integer", false, "99", VALUE_UNDEFINED, 0, ""},
      {"get_string", true, "Zo\xC3\xAB", VALUE_STRING, 0, "Zo\xC3\xAB"},
      {"get_string", false, "ignored", VALUE_STRING, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.builtin) + " \"" + c.typed + "\"" + (c.ok ? " OK" : " Cancel"));
    DialogAnswer answer;
    answer.ok = c.ok;
    answer.text = c.typed;
    dialogs->QueueAnswer(answer);
    auto r = Call(c.builtin, {"Lives?", 3});
    EXPECT_EQ(r.errors, "");
    ASSERT_EQ(r.result.Kind(), c.kind);
    if (c.kind == VALUE_REAL) {
      EXPECT_EQ(r.result.Number(), c.number);
    } else if (c.kind == VALUE_STRING) {
      EXPECT_EQ(r.result.Text(), c.text);
    }
  }
  // Each showed the text dialog with the window caption, the prompt and the
  // default as text.
  ASSERT_EQ(dialogs->Shown().size(), std::size(cases));
  const DialogRequest& shown = dialogs->Shown().front();
  EXPECT_EQ(shown.kind, DialogKind::TextInput);
  EXPECT_EQ(shown.caption, "Breakout");
  EXPECT_EQ(shown.prompt, "Lives?");
  EXPECT_EQ(shown.text, "3");
}

TEST_F(DialogBuiltinsTest, MessageAndQuestionShowTheValueAsTextUnderTheCaption) {
  auto message = Call("show_message", {42});
  EXPECT_EQ(message.result.Kind(), VALUE_UNDEFINED);
  dialogs->QueueOk();
  auto yes = Call("show_question", {"Quit?"});
  dialogs->QueueCancel();
  auto no = Call("show_question", {"Quit?"});
  EXPECT_EQ(yes.result.Number(), 1);
  EXPECT_EQ(no.result.Number(), 0);
  EXPECT_EQ(yes.console, "Finished dialog - IDOK\n");
  EXPECT_EQ(no.console, "Finished dialog - IDCANCEL\n");
  ASSERT_EQ(dialogs->Shown().size(), 3u);
  EXPECT_EQ(dialogs->Shown()[0].kind, DialogKind::Message);
  EXPECT_EQ(dialogs->Shown()[0].prompt, "42");
  EXPECT_EQ(dialogs->Shown()[0].caption, "Breakout");
  EXPECT_EQ(dialogs->Shown()[1].kind, DialogKind::Question);
  EXPECT_EQ(dialogs->ModalCount(), 3);
}

// The chosen path comes back whole (however long) and joins the sandbox's
// read list (open) or write list (save); a cancelled picker gives the empty
// text and adds nothing. The working folder is the same afterwards.
TEST_F(DialogBuiltinsTest, PickersAnswerThePathAndAllowIt) {
  const std::string longPath = "/tmp/" + std::string(300, 'd') + "/level.txt";
  char before[PATH_MAX];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);

  dialogs->QueuePick(longPath);
  auto open = Call("get_open_filename", {"Levels|*.lvl", "first.lvl"});
  EXPECT_EQ(open.result.Text(), longPath);
  ASSERT_NE(FileSandbox_BundleList, nullptr);
  EXPECT_EQ(std::string(FileSandbox_BundleList->path), longPath);
  EXPECT_FALSE(FileSandbox_BundleList->is_directory);

  dialogs->QueuePick(std::string("/tmp/out.txt"));
  auto save = Call("get_save_filename_ext", {"Text|*.txt|All|*.*", "out", "/tmp", "Save the log"});
  EXPECT_EQ(save.result.Text(), "/tmp/out.txt");
  ASSERT_NE(FileSandbox_SaveList, nullptr);
  EXPECT_EQ(std::string(FileSandbox_SaveList->path), "/tmp/out.txt");

  const FileSandboxEntry* readHead = FileSandbox_BundleList;
  dialogs->QueuePick(std::nullopt);
  auto cancelled = Call("get_open_filename_ext", {"", "", "", ""});
  EXPECT_EQ(cancelled.result.Kind(), VALUE_STRING);
  EXPECT_EQ(cancelled.result.Text(), "");
  EXPECT_EQ(FileSandbox_BundleList, readHead);

  ASSERT_EQ(dialogs->Pickers().size(), 3u);
  const FilePickRequest& open0 = dialogs->Pickers()[0];
  EXPECT_FALSE(open0.save);
  EXPECT_EQ(open0.filter, "Levels|*.lvl");
  EXPECT_EQ(open0.fileName, "first.lvl");
  EXPECT_EQ(open0.defaultExtension, "");
  const FilePickRequest& save1 = dialogs->Pickers()[1];
  EXPECT_TRUE(save1.save);
  EXPECT_EQ(save1.folder, "/tmp");
  EXPECT_EQ(save1.title, "Save the log");
  EXPECT_EQ(save1.defaultExtension, "txt");
  char after[PATH_MAX];
  ASSERT_NE(::getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);
  FileSandbox_FreeList(&FileSandbox_BundleList);
  FileSandbox_FreeList(&FileSandbox_SaveList);
}

TEST_F(DialogBuiltinsTest, InfoBuiltinsOnlySayTheyAreNotSupported) {
  auto info = Call("show_info", {});
  EXPECT_EQ(info.console, "show_info(str) not supported\n");
  EXPECT_EQ(info.result.Kind(), VALUE_UNDEFINED);
  auto load = Call("load_info", {"file"});
  EXPECT_EQ(load.console, "load_info(str) not supported\n");
  EXPECT_EQ(load.result.Number(), 0);
  EXPECT_TRUE(dialogs->Shown().empty());
}

// The text is the error's message as it is, never a format.
TEST_F(DialogBuiltinsTest, ShowErrorRaisesTheTextAsItIs) {
  for (bool abort : {true, false}) {
    auto r = Call("show_error", {"bad %s %d level", Value::Bool(abort)});
    EXPECT_NE(r.errors.find("bad %s %d level"), std::string::npos) << r.errors;
  }
}

// A game window of the null back end where errors are shown (not only
// reported), with the quits they ask for counted; all undone at the end.
struct ErrorShownScope {
  ErrorShownScope() {
    auto backend = std::make_unique<WindowNull>();
    WindowNull* made = backend.get();
    if (Window_CreateWithBackend(std::move(backend), 320, 240, 0, true)) window = made;
    s_quits = &quits;
    Error_SetQuitHook([] { ++*s_quits; });
    Error_SetHeadless(false);
  }
  ~ErrorShownScope() {
    New_Room = kNewRoom_None;
    Error_SetHeadless(true);
    Error_SetQuitHook([] {});
    s_quits = nullptr;
    if (window) Window_Destroy();
  }
  WindowNull* window = nullptr;
  int quits = 0;
  static inline int* s_quits = nullptr;
};

// The runtime error box that show_error's error opens, through the window
// layer's button box: the buttons a fatal and a non-fatal error offer, and
// what each answer does. Abort ends the game; Ignore goes on; Copy puts the
// laid-out text on the clipboard and Clear blanks it, both keeping the box
// open, as does closing it without a button. Without a display (no answer:
// the box cannot be shown) the text goes to a plain message box and only a
// fatal error ends the game.
TEST_F(DialogBuiltinsTest, ShowErrorOpensTheErrorBoxWithItsButtons) {
  ErrorShownScope scope;
  ASSERT_TRUE(scope.window);
  WindowNull* window = scope.window;
  int& quits = scope.quits;
  const std::vector<std::string> fatal = {"Abort", "Copy", "Clear"};
  const std::vector<std::string> ignorable = {"Abort", "Ignore", "Copy", "Clear"};
  struct Case {
    const char* what;
    bool abort;              // show_error's second argument: the error is fatal
    std::vector<int> answers;
    bool ends;               // the game ends (the quit is asked for)
    std::vector<bool> blank; // per box shown: its text is the single blank
    bool copied;             // the clipboard holds the laid-out text
  };
  const Case cases[] = {
      {"fatal, Abort", true, {0}, true, {false}, false},
      {"non-fatal, Ignore", false, {1}, false, {false}, false},
      {"non-fatal, Abort", false, {0}, true, {false}, false},
      {"Copy, then Ignore", false, {2, 1}, false, {false, false}, true},
      {"fatal: Clear, Copy, then Abort", true, {2, 1, 0}, true, {false, true, true}, false},
      {"closed without a button, then Ignore", false, {IWindowBackend::kButtonBoxClosed, 1}, false,
       {false, false}, false},
      {"fatal, no display", true, {}, true, {}, false},
      {"non-fatal, no display", false, {}, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quits = 0;
    New_Room = kNewRoom_None;
    window->SetClipboardText("before");
    const size_t boxesBefore = window->ButtonBoxes().size();
    const int messagesBefore = window->MessageBoxCount();
    for (int answer : c.answers) window->QueueButtonBoxAnswer(answer);
    auto r = Call("show_error", {"bad level", Value::Bool(c.abort)});
    EXPECT_NE(r.errors.find("bad level"), std::string::npos) << r.errors;
    EXPECT_EQ(quits, c.ends ? 1 : 0);
    EXPECT_EQ(New_Room, c.ends ? kNewRoom_EndAfterError : kNewRoom_None);
    const std::vector<WindowNull::ButtonBox> shown(window->ButtonBoxes().begin() + long(boxesBefore),
                                                   window->ButtonBoxes().end());
    ASSERT_EQ(shown.size(), c.blank.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].caption, "Code Error");
      EXPECT_EQ(shown[i].buttons, c.abort ? fatal : ignorable);
      if (c.blank[i]) {
        EXPECT_EQ(shown[i].text, " ");
      } else {
        EXPECT_EQ(shown[i].text.rfind("\r\n___", 0), 0u) << shown[i].text;
        EXPECT_NE(shown[i].text.find("bad level"), std::string::npos) << shown[i].text;
      }
    }
    EXPECT_EQ(window->GetClipboardText(), c.copied ? shown.front().text : "before");
    // Without a display the text went to the plain message box instead.
    EXPECT_EQ(window->MessageBoxCount() - messagesBefore, c.answers.empty() ? 1 : 0);
    if (c.answers.empty()) {
      EXPECT_EQ(window->LastMessageBoxCaption(), "Code Error");
    }
  }
}

// Where a display can paint it, the error is shown in the error box of its
// own window instead (Platform/Dialog/Dialog_ErrorBox.h): its buttons answer
// as the button box's do, Copy puts the laid-out text on the clipboard and
// Clear forgets it; the button box is not shown.
TEST_F(DialogBuiltinsTest, ShowErrorUsesTheErrorBoxWhereADisplayPaintsIt) {
  ErrorShownScope scope;
  ASSERT_TRUE(scope.window);
  WindowNull* game = scope.window;
  int& quits = scope.quits;
  struct Case {
    const char* what;
    bool abort;
    std::vector<ErrorBoxButton> clicks;
    bool ends;
    bool copied;
  };
  const Case cases[] = {
      {"fatal, Abort", true, {ErrorBoxButton::Abort}, true, false},
      {"non-fatal, Copy, then Ignore", false, {ErrorBoxButton::Copy, ErrorBoxButton::Ignore}, false, true},
      {"non-fatal, Abort", false, {ErrorBoxButton::Abort}, true, false},
      {"fatal: Clear, Copy, then Abort", true, {ErrorBoxButton::Clear, ErrorBoxButton::Copy, ErrorBoxButton::Abort},
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quits = 0;
    New_Room = kNewRoom_None;
    WindowNull box;
    box.AllowPainting(true);
    box.SetClipboardText("before");
    const ErrorBoxLayout layout = ErrorBox_PlaceParts(kErrorBoxWidth, kErrorBoxHeight, !c.abort);
    for (ErrorBoxButton b : c.clicks) {
      const ErrorBoxRect& r = layout.buttons[static_cast<int>(b)];
      WindowEvent e;
      e.x = r.x + r.width / 2;
      e.y = r.y + r.height / 2;
      e.button = 1;
      for (WindowEventKind kind : {WindowEventKind::MouseMove, WindowEventKind::MouseButtonDown,
                                   WindowEventKind::MouseButtonUp}) {
        e.kind = kind;
        box.InjectEvent(e);
      }
    }
    ErrorDialog_SetTestWindow(&box, 200);
    const size_t boxesBefore = game->ButtonBoxes().size();
    auto r = Call("show_error", {"bad level", Value::Bool(c.abort)});
    ErrorDialog_SetTestWindow(nullptr, 0);
    EXPECT_NE(r.errors.find("bad level"), std::string::npos) << r.errors;
    EXPECT_EQ(quits, c.ends ? 1 : 0);
    EXPECT_EQ(New_Room, c.ends ? kNewRoom_EndAfterError : kNewRoom_None);
    EXPECT_EQ(game->ButtonBoxes().size(), boxesBefore);
    EXPECT_GT(box.PaintCount(), 0);
    EXPECT_FALSE(box.IsCreated());
    const std::string clipboard = box.GetClipboardText();
    if (c.copied) {
      EXPECT_EQ(clipboard.rfind("\r\n___", 0), 0u) << clipboard;
      EXPECT_NE(clipboard.find("bad level"), std::string::npos) << clipboard;
    } else {
      EXPECT_EQ(clipboard, "before");
    }
  }
}

// ---------------------------------------------------------------------------
// Text rules.

std::string Repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// 4096 typed characters whose UTF-8 is longer than the 8194-byte answer are
// cut on a character boundary; more than 4096 characters are cut to 4096.
TEST(DialogAnswerFit, CutsOnACharacterBoundaryWithinTheAnswerBuffer) {
  struct Case {
    std::string typed;
    size_t bytes;
  };
  const std::string euro = "\xE2\x82\xAC";       // three bytes, one unit
  const std::string clef = "\xF0\x9D\x84\x9E";   // four bytes, two units
  const Case cases[] = {
      {"short", 5},
      {Repeat("a", 5000), 4096},
      {Repeat(euro, 4096), 2731 * 3},              // 8193 bytes hold 2731 whole characters
      {Repeat(clef, 2048), 2048 * 4},              // 4096 units, 8192 bytes: all of it
      {Repeat(clef, 2049), 2048 * 4},              // the 2049th pair would pass 4096 units
      {"a" + Repeat(euro, 2731), 1 + 2730 * 3},   // a cut that would split a character stops before it
      {"x\xE2\x82", 3},                            // a sequence cut short at the end stays as typed
  };
  for (const Case& c : cases) {
    const std::string fitted = InputQuery_FitAnswer(c.typed);
    EXPECT_EQ(fitted.size(), c.bytes) << c.typed.size() << " bytes typed";
    EXPECT_LE(fitted.size(), kInputQuery_AnswerBytes - 1);
    EXPECT_EQ(fitted, c.typed.substr(0, fitted.size()));
  }
}

TEST(DialogSaveExtension, IsTheFirstPatternsExtension) {
  struct Case {
    const char* filter;
    const char* extension;
  };
  const Case cases[] = {
      {"Text|*.txt", "txt"},
      {"Text|*.txt|All|*.*", "txt"},
      {"Text|*.txt;*.md", "txt"},
      {"All|*.*", ""},
      {"All|*|Text|*.txt", ""},  // the first pattern has none; the next entry's is not taken
      {"no bar.txt", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(InputQuery_DefaultExtension(c.filter), c.extension) << c.filter;
}

// Lines counted in the fixed font (7 pixels a character): each line feed
// starts a line, a long line wraps at spaces (inside a word when the word is
// wider than the label), and the last line counts one more.
TEST(DialogTextFit, CountsLines) {
  DialogScripted font;
  struct Case {
    const char* text;
    int32_t width;
    int32_t lines;
  };
  const Case cases[] = {
      {"", 70, 2},
      {"Name?", 70, 2},
      {"one\ntwo\nthree", 70, 4},
      {"one\r\ntwo", 70, 3},
      {"aaaa bbbb cccc", 70, 3},     // "aaaa bbbb" is 63 pixels; "cccc" wraps
      {"abcdefghijklmnop", 70, 3},   // ten characters a line
      {"line\n", 70, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(InputQuery_CountLines(c.text, c.width, font), c.lines) << c.text;
}

// A prompt of more lines makes the dialog taller by as many lines; the
// controls below the label move down with it, the rest stays.
TEST(DialogTextFit, ATallerPromptMovesTheControlsBelowIt) {
  DialogScripted font;
  const int32_t line = font.LineHeight();
  for (DialogKind kind : {DialogKind::TextInput, DialogKind::Question, DialogKind::Message}) {
    SCOPED_TRACE(Dialog_KindName(kind));
    const DialogLayout one = InputQuery_Layout(kind, "Name?", font);
    const DialogLayout three = InputQuery_Layout(kind, "Name?\nFirst name\nLast name", font);
    const int32_t grow = 2 * line;
    EXPECT_EQ(three.height - one.height, grow);
    EXPECT_EQ(three.label.height - one.label.height, grow);
    EXPECT_EQ(three.label.y, one.label.y);
    EXPECT_EQ(three.ok.y - one.ok.y, grow);
    EXPECT_GE(three.ok.y, three.label.y + three.label.height) << "the buttons stay below the text";
    if (kind != DialogKind::Message) {
      EXPECT_EQ(three.cancel.y - one.cancel.y, grow);
    }
    if (kind == DialogKind::TextInput) {
      EXPECT_EQ(three.edit.y - one.edit.y, grow);
    }
  }
  // The login form is not fitted.
  const DialogLayout login = InputQuery_Layout(DialogKind::Login, "a\nb\nc\nd", font);
  EXPECT_EQ(login.height, InputQuery_Layout(DialogKind::Login, "", font).height);
  EXPECT_GT(login.password.y, login.edit.y);
}

}  // namespace
