// Temporary: the layer operations the layer built-ins call, until the layer
// core and instances on layers land. Nothing is found and nothing changes.
#include "Room/Room_Layer.h"

int32_t g_LayerTargetRoom = -1;
bool g_ForceDrawDepth = false;
float g_ForcedDrawDepth = 0;

CLayer* Layer_Create(CRoom*, int32_t, const char*) { return nullptr; }
CLayer* Layer_FindByID(CRoom*, int32_t) { return nullptr; }
CLayer* Layer_FindByName(CRoom*, const char*) { return nullptr; }
void Layer_InsertElement(CRoom*, CLayer*, CLayerElement*, bool) {}
int32_t Layer_AddElement(CRoom*, CLayer*, CLayerElement*, bool) { return -1; }
void Layer_ChangeDepth(CRoom*, CLayer*, int32_t, bool) {}
void Layer_RemoveElement(CRoom*, CLayer*, CLayerElement*, bool) {}
void Layer_DestroyElement(CRoom*, int32_t, bool, bool) {}
void Layer_Destroy(CRoom*, int32_t) {}
void Layer_AddInstance(CRoom*, CLayer*, CInstance*) {}
template <>
CLayerInstanceElement* Layer_Take<CLayerInstanceElement>() {
  return nullptr;
}
void Layer_ResetGlobals() {
  g_LayerTargetRoom = -1;
  g_ForceDrawDepth = false;
  g_ForcedDrawDepth = 0;
}
