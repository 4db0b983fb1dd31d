// Layers in saved games: CLayer::SaveState writes a layer with its
// background, tilemap, sprite and tile elements; Layer_LoadState reads one
// back into a room that is not in play yet (see Room_GameState.h).
//
// Instance elements are not saved (instances carry their layer id), nor
// old-style tilemaps, particle systems and sequences; element ids are new
// after a load and sprite elements start again at frame 0.
#include <string>
#include <unordered_set>

#include "Code/Code_Convert.h"
#include "Code/Code_RValue.h"
#include "MemoryManager/MemoryManager.h"
#include "Room/Room_Class.h"
#include "Room/Room_GameState.h"
#include "Room/Room_Layer.h"
#include "Renderer/Renderer_Shader.h"

namespace {

// The stored form of a script or effect value: the value as an integer when
// it is a number of some kind, else -1 (a method, an effect object, undefined).
int32_t SavedStoredIndex(const RValue& value) {
  switch (RValue_GetKind(&value)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: return RValue_ToInt32(&value);
    default: return -1;
  }
}

// Element names are borrowed by the elements and never freed, so names read
// from saves are kept once each for the run.
const char* SavedInternName(char* text) {
  if (!text) return nullptr;
  static std::unordered_set<std::string> names;
  const char* kept = names.insert(text).first->c_str();
  MemoryManager_Free(text);
  return kept;
}

template <class T>
int32_t SavedCountOf(const CLayer* layer, uint32_t type) {
  int32_t n = 0;
  for (CLayerElement* e = layer->elements.first; e; e = e->next) n += e->type == type ? 1 : 0;
  return n;
}

template <class T, class F>
void SavedForEachOf(const CLayer* layer, uint32_t type, F f) {
  for (CLayerElement* e = layer->elements.first; e; e = e->next) {
    if (e->type == type) f(static_cast<T*>(e));
  }
}

// Each element of a loaded layer takes a new id and goes at the end of the
// layer's list, so the saved order within each kind stays.
void SavedAddLoaded(CRoom* room, CLayer* layer, CLayerElement* element) {
  element->id = g_NextElementID++;
  Layer_InsertElement(room, layer, element, true);
}


}  // namespace

void CLayer::SaveState(SaveWriter& w) const {
  w.S32(id);
  w.Text(name);
  w.S32(depth);
  w.F32(xoffset);
  w.F32(yoffset);
  w.F32(hspeed);
  w.F32(vspeed);
  w.Flag(visible);
  w.Flag(autoCreated);
  w.S32(SavedStoredIndex(beginScript));
  w.S32(SavedStoredIndex(endScript));
  w.S32(SavedStoredIndex(effect));
  w.S32(shaderID);

  // An element without props is never drawn; it is saved as an empty one.
  const CLayerBackgroundProps none{};
  w.S32(SavedCountOf<CLayerBackgroundElement>(this, LAYER_ELEMENT_BACKGROUND));
  SavedForEachOf<CLayerBackgroundElement>(this, LAYER_ELEMENT_BACKGROUND, [&w, &none](CLayerBackgroundElement* e) {
    const CLayerBackgroundProps& p = e->props ? *e->props : none;
    w.Flag(p.visible);
    w.Flag(p.foreground);
    w.S32(p.sprite_index);
    w.Flag(p.htiled);
    w.Flag(p.vtiled);
    w.F32(p.xscale);
    w.F32(p.yscale);
    w.Flag(p.stretch);
    w.S32(static_cast<int32_t>(p.blendColour));
    w.F32(p.blendAlpha);
    w.F32(p.image_index);
    w.F32(p.image_speed);
    w.S32(p.speed_type);
  });
  w.S32(SavedCountOf<CLayerTilemapElement>(this, LAYER_ELEMENT_TILEMAP));
  SavedForEachOf<CLayerTilemapElement>(this, LAYER_ELEMENT_TILEMAP, [&w](CLayerTilemapElement* e) {
    w.S32(e->tileset_index);
    w.Text(e->name);
    w.F32(e->x);
    w.F32(e->y);
    // A tilemap without cells (a definition's coded one) is saved empty.
    const bool cells = e->tiles != nullptr;
    w.S32(cells ? e->width : 0);
    w.S32(cells ? e->height : 0);
    w.F32(e->frame);
    if (cells) {
      const int64_t n = int64_t(e->width) * e->height;
      for (int64_t k = 0; k < n; ++k) w.U32(e->tiles[k]);
    }
    w.U32(e->data_mask);
  });
  w.S32(SavedCountOf<CLayerSpriteElement>(this, LAYER_ELEMENT_SPRITE));
  SavedForEachOf<CLayerSpriteElement>(this, LAYER_ELEMENT_SPRITE, [&w](CLayerSpriteElement* e) {
    w.S32(e->sprite_index);
    w.F32(e->image_speed);
    w.S32(e->speed_type);
    w.F32(e->image_xscale);
    w.F32(e->image_yscale);
    w.F32(e->image_angle);
    w.U32(e->image_blend);
    w.F32(e->image_alpha);
    w.F32(e->x);
    w.F32(e->y);
  });
  w.S32(SavedCountOf<CLayerTileElement>(this, LAYER_ELEMENT_TILE));
  SavedForEachOf<CLayerTileElement>(this, LAYER_ELEMENT_TILE, [&w](CLayerTileElement* e) {
    w.Flag(e->visible);
    w.S32(e->sprite_index);
    w.F32(e->x);
    w.F32(e->y);
    w.S32(e->width);
    w.S32(e->height);
    w.F32(e->image_xscale);
    w.F32(e->image_yscale);
    w.F32(e->image_angle);
    w.U32(e->image_blend);
    w.F32(e->image_alpha);
    w.S32(e->xo);
    w.S32(e->yo);
  });
}

