// The input state over the null window: messages injected into the window,
// pumped through the game window's message handling, and brought to the game
// side by IO_Update as the frame step does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "IO/IO_Input.h"
#include "Run/Run_Main.h"
#include "Window/null/Window_Null.h"

namespace inputtest {

inline WindowEvent KeyEvent(int vk, bool down, bool repeat = false, int side = 0) {
  WindowEvent e;
  e.kind = down ? WindowEventKind::KeyDown : WindowEventKind::KeyUp;
  e.key = vk;
  e.sideKey = side;
  e.repeat = repeat;
  return e;
}
inline WindowEvent KeyDown(int vk, bool repeat = false) { return KeyEvent(vk, true, repeat); }
inline WindowEvent KeyUp(int vk) { return KeyEvent(vk, false); }

inline WindowEvent CharEvent(uint32_t c) {
  WindowEvent e;
  e.kind = WindowEventKind::Char;
  e.character = c;
  return e;
}

inline WindowEvent MouseEvent(WindowEventKind kind, int x, int y, int button = 0) {
  WindowEvent e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  e.button = button;
  return e;
}
inline WindowEvent MouseDown(int button, int x = 0, int y = 0) {
  return MouseEvent(WindowEventKind::MouseButtonDown, x, y, button);
}
inline WindowEvent MouseUp(int button, int x = 0, int y = 0) {
  return MouseEvent(WindowEventKind::MouseButtonUp, x, y, button);
}
inline WindowEvent MouseMove(int x, int y) { return MouseEvent(WindowEventKind::MouseMove, x, y); }

inline WindowEvent Pointer(WindowEventKind kind, int id, int x, int y) {
  WindowEvent e;
  e.kind = kind;
  e.pointerId = id;
  e.x = x;
  e.y = y;
  return e;
}

class InputTest : public ::testing::Test {
 protected:
  InputTest() {
    g_Runner.mainThread = std::this_thread::get_id();
    Window_ClearPostedQuit();
    IO_ResetState();
    auto backend = std::make_unique<WindowNull>();
    m_window = backend.get();
    EXPECT_TRUE(Window_CreateWithBackend(std::move(backend), 640, 480, kHeaderInfo_ShowCursor, true));
    IO_Init();
    // The first step starts the window side from the game side.
    Step();
  }
  ~InputTest() override {
    Window_Destroy();
    IO_ResetState();
  }

  // Queued in the window; the game sees it after the next pump.
  void Send(const WindowEvent& e) { m_window->InjectEvent(e); }
  void Send(std::initializer_list<WindowEvent> events) {
    for (const WindowEvent& e : events) Send(e);
  }
  // One frame: the messages waiting are handled, then the step's input update.
  void Step() {
    ProcessMessages();
    IO_Update();
  }

  WindowNull* m_window = nullptr;
};

}  // namespace inputtest
