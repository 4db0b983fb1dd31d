// The window and display built-ins.
#include "Function/Function_Window.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Win32/Graphics_WindowM.h"
#include "Run/Run_Stubs.h"
#include "Run/Run_UpdateStubs.h"

namespace {

const char* s_currentName = "";

// The running built-in's name for argument messages.
class BuiltinName {
 public:
  explicit BuiltinName(const char* name) : m_previous(s_currentName) { s_currentName = name; }
  ~BuiltinName() { s_currentName = m_previous; }
  BuiltinName(const BuiltinName&) = delete;
  BuiltinName& operator=(const BuiltinName&) = delete;

 private:
  const char* m_previous;
};

const char* KindName(uint32_t kind) {
  switch (kind) {
    case VALUE_REAL: return "number";
    case VALUE_STRING: return "string";
    case VALUE_ARRAY: return "array";
    case VALUE_PTR: return "ptr";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_OBJECT: return "struct";
    case VALUE_INT32: return "int32";
    case VALUE_INT64: return "int64";
    case VALUE_NULL: return "null";
    case VALUE_BOOL: return "bool";
    case VALUE_REF: return "ref";
    case VALUE_UNSET: return "unset";
    default: return "unknown";
  }
}

void Refuse(int32_t i, const RValue& v, const char* wanted) {
  Runtime_Error("%s argument %d incorrect type (%s) expecting a %s", s_currentName, i + 1,
                KindName(RValue_GetKind(&v)), wanted);
}

// Numbers truncated to 64 bits and cut to their low 32 bits; NaN and values
// beyond the 64-bit range give 0.
int32_t TruncatedLow32(double d) {
  if (!(d > -9.2e18 && d < 9.2e18)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d))));
}

int32_t ArgInt32(int32_t argc, RValue* args, int32_t i) {
  if (i >= argc) return 0;
  const RValue& v = args[i];
  switch (RValue_GetKind(&v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return TruncatedLow32(v.val);
    case VALUE_INT32: return v.v32;
    case VALUE_INT64:
    case VALUE_REF: return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v.v64)));
    default: Refuse(i, v, "Number (TGGI32)"); return 0;
  }
}

uint32_t ArgUInt32(int32_t argc, RValue* args, int32_t i) {
  if (i >= argc) return 0;
  const RValue& v = args[i];
  const uint32_t kind = RValue_GetKind(&v);
  if ((kind == VALUE_REAL || kind == VALUE_BOOL) && v.val < 0) {
    const double d = v.val;
    return static_cast<uint32_t>(d >= -2147483648.0 ? static_cast<int32_t>(d) : INT32_MIN);
  }
  if (kind == VALUE_REAL || kind == VALUE_BOOL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_REF) {
    return static_cast<uint32_t>(ArgInt32(argc, args, i));
  }
  Refuse(i, v, "Number (TGGU32)");
  return 0;
}

bool ArgBool(int32_t argc, RValue* args, int32_t i) {
  if (i >= argc) return false;
  const RValue& v = args[i];
  switch (RValue_GetKind(&v)) {
    case VALUE_REAL: return v.val > 0.5;
    case VALUE_BOOL: return !(v.val == 0.0);
    case VALUE_PTR:
    case VALUE_OBJECT: return v.ptr != nullptr;
    case VALUE_INT32: return v.v32 > 0;
    case VALUE_INT64:
    case VALUE_REF: return v.v64 > 0;
    case VALUE_UNDEFINED: return false;
    default: Refuse(i, v, "Boolean (TGGB)"); return false;
  }
}

// The text of a string argument; null for a string without text and for
// other kinds.
const char* ArgText(int32_t argc, RValue* args, int32_t i) {
  if (i >= argc) return nullptr;
  const RValue& v = args[i];
  if (RValue_GetKind(&v) != VALUE_STRING) {
    Refuse(i, v, "String (TGGS)");
    return nullptr;
  }
  return v.pRefString ? v.pRefString->m_thing : nullptr;
}

void SetReal(RValue* r, double x) {
  r->val = x;
  r->flags = 0;
  r->kind = VALUE_REAL;
}

void SetBool(RValue* r, bool b) {
  r->val = b ? 1.0 : 0.0;
  r->flags = 0;
  r->kind = VALUE_BOOL;
}

void SetPtr(RValue* r, void* p) {
  r->ptr = p;
  r->flags = 0;
  r->kind = VALUE_PTR;
}

#define BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
#define NAMED(text) BuiltinName named_(text); (void)argc; (void)args; (void)result

