// Temporary definitions of the layer core and layer script calls this branch
// uses, until their owners' code is merged. Deleted at merge.
#include "Room/Room_Layer.h"

CInstance* g_LayerScriptInstance = nullptr;

bool CLayer::SetBeginScript(const RValue& value) {
  beginScript = value;
  return true;
}
bool CLayer::SetEndScript(const RValue& value) {
  endScript = value;
  return true;
}
bool CLayer::HasBeginScript() const { return false; }
bool CLayer::HasEndScript() const { return false; }
void Layer_StoreScriptValue(CLayer*, RValue* field, const RValue& value) { *field = value; }
LayerEffectInfo* LayerEffectInfo::Copy(const LayerEffectInfo*) { return nullptr; }
CInstance* Layer_EnsureScriptInstance() { return nullptr; }
