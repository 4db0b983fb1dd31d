// The null window back end (see Window_Null.h).
#include "Window/null/Window_Null.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "Base/Base_Console.h"
#include "Window/Window_QuitSignal.h"

namespace {
// Simulates a window entirely in member variables, so window code can run and be checked with no
// real display. Calls such as SetClientSize or SetFullscreen change those members at once and
// queue no event, while InjectEvent, PostKeyEvent and WarpMouse append to one queue. PollEvent
// takes the oldest event from it and passes it through ApplyEvent before handing it out. The
// display the window is on is not stored but worked out from the overlap whenever it is needed.
// Create has to succeed before the window can be shown, made full screen or painted.
const DisplayInfo kDefaultDisplay{0, 0, 1920, 1080, 60};

// In 64 bits: a window as wide as an int holds reaches past the int range.
int64_t OverlapArea(int64_t ax, int64_t ay, int64_t aw, int64_t ah, const DisplayInfo& d) {
  // The nearer right edge minus the farther left edge. A window at x 1800, 400 wide, on a display
  // spanning 0 to 1920 gives 1920 - 1800 = 120; a negative result means the two do not meet.
  const int64_t w = std::min(ax + aw, int64_t(d.x) + d.width) - std::max<int64_t>(ax, d.x);
  const int64_t h = std::min(ay + ah, int64_t(d.y) + d.height) - std::max<int64_t>(ay, d.y);
  // Both signs are tested before multiplying, because two negative extents would give a positive
  // area for a display the window does not touch.
  return (w > 0 && h > 0) ? w * h : 0;
}
}  // namespace

std::unique_ptr<IWindowBackend> Window_CreateNullBackend() { return std::make_unique<WindowNull>(); }

WindowNull::WindowNull() : m_displays{kDefaultDisplay} {}

void WindowNull::InjectEvent(const WindowEvent& event) { m_events.push_back(event); }

void WindowNull::SetDisplays(const std::vector<DisplayInfo>& displays, int primary) {
  m_displays = displays.empty() ? std::vector<DisplayInfo>{kDefaultDisplay} : displays;
  // The list holds at least one display by now, so the upper bound is never below zero and
  // m_primary is a valid index for Create.
  m_primary = std::clamp(primary, 0, static_cast<int>(m_displays.size()) - 1);
}

void WindowNull::GetSizeLimits(int* minWidth, int* minHeight, int* maxWidth, int* maxHeight) const {
  if (minWidth) *minWidth = m_minWidth;
  if (minHeight) *minHeight = m_minHeight;
  if (maxWidth) *maxWidth = m_maxWidth;
  if (maxHeight) *maxHeight = m_maxHeight;
}

bool WindowNull::Create(const WindowDesc& desc) {
  m_lastError.clear();
  // A second Create leaves the existing window as it is; Destroy has to come first.
  if (m_created) {
    m_lastError = "a window already exists";
    g_pDebugConsole->Output("Window: %s\n", m_lastError.c_str());
    return false;
  }
  if (desc.clientWidth < 1 || desc.clientHeight < 1) {
    m_lastError = "cannot create a window of " + std::to_string(desc.clientWidth) + " x " + std::to_string(desc.clientHeight);
    g_pDebugConsole->Output("Window: %s\n", m_lastError.c_str());
    return false;
  }
  m_created = true;
  m_width = desc.clientWidth;
  m_height = desc.clientHeight;
  // Limits set before creation apply here, and the centring below needs the clamped size.
  ClampToLimits(&m_width, &m_height);
  const DisplayInfo& primary = m_displays[m_primary];
  // An 800 wide window on a 1920 wide display at x 0 lands at (1920 - 800) / 2 = 560. One wider
  // than the display gets a negative offset, so it sticks out on both sides.
  m_x = desc.x == WINDOW_POS_CENTRED ? primary.x + (primary.width - m_width) / 2 : desc.x;
  m_y = desc.y == WINDOW_POS_CENTRED ? primary.y + (primary.height - m_height) / 2 : desc.y;
  m_caption = desc.caption ? desc.caption : "";
  m_bordered = (desc.flags & WINDOW_BORDERLESS) == 0;
  m_desktop = (desc.flags & WINDOW_DESKTOP) != 0;
  m_resizable = (desc.flags & WINDOW_RESIZABLE) != 0;
  // Has to be Off before the SetFullscreen calls below, so that they save the rectangle just
  // placed as the one to come back to.
  m_fullscreen = WindowFullscreen::Off;
  m_minimized = false;
  m_cursor = WindowCursor::Arrow;
  m_mouseX = m_mouseY = 0;
  m_keys.Clear();
  if (desc.flags & WINDOW_FULLSCREEN) {
    SetFullscreen(WindowFullscreen::Exclusive);
  } else if (desc.flags & WINDOW_FULLSCREEN_DESKTOP) {
    SetFullscreen(WindowFullscreen::Desktop);
  }
  m_visible = m_focus = false;
  if ((desc.flags & WINDOW_HIDDEN) == 0) Show();
  return true;
}