BUILTIN(F_WindowCenter) {
  NAMED("window_center");
  Window_Center();
}
BUILTIN(F_WindowEnableBorderlessFullscreen) {
  NAMED("window_enable_borderless_fullscreen");
  Window_SetBorderlessFullscreen(ArgBool(argc, args, 0));
}
BUILTIN(F_WindowGetBorderlessFullscreen) {
  NAMED("window_get_borderless_fullscreen");
  SetBool(result, Window_GetBorderlessFullscreen());
}
BUILTIN(F_WindowGetCursor) {
  NAMED("window_get_cursor");
  SetReal(result, Window_GetCursor());
}
BUILTIN(F_WindowGetFullscreen) {
  NAMED("window_get_fullscreen");
  SetBool(result, Window_IsFullscreen());
}
BUILTIN(F_WindowGetWidth) {
  NAMED("window_get_width");
  SetReal(result, Window_GetClientWidth());
}
BUILTIN(F_WindowGetHeight) {
  NAMED("window_get_height");
  SetReal(result, Window_GetClientHeight());
}
BUILTIN(F_WindowGetShowBorder) {
  NAMED("window_get_showborder");
  SetBool(result, Window_GetShowBorder());
}
BUILTIN(F_WindowGetX) {
  NAMED("window_get_x");
  SetReal(result, Window_GetX());
}
BUILTIN(F_WindowGetY) {
  NAMED("window_get_y");
  SetReal(result, Window_GetY());
}
BUILTIN(F_WindowMouseGetDeltaX) {
  NAMED("window_mouse_get_delta_x");
  SetReal(result, Window_GetMouseDeltaX());
}
BUILTIN(F_WindowMouseGetDeltaY) {
  NAMED("window_mouse_get_delta_y");
  SetReal(result, Window_GetMouseDeltaY());
}
BUILTIN(F_WindowMouseGetLocked) {
  NAMED("window_mouse_get_locked");
  SetBool(result, Window_GetMouseLocked());
}
BUILTIN(F_WindowMouseSet) {
  NAMED("window_mouse_set");
  Window_SetMousePos(ArgInt32(argc, args, 0), ArgInt32(argc, args, 1));
}
BUILTIN(F_WindowMouseSetLocked) {
  NAMED("window_mouse_set_locked");
  Window_SetMouseLocked(ArgBool(argc, args, 0));
}
BUILTIN(F_WindowSetCursor) {
  NAMED("window_set_cursor");
  Window_SetCursor(ArgInt32(argc, args, 0));
}
BUILTIN(F_WindowSetFullscreen) {
  NAMED("window_set_fullscreen");
  Window_SetFullscreen(ArgBool(argc, args, 0));
}
BUILTIN(F_WindowSetPosition) {
  NAMED("window_set_position");
  Window_SetPosition(ArgInt32(argc, args, 0), ArgInt32(argc, args, 1));
}
BUILTIN(F_WindowSetShowBorder) {
  NAMED("window_set_showborder");
  Window_SetShowBorder(ArgBool(argc, args, 0));
}
BUILTIN(F_WindowSetSize) {
  NAMED("window_set_size");
  Window_SetSize(ArgInt32(argc, args, 0), ArgInt32(argc, args, 1));
}
BUILTIN(F_WindowSetRectangle) {
  NAMED("window_set_rectangle");
  Window_SetRectangle(ArgInt32(argc, args, 0), ArgInt32(argc, args, 1), ArgInt32(argc, args, 2),
                      ArgInt32(argc, args, 3));
}
BUILTIN(F_WindowSetMinWidth) {
  NAMED("window_set_min_width");
  Window_SetMinWidth(ArgInt32(argc, args, 0));
}
BUILTIN(F_WindowSetMaxWidth) {
  NAMED("window_set_max_width");
  Window_SetMaxWidth(ArgInt32(argc, args, 0));
}
BUILTIN(F_WindowSetMinHeight) {
  NAMED("window_set_min_height");
  Window_SetMinHeight(ArgInt32(argc, args, 0));
}
BUILTIN(F_WindowSetMaxHeight) {
  NAMED("window_set_max_height");
  Window_SetMaxHeight(ArgInt32(argc, args, 0));
}
BUILTIN(F_WindowGetCaption) {
  NAMED("window_get_caption");
  RValue_InitString(result, Window_GetCaption());
}
BUILTIN(F_WindowSetCaption) {
  NAMED("window_set_caption");
  Window_SetCaption(ArgText(argc, args, 0));
}
BUILTIN(F_WindowGetColour) {
  NAMED("window_get_colour");
  SetReal(result, Window_GetColour());
}
BUILTIN(F_WindowSetColour) {
  NAMED("window_set_colour");
  Window_SetColour(ArgUInt32(argc, args, 0));
}
BUILTIN(F_WindowMouseGetX) {
  NAMED("window_mouse_get_x");
  SetReal(result, Window_GetMouseX());
}
BUILTIN(F_WindowMouseGetY) {
  NAMED("window_mouse_get_y");
  SetReal(result, Window_GetMouseY());
}
BUILTIN(F_WindowViewMouseGetX) {
  NAMED("window_view_mouse_get_x");
  SetReal(result, Window_ViewMouseGetX(ArgInt32(argc, args, 0)));
}
BUILTIN(F_WindowViewMouseGetY) {
  NAMED("window_view_mouse_get_y");
  SetReal(result, Window_ViewMouseGetY(ArgInt32(argc, args, 0)));
}
BUILTIN(F_WindowViewsMouseGetX) {
  NAMED("window_views_mouse_get_x");
  SetReal(result, Mouse_GetRoomX(0));
}
BUILTIN(F_WindowViewsMouseGetY) {
  NAMED("window_views_mouse_get_y");
  SetReal(result, Mouse_GetRoomY(0));
}
BUILTIN(F_WindowGetVisibleRects) {
  NAMED("window_get_visible_rects");
  const std::vector<DisplayVisibleRect> rows = Display_GetVisibleRects(
      ArgInt32(argc, args, 0), ArgInt32(argc, args, 1), ArgInt32(argc, args, 2), ArgInt32(argc, args, 3));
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
BUILTIN(F_WindowHasFocus) {
  NAMED("window_has_focus");
  SetBool(result, Window_HasFocus());
}
BUILTIN(F_ClipboardHasText) {
  NAMED("clipboard_has_text");
  SetReal(result, Clipboard_HasText() ? 1.0 : 0.0);
}
BUILTIN(F_ClipboardGetText) {
  NAMED("clipboard_get_text");
  RValue_InitString(result, Clipboard_GetText().c_str());
}
BUILTIN(F_ClipboardSetText) {
  NAMED("clipboard_set_text");
  const char* text = ArgText(argc, args, 0);
  if (!text) {
    SetReal(result, 0.0);
    return;
  }
  Clipboard_SetText(text);
}
BUILTIN(F_WindowHandle) {
  NAMED("window_handle");
  IWindowBackend* b = Window_GetBackend();
  SetPtr(result, b ? b->NativeHandle() : nullptr);
}
BUILTIN(F_WindowDevice) {
  NAMED("window_device");
  SetPtr(result, GR_D3D_GetDevice());
}

#undef NAMED
#undef BUILTIN

const WindowBuiltin kBuiltins[] = {
    {"window_center", F_WindowCenter, 0},
    {"window_enable_borderless_fullscreen", F_WindowEnableBorderlessFullscreen, 1},
    {"window_get_borderless_fullscreen", F_WindowGetBorderlessFullscreen, 0},
    {"window_get_cursor", F_WindowGetCursor, 0},
    {"window_get_fullscreen", F_WindowGetFullscreen, 0},
    {"window_get_width", F_WindowGetWidth, 0},
    {"window_get_height", F_WindowGetHeight, 0},
    {"window_get_showborder", F_WindowGetShowBorder, 0},
    {"window_get_x", F_WindowGetX, 0},
    {"window_get_y", F_WindowGetY, 0},
    {"window_mouse_get_delta_x", F_WindowMouseGetDeltaX, 0},
    {"window_mouse_get_delta_y", F_WindowMouseGetDeltaY, 0},
    {"window_mouse_get_locked", F_WindowMouseGetLocked, 0},
    {"window_mouse_set", F_WindowMouseSet, 2},
    {"window_mouse_set_locked", F_WindowMouseSetLocked, 1},
    {"window_set_cursor", F_WindowSetCursor, 1},
    {"window_set_fullscreen", F_WindowSetFullscreen, 1},
    {"window_set_position", F_WindowSetPosition, 2},
    {"window_set_showborder", F_WindowSetShowBorder, 1},
    {"window_set_size", F_WindowSetSize, 2},
    {"window_set_rectangle", F_WindowSetRectangle, 4},
    {"window_set_min_width", F_WindowSetMinWidth, 1},
    {"window_set_max_width", F_WindowSetMaxWidth, 1},
    {"window_set_min_height", F_WindowSetMinHeight, 1},
    {"window_set_max_height", F_WindowSetMaxHeight, 1},
    {"window_get_caption", F_WindowGetCaption, 0},
    {"window_set_caption", F_WindowSetCaption, 1},
    {"window_get_colour", F_WindowGetColour, 0},
    {"window_get_color", F_WindowGetColour, 0},
    {"window_set_colour", F_WindowSetColour, 1},
    {"window_set_color", F_WindowSetColour, 1},
    {"window_mouse_get_x", F_WindowMouseGetX, 0},
    {"window_mouse_get_y", F_WindowMouseGetY, 0},
    {"window_view_mouse_get_x", F_WindowViewMouseGetX, 1},
    {"window_view_mouse_get_y", F_WindowViewMouseGetY, 1},
    {"window_views_mouse_get_x", F_WindowViewsMouseGetX, 0},
    {"window_views_mouse_get_y", F_WindowViewsMouseGetY, 0},
    {"window_get_visible_rects", F_WindowGetVisibleRects, 4},
    {"window_has_focus", F_WindowHasFocus, 0},
    {"clipboard_has_text", F_ClipboardHasText, 0},
    {"clipboard_get_text", F_ClipboardGetText, 0},
    {"clipboard_set_text", F_ClipboardSetText, 1},
    {"window_handle", F_WindowHandle, 0},
    {"window_device", F_WindowDevice, 0},
};

}  // namespace

const WindowBuiltin* Window_GetBuiltins(int32_t* count) {
  if (count) *count = static_cast<int32_t>(sizeof kBuiltins / sizeof kBuiltins[0]);
  return kBuiltins;
}

void Window_RegisterFunctions() {
  for (const WindowBuiltin& b : kBuiltins) Function_Add(b.name, b.fn, b.argc, 1);
}
