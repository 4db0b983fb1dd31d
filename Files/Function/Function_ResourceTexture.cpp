// The texture-management built-ins of the resource family: whether a page or
// a whole texture group is resident, pages and dynamic groups made resident
// or released ahead of use, what a group holds, the texture load manager's
// mode, and the texture debug level. The tileset lookups tileset_get_name
// and tileset_get_info are defined here too; the tilemap family registers
// them in its own order (Function_LayerTilemap.cpp).
//
// A texture argument that is a string names a texture group (ignoring case);
// anything else is a texture slot index. A group name that matches no group
// is not an error: the built-in says so on the debug console and keeps its
// preset result.
#include <cstdint>
#include <string>
#include <vector>

#include "Background/Background_Main.h"
#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Debug/Debug_Overlay.h"
#include "Function/Function_Debug.h"
#include "Function/Function_Resource.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Renderer/Renderer_Texture.h"
#include "Mutex/Mutex.h"
#include "Sprite/Sprite_Class.h"

void F_TilesetGetName(BUILTIN_PARAMS);
void F_TilesetGetInfo(BUILTIN_PARAMS);

// Named, not anonymous: the engine's sources are compiled in unity batches.
namespace resource_texture {
namespace {

// Debug overlay flags word: the texture window.

// The group a string argument names (and its index); null for another kind
// of argument or a name that matches no group.
TextureGroup* GroupArg(const RValue* args, int32_t i, int32_t* index) {
  *index = -1;
  if (RValue_GetKind(&args[i]) != VALUE_STRING) return nullptr;
  return TextureGroup_Find(Builtin_StringText(&args[i]), index);
}

bool IsString(const RValue* args, int32_t i) { return RValue_GetKind(&args[i]) == VALUE_STRING; }

// A page on the GPU: its record exists, holds its own GPU texture (not a
// lent fallback) and that texture has its device objects.
bool PageReady(int32_t slot) {
  const CTexture* t = Texture_Get(slot);
  return t && !t->borrowed && t->texture && (t->texture->flags & kD3DTex_Built) != 0;
}

// Fetches a page for drawing (queuing its load when it is missing) and,
// unless it shows a lent fallback, builds its device objects.
void PrefetchPage(int32_t slot) {
  CTexture* t = Texture_GetForDraw(slot, false, false, false, true);
  if (!t || t->borrowed) return;
  if (t->texture) GR_Texture_Prefetch(t->texture);
}

// Releases the device objects of a page that holds its own GPU texture.
void FlushPage(int32_t slot) {
  CTexture* t = Texture_Get(slot);
  if (t && !t->borrowed && t->texture) GR_Texture_Flush(t->texture);
}

// ---------------------------------------------------------------------------
// Pages and groups

void F_TextureIsReady(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, 0);
  if (IsString(args, 0)) {
    int32_t index = -1;
    const TextureGroup* group = GroupArg(args, 0, &index);
    if (!group) {
      g_pDebugConsole->Output("texture_is_ready(): Texture group %s not found\n", Builtin_StringText(&args[0]));
      return;
    }
    bool ready = true;
    for (int32_t slot : group->textures) ready = ready && PageReady(slot);
    RValue_SetReal(result, ready ? 1 : 0);
    return;
  }
  RValue_SetReal(result, PageReady(Arg_GetInt32(args, 0)) ? 1 : 0);
}

void F_TexturePrefetch(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1);
  if (IsString(args, 0)) {
    int32_t index = -1;
    TextureGroup* group = GroupArg(args, 0, &index);
    if (!group) {
      g_pDebugConsole->Output("texture_prefetch(): Texture group %s not found\n", Builtin_StringText(&args[0]));
      return;
    }
    for (int32_t slot : group->textures) PrefetchPage(slot);
    TextureGroup_UpdateStatus(group);
    return;
  }
  const int32_t slot = Arg_GetInt32(args, 0);
  PrefetchPage(slot);
  if (const CTexture* t = Texture_Get(slot)) TextureGroup_UpdateStatus(TextureGroup_Get(t->groupIndex));
}

void F_TextureFlush(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1);
  TextureLoadManager* manager = g_pTextureLoadManager;
  if (IsString(args, 0)) {
    int32_t index = -1;
    TextureGroup* group = GroupArg(args, 0, &index);
    if (!group) {
      g_pDebugConsole->Output("texture_flush(): Texture group %s not found\n", Builtin_StringText(&args[0]));
      return;
    }
    if (manager) manager->CancelGroupRequests(index, true);
    for (int32_t slot : group->textures) FlushPage(slot);
    return;
  }
  const int32_t slot = Arg_GetInt32(args, 0);
  if (manager) manager->CancelTextureRequests(slot, true);
  FlushPage(slot);
}

