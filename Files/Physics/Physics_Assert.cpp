// The physics checks' report: silent until debug mode installs the handler,
// then each failed check is a script error naming the expression.
#include <cwchar>

#include "Code/Code_Runtime.h"
#include "Physics/Physics_World.h"

namespace Physics_Assert {
namespace {

bool s_installed = false;
// Text that follows the expression in the report; nothing fills it yet.
char s_context[256] = "";

}  // namespace
}  // namespace Physics_Assert

using namespace Physics_Assert;

void Physics_AssertHandler(bool condition, const wchar_t* expression) {
  if (condition || !s_installed) return;
  char text[1024];
  std::snprintf(text, sizeof text, "%ls %s", expression ? expression : L"", s_context);
  Runtime_Error("%s", text);
}

void Physics_InstallAssertHandler() {
  s_context[0] = '\0';
  s_installed = true;
}

void Physics_RemoveAssertHandler() { s_installed = false; }

bool Physics_AssertHandlerInstalled() { return s_installed; }