CLayer* Layer_LoadState(CRoom* room, SaveReader& r) {
  const int32_t id = r.S32("layer id");
  if (!r.ok) return nullptr;
  // A layer's id is how scripts, instances and the room's walks find it: it
  // must be one no other layer of the room has. -1 is "no layer".
  if (id < 0) {
    r.Refuse("layer id", ("is negative (" + std::to_string(id) + ")").c_str());
    return nullptr;
  }
  if (room->m_LayerLookup.Find(id)) {
    r.Refuse("layer id", "is taken by another layer of the room");
    return nullptr;
  }
  auto* layer = Layer_Take<CLayer>();
  layer->id = id;
  char* name = r.OptionalText("layer name");
  layer->name = name;
  layer->ownsName = name != nullptr;
  layer->depth = r.S32("layer depth");
  layer->xoffset = r.F32("layer x offset");
  layer->yoffset = r.F32("layer y offset");
  layer->hspeed = r.F32("layer hspeed");
  layer->vspeed = r.F32("layer vspeed");
  layer->visible = r.Flag("layer visible");
  layer->autoCreated = r.Flag("layer auto-created flag");
  const int32_t begin = r.S32("layer begin script");
  const int32_t end = r.S32("layer end script");
  // An effect is an object, which a save does not carry: -1 is all it holds.
  const int32_t effect = r.S32("layer effect");
  if (r.ok && effect != -1) r.Refuse("layer effect", "is not -1 (a save holds no effect)");
  layer->shaderID = r.S32("layer shader");
  if (r.ok && layer->shaderID != -1 && !Shader_Exists(layer->shaderID)) {
    r.Refuse("layer shader", "names a shader the game does not have");
  }
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, begin);
  Layer_StoreScriptValue(layer, &layer->beginScript, v);
  RValue_InitReal(&v, end);
  Layer_StoreScriptValue(layer, &layer->endScript, v);

  // Into the room before its elements, so that a refused read frees the
  // layer with the room.
  CLayer* after = nullptr;
  for (CLayer* l = room->m_Layers.first; l && l->depth <= layer->depth; l = l->next) after = l;
  room->m_Layers.InsertAfter(after, layer);
  room->m_LayerLookup.Insert(layer->id, layer);
  if (!r.ok) return layer;

  int32_t count = r.Count("layer background count", kGameState_BackgroundLeastBytes);
  for (int32_t k = 0; k < count && r.ok; ++k) {
    auto* e = Layer_Take<CLayerBackgroundElement>();
    auto* p = static_cast<CLayerBackgroundProps*>(
        MemoryManager_Alloc(sizeof(CLayerBackgroundProps), __FILE__, __LINE__, true));
    e->props = p;
    SavedAddLoaded(room, layer, e);
    p->visible = r.Flag("background visible");
    p->foreground = r.Flag("background foreground");
    p->sprite_index = r.S32("background sprite_index");
    p->htiled = r.Flag("background htiled");
    p->vtiled = r.Flag("background vtiled");
    p->xscale = r.F32("background xscale");
    p->yscale = r.F32("background yscale");
    p->stretch = r.Flag("background stretch");
    p->blendColour = static_cast<uint32_t>(r.S32("background blend colour"));
    p->blendAlpha = r.F32("background alpha");
    p->image_index = r.F32("background image_index");
    p->image_speed = r.F32("background image_speed");
    p->speed_type = r.S32("background speed type");
  }
  if (!r.ok) return layer;

  count = r.Count("layer tilemap count", kGameState_TilemapLeastBytes);
  for (int32_t k = 0; k < count && r.ok; ++k) {
    auto* e = Layer_Take<CLayerTilemapElement>();
    SavedAddLoaded(room, layer, e);
    e->tileset_index = r.S32("tilemap tileset");
    e->name = SavedInternName(r.OptionalText("tilemap name"));
    e->x = r.F32("tilemap x");
    e->y = r.F32("tilemap y");
    const int32_t width = r.S32("tilemap width");
    if (r.ok && (width < 0 || width > kGameState_MaxTilemapCells)) r.Refuse("tilemap width", "is out of range");
    const int32_t height = r.S32("tilemap height");
    if (r.ok && (height < 0 || height > kGameState_MaxTilemapCells)) r.Refuse("tilemap height", "is out of range");
    e->frame = r.F32("tilemap frame");
    if (!r.ok) break;
    // The cell count sizes an allocation: it must fit in what is left.
    const int64_t cells = int64_t(width) * int64_t(height);
    if (cells > kGameState_MaxTilemapCells || cells * 4 > r.Left()) {
      r.Refuse("tilemap height", "makes more cells than the rest of the save holds");
      break;
    }
    e->width = width;
    e->height = height;
    if (cells > 0) {
      e->tiles = static_cast<uint32_t*>(MemoryManager_Alloc(size_t(cells) * 4, __FILE__, __LINE__, true));
      for (int64_t c = 0; c < cells; ++c) e->tiles[c] = r.U32("tilemap cell");
    }
    e->data_mask = r.U32("tilemap data mask");
  }
  if (!r.ok) return layer;

  count = r.Count("layer sprite count", kGameState_SpriteLeastBytes);
  for (int32_t k = 0; k < count && r.ok; ++k) {
    auto* e = Layer_Take<CLayerSpriteElement>();
    SavedAddLoaded(room, layer, e);
    e->sprite_index = r.S32("sprite element sprite_index");
    e->image_speed = r.F32("sprite element image_speed");
    e->speed_type = r.S32("sprite element speed type");
    e->image_xscale = r.F32("sprite element image_xscale");
    e->image_yscale = r.F32("sprite element image_yscale");
    e->image_angle = r.F32("sprite element image_angle");
    e->image_blend = r.U32("sprite element image_blend");
    e->image_alpha = r.F32("sprite element image_alpha");
    e->x = r.F32("sprite element x");
    e->y = r.F32("sprite element y");
  }
  if (!r.ok) return layer;

  count = r.Count("layer tile count", kGameState_TileLeastBytes);
  for (int32_t k = 0; k < count && r.ok; ++k) {
    auto* e = Layer_Take<CLayerTileElement>();
    SavedAddLoaded(room, layer, e);
    e->visible = r.Flag("tile visible");
    e->sprite_index = r.S32("tile sprite_index");
    e->x = r.F32("tile x");
    e->y = r.F32("tile y");
    e->width = r.S32("tile width");
    e->height = r.S32("tile height");
    e->image_xscale = r.F32("tile image_xscale");
    e->image_yscale = r.F32("tile image_yscale");
    e->image_angle = r.F32("tile image_angle");
    e->image_blend = r.U32("tile image_blend");
    e->image_alpha = r.F32("tile image_alpha");
    e->xo = r.S32("tile x offset");
    e->yo = r.S32("tile y offset");
  }
  return layer;
}
