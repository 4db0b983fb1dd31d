// The runtime error box on a real display (a virtual X server, 1280 x 720)
// through the SDL window back end: a 200-line report paints the text field
// and every button on the screen; a click on Copy puts the report on the
// clipboard, which another X client reads while the box is still open (the
// box's loop serves it); Enter answers Abort; and when the back end goes, the
// text is handed to the desktop's clipboard manager (a stand-in for one runs
// in a process of its own). A game window's OpenGL context stays current
// through the box. The box runs in a child process with DISPLAY
// set, so that this program's other tests keep their dummy driver; skipped
// when Xvfb is not installed.
#include <gtest/gtest.h>

#include <SDL.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Dialog/Dialog_ErrorBox.h"
#include "Window/Window.h"
#include "support/GameGLWindow.h"
#include "support/EnvGuard.h"
#include "support/TestPatience.h"
#include "support/XvfbScreen.h"

// After the window layer's headers: Xlib's macros (None) would rename its
// names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace errorboxx11test {
namespace {

constexpr const char* kChildVariable = "CORVID_ERROR_BOX_X11_CHILD";
// Set in the child that draws the scripts.
constexpr const char* kFontsVariable = "CORVID_ERROR_BOX_X11_FONTS";

std::string Report() {
  std::string text = "\r\n___________________________________________\r\n";
  for (int i = 0; i < 200; ++i) {
    text += "ERROR line " + std::to_string(i);
    if (i == 3) text += " " + std::string(300, 'w');
    text += "\r\n";
  }
  return text;
}

// Waits for the display connection to have an event, `turn` running between
// looks; false after about 10 seconds without one.
bool WaitForEvent(Display* display, const std::function<void()>& turn) {
  for (int i = 0; i < 1000; ++i) {
    if (XPending(display) > 0) return true;
    if (turn) turn();
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    ::poll(&p, 1, 10);
  }
  return XPending(display) > 0;
}

std::string ReadProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &left,
                         &data) == Success &&
      data) {
    text.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return text;
}

// The clipboard as another client sees it: a UTF8_STRING conversion of
// CLIPBOARD, `turn` running while the owner answers.
std::string PasteClipboard(const std::function<void()>& turn) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return "<no display>";
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(display, "PASTED", False);
  XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "UTF8_STRING", False),
                    property, window, CurrentTime);
  XFlush(display);
  std::string text = "<no answer>";
  while (WaitForEvent(display, turn)) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != SelectionNotify) continue;
    text = event.xselection.property == None ? "<refused>" : ReadProperty(display, window, property);
    break;
  }
  XCloseDisplay(display);
  return text;
}

// A stand-in for a desktop's clipboard manager: owns CLIPBOARD_MANAGER,
// answers SAVE_TARGETS by taking the clipboard's text, and writes that text
// to `out` ("r" first, once it is ready).
void RunClipboardManager(int out) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  const Atom save = XInternAtom(display, "SAVE_TARGETS", False);
  const Atom taken = XInternAtom(display, "TAKEN", False);
  XSetSelectionOwner(display, manager, window, CurrentTime);
  XSync(display, False);
  if (::write(out, "r", 1) != 1) return;
  XSelectionRequestEvent request{};
  bool asked = false;
  while (!testpatience::Expired()) {
    if (XPending(display) == 0) {
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      ::poll(&p, 1, 10);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionRequest && event.xselectionrequest.target == save && !asked) {
      request = event.xselectionrequest;
      asked = true;
      XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "UTF8_STRING", False),
                        taken, window, CurrentTime);
      XFlush(display);
    } else if (event.type == SelectionNotify && asked) {
      const std::string text = event.xselection.property == None ? "" : ReadProperty(display, window, taken);
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.property = request.property;
      reply.xselection.time = request.time;
      XSendEvent(display, request.requestor, False, 0, &reply);
      XFlush(display);
      if (::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) break;
      break;
    }
  }
  XCloseDisplay(display);
}

