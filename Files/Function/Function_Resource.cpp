// Resource_RegisterFunctions: the resource groups in their registration order.
#include "Function/Function_Resource.h"

#include "Function/Function_Families.h"

// Calls the registration function of each resource group in turn and does nothing else. The
// sequence matters: it fixes the built-ins' indexes, so moving a call renumbers the built-ins that
// follow.
void Resource_RegisterFunctions() {
  ResourceAsset_RegisterFunctions();
  ResourceSprite_RegisterFunctions();
  ResourceObject_RegisterFunctions();
  ResourcePath_RegisterFunctions();
  ResourceTimeline_RegisterFunctions();
  ResourceScript_RegisterFunctions();
  ResourceSequence_RegisterFunctions();
  ResourceTextureGroup_RegisterFunctions();
  ResourceEffect_RegisterFunctions();
  ResourceRoom_RegisterFunctions();
  ResourceFont_RegisterFunctions();
}
