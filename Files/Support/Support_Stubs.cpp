// Stand-ins for the Support calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Code/Code_RValue.h"
#include "Support/Support_Json.h"

// No JSON reader: every text reads as undefined.
bool Json_Parse(RValue* out, const char*) {
  RValue_InitUndefined(out);
  return false;
}
