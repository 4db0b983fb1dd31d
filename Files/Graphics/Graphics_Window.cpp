// Window and display operations and the window-to-room mapping.
#include "Graphics/Graphics_Window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "Base/Base_Console.h"
#include "Code/Code_Convert.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "IO/IO_Input.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Driver.h"
#include "Room/Room_Main.h"
#include "Room/Room_Current.h"
#include "Base/Base_EngineServices.h"

namespace {

// Carries out window, display, clipboard and cursor requests on the back end held in the shared
// WindowState, and converts points between window pixels and room coordinates. Requests that
// change size or mode record the wanted state and arm resizeCountDown; the mode switch itself
// happens when that countdown runs out. Mapping works on a WindowMapping filled by
// Window_CurrentMapping: a window point becomes an application-surface point, then a point in a
// view's port, then a room point through the inverse camera matrix. The letterbox settings and the
// view-port table below feed those mappings.
WindowLetterboxSettings s_letterbox;
ViewPortMap s_viewPorts;

// A borrowed pointer: WindowState keeps ownership. It is null while no window exists, so callers
// test it before use.
IWindowBackend* Backend() { return Window_GetState().backend.get(); }

// Window pixels to application-surface pixels (the port position not taken off).
bool WindowToSurface(const WindowMapping& m, int32_t windowX, int32_t windowY, int32_t* sx, int32_t* sy) {
  // The bars come off first, then what is left of the client area is stretched to the surface.
  // With a 400x200 surface in an 800x600 back buffer and client area, oy is 100 and h is 400, so
  // window point (400, 300) gives (200, 100), the middle of the surface.
  int32_t ox = 0, oy = 0;
  Window_LetterboxOffsets(m.letterbox, &ox, &oy);
  const double w = static_cast<double>(m.clientWidth) - 2.0 * ox;
  const double h = static_cast<double>(m.clientHeight) - 2.0 * oy;
  const double scaleX = m.letterbox.scaleX;
  const double scaleY = m.letterbox.scaleY;
  // Guards the divisions below, for instance when the client area has no size. The outputs stay
  // unwritten on false, so callers must not read them then.
  if (w <= 0 || h <= 0 || scaleX == 0 || scaleY == 0) return false;
  *sx = Double_SaturateToInt32((windowX - ox) * static_cast<double>(m.letterbox.appWidth) / w / scaleX);
  *sy = Double_SaturateToInt32((windowY - oy) * static_cast<double>(m.letterbox.appHeight) / h / scaleY);
  return true;
}

// The one place where a view index is checked against the table. Null covers a missing table, an
// index outside 0 to 31 and a free slot, so callers need only a null test.
const ViewPortEntry* UsableEntry(const WindowMapping& m, int32_t view) {
  if (!m.ports || view < 0 || view >= kViewPortMapSize) return nullptr;
  const ViewPortEntry& e = m.ports->entries[view];
  if (!e.inUse) return nullptr;
  return &e;
}

// The bound comes before viewOnScreen is read, because that array has 8 elements while the port
// table has 32. The index must not be negative here; FindViewAtPoint counts down to 0 and stops.
bool IsCandidate(const WindowMapping& m, int32_t view) {
  return m.hasRoom && view < kRoomViewCount && m.viewOnScreen[view] && UsableEntry(m, view);
}

// The right and bottom edges are outside. A port at 0 with width 100 holds 0 to 99, so a neighbour
// starting at 100 shares no pixel with it.
bool PortHolds(const ViewPortEntry& e, int32_t x, int32_t y) {
  return x >= e.portX && x < e.portX + e.portWidth && y >= e.portY && y < e.portY + e.portHeight;
}

// The views that take part in mapping, highest index first, and the point's view.
int32_t FindViewAtPoint(const WindowMapping& m, int32_t windowX, int32_t windowY, int32_t* lowestCandidate) {
  *lowestCandidate = -1;
  int32_t sx = 0, sy = 0;
  const bool scaled = WindowToSurface(m, windowX, windowY, &sx, &sy);
  int32_t found = -1;
  // The scan goes on after a hit because the lowest candidate is wanted too. With candidates 0, 2
  // and 5 and the point in 2 alone, the result is 2 and lowestCandidate ends as 0.
  for (int32_t v = kRoomViewCount - 1; v >= 0; --v) {
    if (!IsCandidate(m, v)) continue;
    *lowestCandidate = v;
    // Testing found first lets the highest index win where ports overlap. An unscaled point hits
    // no port, yet the candidates are still collected.
    if (found < 0 && scaled && PortHolds(m.ports->entries[v], sx, sy)) found = v;
  }
  return found;
}

// A locked mouse hides the cursor without touching the recorded choice, so unlocking can bring the
// chosen shape back.
WindowCursor CursorInForce(const WindowState& w, WindowCursor selected) {
  return w.mouseLocked ? WindowCursor::None : selected;
}

}  // namespace

