// The built-ins over the game window that are not drawing: the native window
// and device handles and the clipboard, registered by the miscellaneous
// family; and the window family's table (Function_Display.cpp), registered
// with the drawing built-ins (Function_Graphics.h).
#pragma once

#include <cstdint>

#include "Code/Code_Function.h"

// window_handle and window_device.
void WindowHandle_RegisterFunctions();
// clipboard_has_text, clipboard_get_text and clipboard_set_text.
void Clipboard_RegisterFunctions();

// The window_* table GraphicsWindow_RegisterFunctions registers, for callers
// that want the built-ins directly; `count` receives its size.
const BuiltinFunctionEntry* Window_GetBuiltins(int32_t* count);

// Direct call of compiled scripts: window_set_caption on a plain text.
void Window_SetCaption_Fast(const char* text);
