// The text of a value for the helper built-ins (see Code_HelperServices.h).
#include "Code/Code_HelperServices.h"

#include <cinttypes>
#include <cstdio>

#include "Code/Code_NumberText.h"
#include "Code/Code_Object.h"

// Numbers are formatted into the local buffer and copied into the returned string, so no pointer
// to the buffer leaves the function.
std::string RValue_ToText(const RValue* value) {
  char buffer[64];
  switch (RValue_GetKind(value)) {
    case VALUE_STRING:
      // A string value without text gives "", since a std::string cannot be built from a null
      // pointer.
      return RValue_GetCString(value) ? RValue_GetCString(value) : "";
    case VALUE_REAL:
      return Number_ToString(value->val);
    case VALUE_INT32:
      std::snprintf(buffer, sizeof buffer, "%d", value->v32);
      return buffer;
    case VALUE_INT64:
      std::snprintf(buffer, sizeof buffer, "%" PRId64, value->v64);
      return buffer;
    case VALUE_BOOL:
      // 1.0 gives "true", 0.5 gives "false".
      return value->val > 0.5 ? "true" : "false";
    case VALUE_UNDEFINED:
      return "undefined";
    case VALUE_NULL:
      return "null";
    default:
      return std::string("<") + RValue_KindName(value) + ">";
  }
}