// ---------------------------------------------------------------------------
// Window operations.

void Window_Center() {
  // Centres the client area, without counting the frame, on the display the window is on. Adding
  // the display's origin matters on a second display: at x 1920 and 1920 wide, an 800 wide window
  // goes to 1920 + 560 = 2480.
  WindowState& w = Window_GetState();
  IWindowBackend* b = Backend();
  if (!b || w.fullscreen) return;
  DisplayInfo d;
  if (!b->GetDisplayInfo(b->GetWindowDisplay(), &d)) return;
  int cw = 0, ch = 0;
  b->GetClientSize(&cw, &ch);
  b->SetPosition(d.x + (d.width - cw) / 2, d.y + (d.height - ch) / 2);
}

// Only records the choice. Window_SetFullscreen and ApplyWindowMode read it later, so a window
// already in full screen does not change until a countdown next completes.
void Window_SetBorderlessFullscreen(bool enable) { Window_GetState().borderlessFullscreen = enable; }
bool Window_GetBorderlessFullscreen() { return Window_GetState().borderlessFullscreen; }
int32_t Window_GetCursor() { return Window_GetState().cursorKind; }
bool Window_IsFullscreen() { return Window_GetState().fullscreen; }

// Asks the back end for the live size instead of using WindowState::clientWidth, which resize
// handling updates at its own pace. Gives 0 without a window.
int32_t Window_GetClientWidth() {
  int w = 0, h = 0;
  if (IWindowBackend* b = Backend()) b->GetClientSize(&w, &h);
  return w;
}

int32_t Window_GetClientHeight() {
  int w = 0, h = 0;
  if (IWindowBackend* b = Backend()) b->GetClientSize(&w, &h);
  return h;
}

// Reports the recorded style, not the frame on screen: with borderless full screen off, the style
// stays Windowed through a full-screen period.
bool Window_GetShowBorder() { return Window_GetState().currentStyle == WindowStyle::Windowed; }

int32_t Window_GetX() {
  int x = 0, y = 0;
  if (IWindowBackend* b = Backend()) b->GetPosition(&x, &y);
  return x;
}

int32_t Window_GetY() {
  int x = 0, y = 0;
  if (IWindowBackend* b = Backend()) b->GetPosition(&x, &y);
  return y;
}

int32_t Window_GetMouseDeltaX() { return MouseLock_GetDeltaX(); }
int32_t Window_GetMouseDeltaY() { return MouseLock_GetDeltaY(); }
bool Window_GetMouseLocked() { return Window_GetState().mouseLocked; }

void Window_SetMousePos(int32_t x, int32_t y) {
  IWindowBackend* b = Backend();
  // Without focus the pointer is left alone, so that a game in the background cannot pull it out
  // of another application.
  if (b && Window_HasFocus()) b->WarpMouse(x, y);
}

void Window_SetMouseLocked(bool locked) {
  WindowState& w = Window_GetState();
  // Repeating the current value must not start the lock's countdown again.
  if (w.mouseLocked == locked) return;
  w.mouseLocked = locked;
  MouseLock_StartCountDown();
  WindowCursor selected = WindowCursor::Arrow;
  // A kind without a shape falls back to the last shape that was set, so unlocking still has
  // something to show.
  if (!Window_CursorForKind(w.cursorKind, &selected)) selected = w.currentCursor;
  if (IWindowBackend* b = Backend()) b->SetCursor(CursorInForce(w, selected));
}

// Several kinds share a shape. Numbers without a case, such as -20 or a positive kind, return
// false and leave *cursor as it was, which callers use to keep the present cursor.
bool Window_CursorForKind(int32_t kind, WindowCursor* cursor) {
  WindowCursor c;
  switch (kind) {
    case 0: case -2: c = WindowCursor::Arrow; break;
    case -1: case -5: c = WindowCursor::None; break;
    case -3: c = WindowCursor::Cross; break;
    case -4: c = WindowCursor::IBeam; break;
    case -6: c = WindowCursor::SizeNESW; break;
    case -7: c = WindowCursor::SizeNS; break;
    case -8: c = WindowCursor::SizeNWSE; break;
    case -9: c = WindowCursor::SizeWE; break;
    case -10: c = WindowCursor::UpArrow; break;
    case -11: c = WindowCursor::Wait; break;
    case -12: case -21: c = WindowCursor::Hand; break;
    case -13: case -14: case -15: case -16: case -17: case -18: c = WindowCursor::No; break;
    case -19: c = WindowCursor::AppStarting; break;
    case -22: c = WindowCursor::SizeAll; break;
    default: return false;
  }
  *cursor = c;
  return true;
}

