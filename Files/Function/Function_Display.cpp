// The display and window built-ins: thin adapters over the window layer
// (Graphics_Window.h) and the renderer's display state (Renderer_Display.h,
// Renderer_Device.h, Renderer_Pacing.h). Several window built-ins are accepted with no
// effect, since scripts written for other platforms call them.
#include <cstdint>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Graphics.h"
#include "Function/Function_Window.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_Pacing.h"
#include "Time/Time_Frame.h"
#include "Timing/Timing.h"

// ---------------------------------------------------------------------------
// Display state.

int32_t Display_AntialiasLevel(int32_t aa, uint32_t supportedMask) {
  // Only the low byte of aa counts, and one bit shared with the mask is enough to pass. With a
  // mask of 14 (2 | 4 | 8), level 4 stays 4 and level 16 gives 0. Level 6 also passes here, so
  // whether it is a real count is left to the device layer.
  const int32_t level = aa & 0xFF;
  return level != 0 && (static_cast<uint32_t>(level) & supportedMask) != 0 ? level : 0;
}

// Nothing is rebuilt here. Both settings are stored first and the count-down is started last, so
// the pass that rebuilds the swap chain finds the new level and the new vsync together.
void Display_RequestReset(int32_t aa, bool vsync) {
  // The device layer stores only a real sample count it supports; a level
  // that mixes several bits (6 = 2 | 4) is no count and gives 0.
  GR_D3D_SetMSAALevel(Display_AntialiasLevel(aa, GR_D3D_GetMSAASupportMask()));
  GR_D3D_SetVSync(vsync);
  // The pass with the count-down at 1 rebuilds the swap chain in the new mode.
  WindowState& w = Window_GetState();
  // A count-down already running is left alone: 5 stays 5, and only 0 becomes 1. The rebuild it
  // leads to picks up the values stored above, so this request neither hurries nor restarts a
  // resize that is under way.
  if (w.resizeCountDown == 0) w.resizeCountDown = 1;
}

namespace {

// Names the F_Call adapter made for one window function, so that a table row can hold it without a
// hand-written wrapper. The flag queries go through F_FlagAsNumber instead, which fixes their
// answer as a real number.
template <auto Op>
constexpr TBuiltinFunction Call = F_Call<Op>;

// A query of the window layer answering a flag, given to scripts as the
// number 1 or 0.
template <bool (*Op)()>
void F_FlagAsNumber(BUILTIN_PARAMS) {
  // Op is a template argument, so each query gets its own wrapper with the plain built-in
  // signature. It has to match bool (*)() exactly, which also lets WindowIsVisible below be used.
  RValue_SetReal(result, Op() ? 1.0 : 0.0);
}

// Accepted for scripts of other platforms; no effect, nothing returned.
void F_NoEffect(BUILTIN_PARAMS) {}
// Accepted for scripts of other platforms; always the number 0.
void F_AlwaysZero(BUILTIN_PARAMS) { RValue_SetReal(result, 0.0); }

// ---------------------------------------------------------------------------
// Display built-ins.

void F_DisplayGetWidth(BUILTIN_PARAMS) { RValue_SetReal(result, GR_Display_GetWidth()); }
void F_DisplayGetHeight(BUILTIN_PARAMS) { RValue_SetReal(result, GR_Display_GetHeight()); }
void F_DisplayGetFrequency(BUILTIN_PARAMS) { RValue_SetReal(result, Display_GetRefreshRate()); }
void F_DisplayReset(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // Both arguments are converted before the request is made, so no display setting has changed yet
  // while they are being read.
  const int32_t aa = Arg_GetInt32(args, 0);
  const bool vsync = Arg_GetBool(args, 1);
  Display_RequestReset(aa, vsync);
}
void F_DisplayMouseGetX(BUILTIN_PARAMS) { RValue_SetReal(result, GR_Display_GetMouseX()); }
void F_DisplayMouseGetY(BUILTIN_PARAMS) { RValue_SetReal(result, GR_Display_GetMouseY()); }
void F_DisplayMouseSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // Locals fix the order of reading. C++ does not say which argument of a call is evaluated first,
  // so reading inside the GR_Display_SetMouse call could convert y before x.
  const int32_t x = Arg_GetInt32(args, 0);
  const int32_t y = Arg_GetInt32(args, 1);
  GR_Display_SetMouse(x, y);
}
void F_DisplaySetTimingMethod(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Run_SetTimingMethod(Arg_GetInt32(args, 0));
}
void F_DisplayGetTimingMethod(BUILTIN_PARAMS) { RValue_SetReal(result, Run_GetTimingMethod()); }
void F_DisplaySetSleepMargin(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Stored as read, with no range applied here; zero and negative margins are kept too, and
  // display_get_sleep_margin answers the same variable.
  g_SleepMargin = Arg_GetInt32(args, 0);
}
void F_DisplayGetSleepMargin(BUILTIN_PARAMS) { RValue_SetReal(result, g_SleepMargin); }