void WindowNull::Destroy() {
  // Texture ids start from 1 again for the next window. Size limits, displays, clipboard text and
  // the recorded boxes and paints outlive the window.
  m_textures.clear();
  m_created = m_visible = m_focus = m_mouseCaptured = false;
  m_fullscreen = WindowFullscreen::Off;
  m_events.clear();
}

// A window that is shown is also activated, as a window manager would do.
void WindowNull::Show() {
  if (!m_created) return;
  m_visible = true;
  m_focus = true;
}

void WindowNull::Hide() {
  m_visible = false;
  m_focus = false;
}

void WindowNull::BringToFront() {
  if (!m_created) return;
  m_minimized = false;
  Show();
}

void WindowNull::Minimize() {
  if (!m_created) return;
  // The window still counts as visible while minimized; only the focus goes, and Restore does not
  // give it back.
  m_minimized = true;
  m_focus = false;
}

void WindowNull::Restore() { m_minimized = false; }

void WindowNull::SetCaption(const char* caption) { m_caption = caption ? caption : ""; }

void WindowNull::ClampToLimits(int* width, int* height) const {
  // Zero means no limit. The maximum is applied last, so it wins over a larger minimum: 800 and
  // 600 give 600.
  if (m_minWidth > 0) *width = std::max(*width, m_minWidth);
  if (m_minHeight > 0) *height = std::max(*height, m_minHeight);
  if (m_maxWidth > 0) *width = std::min(*width, m_maxWidth);
  if (m_maxHeight > 0) *height = std::min(*height, m_maxHeight);
}

bool WindowNull::SetClientSize(int width, int height) {
  if (width < 1 || height < 1) return false;
  ClampToLimits(&width, &height);
  if (m_fullscreen != WindowFullscreen::Off) {
    // Remembered for when full screen ends.
    m_windowedWidth = width;
    m_windowedHeight = height;
    return true;
  }
  m_width = width;
  m_height = height;
  return true;
}

void WindowNull::GetClientSize(int* width, int* height) const {
  if (width) *width = m_created ? m_width : 0;
  if (height) *height = m_created ? m_height : 0;
}

void WindowNull::SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
  // Negative limits become zero, meaning none. The current window is not resized; the limits act
  // at the next Create or SetClientSize.
  m_minWidth = std::max(minWidth, 0);
  m_minHeight = std::max(minHeight, 0);
  m_maxWidth = std::max(maxWidth, 0);
  m_maxHeight = std::max(maxHeight, 0);
}

void WindowNull::SetPosition(int x, int y) {
  // Unlike a size, a position given during full screen is dropped, not kept for later.
  if (m_fullscreen != WindowFullscreen::Off) return;
  m_x = x;
  m_y = y;
}

void WindowNull::GetPosition(int* x, int* y) const {
  if (x) *x = m_created ? m_x : 0;
  if (y) *y = m_created ? m_y : 0;
}