void Window_SetCursor(int32_t kind) {
  WindowState& w = Window_GetState();
  // Stored before any check, so Window_GetCursor returns what was asked for even when the kind has
  // no shape or the cursor option is off.
  w.cursorKind = kind;
  WindowCursor selected;
  if (!Window_CursorForKind(kind, &selected)) return;
  if (!w.optionShowCursor) return;
  w.currentCursor = selected;
  if (IWindowBackend* b = Backend()) b->SetCursor(CursorInForce(w, selected));
}

void Window_SetFullscreen(bool full) {
  WindowState& w = Window_GetState();
  // Also protects the saved size: a second request for full screen would otherwise store the
  // full-screen size as the windowed one.
  if (w.fullscreen == full) return;
  if (full) {
    w.savedWindowedWidth = w.clientWidth;
    w.savedWindowedHeight = w.clientHeight;
    // The display-mode change gives the windowed size back when full screen ends.
    GRWindowSizes& sizes = GR_D3D_GetWindowSizes();
    sizes.restoreWidth = g_BackBufferSize.width;
    sizes.restoreHeight = g_BackBufferSize.height;
  }
  if (!w.borderlessFullscreen) GR_D3D_GetWindowSizes().keepPosition = true;
  w.fullscreen = full;
  // Only borderless full screen works through the style. In the other mode currentStyle is left
  // alone, so ApplyWindowMode can put the same border back afterwards.
  if (w.borderlessFullscreen) w.currentStyle = full ? WindowStyle::Borderless : WindowStyle::Windowed;
  // Nothing has reached the back end yet. Window_RunResizeCountDown lowers this a step per call
  // and runs ApplyWindowMode at 1, where sizeChanged becomes the resize event.
  w.resizeCountDown = kWindowResizeCountDown;
  w.sizeChanged = true;
}

void Window_SetPosition(int32_t x, int32_t y) {
  IWindowBackend* b = Backend();
  // A full-screen window has no place of its own to move to, so the request is dropped, not kept
  // for later.
  if (!b || Window_GetState().fullscreen) return;
  b->SetPosition(x, y);
}

void Window_SetShowBorder(bool show) {
  WindowState& w = Window_GetState();
  const WindowStyle wanted = show ? WindowStyle::Windowed : WindowStyle::Borderless;
  if (wanted == w.currentStyle) return;
  w.currentStyle = wanted;
  // In full screen the new style is only remembered; ApplyWindowMode passes it to the back end
  // once the window is windowed again.
  if (w.fullscreen) return;
  if (IWindowBackend* b = Backend()) {
    b->SetBordered(show);
    // A frame change can alter the client size. Reading it back now lets HandleResize see a
    // matching size and not take the change for a resize by the user.
    b->GetClientSize(&w.clientWidth, &w.clientHeight);
  }
  w.resizeCountDown = kWindowResizeCountDown;
}

void Window_SetSize(int32_t width, int32_t height) {
  WindowState& w = Window_GetState();
  if (width <= 0 || height <= 0) return;
  // Recorded before the early returns below, so a size asked for in full screen is kept and
  // ApplyRequestedSize can use it after full screen ends.
  w.requestedWidth = width;
  w.requestedHeight = height;
  // The size the display-mode change gives the back buffer; the window keeps its place.
  GRWindowSizes& sizes = GR_D3D_GetWindowSizes();
  sizes.pendingWidth = width;
  sizes.pendingHeight = height;
  sizes.keepPosition = true;
  IWindowBackend* b = Backend();
  int cw = 0, ch = 0;
  if (b) b->GetClientSize(&cw, &ch);
  // Without a back end both are 0, which no accepted size equals, so the rest still runs.
  if (cw == width && ch == height) return;
  if (w.fullscreen) return;
  // A countdown at 1 is left to finish its mode change on the next turn, and one longer than the
  // usual length is not cut short.
  if (w.resizeCountDown != 1 && w.resizeCountDown <= kWindowResizeCountDown) w.resizeCountDown = kWindowResizeCountDown;
  w.sizeChanged = true;
  if (b) {
    b->SetClientSize(width, height);
    // The desktop may grant a different size from the one asked for, so the state takes what the
    // window really got.
    b->GetClientSize(&w.clientWidth, &w.clientHeight);
  }
  GR_D3D_ApplyWindowSize();
}

