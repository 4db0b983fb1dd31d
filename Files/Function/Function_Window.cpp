// The window and display built-ins.
#include "Function/Function_Window.h"

#include <cstdint>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Builtin.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Win32/Graphics_WindowM.h"
#include "Graphics_API/DirectX11/D3D_Device.h"

namespace {

// The window operations take their arguments as the strict getters read them:
// numbers only from number kinds, texts only from strings, a missing argument
// read as 0.
template <auto Op>
constexpr TBuiltinFunction Call = F_Call<Op, BuiltinArgStrict>;

// A ptr result; the value does not own what it points at.
void SetPtr(RValue* result, void* p) {
  result->ptr = p;
  result->flags = 0;
  result->kind = VALUE_PTR;
}

FUNCTION_BUILTIN(F_WindowViewsMouseGetX) { RValue_SetReal(result, Mouse_GetRoomX(0)); }
FUNCTION_BUILTIN(F_WindowViewsMouseGetY) { RValue_SetReal(result, Mouse_GetRoomY(0)); }
FUNCTION_BUILTIN(F_WindowGetVisibleRects) {
  const std::vector<DisplayVisibleRect> rows =
      Display_GetVisibleRects(Arg_GetStrictInt32(args, argc, 0), Arg_GetStrictInt32(args, argc, 1),
                              Arg_GetStrictInt32(args, argc, 2), Arg_GetStrictInt32(args, argc, 3));
  std::vector<double> numbers;
  numbers.reserve(rows.size() * 8);
  for (const DisplayVisibleRect& r : rows) {
    for (double d : {r.visible.left, r.visible.top, r.visible.right, r.visible.bottom, r.display.left,
                     r.display.top, r.display.right, r.display.bottom}) {
      numbers.push_back(d);
    }
  }
  RValue_InitArray(result);
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (RValue* element = Array_GetWritableElement(result, static_cast<int32_t>(i))) RValue_SetReal(element, numbers[i]);
  }
}
FUNCTION_BUILTIN(F_ClipboardHasText) { RValue_SetReal(result, Clipboard_HasText() ? 1.0 : 0.0); }
FUNCTION_BUILTIN(F_ClipboardGetText) { RValue_InitString(result, Clipboard_GetText().c_str()); }
FUNCTION_BUILTIN(F_ClipboardSetText) {
  const char* text = Arg_GetStrictText(args, argc, 0);
  if (!text) {
    RValue_SetReal(result, 0.0);
    return;
  }
  Clipboard_SetText(text);
}
FUNCTION_BUILTIN(F_WindowHandle) {
  IWindowBackend* b = Window_GetBackend();
  SetPtr(result, b ? b->NativeHandle() : nullptr);
}
FUNCTION_BUILTIN(F_WindowDevice) { SetPtr(result, GR_D3D_GetDevice()); }

const BuiltinFunctionEntry kWindowBuiltins[] = {
    {"window_center", Call<Window_Center>, 0},
    {"window_enable_borderless_fullscreen", Call<Window_SetBorderlessFullscreen>, 1},
    {"window_get_borderless_fullscreen", Call<Window_GetBorderlessFullscreen>, 0},
    {"window_get_cursor", Call<Window_GetCursor>, 0},
    {"window_get_fullscreen", Call<Window_IsFullscreen>, 0},
    {"window_get_width", Call<Window_GetClientWidth>, 0},
    {"window_get_height", Call<Window_GetClientHeight>, 0},
    {"window_get_showborder", Call<Window_GetShowBorder>, 0},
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
    {"window_has_focus", Call<Window_HasFocus>, 0},
    {"clipboard_has_text", F_ClipboardHasText, 0},
    {"clipboard_get_text", F_ClipboardGetText, 0},
    {"clipboard_set_text", F_ClipboardSetText, 1},
    {"window_handle", F_WindowHandle, 0},
    {"window_device", F_WindowDevice, 0},
};

}  // namespace

const BuiltinFunctionEntry* Window_GetBuiltins(int32_t* count) {
  if (count) *count = static_cast<int32_t>(sizeof kWindowBuiltins / sizeof kWindowBuiltins[0]);
  return kWindowBuiltins;
}

void Window_RegisterFunctions() { Function_AddTable(kWindowBuiltins); }
