// The calls every play object makes the same way (Play_Script.h).
#include "play/Play_Script.h"

namespace play {

void PlaySe(const gs::Ctx& c, int32_t sound) {
  c.Global(GS_VAR("System")).CallMethod(c, GS_VAR("play_se"), sound);
}

gs::Value CallGlobalList(const gs::Ctx& c, gs::VarSite& var, std::initializer_list<gs::Value> args) {
  return c.CallValueList(c.Global(var), args);
}

gs::Value FindFirst(const gs::Ctx& c, int32_t object) { return c.Call(GS_FN("instance_find"), object, 0); }

}  // namespace play
