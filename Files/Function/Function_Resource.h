// The resource built-ins ("Resource.."): Resource_RegisterFunctions
// (Function_Families.h) registers one group after another, in this order
// (the order fixes the built-ins' indexes). Each group has its own table and
// registration function; a group whose owner is not built yet registers
// nothing.
#pragma once

#include <cstdint>
#include <vector>

struct RValue;

void ResourceAsset_RegisterFunctions();         // asset lookup and tags
void ResourceSprite_RegisterFunctions();        // sprite_*
void ResourceObject_RegisterFunctions();        // object_*
void ResourcePath_RegisterFunctions();          // path_*
void ResourceTimeline_RegisterFunctions();      // timeline_*
void ResourceScript_RegisterFunctions();        // script_*
void ResourceSequence_RegisterFunctions();      // sequence_*, sequence_track_*, sequence_keyframe*_new, animcurve_*
void ResourceTextureGroup_RegisterFunctions();  // texturegroup_*, texture prefetch and flush, tileset_*
void ResourceEffect_RegisterFunctions();        // fx_*
void ResourceRoom_RegisterFunctions();          // room_*
void ResourceFont_RegisterFunctions();          // font_* (those not in the drawing family)

// Helpers the resource built-ins share (Function_ResourceAsset.cpp).
// True for a reference whose type code names an asset kind.
bool Asset_IsRef(const RValue* value);
// The tags argument i of a tag built-in: one string, or an array's string
// elements in order (others skipped). Anything else prints a console line
// naming `builtinName` and gives false.
bool Asset_ReadTagList(const RValue* args, int32_t i, const char* builtinName, std::vector<const char*>* out);

// The effect operations the fx_* and layer_*_fx built-ins go through: by
// default the effects manager's (FX_IsEffectInstance, FX_GetHost, FX_GetInfo,
// EffectsManager_CreateEffectInstance, Graphics_Render.h). Tests put their
// own in place; null puts the manager's back.
class TGObjectBase;
struct EffectInfo;
struct RValue;
struct ResourceEffectAccess {
  bool (*isEffect)(const RValue& value);
  TGObjectBase* (*host)(const RValue& value);
  const EffectInfo* (*info)(const RValue& value);
  bool (*create)(const char* name, RValue* out);
};
void ResourceEffect_SetAccess(const ResourceEffectAccess* access);
