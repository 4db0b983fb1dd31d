// The native window and device handles and the clipboard built-ins.
#include "Function/Function_Window.h"

#include <cstdint>

#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Builtin.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Renderer/Renderer_Device.h"

namespace {

// A ptr result; the value does not own what it points at.
void SetPtr(RValue* result, void* p) {
  result->ptr = p;
  result->flags = 0;
  result->kind = VALUE_PTR;
}

void F_ClipboardHasText(BUILTIN_PARAMS) { RValue_SetReal(result, Clipboard_HasText() ? 1.0 : 0.0); }
void F_ClipboardGetText(BUILTIN_PARAMS) { RValue_InitString(result, Clipboard_GetText().c_str()); }
void F_ClipboardSetText(BUILTIN_PARAMS) {
  // A null text means argument 0 gave no usable string. The clipboard is then left untouched and
  // the result is 0.
  const char* text = Arg_GetStrictText(args, argc, 0);
  if (!text) {
    RValue_SetReal(result, 0.0);
    return;
  }
  Clipboard_SetText(text);
}
void F_WindowHandle(BUILTIN_PARAMS) {
  IWindowBackend* b = Window_GetBackend();
  // With no backend the script gets a null ptr instead of an error, so the result has to be tested
  // before use.
  SetPtr(result, b ? b->NativeHandle() : nullptr);
}
// The device stays the renderer's: SetPtr stores the bare pointer and takes no reference on it.
void F_WindowDevice(BUILTIN_PARAMS) { SetPtr(result, GR_D3D_GetDevice()); }

const BuiltinFunctionEntry kHandleBuiltins[] = {
    {"window_handle", F_WindowHandle, 0},
    {"window_device", F_WindowDevice, 0},
};

// A row holds the script name, the function and its argument count: 1 for clipboard_set_text,
// which reads args[0], and 0 for the two that read none.
const BuiltinFunctionEntry kClipboardBuiltins[] = {
    {"clipboard_has_text", F_ClipboardHasText, 0},
    {"clipboard_get_text", F_ClipboardGetText, 0},
    {"clipboard_set_text", F_ClipboardSetText, 1},
};

}  // namespace

void WindowHandle_RegisterFunctions() { Function_AddTable(kHandleBuiltins); }
void Clipboard_RegisterFunctions() { Function_AddTable(kClipboardBuiltins); }