void Window_SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height) {
  // Position goes first and is ignored in full screen, while the size is still recorded there.
  Window_SetPosition(x, y);
  Window_SetSize(width, height);
  // Set even if Window_SetSize returned early because the size was the same. The resize event then
  // follows when ApplyWindowMode next runs, as no countdown is armed here.
  Window_GetState().sizeChanged = true;
}

namespace {
// The back end takes the four limits in one call, so each setter stores its own value and sends
// the whole set again.
void ApplySizeLimits() {
  const WindowState& w = Window_GetState();
  if (IWindowBackend* b = Backend()) b->SetSizeLimits(w.minWidth, w.minHeight, w.maxWidth, w.maxHeight);
}
}  // namespace

void Window_SetMinWidth(int32_t value) {
  Window_GetState().minWidth = value;
  ApplySizeLimits();
}
void Window_SetMaxWidth(int32_t value) {
  Window_GetState().maxWidth = value;
  ApplySizeLimits();
}
void Window_SetMinHeight(int32_t value) {
  Window_GetState().minHeight = value;
  ApplySizeLimits();
}
void Window_SetMaxHeight(int32_t value) {
  Window_GetState().maxHeight = value;
  ApplySizeLimits();
}

// Points into the state's own string, so it must not be kept past the next Window_SetCaption or
// Window_Destroy.
const char* Window_GetCaption() { return Window_GetState().caption.c_str(); }

void Window_SetCaption(const char* text) {
  WindowState& w = Window_GetState();
  // Stored even without a window; Window_CreateWithBackend reads it for the new window's title.
  w.caption = text ? text : "";
  if (IWindowBackend* b = Backend()) b->SetCaption(w.caption.c_str());
}

// The top byte is forced to 0xFF when stored and masked off when read: setting 0x123456 stores
// 0xFF123456 and reads back as 0x123456.
uint32_t Window_GetColour() { return Window_GetState().colour & 0xFFFFFFu; }
void Window_SetColour(uint32_t colour) { Window_GetState().colour = colour | 0xFF000000u; }
// The size the game asked for at creation, before it was fitted to the screen.
int32_t Window_GetBaseWidth() { return Window_GetState().baseWidth; }
int32_t Window_GetBaseHeight() { return Window_GetState().baseHeight; }
int32_t Window_GetMouseX() { return IO_GetMouseDeviceX(0); }
int32_t Window_GetMouseY() { return IO_GetMouseDeviceY(0); }

int32_t Window_ViewMouseGetX(int32_t view) {
  // Window_ToViewCoords writes nothing for an unusable view, so these zeros are then the result.
  int32_t x = 0, y = 0;
  Window_ToViewCoords(Window_CurrentMapping(), view, IO_GetMouseDeviceX(0), IO_GetMouseDeviceY(0), &x, &y);
  return x;
}

int32_t Window_ViewMouseGetY(int32_t view) {
  int32_t x = 0, y = 0;
  Window_ToViewCoords(Window_CurrentMapping(), view, IO_GetMouseDeviceX(0), IO_GetMouseDeviceY(0), &x, &y);
  return y;
}

namespace {
void MouseRoom(int32_t device, int32_t* x, int32_t* y) {
  *x = *y = 0;
  if (device < 0 || device >= kIO_MouseDeviceCount) return;
  *x = IO_GetMouseDeviceX(device);
  *y = IO_GetMouseDeviceY(device);
  // The current values are passed by copy before the call writes through the pointers, so the same
  // variables can be input and output. With no room the plain window position stands.
  if (g_CurrentRoom) Window_ToRoomCoords(Window_CurrentMapping(), *x, *y, x, y);
}
}  // namespace

int32_t Mouse_GetRoomX(int32_t device) {
  int32_t x, y;
  MouseRoom(device, &x, &y);
  return x;
}

int32_t Mouse_GetRoomY(int32_t device) {
  int32_t x, y;
  MouseRoom(device, &x, &y);
  return y;
}

bool Window_HasFocus() {
  IWindowBackend* b = Backend();
  return b && b->HasFocus();
}

