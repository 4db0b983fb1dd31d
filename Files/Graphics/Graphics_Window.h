// Window and display operations under the window built-ins: moving, sizing,
// styling and querying the game window, full screen, caption, colour and
// cursor, the displays, the clipboard and the message box; and the mapping of
// window pixels to room coordinates through the views, with the letterbox
// bars of an application surface kept in its aspect ratio.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Window/Window.h"

// ---------------------------------------------------------------------------
// Window operations.

void Window_Center();
void Window_SetBorderlessFullscreen(bool enable);
bool Window_GetBorderlessFullscreen();
int32_t Window_GetCursor();
bool Window_IsFullscreen();
int32_t Window_GetClientWidth();
int32_t Window_GetClientHeight();
bool Window_GetShowBorder();
int32_t Window_GetX();
int32_t Window_GetY();
int32_t Window_GetMouseDeltaX();
int32_t Window_GetMouseDeltaY();
bool Window_GetMouseLocked();
void Window_SetMousePos(int32_t x, int32_t y);
void Window_SetMouseLocked(bool locked);
void Window_SetCursor(int32_t kind);
void Window_SetFullscreen(bool full);
void Window_SetPosition(int32_t x, int32_t y);
void Window_SetShowBorder(bool show);
void Window_SetSize(int32_t width, int32_t height);
void Window_SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height);
void Window_SetMinWidth(int32_t value);
void Window_SetMaxWidth(int32_t value);
void Window_SetMinHeight(int32_t value);
void Window_SetMaxHeight(int32_t value);
const char* Window_GetCaption();
void Window_SetCaption(const char* text);
uint32_t Window_GetColour();
void Window_SetColour(uint32_t colour);
int32_t Window_GetBaseWidth();
int32_t Window_GetBaseHeight();
int32_t Window_GetMouseX();
int32_t Window_GetMouseY();
int32_t Window_ViewMouseGetX(int32_t view);
int32_t Window_ViewMouseGetY(int32_t view);
// Device 0 to 9 (else 0): the device's window position mapped to the room.
int32_t Mouse_GetRoomX(int32_t device);
int32_t Mouse_GetRoomY(int32_t device);
bool Window_HasFocus();
// Moves the window back onto a display when no display shows any of it.
void Window_KeepOnScreen();

// Cursor kinds to the window layer's cursor shapes; false for a kind that
// selects none.
bool Window_CursorForKind(int32_t kind, WindowCursor* cursor);

// ---------------------------------------------------------------------------
// Displays.

struct DisplayRect {
  double left = 0, top = 0, right = 0, bottom = 0;
};
// One row per display: the part of (x1, y1)-(x2, y2) on it (all 0 when they
// do not overlap), then the display's own rectangle.
struct DisplayVisibleRect {
  DisplayRect visible;
  DisplayRect display;
};
std::vector<DisplayVisibleRect> Display_GetVisibleRects(double x1, double y1, double x2, double y2);
// The display with the largest overlap with the rectangle (the first on
// ties); with none overlapping, the nearest one when allowed, else -1.
int32_t Display_ChooseMonitor(double x, double y, double width, double height,
                              const std::vector<DisplayVisibleRect>& displays, bool nearestAllowed);

// ---------------------------------------------------------------------------
// Clipboard and message box.

bool Clipboard_HasText();
std::string Clipboard_GetText();
// A null text gives false; an empty one leaves the clipboard empty.
bool Clipboard_SetText(const char* text);
// A modal box with the caption as its title and an OK button: 1 once closed;
// 0 when no box could be shown (the text then goes to the output console).
int ShowMessageBox(const char* text);

// ---------------------------------------------------------------------------
// Views and the window-to-room mapping.

// What the renderer tells the window about its surfaces.
struct WindowLetterboxSettings {
  bool appSurfaceEnabled = true;
  bool keepAspect = true;
  int32_t appWidth = 0, appHeight = 0;    // application surface
  int32_t backWidth = 640, backHeight = 480;  // back buffer
  float scaleX = 1.0f, scaleY = 1.0f;     // view-port scale
};
WindowLetterboxSettings& Window_GetLetterboxSettings();