void F_TextureDebugMessages(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  g_TextureDebugMessages = Arg_GetInt32(args, 0);
  RValue_SetReal(result, -1);
}

// ---------------------------------------------------------------------------
// Group contents

void F_TextureGroupGetNames(BUILTIN_PARAMS) {
  RValue_Free(result);
  RefArray* array = RValue_InitArray(result);
  const int32_t n = static_cast<int32_t>(g_TextureGroups.size());
  if (!array || n == 0 || !array->Resize(n)) return;
  for (int32_t i = 0; i < n; ++i) {
    const char* name = g_TextureGroups[static_cast<size_t>(i)].name;
    RValue_SetString(array->ElementAt(i), name ? name : "");
  }
}

// The four list built-ins: the named group's list of indices as numbers; an
// empty array for a name that matches no group.
using GroupList = std::vector<int32_t> TextureGroup::*;
template <GroupList List>
void GroupListBuiltin(RValue* result, int32_t argc, RValue* args, const char* countError) {
  RValue_SetReal(result, -1);
  if (argc != 1) {
    Runtime_Error("%s", countError);
    return;
  }
  int32_t index = -1;
  const TextureGroup* group = GroupArg(args, 0, &index);
  RValue_Free(result);
  RefArray* array = RValue_InitArray(result);
  if (!group || !array) return;
  const std::vector<int32_t>& items = group->*List;
  if (items.empty() || !array->Resize(static_cast<int32_t>(items.size()))) return;
  for (size_t i = 0; i < items.size(); ++i) RValue_SetReal(array->ElementAt(static_cast<int32_t>(i)), items[i]);
}

void F_TextureGroupGetTextures(BUILTIN_PARAMS) {
  GroupListBuiltin<&TextureGroup::textures>(result, argc, args,
                                            "texturegroup_get_textures() - needs the name of the texture group");
}
void F_TextureGroupGetSprites(BUILTIN_PARAMS) {
  GroupListBuiltin<&TextureGroup::sprites>(result, argc, args,
                                           "texturegroup_get_sprites() - needs the name of the texture group");
}
void F_TextureGroupGetFonts(BUILTIN_PARAMS) {
  GroupListBuiltin<&TextureGroup::fonts>(result, argc, args,
                                         "texturegroup_get_fonts() - needs the name of the texture group");
}
void F_TextureGroupGetTilesets(BUILTIN_PARAMS) {
  GroupListBuiltin<&TextureGroup::tilesets>(result, argc, args,
                                            "texturegroup_get_tilesets() - needs the name of the texture group");
}

// ---------------------------------------------------------------------------
// Loading and the manager

void F_TextureGroupLoad(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1);
  if (!IsString(args, 0)) return;
  int32_t index = -1;
  if (!GroupArg(args, 0, &index)) {
    g_pDebugConsole->Output("texturegroup_load(): Texture group \"%s\" not found\n", Builtin_StringText(&args[0]));
    return;
  }
  const bool prefetch = argc > 1 ? Arg_GetBool(args, 1) : true;
  TextureLoadManager* manager = g_pTextureLoadManager;
  if (manager && manager->LoadGroup(index, prefetch, manager->m_asynchronous != 0)) RValue_SetReal(result, 0);
}

void F_TextureGroupUnload(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1);
  if (!IsString(args, 0)) return;
  int32_t index = -1;
  if (!GroupArg(args, 0, &index)) {
    g_pDebugConsole->Output("texturegroup_load(): Texture group %s not found\n", Builtin_StringText(&args[0]));
    return;
  }
  TextureLoadManager* manager = g_pTextureLoadManager;
  if (manager && manager->UnloadGroup(index)) RValue_SetReal(result, 0);
}

// 3 uploaded (whatever is pending), -1 without a manager; else 2 loaded, 1
// loading (a request is pending), 0 unloaded.
int32_t GroupStatus(const TextureGroup& group, int32_t index) {
  if (group.fetched) return 3;
  TextureLoadManager* manager = g_pTextureLoadManager;
  if (!manager) return -1;
  bool pending = false;
  {
    MutexGuard lock(manager->GetLock());
    pending = manager->FindGroupRequest(index, false) != nullptr;
  }
  if (group.loaded) return 2;
  return pending ? 1 : 0;
}

void F_TextureGroupGetStatus(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1);
  if (!IsString(args, 0)) return;
  int32_t index = -1;
  const TextureGroup* group = GroupArg(args, 0, &index);
  if (!group) {
    g_pDebugConsole->Output("texturegroup_load(): Texture group %s not found\n", Builtin_StringText(&args[0]));
    return;
  }
  const int32_t status = GroupStatus(*group, index);
  if (status < 0) {
    g_pDebugConsole->Output("texturegroup_load(): Texture group %s status can't be determined\n",
                            Builtin_StringText(&args[0]));
    return;
  }
  RValue_SetReal(result, status);
}