void Window_KeepOnScreen() {
  IWindowBackend* b = Backend();
  if (!b) return;
  int cw = 0, ch = 0;
  b->GetClientSize(&cw, &ch);
  // The window's place is read in client-size terms, so the frame does not count as a visible
  // part.
  const double x = Window_GetX(), y = Window_GetY();
  const std::vector<DisplayVisibleRect> displays = Display_GetVisibleRects(x, y, x + cw, y + ch);
  if (displays.empty()) return;
  // A single visible strip on one display is enough to leave the window where it is.
  for (const DisplayVisibleRect& d : displays) {
    if (d.visible.right > d.visible.left && d.visible.bottom > d.visible.top) return;
  }
  // Nothing overlaps at this point, so the call can only succeed by distance; -1 would mean there
  // are no displays.
  const int32_t i = Display_ChooseMonitor(x, y, cw, ch, displays, true);
  if (i < 0) return;
  const DisplayRect& r = displays[static_cast<size_t>(i)].display;
  // Each axis moves only if the window lies wholly past the display on it. A window 800 wide at x
  // 3000 with a display from 0 to 1920 goes to 1920 - 800 = 1120, and a y already in range stays.
  double nx = x, ny = y;
  if (x + cw <= r.left) {
    nx = r.left;
  } else if (x >= r.right) {
    nx = r.right - cw;
  }
  if (y + ch <= r.top) {
    ny = r.top;
  } else if (y >= r.bottom) {
    ny = r.bottom - ch;
  }
  Window_SetPosition(Double_SaturateToInt32(nx), Double_SaturateToInt32(ny));
  Window_SetSize(cw, ch);
  Window_GetState().sizeChanged = true;
}

// ---------------------------------------------------------------------------
// Displays.

std::vector<DisplayVisibleRect> Display_GetVisibleRects(double x1, double y1, double x2, double y2) {
  std::vector<DisplayVisibleRect> rows;
  IWindowBackend* b = Backend();
  if (!b) return rows;
  const int count = b->GetDisplayCount();
  for (int i = 0; i < count; ++i) {
    DisplayInfo info;
    // A display that gives no information gets no row, so a row's index is not always the back
    // end's display number.
    if (!b->GetDisplayInfo(i, &info)) continue;
    DisplayVisibleRect row;
    row.display = {static_cast<double>(info.x), static_cast<double>(info.y), static_cast<double>(info.x + info.width),
                   static_cast<double>(info.y + info.height)};
    const DisplayRect& d = row.display;
    // Touching edges do not overlap. A window from x 1800 to 2600 over displays 0 to 1920 and 1920
    // to 3840 gets 1800 to 1920 in the first row and 1920 to 2600 in the second.
    if (x2 > d.left && x1 < d.right && y2 > d.top && y1 < d.bottom) {
      row.visible = {std::max(x1, d.left), std::max(y1, d.top), std::min(x2, d.right), std::min(y2, d.bottom)};
    }
    rows.push_back(row);
  }
  return rows;
}