constexpr int32_t kViewPortMapSize = 32;
constexpr int32_t kRoomViewCount = 8;

struct ViewPortEntry {
  bool inUse = false;
  float areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;  // the view's area in the room
  float portX = 0, portY = 0, portWidth = 0, portHeight = 0;  // its port in the window
  float viewAngle = 0;
  int32_t viewValue = 0;
  int32_t cameraId = -1;
};

struct ViewPortMap {
  ViewPortEntry entries[kViewPortMapSize];
  int32_t count = 0;
};
ViewPortMap& ViewPortMap_Get();
void ViewPortMap_Set(int32_t index, float portX, float portY, float portWidth, float portHeight, float areaX,
                     float areaY, float areaWidth, float areaHeight, float viewAngle, int32_t viewValue,
                     int32_t cameraId);
void ViewPortMap_Clear(int32_t index);
// Application surface in use and kept in aspect; every entry free.
void ViewPortMap_Init();

// Everything a mapping reads, so the mapping itself is a pure computation.
struct WindowMapping {
  WindowLetterboxSettings letterbox;
  int32_t clientWidth = 0, clientHeight = 0;
  bool hasRoom = false;
  int32_t roomWidth = 0, roomHeight = 0;
  bool viewOnScreen[kRoomViewCount] = {};  // the room's view is visible and drawn to the screen
  const ViewPortMap* ports = nullptr;
  // The camera's matrices, 16 floats in row-vector form; false when the
  // camera does not exist.
  bool (*getInvViewProj)(int32_t cameraId, float out[16]) = nullptr;
  bool (*getViewProj)(int32_t cameraId, float out[16]) = nullptr;
};
// The mapping state of the running game.
WindowMapping Window_CurrentMapping();

// The display's horizontal and vertical dots per inch; 96 without a display,
// never 0.
double Display_GetDpiX();
double Display_GetDpiY();
// Refresh rate of the game window's display in hertz, 0 when unknown.
float Display_GetRefreshRate();

// ---------------------------------------------------------------------------
// The quit message and the window-resize event, which the window's messages
// raise and the main loop and the frame update take.

// Posts the quit message: the next message pump ends the main loop.
void Window_PostQuit();
// True once (then cleared) when a quit was posted since the last call.
bool Window_TakePostedQuit();
// Forgets a posted quit (a new run starts).
void Window_ClearPostedQuit();

// A window-resize event (Draw 65) is fired at the start of the next update.
void Window_SetResizeEventPending();
// True once (then cleared) when the event is pending.
bool Window_TakeResizeEventPending();
bool Window_IsResizeEventPending();
void Window_ClearResizeEventPending();

// Letterbox bar sizes (x at the sides, y above and below), truncated.
void Window_LetterboxOffsets(const WindowLetterboxSettings& letterbox, int32_t* ox, int32_t* oy);
// The application surface's rectangle in the back buffer.
void Window_GetAppSurfaceRect(const WindowLetterboxSettings& letterbox, int32_t* left, int32_t* top,
                              int32_t* right, int32_t* bottom);
// Window point to room point through one view; false (nothing written) for a
// view above 31, a free entry or an empty port.
bool Window_ToViewCoords(const WindowMapping& m, int32_t view, int32_t windowX, int32_t windowY, int32_t* x,
                         int32_t* y);
// Window point to room point: through the view whose port holds the point
// (highest index first), else through the lowest candidate view, else by the
// room's scale.
void Window_ToRoomCoords(const WindowMapping& m, int32_t windowX, int32_t windowY, int32_t* x, int32_t* y);
// The view whose port holds the window point (highest first), or -1.
int32_t Window_ViewAtPoint(const WindowMapping& m, int32_t windowX, int32_t windowY);
// Room point to window point through a view's camera.
void Window_RoomToWindow(const WindowMapping& m, int32_t view, double roomX, double roomY, int32_t* x, int32_t* y);
