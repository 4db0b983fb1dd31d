// The rules a running game keeps between frames, for the checks of a state a
// saved game's load left (the saved-game tests and the fuzz target): the
// current room is its live slot's; a room's layers have ids of their own (0
// or more), found by them, an effect only as an object, shaders that exist
// and tilemaps of a size their cells hold; views show cameras that exist;
// every instance has an id of its own between the first instance id and the
// last given, flags of an instance only, an object, and in the current room
// is found by its id; the id counter has an id left; a pending room change
// names a room, a game end or a restart.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "Code/Code_RValue.h"
#include "Code/Code_Variable.h"
#include "Graphics/Graphics_Camera.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Renderer/Renderer_Shader.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"

namespace gamestaterules {

// The first rule the running game breaks, or empty.
inline std::string Broken() {
  if (Run_RoomIndex < 0 || Room_GetLive(Run_RoomIndex) != Run_Room || !Run_Room) return "no current live room";
  const int32_t pending = Run_PendingRoom;
  if (pending != kNewRoom_None && pending != kNewRoom_EndGame && pending != kNewRoom_Restart && !Room_Exists(pending)) {
    return "pending room change " + std::to_string(pending);
  }
  if (g_LastInstanceID >= INT32_MAX) return "no instance id left";
  constexpr uint32_t kInstanceBits = (INSTANCE_DRAWN_BY_SEQUENCE << 1) - 1;
  std::set<int32_t> instanceIds;
  for (size_t r = 0; r < g_RoomCopies.size(); ++r) {
    CRoom* room = g_RoomCopies[r];
    if (!room) continue;
    const std::string where = "room " + std::to_string(r) + ": ";
    std::set<int32_t> layerIds;
    for (CLayer* l = room->m_Layers.first; l; l = l->next) {
      if (l->id < 0 || !layerIds.insert(l->id).second) return where + "layer id " + std::to_string(l->id);
      if (room->m_LayerLookup.Find(l->id) != l) return where + "layer " + std::to_string(l->id) + " not found";
      const uint32_t effect = RValue_GetKind(&l->effect);
      if (effect != VALUE_UNDEFINED && effect != VALUE_OBJECT) return where + "layer effect of another kind";
      if (l->shaderID != -1 && !Shader_Exists(l->shaderID)) return where + "layer shader " + std::to_string(l->shaderID);
      for (const CLayerElement* e = l->elements.first; e; e = e->next) {
        if (e->type != LAYER_ELEMENT_TILEMAP) continue;
        const auto* t = static_cast<const CLayerTilemapElement*>(e);
        if (t->width < 0 || t->height < 0 || (t->tiles != nullptr) != (int64_t(t->width) * t->height > 0)) {
          return where + "tilemap of " + std::to_string(t->width) + " x " + std::to_string(t->height) + " cells";
        }
      }
    }
    for (const RoomView* v : room->m_pViews) {
      if (v->cameraID != -1 && !g_CameraManager.GetCamera(v->cameraID)) {
        return where + "view camera " + std::to_string(v->cameraID);
      }
    }
    for (const CInstanceList* list : {&room->m_Active, &room->m_Deactive}) {
      for (CInstance* i = list->m_pFirst; i; i = i->m_pNext) {
        const std::string what = where + "instance " + std::to_string(i->id) + " ";
        if (i->id < kTarget_InstanceIdBase || i->id > g_LastInstanceID || !instanceIds.insert(i->id).second) {
          return what + "id (last " + std::to_string(g_LastInstanceID) + ")";
        }
        if (i->m_instFlags & ~kInstanceBits) return what + "flags";
        if (!Object_Get(i->object_index)) return what + "object";
        if (room == Run_Room && Instance_FindById(i->id) != i) {
          return what + "not found by its id" + (list == &room->m_Deactive ? " (deactivated)" : "");
        }
      }
    }
  }
  return "";
}

}  // namespace gamestaterules