void PushButton(Uint32 window, Uint32 type, int x, int y) {
  SDL_Event ev{};
  ev.type = type;
  ev.button.windowID = window;
  ev.button.button = SDL_BUTTON_LEFT;
  ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  ev.button.x = x;
  ev.button.y = y;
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

bool Capture(xvfb::Screen* screen) {
  FILE* pipe = ::popen("/usr/bin/xwd -root -silent", "r");
  if (!pipe) return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  return ::pclose(pipe) == 0 && xvfb::ParseXwd(bytes, screen);
}

bool Dark(uint32_t rgb) { return ((rgb >> 16) & 0xFF) < 110 && ((rgb >> 8) & 0xFF) < 110 && (rgb & 0xFF) < 110; }

// A box open on a window of the SDL back end, stepped `turns` times, and the
// screen as it then shows; (x0, y0) is the window's place on it.
struct ShownBox {
  std::unique_ptr<IWindowBackend> window;
  ErrorBox box;
  Uint32 id = 0;
  xvfb::Screen screen;
  int x0 = 0, y0 = 0;
};

void Show(ShownBox* s, const char* text, int turns) {
  s->window = Window_CreateBackend(WindowBackendKind::SDL);
  ASSERT_NE(s->window, nullptr);
  ASSERT_STREQ(s->window->Name(), "sdl");
  ASSERT_TRUE(s->box.Open(s->window.get(), "Code Error", text, true));
  s->id = SDL_GetWindowID(static_cast<SDL_Window*>(s->window->NativeHandle()));
  for (int i = 0; i < turns; ++i) {
    ASSERT_EQ(s->box.Step(), ErrorBoxAnswer::Open);
    SDL_Delay(10);
  }
  ASSERT_TRUE(Capture(&s->screen));
  s->window->GetPosition(&s->x0, &s->y0);
}

// A click on Copy, then the clipboard as another client pastes it while the
// box is still open.
std::string CopyAndPaste(ShownBox* s) {
  const ErrorBoxRect& copy = s->box.Layout().buttons[static_cast<int>(ErrorBoxButton::Copy)];
  PushButton(s->id, SDL_MOUSEBUTTONDOWN, copy.x + copy.width / 2, copy.y + copy.height / 2);
  PushButton(s->id, SDL_MOUSEBUTTONUP, copy.x + copy.width / 2, copy.y + copy.height / 2);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s->box.Step(), ErrorBoxAnswer::Open);
  return PasteClipboard([&] { EXPECT_EQ(s->box.Step(), ErrorBoxAnswer::Open); });
}