// Each row is the script name, the function and its argument count. Where a function opens with
// BUILTIN_ARGS, the number there repeats the row's count, so the two have to change together.
// F_AlwaysZero reads no arguments and can therefore serve rows with different counts.
const BuiltinFunctionEntry kDisplayBuiltins[] = {
    {"display_get_width", F_DisplayGetWidth, 0},
    {"display_get_height", F_DisplayGetHeight, 0},
    {"display_get_frequency", F_DisplayGetFrequency, 0},
    {"display_get_orientation", F_AlwaysZero, 0},
    {"display_reset", F_DisplayReset, 2},
    {"display_mouse_get_x", F_DisplayMouseGetX, 0},
    {"display_mouse_get_y", F_DisplayMouseGetY, 0},
    {"display_mouse_set", F_DisplayMouseSet, 2},
    {"display_set_timing_method", F_DisplaySetTimingMethod, 1},
    {"display_get_timing_method", F_DisplayGetTimingMethod, 0},
    {"display_set_sleep_margin", F_DisplaySetSleepMargin, 1},
    {"display_get_sleep_margin", F_DisplayGetSleepMargin, 0},
    {"display_set_windows_alternate_sync", F_AlwaysZero, 1},
    {"display_set_ui_visibility", F_AlwaysZero, 1},
};

// ---------------------------------------------------------------------------
// Window built-ins.

void F_WindowViewsMouseGetX(BUILTIN_PARAMS) { RValue_SetReal(result, Mouse_GetRoomX(0)); }
void F_WindowViewsMouseGetY(BUILTIN_PARAMS) { RValue_SetReal(result, Mouse_GetRoomY(0)); }
// Answers one flat array rather than an array of rectangles: eight numbers for each rectangle, in
// the order Display_GetVisibleRects returned them.
void F_WindowGetVisibleRects(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const double x1 = Arg_GetReal(args, 0);
  const double y1 = Arg_GetReal(args, 1);
  const double x2 = Arg_GetReal(args, 2);
  const double y2 = Arg_GetReal(args, 3);
  const std::vector<DisplayVisibleRect> rows = Display_GetVisibleRects(x1, y1, x2, y2);
  std::vector<double> numbers;
  // Room for every number at once, so the pushes below do not reallocate; two rectangles need 16.
  numbers.reserve(rows.size() * 8);
  // The visible rectangle's left, top, right and bottom come first, then the same four of the
  // display rectangle. Rectangle k starts at index 8 * k, so the second one's display.left is at 8
  // + 4 = 12. Scripts depend on this order.
  for (const DisplayVisibleRect& r : rows) {
    for (double d : {r.visible.left, r.visible.top, r.visible.right, r.visible.bottom, r.display.left,
                     r.display.top, r.display.right, r.display.bottom}) {
      numbers.push_back(d);
    }
  }
  // Without rectangles the count is 0 and data() may be null, yet the result is still set through
  // this same call.
  Array_CreateFromReals(result, static_cast<int32_t>(numbers.size()), numbers.data());
}
// The window is shown with the first presented frame.
bool WindowIsVisible() { return Window_GetBackend() != nullptr && !GR_GetPacingState().firstPresentPending; }

