// The window and display built-ins.
#include "Function/Function_Window.h"

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Win32/Graphics_WindowM.h"
#include "Graphics_API/Graphics_Device.h"

namespace {

using Routine = decltype(WindowBuiltin::fn);

// The running built-in, whose name argument messages give: the first name it
// is registered under.
Routine s_current = nullptr;
const char* NameOf(Routine fn);

class BuiltinName {
 public:
  explicit BuiltinName(Routine fn) : m_previous(s_current) { s_current = fn; }
  ~BuiltinName() { s_current = m_previous; }
  BuiltinName(const BuiltinName&) = delete;
  BuiltinName& operator=(const BuiltinName&) = delete;

 private:
  Routine m_previous;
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
  Runtime_Error("%s argument %d incorrect type (%s) expecting a %s", NameOf(s_current), i + 1,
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
#define NAMED(fn) BuiltinName named_(fn); (void)argc; (void)args; (void)result

// Arguments read by the type the window operation takes.
template <class T>
T Arg(int32_t argc, RValue* args, int32_t i);
template <>
int32_t Arg<int32_t>(int32_t argc, RValue* args, int32_t i) { return ArgInt32(argc, args, i); }
template <>
uint32_t Arg<uint32_t>(int32_t argc, RValue* args, int32_t i) { return ArgUInt32(argc, args, i); }
template <>
bool Arg<bool>(int32_t argc, RValue* args, int32_t i) { return ArgBool(argc, args, i); }
template <>
const char* Arg<const char*>(int32_t argc, RValue* args, int32_t i) { return ArgText(argc, args, i); }

// Results set by the type the window operation gives: numbers as reals,
// truths as bools, text as strings.
void SetResult(RValue* r, int32_t x) { SetReal(r, x); }
void SetResult(RValue* r, uint32_t x) { SetReal(r, x); }
void SetResult(RValue* r, bool b) { SetBool(r, b); }
void SetResult(RValue* r, const char* text) { RValue_InitString(r, text); }

template <class R, class... P, size_t... I>
void CallWithArgs(R (*op)(P...), RValue* result, int32_t argc, RValue* args, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    op(Arg<P>(argc, args, static_cast<int32_t>(I))...);
  } else {
    SetResult(result, op(Arg<P>(argc, args, static_cast<int32_t>(I))...));
  }
}

template <class R, class... P>
constexpr size_t ArityOf(R (*)(P...)) {
  return sizeof...(P);
}

// A built-in that calls one window operation with its arguments converted
// one to one.
template <auto Op>
BUILTIN(Call) {
  NAMED(Call<Op>);
  CallWithArgs(Op, result, argc, args, std::make_index_sequence<ArityOf(Op)>{});
}

BUILTIN(F_WindowViewsMouseGetX) {
  NAMED(F_WindowViewsMouseGetX);
  SetReal(result, Mouse_GetRoomX(0));
}
BUILTIN(F_WindowViewsMouseGetY) {
  NAMED(F_WindowViewsMouseGetY);
  SetReal(result, Mouse_GetRoomY(0));
}
BUILTIN(F_WindowGetVisibleRects) {
  NAMED(F_WindowGetVisibleRects);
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
BUILTIN(F_ClipboardHasText) {
  NAMED(F_ClipboardHasText);
  SetReal(result, Clipboard_HasText() ? 1.0 : 0.0);
}
BUILTIN(F_ClipboardGetText) {
  NAMED(F_ClipboardGetText);
  RValue_InitString(result, Clipboard_GetText().c_str());
}
BUILTIN(F_ClipboardSetText) {
  NAMED(F_ClipboardSetText);
  const char* text = ArgText(argc, args, 0);
  if (!text) {
    SetReal(result, 0.0);
    return;
  }
  Clipboard_SetText(text);
}
BUILTIN(F_WindowHandle) {
  NAMED(F_WindowHandle);
  IWindowBackend* b = Window_GetBackend();
  SetPtr(result, b ? b->NativeHandle() : nullptr);
}
BUILTIN(F_WindowDevice) {
  NAMED(F_WindowDevice);
  SetPtr(result, GR_D3D_GetDevice());
}

#undef NAMED
#undef BUILTIN

const WindowBuiltin kBuiltins[] = {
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

const char* NameOf(Routine fn) {
  for (const WindowBuiltin& b : kBuiltins) {
    if (b.fn == fn) return b.name;
  }
  return "";
}

}  // namespace

const WindowBuiltin* Window_GetBuiltins(int32_t* count) {
  if (count) *count = static_cast<int32_t>(sizeof kBuiltins / sizeof kBuiltins[0]);
  return kBuiltins;
}

void Window_RegisterFunctions() {
  for (const WindowBuiltin& b : kBuiltins) Function_Add(b.name, b.fn, b.argc, 1);
}