bool WindowNull::SetFullscreen(WindowFullscreen mode) {
  if (!m_created) return false;
  if (mode == m_fullscreen) return true;
  // Saved only when leaving the windowed state: a change between the two full-screen modes would
  // otherwise overwrite the windowed rectangle with the display's.
  if (m_fullscreen == WindowFullscreen::Off) {
    m_windowedX = m_x;
    m_windowedY = m_y;
    m_windowedWidth = m_width;
    m_windowedHeight = m_height;
  }
  if (mode == WindowFullscreen::Off) {
    m_x = m_windowedX;
    m_y = m_windowedY;
    m_width = m_windowedWidth;
    m_height = m_windowedHeight;
  } else {
    // The display is chosen from the current rectangle, so this comes before the position is
    // overwritten. The size limits do not apply to full screen.
    const DisplayInfo& d = m_displays[GetWindowDisplay()];
    m_x = d.x;
    m_y = d.y;
    m_width = d.width;
    m_height = d.height;
  }
  m_fullscreen = mode;
  return true;
}

int WindowNull::GetWindowDisplay() const {
  if (!m_created) return 0;
  int best = 0;
  int64_t bestArea = 0;
  for (size_t i = 0; i < m_displays.size(); ++i) {
    const int64_t area = OverlapArea(m_x, m_y, m_width, m_height, m_displays[i]);
    // Strictly greater, so a tie goes to the lower index, and a window touching no display is
    // reported on display 0.
    if (area > bestArea) {
      best = static_cast<int>(i);
      bestArea = area;
    }
  }
  return best;
}

bool WindowNull::GetDisplayInfo(int index, DisplayInfo* info) const {
  if (index < 0 || index >= static_cast<int>(m_displays.size())) return false;
  if (info) *info = m_displays[index];
  return true;
}

// No frame, and the whole display usable.
bool WindowNull::KeepOnDisplay() {
  if (!m_created || m_fullscreen != WindowFullscreen::Off || m_displays.empty()) return true;
  const DisplayInfo& d = m_displays[static_cast<size_t>(GetWindowDisplay())];
  const WindowRect placed = Window_FitOnDisplay({m_x, m_y, m_width, m_height}, {}, {d.x, d.y, d.width, d.height});
  m_x = placed.x;
  m_y = placed.y;
  // Going through SetClientSize applies the size limits to the fitted size as well.
  if (placed.width != m_width || placed.height != m_height) SetClientSize(placed.width, placed.height);
  return true;
}

// Moving the pointer reports a mouse move, as it does on a real desktop.
void WindowNull::WarpMouse(int x, int y) {
  if (!HasFocus()) return;
  WindowEvent move;
  move.kind = WindowEventKind::MouseMove;
  move.x = x;
  move.y = y;
  // Set at once so that GetMousePosition is right before the queued move is polled; polling it
  // sets the same position again.
  m_mouseX = x;
  m_mouseY = y;
  m_events.push_back(move);
}

void WindowNull::GetMousePosition(int* x, int* y) const {
  if (x) *x = m_mouseX;
  if (y) *y = m_mouseY;
}

void WindowNull::GetGlobalMousePosition(int* x, int* y) const {
  if (x) *x = m_x + m_mouseX;
  if (y) *y = m_y + m_mouseY;
}

bool WindowNull::IsKeyDown(int vk) const { return m_keys.IsDown(vk); }

// IsKeyDown changes only when PollEvent hands this event out.
void WindowNull::PostKeyEvent(int vk, bool down) { m_events.push_back(Window_MakeKeyEvent(vk, down)); }

bool WindowNull::SetClipboardText(const char* text) {
  if (!text) return false;
  m_clipboard = text;
  return true;
}

// There is nobody to show a box to: the text goes to the output console.
int WindowNull::ShowMessageBox(const char* caption, const char* text) {
  ++m_messageBoxCount;
  m_lastBoxCaption = caption ? caption : "";
  m_lastBoxText = text ? text : "";
  g_pOutputConsole->Output("%s\n", m_lastBoxText.c_str());
  return 0;
}

