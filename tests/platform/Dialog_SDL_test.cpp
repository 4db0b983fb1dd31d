// The SDL dialog back end on a real display (a virtual X server): a
// non-modal text-input dialog opens its own window, takes typed text and
// Return through its event watch while the pump polls it, and answers OK with
// the text; the modal form does the same inside its own loop; a game
// window's OpenGL context stays current through a dialog. The dialogs run in
// a child process with DISPLAY set, so that this program's other tests keep
// their dummy driver; skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Dialog/Dialog.h"
#include "support/GameGLWindow.h"
#include "support/XvfbScreen.h"

namespace {

constexpr const char* kDialogChildVariable = "CORVID_SDL_DIALOG_CHILD";

// The window whose title is `title`, 0 when there is none.
Uint32 WindowTitled(const char* title) {
  for (Uint32 id = 1; id < 64; ++id) {
    SDL_Window* window = SDL_GetWindowFromID(id);
    if (window && std::strcmp(SDL_GetWindowTitle(window), title) == 0) return id;
  }
  return 0;
}

void PushText(Uint32 window, const char* text) {
  SDL_Event ev{};
  ev.type = SDL_TEXTINPUT;
  ev.text.windowID = window;
  std::strncpy(ev.text.text, text, sizeof ev.text.text - 1);
  SDL_PushEvent(&ev);
}

void PushKey(Uint32 window, Uint32 type, SDL_Scancode scancode) {
  SDL_Event ev{};
  ev.type = type;
  ev.key.windowID = window;
  ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  ev.key.keysym.scancode = scancode;
  ev.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
  SDL_PushEvent(&ev);
}

// A text input asking for a name, laid out as the engine lays it out.
DialogRequest NameRequest(const char* caption) {
  DialogRequest request;
  request.kind = DialogKind::TextInput;
  request.caption = caption;
  request.prompt = "Your name?";
  request.layout.width = 480;
  request.layout.height = 120;
  request.layout.label = {25, 26, 372, 26};
  request.layout.edit = {25, 60, 423, 22};
  request.layout.ok = {307, 90, 75, 22};
  request.layout.cancel = {393, 90, 75, 22};
  return request;
}

TEST(DialogSDLChild, AnswersTheTypedText) {
  if (!std::getenv(kDialogChildVariable)) GTEST_SKIP() << "runs in the child of DialogSDL.TypedTextAnswersANonModalDialog";
  std::unique_ptr<IDialogBackend> backend = Dialog_CreateBackend(DialogBackendKind::SDL);
  ASSERT_NE(backend, nullptr);
  ASSERT_STREQ(backend->Name(), "sdl");
  DialogRequest request = NameRequest("Name please");
  ASSERT_TRUE(backend->Open(request)) << backend->LastError();
  const Uint32 window = WindowTitled("Name please");
  ASSERT_NE(window, 0u);
  DialogAnswer answer;
  bool answered = false;
  for (int frame = 0; frame < 24000 && !answered; ++frame) {
    if (frame == 0) PushText(window, "Ann");  // before the first frame: held until the field has the focus
    if (frame == 10) PushKey(window, SDL_KEYDOWN, SDL_SCANCODE_RETURN);
    if (frame == 12) PushKey(window, SDL_KEYUP, SDL_SCANCODE_RETURN);
    answered = backend->Poll(&answer);
    SDL_Delay(5);
  }
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "Ann");
  EXPECT_FALSE(backend->IsOpen());
  EXPECT_EQ(WindowTitled("Name please"), 0u) << "the dialog's window is gone";