// Both spellings of colour share one function. Most setters without effect are paired with a
// getter that answers 0, whatever was set before. window_get_visible is different: it reports the
// real state, although window_set_visible changes nothing.
const BuiltinFunctionEntry kWindowBuiltins[] = {
    {"window_center", Call<Window_Center>, 0},
    {"window_enable_borderless_fullscreen", Call<Window_SetBorderlessFullscreen>, 1},
    {"window_get_borderless_fullscreen", F_FlagAsNumber<Window_GetBorderlessFullscreen>, 0},
    {"window_get_cursor", Call<Window_GetCursor>, 0},
    {"window_get_fullscreen", F_FlagAsNumber<Window_IsFullscreen>, 0},
    {"window_get_width", Call<Window_GetClientWidth>, 0},
    {"window_get_height", Call<Window_GetClientHeight>, 0},
    {"window_get_showborder", F_FlagAsNumber<Window_GetShowBorder>, 0},
    {"window_get_x", Call<Window_GetX>, 0},
    {"window_get_y", Call<Window_GetY>, 0},
    {"window_mouse_get_delta_x", Call<Window_GetMouseDeltaX>, 0},
    {"window_mouse_get_delta_y", Call<Window_GetMouseDeltaY>, 0},
    {"window_mouse_get_locked", Call<Window_GetMouseLocked>, 0},
    {"window_mouse_set", Call<Window_SetMousePos>, 2},
    {"window_mouse_set_locked", Call<Window_SetMouseLocked>, 1},
    {"window_set_cursor", Call<Window_SetCursor>, 1},
    {"window_set_fullscreen", Call<Window_SetFullscreen>, 1},
    {"window_set_position", Call<Window_SetPosition>, 2},
    {"window_set_showborder", Call<Window_SetShowBorder>, 1},
    {"window_set_size", Call<Window_SetSize>, 2},
    {"window_set_rectangle", Call<Window_SetRectangle>, 4},
    {"window_set_min_width", Call<Window_SetMinWidth>, 1},
    {"window_set_max_width", Call<Window_SetMaxWidth>, 1},
    {"window_set_min_height", Call<Window_SetMinHeight>, 1},
    {"window_set_max_height", Call<Window_SetMaxHeight>, 1},
    {"window_get_caption", Call<Window_GetCaption>, 0},
    {"window_set_caption", Call<Window_SetCaption>, 1},
    {"window_get_colour", Call<Window_GetColour>, 0},
    {"window_get_color", Call<Window_GetColour>, 0},
    {"window_set_colour", Call<Window_SetColour>, 1},
    {"window_set_color", Call<Window_SetColour>, 1},
    {"window_mouse_get_x", Call<Window_GetMouseX>, 0},
    {"window_mouse_get_y", Call<Window_GetMouseY>, 0},
    {"window_view_mouse_get_x", Call<Window_ViewMouseGetX>, 1},
    {"window_view_mouse_get_y", Call<Window_ViewMouseGetY>, 1},
    {"window_views_mouse_get_x", F_WindowViewsMouseGetX, 0},
    {"window_views_mouse_get_y", F_WindowViewsMouseGetY, 0},
    {"window_get_visible_rects", F_WindowGetVisibleRects, 4},
    {"window_get_visible", F_FlagAsNumber<WindowIsVisible>, 0},
    {"window_set_visible", F_NoEffect, 1},
    {"window_set_showicons", F_NoEffect, 1},
    {"window_get_showicons", F_AlwaysZero, 0},
    {"window_set_stayontop", F_NoEffect, 1},
    {"window_get_stayontop", F_AlwaysZero, 0},
    {"window_set_sizeable", F_NoEffect, 1},
    {"window_get_sizeable", F_AlwaysZero, 0},
    {"window_default", F_NoEffect, 0},
    {"window_view_mouse_set", F_NoEffect, 3},
    {"window_views_mouse_set", F_NoEffect, 2},
};

}  // namespace

// Takes the same path as window_set_caption in the table, but with a plain C string and no
// argument conversion.
void Window_SetCaption_Fast(const char* text) { Window_SetCaption(text); }

// Hands out the table itself, not a copy. It has static storage, so the pointer stays valid for
// the whole run and must not be freed. A null count is allowed when the caller needs only the
// rows.
const BuiltinFunctionEntry* Window_GetBuiltins(int32_t* count) {
  // The count comes from the array's size, so rows can be added or removed without touching this
  // function.
  if (count) *count = static_cast<int32_t>(sizeof kWindowBuiltins / sizeof kWindowBuiltins[0]);
  return kWindowBuiltins;
}

// The display and window families are registered separately, so the caller decides where each one
// comes in the order.
void GraphicsDisplay_RegisterFunctions() { Function_AddTable(kDisplayBuiltins); }
void GraphicsWindow_RegisterFunctions() { Function_AddTable(kWindowBuiltins); }