int WindowNull::ShowButtonBox(const char* caption, const char* text, const char* const* buttons, int count) {
  // Tested before anything is recorded, so a box held back uses up no queued answer.
  if (m_buttonBoxAnswers.empty() || Window_BoxesHeldBack()) return kButtonBoxNotShown;
  ButtonBox box{caption ? caption : "", text ? text : "", {}};
  // A null label becomes an empty string rather than being left out, which keeps the positions
  // equal to the button indices.
  for (int i = 0; buttons && i < count; ++i) box.buttons.emplace_back(buttons[i] ? buttons[i] : "");
  m_buttonBoxes.push_back(std::move(box));
  const int answer = m_buttonBoxAnswers.front();
  m_buttonBoxAnswers.pop_front();
  return answer;
}

int WindowNull::CreatePaintTexture(const uint8_t* rgba, int width, int height) {
  if (!m_created || !m_paintAllowed || !rgba || width < 1 || height < 1) return 0;
  PaintTexture texture;
  texture.width = width;
  texture.height = height;
  // Four bytes per pixel, multiplied as size_t so that a large image does not overflow an int.
  texture.rgba.assign(rgba, rgba + static_cast<size_t>(width) * height * 4);
  // Growing the vector may move its elements, so a pointer obtained from Texture must not be kept
  // across this call.
  m_textures.push_back(std::move(texture));
  return static_cast<int>(m_textures.size());
}

bool WindowNull::Paint(const WindowPaintBatch* batches, int count, uint32_t) {
  if (!m_created || !m_paintAllowed) return false;
  ++m_paintCount;
  m_lastPaint.clear();
  for (int i = 0; batches && i < count; ++i) {
    const WindowPaintBatch& b = batches[i];
    PaintedBatch painted;
    painted.texture = b.texture;
    painted.clipX = b.clipX;
    painted.clipY = b.clipY;
    painted.clipWidth = b.clipWidth;
    painted.clipHeight = b.clipHeight;
    // Indices are resolved into plain vertices: 0, 1, 2, 0, 2, 3 records six vertices from four.
    // An index at or past vertexCount is skipped.
    for (int n = 0; b.vertices && b.indices && n < b.indexCount; ++n) {
      if (b.indices[n] < b.vertexCount) painted.vertices.push_back(b.vertices[b.indices[n]]);
    }
    m_lastPaint.push_back(std::move(painted));
  }
  return true;
}

void WindowNull::ApplyEvent(const WindowEvent& e) {
  m_keys.Apply(e);
  // Num Lock toggles on the first press only; auto-repeat while the key is held would flip it back
  // and forth.
  if (e.kind == WindowEventKind::KeyDown && e.key == VK_NUMLOCK && !e.repeat) m_numLock = !m_numLock;
  switch (e.kind) {
    case WindowEventKind::MouseMove:
    case WindowEventKind::MouseButtonDown:
    case WindowEventKind::MouseButtonUp:
      m_mouseX = e.x;
      m_mouseY = e.y;
      break;
    case WindowEventKind::FocusGained: m_focus = true; break;
    case WindowEventKind::FocusLost: m_focus = false; break;
    case WindowEventKind::Resized:
      m_minimized = e.sizeKind == WINDOW_SIZE_MINIMIZED;
      // A resize event without a positive size, as a minimize may carry, keeps the last real size.
      if (e.width > 0 && e.height > 0) {
        m_width = e.width;
        m_height = e.height;
      }
      break;
    case WindowEventKind::Moved:
      m_x = e.x;
      m_y = e.y;
      break;
    default: break;
  }
}

bool WindowNull::PollEvent(WindowEvent* event) {
  if (m_events.empty()) return false;
  // Copied because pop_front destroys the queued element.
  const WindowEvent e = m_events.front();
  m_events.pop_front();
  // Applied before returning, so a caller handling the event already sees the new state. A null
  // `event` still consumes and applies it.
  ApplyEvent(e);
  if (event) *event = e;
  return true;
}
