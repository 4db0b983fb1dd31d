// Placeholder error path until the script runtime lands: print the error.
#include "Code/Code_Runtime.h"

#include <cstdarg>
#include <cstdio>

#include "Base/Base_Console.h"

void Runtime_Error(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  g_pOutputConsole->Output("ERROR!!! :: %s\n", text);
}
