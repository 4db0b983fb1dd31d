// The null window back end: no hardware. It keeps whatever it is told (size,
// position, caption, cursor, clipboard text) in memory, has one made-up display
// unless told otherwise, and its event pump hands out the events that were
// injected, in order. Handing an event out updates the state it describes (key
// state, mouse position, focus, size, position), as a real pump would.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "Window/Window.h"

class WindowNull final : public IWindowBackend {
 public:
  WindowNull();

  // Test and headless hooks ------------------------------------------------
  // Queues an event for PollEvent.
  void InjectEvent(const WindowEvent& event);
  int PendingEventCount() const { return static_cast<int>(m_events.size()); }
  // Replaces the displays (at least one is kept: an empty list gives the
  // default 1920 x 1080 display at 60 Hz). The primary index is clamped.
  void SetDisplays(const std::vector<DisplayInfo>& displays, int primary);
  bool IsVisible() const { return m_visible; }
  bool IsMinimized() const { return m_minimized; }
  bool IsResizable() const { return m_resizable; }
  bool IsDesktop() const { return m_desktop; }  // made as a desktop window (WINDOW_DESKTOP)
  bool IsMouseCaptured() const { return m_mouseCaptured; }
  void GetSizeLimits(int* minWidth, int* minHeight, int* maxWidth, int* maxHeight) const;
  int MessageBoxCount() const { return m_messageBoxCount; }
  const std::string& LastMessageBoxCaption() const { return m_lastBoxCaption; }
  const std::string& LastMessageBoxText() const { return m_lastBoxText; }
  // Button boxes: a box takes the next queued answer (a button index, or
  // kButtonBoxClosed) and is recorded; with none queued it is not shown
  // (kButtonBoxNotShown), as without a display.
  struct ButtonBox {
    std::string caption, text;
    std::vector<std::string> buttons;
  };
  void QueueButtonBoxAnswer(int answer) { m_buttonBoxAnswers.push_back(answer); }
  const std::vector<ButtonBox>& ButtonBoxes() const { return m_buttonBoxes; }
  // Painting: refused (as without a display) until a test allows it; then
  // each Paint is recorded: its count, and the last one's triangles and clip
  // rectangles. Textures are kept with their pixels, by the id they were
  // given (from 1), until the window is destroyed.
  struct PaintedBatch {
    std::vector<WindowPaintVertex> vertices;  // three per triangle, in order
    int texture = 0;
    int clipX = 0, clipY = 0, clipWidth = 0, clipHeight = 0;
  };
  struct PaintTexture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
  };
  void AllowPainting(bool allow) { m_paintAllowed = allow; }
  int PaintCount() const { return m_paintCount; }
  const std::vector<PaintedBatch>& LastPaint() const { return m_lastPaint; }
  // Null when there is no texture of that id.
  const PaintTexture* Texture(int id) const {
    return id >= 1 && id <= static_cast<int>(m_textures.size()) ? &m_textures[static_cast<size_t>(id - 1)] : nullptr;
  }

  // IWindowBackend ---------------------------------------------------------
  const char* Name() const override { return "null"; }
  const char* LastError() const override { return m_lastError.c_str(); }
  bool Create(const WindowDesc& desc) override;
  void Destroy() override;
  bool IsCreated() const override { return m_created; }
  void* NativeHandle() const override { return nullptr; }
  bool HasGLSurface() const override { return false; }

  void Show() override;
  void Hide() override;
  void BringToFront() override;
  void Minimize() override;
  void Restore() override;
  bool HasFocus() const override { return m_created && m_focus; }

  void SetCaption(const char* caption) override;
  std::string GetCaption() const override { return m_caption; }

  bool SetClientSize(int width, int height) override;
  void GetClientSize(int* width, int* height) const override;
  void SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) override;
  void SetPosition(int x, int y) override;
  void GetPosition(int* x, int* y) const override;
  void SetBordered(bool bordered) override { m_bordered = bordered; }
  bool IsBordered() const override { return m_bordered; }
  void SetResizable(bool resizable) override { m_resizable = resizable; }
  bool SetFullscreen(WindowFullscreen mode) override;
  WindowFullscreen GetFullscreen() const override { return m_fullscreen; }

  int GetDisplayCount() const override { return static_cast<int>(m_displays.size()); }
  int GetPrimaryDisplay() const override { return m_primary; }
  int GetWindowDisplay() const override;
  bool GetDisplayInfo(int index, DisplayInfo* info) const override;
  bool KeepOnDisplay() override;

  void SetCursor(WindowCursor cursor) override { m_cursor = cursor; }
  WindowCursor GetCursor() const override { return m_cursor; }
  void WarpMouse(int x, int y) override;
  void GetMousePosition(int* x, int* y) const override;
  void GetGlobalMousePosition(int* x, int* y) const override;
  void CaptureMouse(bool capture) override { m_mouseCaptured = capture; }
  bool IsKeyDown(int vk) const override;
  void PostKeyEvent(int vk, bool down) override;
  bool IsNumLockOn() const override { return m_numLock; }

  bool HasClipboardText() const override { return !m_clipboard.empty(); }
  std::string GetClipboardText() const override { return m_clipboard; }
  bool SetClipboardText(const char* text) override;

  int ShowMessageBox(const char* caption, const char* text) override;
  int ShowButtonBox(const char* caption, const char* text, const char* const* buttons, int count) override;
  bool PollEvent(WindowEvent* event) override;
  int CreatePaintTexture(const uint8_t* rgba, int width, int height) override;
  bool Paint(const WindowPaintBatch* batches, int count, uint32_t clearRgba) override;

 private:
  std::string m_lastError;  // why the last Create failed
  void ClampToLimits(int* width, int* height) const;
  void ApplyEvent(const WindowEvent& event);

  bool m_created = false;
  bool m_visible = false;
  bool m_focus = false;
  bool m_minimized = false;
  bool m_bordered = true;
  bool m_resizable = false;
  bool m_mouseCaptured = false;
  WindowFullscreen m_fullscreen = WindowFullscreen::Off;
  std::string m_caption;
  int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
  // The windowed rectangle to come back to from full screen.
  int m_windowedX = 0, m_windowedY = 0, m_windowedWidth = 0, m_windowedHeight = 0;
  int m_minWidth = 0, m_minHeight = 0, m_maxWidth = 0, m_maxHeight = 0;
  std::vector<DisplayInfo> m_displays;
  int m_primary = 0;
  WindowCursor m_cursor = WindowCursor::Arrow;
  int m_mouseX = 0, m_mouseY = 0;
  WindowKeyTable m_keys;
  bool m_numLock = false;
  std::string m_clipboard;
  int m_messageBoxCount = 0;
  std::string m_lastBoxCaption, m_lastBoxText;
  std::deque<int> m_buttonBoxAnswers;
  std::vector<ButtonBox> m_buttonBoxes;
  std::deque<WindowEvent> m_events;
  bool m_desktop = false;
  bool m_paintAllowed = false;
  std::vector<PaintTexture> m_textures;
  int m_paintCount = 0;
  std::vector<PaintedBatch> m_lastPaint;
};