TEST(ErrorBoxX11Child, PaintsServesTheClipboardAndHandsItOver) {
  if (!std::getenv(kChildVariable) || std::getenv(kFontsVariable)) {
    GTEST_SKIP() << "runs in the child of ErrorBoxX11.OnAVirtualScreen";
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t manager = ::fork();
  if (manager == 0) {
    ::close(fds[0]);
    RunClipboardManager(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  char ready = 0;
  ASSERT_EQ(::read(fds[0], &ready, 1), 1);

  const std::string report = Report();
  ShownBox shown;
  Show(&shown, report.c_str(), 20);
  if (HasFatalFailure()) return;
  ErrorBox& box = shown.box;
  const Uint32 id = shown.id;

  // On the screen: the field shows the report's first lines and every
  // button shows its label on its face, inside the screen.
  const xvfb::Screen& screen = shown.screen;
  const int x0 = shown.x0, y0 = shown.y0;
  const ErrorBoxLayout& l = box.Layout();
  EXPECT_GT(l.scrollMaxY, 0);
  EXPECT_GT(l.scrollMaxX, 0);
  auto darkIn = [&](const ErrorBoxRect& r) {
    int n = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) n += Dark(screen.At(x0 + x, y0 + y));
    return n;
  };
  EXPECT_GT(darkIn(l.text), 200);
  for (int b = 0; b < 4; ++b) {
    const ErrorBoxRect& r = l.buttons[b];
    EXPECT_LE(y0 + r.y + r.height, screen.height) << "button " << b;
    EXPECT_GT(darkIn(r), 10) << "button " << b << ": no label";
    EXPECT_NE(screen.At(x0 + r.x + 3, y0 + r.y + r.height / 2), 0xF0F0F0u) << "button " << b << ": no face";
  }

  // Copy, then another client pastes while the box is open.
  EXPECT_EQ(CopyAndPaste(&shown), report);

  // Enter answers Abort.
  PushKey(id, SDL_KEYDOWN, SDL_SCANCODE_RETURN);
  PushKey(id, SDL_KEYUP, SDL_SCANCODE_RETURN);
  ErrorBoxAnswer answer = ErrorBoxAnswer::Open;
  for (int i = 0; i < 50 && answer == ErrorBoxAnswer::Open; ++i) answer = box.Step();
  EXPECT_EQ(answer, ErrorBoxAnswer::Abort);
  box.Close();

  // After the box, the text is still served; when the back end goes, the
  // clipboard manager takes it.
  EXPECT_EQ(PasteClipboard([] { SDL_PumpEvents(); }), report);
  shown.window.reset();
  std::string saved;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) saved.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(saved, report);
  int status = 0;
  ::waitpid(manager, &status, 0);
  SDL_Quit();
}

// The game window's OpenGL context stays the thread's current one through a
// box, as the game's device expects: the box paints through its window's
// own framebuffer, never through a renderer with a context of its own (the
// device's next shader would be built in that context, gone with the box,
// and fail).
TEST(ErrorBoxX11Child, LeavesTheGameWindowsContextCurrent) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs in the child of ErrorBoxX11.OnAVirtualScreen";
  testgl::GameGLWindow game;
  ASSERT_NO_FATAL_FAILURE(game.Open());
  const SDL_GLContext context = game.context;
  {
    std::unique_ptr<IWindowBackend> window = Window_CreateBackend(WindowBackendKind::SDL);
    ASSERT_NE(window, nullptr);
    ErrorBox box;
    ASSERT_TRUE(box.Open(window.get(), "Code Error", "ERROR in a Draw event", false));
    const Uint32 id = SDL_GetWindowID(static_cast<SDL_Window*>(window->NativeHandle()));
    PushKey(id, SDL_KEYDOWN, SDL_SCANCODE_RETURN);
    PushKey(id, SDL_KEYUP, SDL_SCANCODE_RETURN);
    ErrorBoxAnswer answer = ErrorBoxAnswer::Open;
    for (int i = 0; i < 50 && answer == ErrorBoxAnswer::Open; ++i) answer = box.Step();
    EXPECT_EQ(answer, ErrorBoxAnswer::Abort);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), context) << "while the box was open";
    box.Close();
  }
  EXPECT_EQ(SDL_GL_GetCurrentContext(), context) << "after the box";
}

// The ink of one line of text on the screen: its dark pixels (1) and blank
// ones (0), and the runs of inked columns split by blank ones.
struct Ink {
  int left = 0, width = 0, height = 0;
  std::vector<uint8_t> dark;  // width x height
  int Count() const {
    int n = 0;
    for (uint8_t d : dark) n += d;
    return n;
  }
  // The columns [first, last] of each run.
  std::vector<std::pair<int, int>> Runs() const {
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < width; ++x) {
      bool any = false;
      for (int y = 0; y < height; ++y) any = any || dark[static_cast<size_t>(y) * width + x];
      if (!any) continue;
      if (!runs.empty() && runs.back().second == x - 1) {
        runs.back().second = x;
      } else {
        runs.emplace_back(x, x);
      }
    }
    return runs;
  }
  // A run's pixels, for comparing one glyph with another.
  std::vector<uint8_t> Cut(std::pair<int, int> run) const {
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y)
      for (int x = run.first; x <= run.second; ++x) out.push_back(dark[static_cast<size_t>(y) * width + x]);
    out.push_back(static_cast<uint8_t>(run.second - run.first));
    return out;
  }
};

// The lines of ink inside `r` (screen pixels), top to bottom: rows with dark
// pixels, split by at least four blank rows (a glyph such as '?' has a blank
// row or two inside; a blank line of text is 13).
std::vector<Ink> InkLines(const xvfb::Screen& screen, int x0, int y0, const ErrorBoxRect& r) {
  std::vector<Ink> lines;
  int top = -1, blank = 0;
  // Two pixels in from the field's edges, and above its scroll bar.
  const int left = x0 + r.x + 2, right = x0 + r.x + r.width - 16;
  for (int y = y0 + r.y + 2; y <= y0 + r.y + r.height - 16; ++y) {
    bool any = false;
    for (int x = left; x < right && !any; ++x) any = Dark(screen.At(x, y));
    if (any && top < 0) top = y;
    blank = any ? 0 : blank + 1;
    if (top < 0 || blank < 4) continue;
    y -= blank - 1;  // the line ends at its last inked row
    blank = 0;
    Ink ink;
    ink.left = left;
    ink.width = right - left;
    ink.height = y - top;
    for (int yy = top; yy < y; ++yy)
      for (int x = left; x < right; ++x) ink.dark.push_back(Dark(screen.At(x, yy)) ? 1 : 0);
    lines.push_back(std::move(ink));
    top = -1;
  }
  return lines;
}

