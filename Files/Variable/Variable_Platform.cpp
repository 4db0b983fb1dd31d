// The platform family's built-in variables: the system's kind and kernel
// version, and the browser's, which this desktop runner answers with the
// back buffer's size.
#include <sys/utsname.h>

#include "Base/Base_System.h"
#include "Code/Code_BuiltinVariables.h"
#include "Code/Code_RValue.h"
#include "Renderer/Renderer_Device.h"
#include "Variable/Variable_BuiltIn.h"

namespace {

double KernelVersion() {
  utsname u{};
  if (uname(&u) != 0) return -1.0;
  return Platform_ParseKernelVersion(u.release);
}

bool GetOsType(CInstance*, int32_t, RValue* out) {
  RValue_SetReal(out, OS_GetType());
  return true;
}
bool GetMinusOne(CInstance*, int32_t, RValue* out) {
  RValue_SetReal(out, -1.0);
  return true;
}
bool GetOsVersion(CInstance*, int32_t, RValue* out) {
  RValue_SetReal(out, KernelVersion());
  return true;
}
// The back buffer's size; 640 x 480 before graphics start.
bool GetBrowserWidth(CInstance*, int32_t, RValue* out) {
  RValue_SetReal(out, g_BackBufferSize.width > 0 ? g_BackBufferSize.width : 640);
  return true;
}
bool GetBrowserHeight(CInstance*, int32_t, RValue* out) {
  RValue_SetReal(out, g_BackBufferSize.height > 0 ? g_BackBufferSize.height : 480);
  return true;
}

}  // namespace

void Platform_RegisterVariables() {
  Variable_BuiltIn_Add("os_type", GetOsType, nullptr, 0);
  Variable_BuiltIn_Add("os_device", GetMinusOne, nullptr, 0);
  Variable_BuiltIn_Add("os_version", GetOsVersion, nullptr, 0);
  Variable_BuiltIn_Add("os_browser", GetMinusOne, nullptr, 0);
  Variable_BuiltIn_Add("browser_width", GetBrowserWidth, nullptr, 0);
  Variable_BuiltIn_Add("browser_height", GetBrowserHeight, nullptr, 0);
}
