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

// The smallest saved size of each element kind, for count checks.
constexpr int64_t kSavedBackgroundBytes = 13 * 4;
constexpr int64_t kSavedTilemapBytes = 6 * 4 + 1 + 4 + 4;
constexpr int64_t kSavedSpriteBytes = 10 * 4;
constexpr int64_t kSavedTileBytes = 13 * 4;

bool SavedCountFits(SaveReader& r, int32_t count, int64_t bytesEach) {
  if (count < 0 || count > r.Left() / bytesEach) {
    r.Fail("a saved layer element count is out of range");
    return false;
  }
  return true;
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
  auto* layer = Layer_Take<CLayer>();
  layer->id = r.S32();
  char* name = r.OptionalText();
  layer->name = name;
  layer->ownsName = name != nullptr;
  layer->depth = r.S32();
  layer->xoffset = r.F32();
  layer->yoffset = r.F32();
  layer->hspeed = r.F32();
  layer->vspeed = r.F32();
  layer->visible = r.Flag();
  layer->autoCreated = r.Flag();
  const int32_t begin = r.S32();
  const int32_t end = r.S32();
  const int32_t effect = r.S32();
  layer->shaderID = r.S32();
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, begin);
  Layer_StoreScriptValue(layer, &layer->beginScript, v);
  RValue_InitReal(&v, end);
  Layer_StoreScriptValue(layer, &layer->endScript, v);
  // A layer saved without an effect has none: -1 is not an effect.
  if (effect == -1) {
    RValue_InitUndefined(&v);
  } else {
    v.kind = VALUE_INT32;
    v.v64 = 0;
    v.v32 = effect;
  }
  Layer_SetFX(layer, v);

  // Into the room before its elements, so that a refused read frees the
  // layer with the room.
  CLayer* after = nullptr;
  for (CLayer* l = room->m_Layers.first; l && l->depth <= layer->depth; l = l->next) after = l;
  room->m_Layers.InsertAfter(after, layer);
  room->m_LayerLookup.Insert(layer->id, layer);
  if (!r.ok) return layer;

  int32_t count = r.S32();
  if (!SavedCountFits(r, count, kSavedBackgroundBytes)) return layer;
  for (int32_t k = 0; k < count && r.ok; ++k) {
    auto* e = Layer_Take<CLayerBackgroundElement>();
    auto* p = static_cast<CLayerBackgroundProps*>(
        MemoryManager_Alloc(sizeof(CLayerBackgroundProps), __FILE__, __LINE__, true));
    e->props = p;
    SavedAddLoaded(room, layer, e);
    p->visible = r.Flag();
    p->foreground = r.Flag();
    p->sprite_index = r.S32();
    p->htiled = r.Flag();
    p->vtiled = r.Flag();
    p->xscale = r.F32();
    p->yscale = r.F32();
    p->stretch = r.Flag();
    p->blendColour = static_cast<uint32_t>(r.S32());
    p->blendAlpha = r.F32();
    p->image_index = r.F32();
    p->image_speed = r.F32();
    p->speed_type = r.S32();
  }

  count = r.S32();
  if (!SavedCountFits(r, count, kSavedTilemapBytes)) return layer;
  for (int32_t k = 0; k < count && r.ok; ++k) {
    auto* e = Layer_Take<CLayerTilemapElement>();
    SavedAddLoaded(room, layer, e);
    e->tileset_index = r.S32();
    e->name = SavedInternName(r.OptionalText());
    e->x = r.F32();
    e->y = r.F32();
    const int32_t width = r.S32();
    const int32_t height = r.S32();
    e->frame = r.F32();
    if (!r.ok) break;
    // The cell count sizes an allocation: it must fit in what is left.
    const int64_t cells = int64_t(width) * int64_t(height);
    if (width < 0 || height < 0 || cells > kGameState_MaxTilemapCells || cells * 4 > r.Left()) {
      r.Fail("a saved tilemap's size is out of range");
      break;
    }
    e->width = width;
    e->height = height;
    if (cells > 0) {
      e->tiles = static_cast<uint32_t*>(MemoryManager_Alloc(size_t(cells) * 4, __FILE__, __LINE__, true));
      for (int64_t c = 0; c < cells; ++c) e->tiles[c] = r.U32();
    }
    e->data_mask = r.U32();
  }
  if (!r.ok) return layer;

  count = r.S32();
  if (!SavedCountFits(r, count, kSavedSpriteBytes)) return layer;
  for (int32_t k = 0; k < count && r.ok; ++k) {
    auto* e = Layer_Take<CLayerSpriteElement>();
    SavedAddLoaded(room, layer, e);
    e->sprite_index = r.S32();
    e->image_speed = r.F32();
    e->speed_type = r.S32();
    e->image_xscale = r.F32();
    e->image_yscale = r.F32();
    e->image_angle = r.F32();
    e->image_blend = r.U32();
    e->image_alpha = r.F32();
    e->x = r.F32();
    e->y = r.F32();
  }

  count = r.S32();
  if (!SavedCountFits(r, count, kSavedTileBytes)) return layer;
  for (int32_t k = 0; k < count && r.ok; ++k) {
    auto* e = Layer_Take<CLayerTileElement>();
    SavedAddLoaded(room, layer, e);
    e->visible = r.Flag();
    e->sprite_index = r.S32();
    e->x = r.F32();
    e->y = r.F32();
    e->width = r.S32();
    e->height = r.S32();
    e->image_xscale = r.F32();
    e->image_yscale = r.F32();
    e->image_angle = r.F32();
    e->image_blend = r.U32();
    e->image_alpha = r.F32();
    e->xo = r.S32();
    e->yo = r.S32();
  }
  return layer;
}