// Japanese and emoji (past U+FFFF) lines, then the built-in font's '?' in
// the same number as the Japanese characters: blank lines between, so that
// the glyphs of one line never touch the next.
const char* const kScripts = "ERROR in\r\n\r\n日本語のテキスト\r\n\r\n😀🎮🍣👍\r\n\r\n????????\r\n";

// The box on the screen draws each Japanese character and each emoji with a
// glyph of its own from the system's fonts, never the '?' glyph. Copy gives
// the text as it came.
TEST(ErrorBoxX11Child, DrawsJapaneseAndEmoji) {
  if (!std::getenv(kChildVariable) || !std::getenv(kFontsVariable)) {
    GTEST_SKIP() << "runs in the child of ErrorBoxX11.DrawsEveryScriptOnAVirtualScreen";
  }
  ShownBox shown;
  Show(&shown, kScripts, 10);
  if (HasFatalFailure()) return;
  const std::vector<Ink> lines = InkLines(shown.screen, shown.x0, shown.y0, shown.box.Layout().text);
  ASSERT_EQ(lines.size(), 4u) << "the text's four lines";
  const Ink &japanese = lines[1], &emoji = lines[2], &questions = lines[3];
  const std::vector<std::pair<int, int>> marks = questions.Runs();
  ASSERT_EQ(marks.size(), 8u);
  const std::vector<uint8_t> question = questions.Cut(marks[0]);
  struct Expect {
    const char* what;
    const Ink* ink;
    int characters;
  };
  for (const Expect& e : {Expect{"Japanese", &japanese, 8}, Expect{"emoji", &emoji, 4}}) {
    SCOPED_TRACE(e.what);
    const std::vector<std::pair<int, int>> runs = e.ink->Runs();
    ASSERT_FALSE(runs.empty());
    for (const auto& run : runs) EXPECT_NE(e.ink->Cut(run), question) << "a '?' at column " << run.first;
    // Wider than as many '?' glyphs would be (7 pixels each), and more ink.
    EXPECT_GT(runs.back().second - runs.front().first + 1, e.characters * 8);
    EXPECT_GT(e.ink->Count(), questions.Count() * e.characters / 8) << "fewer dark pixels than '?' glyphs";
  }

  EXPECT_EQ(CopyAndPaste(&shown), kScripts);
  shown.box.Close();
  shown.window.reset();
  SDL_Quit();
}

// The system's fonts on a real display (without them, see ErrorBox_test.cpp).
TEST(ErrorBoxX11, DrawsEveryScriptOnAVirtualScreen) {
  if (std::getenv(kChildVariable)) GTEST_SKIP() << "the child runs the box";
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  const xvfb::Server& server = xvfb::SharedServer(1280, 720);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  testsupport::EnvGuard which(kFontsVariable, "1");
  const pid_t child = xvfb::StartChildCases(server, kChildVariable, "ErrorBoxX11Child.DrawsJapaneseAndEmoji", true);
  ASSERT_GT(child, 0);
  EXPECT_EQ(xvfb::WaitForChildCases(child), 0) << "the child's case failed (its output is above)";
}

TEST(ErrorBoxX11, OnAVirtualScreen) {
  if (std::getenv(kChildVariable)) GTEST_SKIP() << "the child runs the box";
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  const xvfb::Server& server = xvfb::SharedServer(1280, 720);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  // The box's own memory is checked by the null back end's tests in this
  // program; the child runs without the leak check.
  const pid_t child = xvfb::StartChildCases(server, kChildVariable, "ErrorBoxX11Child.*", true);
  ASSERT_GT(child, 0);
  EXPECT_EQ(xvfb::WaitForChildCases(child), 0) << "the child's error box test failed (its output is above)";
}

}  // namespace
}  // namespace errorboxx11test
