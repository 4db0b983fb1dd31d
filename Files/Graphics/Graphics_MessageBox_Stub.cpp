/*
 * Prints the text as a console line, an empty one for null, and returns 1 at once.
 */
#include "Graphics/Graphics_MessageBox_Stub.h"

#include "Base/Base_Console.h"

int ShowMessageBox(const char* text) {
  g_pOutputConsole->Output("%s\n", text ? text : "");
  return 1;
}
