// The SDL2 window back end. Besides the window itself this file offers the key
// translation, so that it can be checked without a window.
#pragma once

#include <SDL.h>

#include <deque>
#include <string>
#include <vector>

#include "Window/Window.h"

struct WindowKeyTranslation {
  int vk = 0;           // VK_* code as Windows would report it; 0 = a key the engine has no code for
  int sideVk = 0;       // VK_LSHIFT..VK_RMENU for shift, control and alt, else 0
  bool extended = false;
};

// Translates an SDL key to a Windows virtual key. Printable keys follow the
// keyboard layout as Windows does (the key that types 'A' is 'A', the key that
// types ',' is VK_OEM_COMMA); keys that type something without a code of their
// own (layout-specific letters and symbols) take the code of the key at that
// position on a US keyboard, digits of the top row included. Keypad keys follow
// the Num Lock state in `mod` (KMOD_NUM): digits with it, navigation without.
WindowKeyTranslation Window_SDLTranslateKey(SDL_Scancode scancode, SDL_Keycode keycode, Uint16 mod);

// The engine's mouse button number (1 left, 2 right, 3 middle, 4 X1, 5 X2) of an
// SDL button, 0 for others.
int Window_SDLTranslateButton(Uint8 sdlButton);

// Starts SDL's video subsystem (counted, as SDL_InitSubSystem: each start
// wants its SDL_QuitSubSystem) on a driver that shows windows to the user:
// X11 where DISPLAY names a display that accepts a connection (the display is
// then watched, Window_X11Display.h), Wayland where WAYLAND_DISPLAY is set,
// or the drivers SDL_VIDEODRIVER names when it is set. False when none
// starts; `problem` then says why in one line that names the display.
bool Window_SDLStartVideo(std::string* problem);

class WindowSDL final : public IWindowBackend {
 public:
  // Starts SDL's video subsystem (Window_SDLStartVideo); null when it
  // cannot, the reason then kept for Window_SDLStartError.
  static std::unique_ptr<WindowSDL> TryCreate();
  ~WindowSDL() override;

  SDL_Window* Window() const { return m_window; }
  // The video driver SDL runs on ("x11", "wayland", "dummy", ...).
  const char* DriverName() const;
  // The display it shows on, as a line names it ("the X display \":1\"").
  std::string DisplayName() const;

  const char* Name() const override { return "sdl"; }
  const char* LastError() const override { return m_lastError.c_str(); }
  bool Create(const WindowDesc& desc) override;
  void Destroy() override;
  bool IsCreated() const override { return m_window != nullptr; }
  void* NativeHandle() const override { return m_window; }
  bool HasGLSurface() const override { return m_window && m_hasGL; }

  void Show() override;
  void Hide() override;
  void BringToFront() override;
  void Minimize() override;
  void Restore() override;
  bool HasFocus() const override;

  void SetCaption(const char* caption) override;
  std::string GetCaption() const override;

  bool SetClientSize(int width, int height) override;
  void GetClientSize(int* width, int* height) const override;
  void SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) override;
  void SetPosition(int x, int y) override;
  void GetPosition(int* x, int* y) const override;
  void SetBordered(bool bordered) override;
  bool IsBordered() const override;
  void SetResizable(bool resizable) override;
  bool SetFullscreen(WindowFullscreen mode) override;
  WindowFullscreen GetFullscreen() const override;

  int GetDisplayCount() const override;
  int GetPrimaryDisplay() const override { return 0; }
  int GetWindowDisplay() const override;
  bool GetDisplayInfo(int index, DisplayInfo* info) const override;
  bool KeepOnDisplay() override;

  void SetCursor(WindowCursor cursor) override;
  WindowCursor GetCursor() const override { return m_cursorKind; }
  void WarpMouse(int x, int y) override;
  void GetMousePosition(int* x, int* y) const override;
  void GetGlobalMousePosition(int* x, int* y) const override;
  void CaptureMouse(bool capture) override;
  bool IsKeyDown(int vk) const override { return m_keys.IsDown(vk); }
  void PostKeyEvent(int vk, bool down) override;
  bool IsNumLockOn() const override;

  bool HasClipboardText() const override;
  std::string GetClipboardText() const override;
  bool SetClipboardText(const char* text) override;

  int ShowMessageBox(const char* caption, const char* text) override;
  int ShowButtonBox(const char* caption, const char* text, const char* const* buttons, int count) override;
  bool PollEvent(WindowEvent* event) override;
  int CreatePaintTexture(const uint8_t* rgba, int width, int height) override;
  bool Paint(const WindowPaintBatch* batches, int count, uint32_t clearRgba) override;

 private:
  std::string m_lastError;  // why the last Create failed
  WindowSDL() = default;
  void ApplySizeLimits();
  void ClampToLimits(int* width, int* height) const;
  void ApplyCursor();
  void CoverDisplay(WindowFullscreen mode);
  bool IsOurs(Uint32 windowId) const { return windowId == 0 || windowId == m_windowId; }
  void Translate(const SDL_Event& ev);
  void TranslateWindowEvent(const SDL_WindowEvent& ev);
  void TranslateKey(const SDL_KeyboardEvent& ev);
  void TranslateText(const char* utf8);
  void Push(const WindowEvent& event) { m_pending.push_back(event); }

  SDL_Window* m_window = nullptr;
  Uint32 m_windowId = 0;
  bool m_hasGL = false;
  bool m_shownOnce = false;  // shown since it was made
  int m_minWidth = 0, m_minHeight = 0, m_maxWidth = 0, m_maxHeight = 0;
  bool m_maxWasSet = false;
  // Size to take when full screen ends (windowed size, or one asked for while full screen).
  int m_windowedX = 0, m_windowedY = 0, m_windowedWidth = 0, m_windowedHeight = 0;
  // Full screen without a window manager: the mode asked for while the window
  // covers the display itself, and whether it had its frame before.
  WindowFullscreen m_covering = WindowFullscreen::Off;
  bool m_coverBordered = true;
  WindowCursor m_cursorKind = WindowCursor::Arrow;
  SDL_Cursor* m_cursors[WINDOW_CURSOR_COUNT] = {};
  int m_mouseX = 0, m_mouseY = 0;
  Uint16 m_keyMod = 0;  // SDL modifier state of the last key event
  WindowKeyTable m_keys;
  std::deque<WindowEvent> m_pending;
  bool m_clipboardSet = false;  // this back end put a text on the clipboard
  SDL_Renderer* m_paintRenderer = nullptr;
  std::vector<SDL_Texture*> m_paintTextures;
};