// Two passes: the largest shared area first, then, if nothing overlaps and it is allowed, the
// shortest gap. The result indexes the rows passed in.
int32_t Display_ChooseMonitor(double x, double y, double width, double height,
                              const std::vector<DisplayVisibleRect>& displays, bool nearestAllowed) {
  const double x2 = x + width, y2 = y + height;
  int32_t best = -1;
  double bestArea = 0;
  for (size_t i = 0; i < displays.size(); ++i) {
    const DisplayRect& d = displays[i].display;
    if (!(x2 > d.left && x < d.right && y2 > d.top && y < d.bottom)) continue;
    const double area = (std::min(x2, d.right) - std::max(x, d.left)) * (std::min(y2, d.bottom) - std::max(y, d.top));
    // The strict comparison keeps the earlier row on equal areas, and best < 0 accepts the first
    // overlap whatever its size.
    if (best < 0 || area > bestArea) {
      best = static_cast<int32_t>(i);
      bestArea = area;
    }
  }
  if (best >= 0 || !nearestAllowed) return best;
  double bestDistance = 0;
  for (size_t i = 0; i < displays.size(); ++i) {
    const DisplayRect& d = displays[i].display;
    // The gap on each axis is 0 where the spans overlap. A display 30 away across and 40 away down
    // is at distance 50 and beats one 60 straight to the side.
    const double dx = x2 <= d.left ? d.left - x2 : (x >= d.right ? x - d.right : 0.0);
    const double dy = y2 <= d.top ? d.top - y2 : (y >= d.bottom ? y - d.bottom : 0.0);
    const double distance = std::sqrt(dx * dx + dy * dy);
    if (best < 0 || distance < bestDistance) {
      best = static_cast<int32_t>(i);
      bestDistance = distance;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// Clipboard and message box.

bool Clipboard_HasText() {
  IWindowBackend* b = Backend();
  return b && b->HasClipboardText();
}

std::string Clipboard_GetText() {
  IWindowBackend* b = Backend();
  // No text and no window both come back as an empty string; Clipboard_HasText tells whether there
  // is text at all.
  return b && b->HasClipboardText() ? b->GetClipboardText() : std::string();
}

bool Clipboard_SetText(const char* text) {
  IWindowBackend* b = Backend();
  if (!b || !text) return false;
  return b->SetClipboardText(text);
}

int ShowMessageBox(const char* text) {
  if (!text) text = "";
  // A back end that cannot show a box prints the text itself.
  if (IWindowBackend* b = Backend()) return b->ShowMessageBox(Window_GetCaption(), text);
  g_pOutputConsole->Output("%s\n", text);
  return 0;
}

// ---------------------------------------------------------------------------
// Views and mapping.

WindowLetterboxSettings& Window_GetLetterboxSettings() { return s_letterbox; }
// Hands out the live table, not a copy. A WindowMapping points at this same table, so changes show
// at once in a mapping already made.
ViewPortMap& ViewPortMap_Get() { return s_viewPorts; }

void ViewPortMap_Set(int32_t index, float portX, float portY, float portWidth, float portHeight, float areaX,
                     float areaY, float areaWidth, float areaHeight, float viewAngle, int32_t viewValue,
                     int32_t cameraId) {
  if (index < 0 || index >= kViewPortMapSize) return;
  ViewPortEntry& e = s_viewPorts.entries[index];
  // Counts a slot only when it was free, so overwriting an entry does not inflate the total.
  if (!e.inUse) ++s_viewPorts.count;
  e.inUse = true;
  e.portX = portX;
  e.portY = portY;
  e.portWidth = portWidth;
  e.portHeight = portHeight;
  e.areaX = areaX;
  e.areaY = areaY;
  e.areaWidth = areaWidth;
  e.areaHeight = areaHeight;
  e.viewAngle = viewAngle;
  e.viewValue = viewValue;
  e.cameraId = cameraId;
}

void ViewPortMap_Clear(int32_t index) {
  if (index < 0 || index >= kViewPortMapSize) return;
  ViewPortEntry& e = s_viewPorts.entries[index];
  // Clearing a free slot changes nothing. The other fields keep their old values, so readers must
  // test inUse before using them.
  if (e.inUse) --s_viewPorts.count;
  e.inUse = false;
}

void ViewPortMap_Init() {
  // Surface sizes and port scales are kept, as they come from the renderer; only the two switches
  // and the table are reset.
  s_letterbox.appSurfaceEnabled = true;
  s_letterbox.keepAspect = true;
  s_viewPorts = ViewPortMap{};
}

// Copies the letterbox settings and sizes but points at the live port table, so the result is
// meant for immediate use.
WindowMapping Window_CurrentMapping() {
  WindowMapping m;
  m.letterbox = s_letterbox;
  const WindowState& w = Window_GetState();
  m.clientWidth = w.clientWidth;
  m.clientHeight = w.clientHeight;
  // The window's size as it is now, also while a resize is still counting down.
  if (IWindowBackend* b = Backend()) b->GetClientSize(&m.clientWidth, &m.clientHeight);
  m.ports = &s_viewPorts;
  m.getInvViewProj = Run_Services().Camera_GetInvViewProjMat;
  m.getViewProj = Run_Services().Camera_GetViewProjMat;
  // Without a room hasRoom stays false, which rules every view out as a candidate and turns off
  // the room scaling in Window_ToRoomCoords.
  if (CRoom* room = g_CurrentRoom) {
    m.hasRoom = true;
    CRoom_GetSize(room, &m.roomWidth, &m.roomHeight);
    for (int32_t v = 0; v < kRoomViewCount; ++v) m.viewOnScreen[v] = CRoom_IsViewOnScreen(room, v);
  }
  return m;
}

void Window_LetterboxOffsets(const WindowLetterboxSettings& lb, int32_t* ox, int32_t* oy) {
  *ox = *oy = 0;
  if (!lb.appSurfaceEnabled || !lb.keepAspect || lb.appWidth <= 0 || lb.appHeight <= 0) return;
  const double a = static_cast<double>(lb.appWidth) / lb.appHeight;
  const double W = lb.backWidth, H = lb.backHeight;
  // Compares the back buffer's height with the height the surface takes at full width. A 400x200
  // surface in 800x600 needs 400, so oy is (600 - 400) / 2 = 100 and ox stays 0.
  if (H > W / a) {
    *oy = Double_SaturateToInt32((H - W / a) / 2);
  } else {
    *ox = Double_SaturateToInt32((W - a * H) / 2);
  }
}

void Window_GetAppSurfaceRect(const WindowLetterboxSettings& lb, int32_t* left, int32_t* top, int32_t* right,
                              int32_t* bottom) {
  const double W = lb.backWidth, H = lb.backHeight;
  *left = 0;
  *top = 0;
  *right = lb.backWidth;
  *bottom = lb.backHeight;
  if (!lb.appSurfaceEnabled || !lb.keepAspect || lb.appWidth <= 0 || lb.appHeight <= 0) return;
  const double a = static_cast<double>(lb.appWidth) / lb.appHeight;
  // The same choice as in Window_LetterboxOffsets, so bars and rectangle agree. For 400x200 in
  // 800x600, h is 400, top 100 and bottom 500; the far edge is built from the truncated near one
  // so both shift together.
  if (H > W / a) {
    const double h = W * lb.appHeight / lb.appWidth;
    const int32_t t = Double_SaturateToInt32((H - h) / 2);
    *top = t;
    *bottom = Double_SaturateToInt32(t + h);
  } else {
    const int32_t l = Double_SaturateToInt32((W - a * H) / 2);
    *left = l;
    *right = Double_SaturateToInt32(l + a * H);
  }
}

bool Window_ToViewCoords(const WindowMapping& m, int32_t view, int32_t windowX, int32_t windowY, int32_t* x,
                         int32_t* y) {
  // Accepts all 32 slots and does not ask whether the view is on screen; that is the caller's
  // matter.
  const ViewPortEntry* e = UsableEntry(m, view);
  if (!e || e->portWidth == 0 || e->portHeight == 0) return false;
  int32_t sx = 0, sy = 0;
  if (!WindowToSurface(m, windowX, windowY, &sx, &sy)) return false;
  // In doubles: a port placed at an end of the integer range (a script may
  // set any number) must not overflow the subtraction.
  const int32_t px = Double_SaturateToInt32(double(sx) - Double_SaturateToInt32(e->portX));
  const int32_t py = Double_SaturateToInt32(double(sy) - Double_SaturateToInt32(e->portY));
  *x = px;
  *y = py;
  float inv[16];
  // The port point becomes -1 to 1 across the port, then the inverse matrix takes it to the room.
  // At 50 in a port 200 wide, nx is -0.5; with inv[0] 200, inv[4] 0 and inv[12] 400 the room x is
  // 300. Adding 0.5 before floor rounds halves upwards for negatives too. If the camera gives no
  // matrix, the port-relative point stands.
  if (m.getInvViewProj && m.getInvViewProj(e->cameraId, inv)) {
    const double nx = px / static_cast<double>(e->portWidth) * 2.0 - 1.0;
    const double ny = py / static_cast<double>(e->portHeight) * 2.0 - 1.0;
    *x = Double_SaturateToInt32(std::floor(inv[0] * nx + inv[4] * ny + inv[12] + 0.5));
    *y = Double_SaturateToInt32(std::floor(inv[1] * nx + inv[5] * ny + inv[13] + 0.5));
  }
  return true;
}

int32_t Window_ViewAtPoint(const WindowMapping& m, int32_t windowX, int32_t windowY) {
  int32_t lowest;
  return FindViewAtPoint(m, windowX, windowY, &lowest);
}

void Window_ToRoomCoords(const WindowMapping& m, int32_t windowX, int32_t windowY, int32_t* x, int32_t* y) {
  if (m.hasRoom) {
    int32_t lowest = -1;
    const int32_t view = FindViewAtPoint(m, windowX, windowY, &lowest);
    // A point over a bar or between ports still gets a room position, extended from the lowest
    // candidate's port.
    const int32_t use = view >= 0 ? view : lowest;
    if (use >= 0 && Window_ToViewCoords(m, use, windowX, windowY, x, y)) return;
  }
  int32_t ox = 0, oy = 0;
  Window_LetterboxOffsets(m.letterbox, &ox, &oy);
  double scaleX = 1.0, scaleY = 1.0;
  // No view was usable, so the client area without its bars is taken to show the whole room: 800
  // pixels for a room 1600 wide give a scale of 2. An area without size gives 0 and avoids the
  // division.
  if (m.hasRoom) {
    const double w = static_cast<double>(m.clientWidth) - 2.0 * ox;
    const double h = static_cast<double>(m.clientHeight) - 2.0 * oy;
    scaleX = w > 0 ? m.roomWidth / w : 0.0;
    scaleY = h > 0 ? m.roomHeight / h : 0.0;
  }
  *x = Double_SaturateToInt32((windowX - ox) * scaleX);
  *y = Double_SaturateToInt32((windowY - oy) * scaleY);
}

namespace {
// A window coordinate within 1/256 pixel of a pixel edge, taken as the edge.
// The camera's matrix is single precision: a room point on a pixel's edge
// (the corner of a zoomed room pixel) comes out a hair short of it, and
// truncating that would read the pixel before.
double SnapToPixelEdge(double v) {
  // For example 99.998 becomes 100, being 0.002 away, while 99.99 is 0.01 away and stays to be
  // truncated to 99.
  const double edge = std::round(v);
  return std::fabs(v - edge) < 1.0 / 256 ? edge : v;
}
}  // namespace

void Window_RoomToWindow(const WindowMapping& m, int32_t view, double roomX, double roomY, int32_t* x, int32_t* y) {
  *x = Double_SaturateToInt32(std::round(roomX));
  *y = Double_SaturateToInt32(std::round(roomY));
  // The rounded room point written above is the answer on each early return here, so the outputs
  // are always set.
  const ViewPortEntry* e = UsableEntry(m, view);
  if (!e || e->areaWidth == 0 || e->areaHeight == 0 || !m.getViewProj) return;
  float vp[16];
  if (!m.getViewProj(e->cameraId, vp)) return;
  // Room points lie at depth 0, so the third matrix row is not needed. After dividing by w, -1 to
  // 1 becomes 0 to 1 of the port: 0.5 in a port at 10 and 200 wide gives 0.75 * 200 + 10 = 160.
  const double w = vp[3] * roomX + vp[7] * roomY + vp[15];
  if (w == 0) return;
  *x = Double_SaturateToInt32(SnapToPixelEdge(((vp[0] * roomX + vp[4] * roomY + vp[12]) / w * 0.5 + 0.5) * e->portWidth + e->portX));
  *y = Double_SaturateToInt32(SnapToPixelEdge(((vp[1] * roomX + vp[5] * roomY + vp[13]) / w * 0.5 + 0.5) * e->portHeight + e->portY));
}

// ---------------------------------------------------------------------------
// The display's dots per inch: SDL's figure once its video is running; 96
// without it, or for a figure that is not positive (so that no caller divides
// by 0).

namespace {
double DisplayDpiOf(bool vertical) {
  float h = 0, v = 0;
  // SDL is asked only when its video is running, as the test stops at the first true part; a
  // nonzero return from SDL_GetDisplayDPI is a failure.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetDisplayDPI(0, nullptr, &h, &v) != 0) return 96.0;
  const float dpi = vertical ? v : h;
  return dpi > 0 ? double(dpi) : 96.0;
}
}  // namespace

double Display_GetDpiX() { return DisplayDpiOf(false); }
double Display_GetDpiY() { return DisplayDpiOf(true); }

float Display_GetRefreshRate() {
  IWindowBackend* window = Window_GetBackend();
  if (!window) return 0;
  DisplayInfo info;
  if (!window->GetDisplayInfo(window->GetWindowDisplay(), &info)) return 0;
  return static_cast<float>(info.refreshRate);
}

// ---------------------------------------------------------------------------
// The quit message and the window-resize event.

namespace {
// Both flags are latches: several posts before the next take count as one, and the taker clears
// the flag as it reads it.
bool s_quitPosted = false;
bool s_resizeEventPending = false;
}  // namespace

void Window_PostQuit() { s_quitPosted = true; }

bool Window_TakePostedQuit() {
  const bool posted = s_quitPosted;
  s_quitPosted = false;
  return posted;
}

void Window_ClearPostedQuit() { s_quitPosted = false; }

void Window_SetResizeEventPending() { s_resizeEventPending = true; }

bool Window_TakeResizeEventPending() {
  const bool pending = s_resizeEventPending;
  s_resizeEventPending = false;
  return pending;
}

// Looks without clearing, so the event is still there for Window_TakeResizeEventPending.
bool Window_IsResizeEventPending() { return s_resizeEventPending; }

void Window_ClearResizeEventPending() { s_resizeEventPending = false; }
