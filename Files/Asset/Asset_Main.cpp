// Assets by (index, kind): every kind's table behind one interface, the name
// lookups both ways and asset references.
#include "Asset/Asset_Main.h"

#include "Background/Background_Main.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Font/Font_Main.h"
#include "Renderer/Renderer_Shader.h"
#include "Object/Object_Class.h"
#include "Particle/Particle_Main.h"
#include "Path/Path_Main.h"
#include "Room/Room_Main.h"
#include "Script/Script_Main.h"
#include "Sequence/Sequence_Main.h"
#include "Sound/Sound_Interface.h"
#include "Sprite/Sprite_Class.h"
#include "TimeLine/TimeLine_Main.h"

namespace {

// Owners whose calls differ in form from the interface.
void ListObjects(std::vector<int32_t>* ids) { Object_ListIndices(*ids); }
// Every slot below the script count, set or not, as script ids.
void ListScripts(std::vector<int32_t>* ids) {
  for (int32_t i = 0; i < Script_GetCount(); ++i) ids->push_back(kFunctionId_ScriptBase + i);
}

const AssetTable kTables[kAsset_KindCount] = {
    {Object_Exists, Object_GetName, Object_FindByName, ListObjects},
    {Sprite_Exists, Sprite_GetName, Sprite_Find, Sprite_ListIds},
    {Audio_Exists, Audio_GetName, Audio_FindByName, Audio_ListAssets},
    {Room_Exists, Room_GetName, Room_FindByName, Room_ListIndices},
    {Background_Exists, Background_GetName, Background_FindByName, Background_GetIds},
    {Path_Exists, Path_GetName, Path_Find, Path_ListIndices},
    {Script_Exists, Script_GetName, Script_FindId, ListScripts},
    {Font_Exists, Font_GetName, Font_FindByName, Font_ListIds},
    {TimeLine_Exists, TimeLine_GetName, TimeLine_FindByName, TimeLine_ListIds},
    {Background_Exists, Background_GetName, Background_FindByName, Background_GetIds},
    {Shader_Exists, Shader_GetName, Shader_Find, Shader_ListIndices},
    {Sequence_Exists, Sequence_GetName, Sequence_FindByName, Sequence_GetIds},
    {AnimCurve_Exists, AnimCurve_GetName, AnimCurve_FindByName, AnimCurve_ListIds},
    {ParticleSystemAsset_Exists, ParticleSystemAsset_GetName, ParticleSystemAsset_FindByName,
     ParticleSystemAsset_ListIds},
};

// The order in which a name is looked for; the first hit wins, so a name
// shared by an object and a sprite is the object.
constexpr int32_t kSearchOrder[] = {kAsset_Object,   kAsset_Sprite,   kAsset_Sound,    kAsset_Tileset,
                                    kAsset_Path,     kAsset_Font,     kAsset_Timeline, kAsset_Script,
                                    kAsset_Room,     kAsset_Shader,   kAsset_Sequence, kAsset_AnimCurve,
                                    kAsset_ParticleSystem};

}  // namespace

const AssetTable* Asset_Table(int32_t kind) {
  return kind >= 0 && kind < kAsset_KindCount ? &kTables[kind] : nullptr;
}

const char* Asset_GetName(int32_t index, int32_t kind) {
  const AssetTable* table = Asset_Table(kind);
  if (!table || !table->exists(index)) return nullptr;
  return table->name(index);
}

int32_t Asset_FindByName(const char* name, int32_t* kind) {
  if (!name) return -1;
  for (int32_t k : kSearchOrder) {
    const int32_t index = kTables[k].find(name);
    if (index >= 0) {
      if (kind) *kind = k;
      return index;
    }
  }
  return -1;
}

void Asset_SetRef(RValue* out, int32_t index, int32_t kind) { RValue_InitRef(out, kAssetRefBase + kind, index); }

void Asset_RefFromName(const char* name, RValue* out) {
  int32_t kind = 0;
  const int32_t index = Asset_FindByName(name, &kind);
  if (index < 0) {
    RValue_InitReal(out, -1.0);
    return;
  }
  Asset_SetRef(out, index, kind);
}