  // The modal form runs its own loop until answered; the player here is a
  // timer that types once the window is there, then presses Return. The
  // timer runs on SDL's timer thread, and SDL's window list belongs to this
  // thread, which makes and destroys the windows: the window is found here,
  // by a watch on the window events this thread's pump sends, and the timer
  // reads only its id.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0);
  static std::atomic<Uint32> s_modalWindow;
  s_modalWindow.store(0);
  const SDL_EventFilter noteModal = [](void*, SDL_Event* e) -> int {
    if (e->type == SDL_WINDOWEVENT && s_modalWindow.load() == 0 && WindowTitled("Modal name") == e->window.windowID) {
      s_modalWindow.store(e->window.windowID);
    }
    return 1;
  };
  SDL_AddEventWatch(noteModal, nullptr);
  static int s_step;
  s_step = 0;
  const SDL_TimerID typist = SDL_AddTimer(
      50,
      [](Uint32 interval, void*) -> Uint32 {
        const Uint32 modal = s_modalWindow.load();
        if (!modal) return s_step > 0 ? 0 : interval;
        // Typing may come before the dialog has drawn a frame: it waits for
        // the edit field's focus. (One tick first: the window is found by
        // its title a moment before the dialog knows its id.)
        const int step = s_step++;
        if (step == 1) PushText(modal, "Bob");
        if (step == 2) PushKey(modal, SDL_KEYDOWN, SDL_SCANCODE_RETURN);
        if (step == 3) PushKey(modal, SDL_KEYUP, SDL_SCANCODE_RETURN);
        // Should the answer not come, a quit request ends the dialog's loop
        // (the test then fails rather than waits).
        if (step < 200) return interval;
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
        return 0;
      },
      nullptr);
  request.caption = "Modal name";
  const DialogAnswer modal = backend->RunModal(request);
  SDL_RemoveTimer(typist);
  SDL_DelEventWatch(noteModal, nullptr);
  EXPECT_TRUE(modal.ok);
  EXPECT_EQ(modal.text, "Bob");
  EXPECT_EQ(WindowTitled("Modal name"), 0u);
  // As at the runner's shutdown: SDL lets go of its system connections.
  backend.reset();
  SDL_Quit();
}

// A game window's OpenGL context stays the thread's current one while a
// dialog is open and after it: the dialog paints through its window's own
// framebuffer, never through a renderer with a context of its own, which
// would leave the game's device drawing into a context gone with the dialog.
TEST(DialogSDLChild, LeavesTheGameWindowsContextCurrent) {
  if (!std::getenv(kDialogChildVariable)) GTEST_SKIP() << "runs in the child of DialogSDL.TypedTextAnswersANonModalDialog";
  testgl::GameGLWindow game;
  ASSERT_NO_FATAL_FAILURE(game.Open());
  const SDL_GLContext context = game.context;
  {
    std::unique_ptr<IDialogBackend> backend = Dialog_CreateBackend(DialogBackendKind::SDL);
    ASSERT_NE(backend, nullptr);
    const DialogRequest request = NameRequest("During play");
    ASSERT_TRUE(backend->Open(request)) << backend->LastError();
    EXPECT_EQ(SDL_GL_GetCurrentContext(), context) << "once the dialog opened";
    const Uint32 window = WindowTitled("During play");
    ASSERT_NE(window, 0u);
    DialogAnswer answer;
    bool answered = false;
    for (int frame = 0; frame < 24000 && !answered; ++frame) {
      if (frame == 10) PushKey(window, SDL_KEYDOWN, SDL_SCANCODE_RETURN);
      if (frame == 12) PushKey(window, SDL_KEYUP, SDL_SCANCODE_RETURN);
      answered = backend->Poll(&answer);
      if (frame == 5) {
        EXPECT_EQ(SDL_GL_GetCurrentContext(), context) << "while the dialog drew";
      }
      SDL_Delay(5);
    }
    EXPECT_TRUE(answered);
  }
  EXPECT_EQ(SDL_GL_GetCurrentContext(), context) << "after the dialog";
}

TEST(DialogSDL, TypedTextAnswersANonModalDialog) {
  if (std::getenv(kDialogChildVariable)) GTEST_SKIP() << "the child runs the dialog";
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  xvfb::Server server(640, 480);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  // The dialog code's own memory is checked by the scripted and null back
  // ends' tests in this program; the child runs without the leak check (the
  // runner suppresses the desktop bus's blocks too).
  const pid_t child = xvfb::StartChildCases(server, kDialogChildVariable, "DialogSDLChild.*", true);
  ASSERT_GT(child, 0);
  EXPECT_EQ(xvfb::WaitForChildCases(child), 0) << "the child's dialog test failed (its output is above)";
}

}  // namespace