void F_TextureGroupSetMode(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  TextureLoadManager* manager = g_pTextureLoadManager;
  if (!manager) return;
  if (argc >= 1) manager->m_implicit = Arg_GetBool(args, 0) ? 0 : 1;
  if (argc >= 2) {
    const bool debug = Arg_GetBool(args, 1);
    manager->m_debug = debug ? 1 : 0;
    if (debug) {
      g_DebugOverlayFlags |= kOverlay_TextureGroups | kOverlay_Shown;
    } else {
      g_DebugOverlayFlags &= ~kOverlay_TextureGroups;
    }
  }
  if (argc >= 3) {
    const int32_t sprite = Arg_GetInt32(args, 2);
    if (Sprite_Exists(sprite)) {
      manager->m_fallbackSprite = sprite;
    } else {
      g_pDebugConsole->Output("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n",
                              sprite);
      manager->m_fallbackSprite = -1;
    }
  }
}

const BuiltinFunctionEntry kTextureBuiltins[] = {
    {"texture_is_ready", F_TextureIsReady, 1},
    {"texture_prefetch", F_TexturePrefetch, 1},
    {"texture_flush", F_TextureFlush, 1},
    {"texture_debug_messages", F_TextureDebugMessages, 1},
    {"texturegroup_get_names", F_TextureGroupGetNames, 0},
    {"texturegroup_get_textures", F_TextureGroupGetTextures, 1},
    {"texturegroup_get_sprites", F_TextureGroupGetSprites, 1},
    {"texturegroup_get_fonts", F_TextureGroupGetFonts, 1},
    {"texturegroup_get_tilesets", F_TextureGroupGetTilesets, 1},
    {"texturegroup_load", F_TextureGroupLoad, -1},
    {"texturegroup_unload", F_TextureGroupUnload, 1},
    {"texturegroup_get_status", F_TextureGroupGetStatus, 1},
    {"texturegroup_set_mode", F_TextureGroupSetMode, -1},
};

}  // namespace
}  // namespace resource_texture

void ResourceTextureGroup_RegisterFunctions() { Function_AddTable(resource_texture::kTextureBuiltins); }

// ---------------------------------------------------------------------------
// Tilesets (registered by the tilemap family)

void F_TilesetGetName(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetString(result, Background_GetName(Arg_GetInt32(args, 0)));
}

// tileset_get_info: the tileset's layout, and `frames` with one array per
// animated tile (a tile whose frames all show itself is not animated).
void F_TilesetGetInfo(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CBackground* b = Background_Get(Arg_GetInt32(args, 0));
  if (!b) return;
  RValue_Free(result);
  TGObjectBase* s = RValue_InitStruct(result);
  s->SetPropReal("width", b->GetWidth(), 0);
  s->SetPropReal("height", b->GetHeight(), 0);
  s->SetPropReal("texture", b->m_pTPE ? b->m_pTPE->texture : b->m_texture, 0);
  s->SetPropReal("tile_width", b->m_tileWidth, 0);
  s->SetPropReal("tile_height", b->m_tileHeight, 0);
  s->SetPropReal("tile_horizontal_separator", b->m_tileHSeparator, 0);
  s->SetPropReal("tile_vertical_separator", b->m_tileVSeparator, 0);
  s->SetPropReal("tile_columns", b->m_tileColumns, 0);
  s->SetPropReal("tile_count", b->m_tileCount, 0);
  s->SetPropReal("frame_count", b->m_frameCount, 0);
  s->SetPropReal("frame_length_ms", static_cast<double>(b->m_frameLength / 1000), 0);

  RValue frames;
  frames.flags = 0;
  RValue_InitUndefined(&frames);
  TGObjectBase* f = RValue_InitStruct(&frames);
  const uint64_t perTile = b->m_frameCount > 0 ? static_cast<uint64_t>(b->m_frameCount) : 0;
  for (int32_t tile = 0; b->m_pFrames && perTile > 0 && tile < b->m_tileCount; ++tile) {
    const uint64_t first = static_cast<uint64_t>(tile) * perTile;
    std::vector<double> ids;
    bool animated = false;
    for (uint64_t k = 0; k < perTile; ++k) {
      const uint32_t id = b->FrameAt(first + k);
      if (id == 0) break;
      animated = animated || id != static_cast<uint32_t>(tile);
      ids.push_back(id);
    }
    if (!animated) continue;
    RValue array;
    array.flags = 0;
    RValue_InitUndefined(&array);
    Array_CreateFromReals(&array, static_cast<int32_t>(ids.size()), ids.data());
    f->SetProp(std::to_string(tile).c_str(), &array, 0);
    RValue_Free(&array);
  }
  s->SetProp("frames", &frames, 0);
  RValue_Free(&frames);
}
