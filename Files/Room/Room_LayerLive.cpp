// Layer elements in live rooms: the copy of a definition's layers into a live
// room, the run-time parts of elements (instance bindings, converted legacy
// tiles, particle systems, sequence instances) made at room start and
// released at room end, and the per-frame layer work (offsets and element
// animation).
//
// Scripts can run in the middle of these walks (a sequence instance's create
// and clean-up events) and may remove any element or layer. The walks take the
// next link before each visit and, after it, check that what they are about
// to follow is still in the room; when it is not they start over, which is
// harmless because a visit does nothing to an element already done.
//
// Sections: walking a room's elements; element initialisation and shutdown;
// room start and room end; the room copy; the per-frame work.
#include <cmath>
#include <cstring>
#include <limits>

#include "Background/Background_Main.h"
#include "Base/Base_Console.h"
#include "Code/Code_GC.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Tiles.h"
#include "Base/Base_EngineServices.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Timing/FrameTimer.h"

// ---------------------------------------------------------------------------
// Walking a room's elements

namespace {

// True while `layer` is still in the room (a record that went back to its
// pool has another id, or is in no map). The map answers at once; a layer the
// map does not give for its id (another took the same id: a damaged data
// file) is looked for in the room's list, so the walks never take a layer
// that is there for one that went, and never start over for ever.
bool LiveLayerStillIn(CRoom* room, const CLayer* layer, int32_t layerId) {
  if (room->m_LayerLookup.Find(layerId) == layer) return true;
  for (const CLayer* l = room->m_Layers.first; l; l = l->next) {
    if (l == layer) return true;
  }
  return false;
}

// The same for an element of `layer`.
bool LiveElementStillIn(CRoom* room, const CLayerElement* element, int32_t elementId, const CLayer* layer) {
  if (element->layer != layer) return false;
  if (room->m_ElementLookup.Find(elementId) == element) return true;
  for (const CLayerElement* e = layer->elements.first; e; e = e->next) {
    if (e == element) return true;
  }
  return false;
}

// Visits every element of every layer, layers and elements in list order,
// with visit(layer, element). A visit may run scripts that remove elements or
// layers: the walk starts over whenever the next layer or element it holds
// left the room meanwhile.
template <class Visit>
void ForEachLiveElement(CRoom* room, Visit&& visit) {
  bool restart = true;
  while (restart) {
    restart = false;
    for (CLayer* layer = room->m_Layers.first; layer && !restart;) {
      const int32_t layerId = layer->id;
      CLayer* nextLayer = layer->next;
      const int32_t nextLayerId = nextLayer ? nextLayer->id : -1;
      for (CLayerElement* e = layer->elements.first; e;) {
        CLayerElement* next = e->next;
        const int32_t nextId = next ? next->id : -1;
        visit(layer, e);
        if (!LiveLayerStillIn(room, layer, layerId)) {
          restart = true;
          break;
        }
        if (next && !LiveElementStillIn(room, next, nextId, layer)) {
          restart = true;
          break;
        }
        e = next;
      }
      if (restart) break;
      if (nextLayer && !LiveLayerStillIn(room, nextLayer, nextLayerId)) {
        restart = true;
        break;
      }
      layer = nextLayer;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Element initialisation and shutdown

namespace {

void InitInstanceElement(CRoom* room, CLayer* layer, CLayerInstanceElement* element) {
  if (element->inst_id < 0) return;
  CInstance* instance = Instance_FindById(element->inst_id);
  if (!instance) return;
  if (instance->m_instFlags & INSTANCE_ON_LAYER) {
    // The instance already sits on a layer of this room: the element that
    // holds it there goes (unless it is this one, which a persistent room
    // entered again still maps to its instance).
    CLayerInstanceElement* holder = room->m_InstanceElementLookup.Find(instance->id);
    if (holder && holder != element && holder->layer) {
      room->m_ElementLookup.Remove(holder->id);
      if (room->m_pLastElementLookedUp == holder) room->m_pLastElementLookedUp = nullptr;
      holder->layer->elements.Unlink(holder);
      Layer_Give(holder);
    }
  }
  // The instance map names this element from now on.
  room->m_InstanceElementLookup.Insert(instance->id, element);
  element->instance = instance;
  instance->m_instFlags |= INSTANCE_ON_LAYER;
  instance->layer = layer->id;
  element->initialised = true;
}

void InitParticleElement(CLayerParticleElement* element) {
  if (element->ps != -1 && element->systemID == -1) Run_Services().ParticleSystem_CreateFromAsset(element->ps, element);
  element->initialised = true;
}

void InitSequenceElement(CRoom* room, CLayerSequenceElement* element) {
  const RunServices& services = Run_Services();
  CSequenceInstance* instance = services.SequenceManager_CreateInstance();
  if (!instance) {
    g_pDebugConsole->Output("Couldn't create new sequence instance for layer element\n");
    return;
  }
  instance->m_sequenceIndex = element->seq_id;
  instance->m_headPosition = element->head_position;
  if (CSequence* sequence = services.SequenceManager_GetSequence(element->seq_id)) {
    instance->m_speedScale = element->image_speed;
    GC_WriteBarrier(instance, sequence);
  }
  room->AddSequenceElement(element->id);
  element->instance_index = instance->m_index;
  // Initialised before the create event: a script that removes the element
  // shuts it down properly, and the element is not touched after the event.
  element->initialised = true;
  services.SequenceManager_PerformInstanceEvent(instance, kSequenceEvent_Create, 0);
}

}  // namespace

void Layer_InitOldTilemap(CRoom* room, CLayer* layer, CLayerOldTilemapElement* element) {
  if (!room || !layer || !element) return;
  const int32_t count = element->storedTiles ? element->tileCount : 0;
  LegacyTileBlock* block = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (i % kLegacyTilesPerBlock == 0) {
      block = Layer_Take<LegacyTileBlock>();
      if (!block) return;
      block->used = 0;
      element->blocks.Append(block);
    }
    const uint32_t* stored = element->storedTiles[i];
    if (!stored) continue;
    LegacyTile& tile = block->tiles[i % kLegacyTilesPerBlock];
    auto word = [stored](int k) { return static_cast<int32_t>(stored[k]); };
    auto real = [stored](int k) {
      float f;
      std::memcpy(&f, &stored[k], sizeof f);
      return f;
    };
    tile.x = static_cast<float>(word(0));
    tile.y = static_cast<float>(word(1));
    tile.backgroundIndex = word(2);
    tile.left = word(3);
    tile.top = word(4);
    tile.width = word(5);
    tile.height = word(6);
    tile.depth = static_cast<float>(word(7));
    tile.id = word(8);
    tile.xscale = real(9);
    tile.yscale = real(10);
    tile.blend = stored[11] & 0xFFFFFF;
    tile.alpha = static_cast<float>(stored[11] >> 24) / 255.0f;
    tile.visible = true;
    ++block->used;
  }
}

void Layer_InitElement(CRoom* room, CLayer* layer, CLayerElement* element) {
  if (!room || !layer || !element || element->initialised) return;
  switch (element->type) {
    case LAYER_ELEMENT_BACKGROUND:
    case LAYER_ELEMENT_SPRITE:
    case LAYER_ELEMENT_TILEMAP:
    case LAYER_ELEMENT_TILE:
      element->initialised = true;
      break;
    case LAYER_ELEMENT_INSTANCE:
      InitInstanceElement(room, layer, static_cast<CLayerInstanceElement*>(element));
      break;
    case LAYER_ELEMENT_OLD_TILEMAP:
      Layer_InitOldTilemap(room, layer, static_cast<CLayerOldTilemapElement*>(element));
      element->initialised = true;
      break;
    case LAYER_ELEMENT_PARTICLE:
      InitParticleElement(static_cast<CLayerParticleElement*>(element));
      break;
    case LAYER_ELEMENT_SEQUENCE:
      InitSequenceElement(room, static_cast<CLayerSequenceElement*>(element));
      break;
    default:
      break;
  }
}

void Layer_ShutdownElement(CRoom* room, CLayerElement* element) {
  if (!element || !element->initialised) return;
  switch (element->type) {
    case LAYER_ELEMENT_INSTANCE: {
      auto* e = static_cast<CLayerInstanceElement*>(element);
      if (CInstance* instance = Instance_FindById(e->inst_id)) {
        instance->m_instFlags &= ~INSTANCE_ON_LAYER;
        instance->layer = -1;
      }
      e->instance = nullptr;
      break;
    }
    case LAYER_ELEMENT_OLD_TILEMAP: {
      auto* e = static_cast<CLayerOldTilemapElement*>(element);
      while (LegacyTileBlock* block = e->blocks.first) {
        e->blocks.Unlink(block);
        Layer_Give(block);
      }
      break;
    }
    case LAYER_ELEMENT_SEQUENCE: {
      auto* e = static_cast<CLayerSequenceElement*>(element);
      if (room) room->RemoveSequenceElement(e->id);
      const RunServices& services = Run_Services();
      CSequenceInstance* instance = services.SequenceManager_GetInstance(e->instance_index);
      // Done with the element before the clean-up event, which may remove it.
      e->instance_index = -1;
      e->initialised = false;
      if (instance) {
        services.SequenceManager_PerformInstanceEvent(instance, kSequenceEvent_CleanUp, 0);
        services.SequenceManager_DestroyInstance(instance);
      }
      return;
    }
    default:
      break;
  }
  element->initialised = false;
}

// ---------------------------------------------------------------------------
// Room start and room end

namespace {

bool HoldsDeactivatedInstance(const CLayerElement* element) {
  if (element->type != LAYER_ELEMENT_INSTANCE) return false;
  const CInstance* instance = static_cast<const CLayerInstanceElement*>(element)->instance;
  return instance && (instance->m_instFlags & INSTANCE_DEACTIVATED);
}

// The room's instances not on a layer go on the layer of their layer id, else
// on the auto-created layer of their depth.
void PlaceLooseInstances(CRoom* room, CInstanceList& list) {
  for (CInstance* i = list.m_pFirst; i; i = i->m_pNext) {
    if ((i->m_instFlags & INSTANCE_ON_LAYER) || !i->m_inIdMap) continue;
    CLayer* layer = i->layer != -1 ? Layer_FindByID(room, i->layer) : nullptr;
    if (!layer) {
      const int32_t depth = LayerDepthOfInstance(i->depth);
      layer = Layer_FindAtDepth(room, depth, true);
      if (!layer) layer = Layer_CreateAutoLayer(room, depth);
    }
    Layer_AddInstance(room, layer, i);
  }
}

}  // namespace

void Layer_InitRoomElements(CRoom* room) {
  if (!room) return;
  // 1. Every element's run-time parts.
  ForEachLiveElement(room, [room](CLayer* layer, CLayerElement* e) { Layer_InitElement(room, layer, e); });
  // 2. Every instance of the room on a layer.
  PlaceLooseInstances(room, room->m_Active);
  PlaceLooseInstances(room, room->m_Deactive);
  // 3. Instance elements that found no instance go (no script runs: only an
  // emptied auto-created layer may go with them).
  for (CLayer* layer = room->m_Layers.first; layer;) {
    CLayer* nextLayer = layer->next;
    const int32_t layerId = layer->id;
    for (CLayerElement* e = layer->elements.first; e;) {
      CLayerElement* next = e->next;
      if (e->type == LAYER_ELEMENT_INSTANCE && !static_cast<CLayerInstanceElement*>(e)->instance) {
        Layer_DestroyElement(room, e->id, true, false);
        if (!LiveLayerStillIn(room, layer, layerId)) break;
      }
      e = next;
    }
    layer = nextLayer;
  }
  // 4. Deactivated instances' elements at the end of their layers.
  for (CLayer* layer = room->m_Layers.first; layer; layer = layer->next) {
    for (CLayerElement* e = layer->elements.last; e;) {
      CLayerElement* previous = e->previous;
      if (HoldsDeactivatedInstance(e) && e != layer->elements.last) {
        layer->elements.Unlink(e);
        layer->elements.Append(e);
      }
      e = previous;
    }
  }
}

void Layer_ShutdownRoomElements(CRoom* room) {
  if (room) ForEachLiveElement(room, [room](CLayer*, CLayerElement* e) { Layer_ShutdownElement(room, e); });
  if (g_LayerScriptInstance) {
    CInstance* instance = g_LayerScriptInstance;
    g_LayerScriptInstance = nullptr;
    if (!g_GCActive) delete instance;
  }
}

// ---------------------------------------------------------------------------
// The room copy

namespace {

template <class T>
T* TakeLike(const CLayerElement* source) {
  T* element = Layer_Take<T>();
  if (element) element->id = source->id;
  return element;
}

// A stored tile list as one owned block: the pointers, then the tiles.
const uint32_t* const* CopyStoredTiles(const uint32_t* const* source, int32_t count) {
  if (!source || count <= 0) return nullptr;
  const size_t n = static_cast<size_t>(count);
  const size_t tileBytes = sizeof(uint32_t) * kStoredTileWords;
  auto* block = static_cast<uint8_t*>(MemAlloc(n * sizeof(uint32_t*) + n * tileBytes));
  if (!block) return nullptr;
  auto** pointers = reinterpret_cast<const uint32_t**>(block);
  auto* tiles = reinterpret_cast<uint32_t*>(block + n * sizeof(uint32_t*));
  for (size_t i = 0; i < n; ++i) {
    if (!source[i]) continue;
    std::memcpy(tiles + i * kStoredTileWords, source[i], tileBytes);
    pointers[i] = tiles + i * kStoredTileWords;
  }
  return pointers;
}

CLayerElement* CopyOldTilemap(const CLayerOldTilemapElement* s) {
  if (!s->storedTiles && !s->blocks.first) return nullptr;
  auto* d = TakeLike<CLayerOldTilemapElement>(s);
  if (!d) return nullptr;
  d->storedTiles = CopyStoredTiles(s->storedTiles, s->tileCount);
  d->ownsStoredTiles = d->storedTiles != nullptr;
  d->tileCount = d->storedTiles ? s->tileCount : 0;
  for (const LegacyTileBlock* b = s->blocks.first; b; b = b->next) {
    LegacyTileBlock* copy = Layer_Take<LegacyTileBlock>();
    if (!copy) break;
    std::copy(std::begin(b->tiles), std::end(b->tiles), std::begin(copy->tiles));
    copy->used = b->used;
    d->blocks.Append(copy);
  }
  d->initialised = true;
  return d;
}

CLayerElement* CopyTilemap(const CLayerTilemapElement* s) {
  auto* d = TakeLike<CLayerTilemapElement>(s);
  if (!d) return nullptr;
  d->tileset_index = s->tileset_index;
  d->x = s->x;
  d->y = s->y;
  d->width = s->width;
  d->height = s->height;
  d->frame = s->frame;
  d->data_mask = s->data_mask;
  d->name = s->name;
  if (s->width > 0 && s->height > 0) {
    const size_t cells = static_cast<size_t>(s->width) * static_cast<size_t>(s->height);
    d->tiles = static_cast<uint32_t*>(MemAlloc(cells * sizeof(uint32_t)));
    if (d->tiles && s->coded) {
      Layer_DecodeTileData(s->coded, static_cast<size_t>(s->codedSize), s->width, s->height, d->tiles);
    } else if (d->tiles && s->tiles) {
      std::memcpy(d->tiles, s->tiles, cells * sizeof(uint32_t));
    }
  }
  return d;
}

// A copy of one element with the same id; null for one the copy leaves out.
CLayerElement* CopyElement(const CLayerElement* source) {
  switch (source->type) {
    case LAYER_ELEMENT_BACKGROUND: {
      const auto* s = static_cast<const CLayerBackgroundElement*>(source);
      if (!s->props) return nullptr;
      auto* d = TakeLike<CLayerBackgroundElement>(s);
      if (!d) return nullptr;
      // Allocated as the element's owner frees it (memory manager block).
      d->props = static_cast<CLayerBackgroundProps*>(MemAlloc(sizeof(CLayerBackgroundProps)));
      if (d->props) *d->props = *s->props;
      d->name = s->name;
      return d;
    }
    case LAYER_ELEMENT_INSTANCE: {
      auto* d = TakeLike<CLayerInstanceElement>(source);
      if (d) d->inst_id = static_cast<const CLayerInstanceElement*>(source)->inst_id;
      return d;
    }
    case LAYER_ELEMENT_OLD_TILEMAP:
      return CopyOldTilemap(static_cast<const CLayerOldTilemapElement*>(source));
    case LAYER_ELEMENT_SPRITE: {
      auto* d = TakeLike<CLayerSpriteElement>(source);
      if (d) *d = *static_cast<const CLayerSpriteElement*>(source);
      return d;
    }
    case LAYER_ELEMENT_TILEMAP:
      return CopyTilemap(static_cast<const CLayerTilemapElement*>(source));
    case LAYER_ELEMENT_PARTICLE: {
      auto* d = TakeLike<CLayerParticleElement>(source);
      if (d) *d = *static_cast<const CLayerParticleElement*>(source);
      if (d) d->systemID = -1;  // the source's live system stays the source's
      return d;
    }
    case LAYER_ELEMENT_TILE: {
      auto* d = TakeLike<CLayerTileElement>(source);
      if (d) *d = *static_cast<const CLayerTileElement*>(source);
      return d;
    }
    case LAYER_ELEMENT_SEQUENCE: {
      auto* d = TakeLike<CLayerSequenceElement>(source);
      if (d) *d = *static_cast<const CLayerSequenceElement*>(source);
      if (d) d->instance_index = -1;  // likewise its sequence instance
      return d;
    }
    default:
      return nullptr;
  }
}

// A whole-record copy brings the source's links and run-time state with it:
// a new element starts unlinked and uninitialised (an old-style tilemap
// brings its converted tiles along, so it counts as initialised).
void ResetCopiedHead(CLayerElement* element) {
  element->initialised = element->type == LAYER_ELEMENT_OLD_TILEMAP;
  element->layer = nullptr;
  element->next = nullptr;
  element->previous = nullptr;
}

char* CopyName(const char* name) {
  const size_t n = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(MemAlloc(n));
  if (copy) std::memcpy(copy, name, n);
  return copy;
}

}  // namespace

void Layer_CopyRoomLayers(CRoom* destination, const CRoom* source) {
  if (!destination || !source) return;
  CRoom* d = destination;
  Layer_ClearRoom(d);
  d->m_LayerLookup.Init(kRoomIdMapCapacity);
  d->m_ElementLookup.Init(kRoomIdMapCapacity);
  d->m_InstanceElementLookup.Init(kRoomIdMapCapacity);
  d->m_EffectLayerIDs.clear();
  for (const CLayer* s = source->m_Layers.first; s; s = s->next) {
    CLayer* layer = Layer_Take<CLayer>();
    if (!layer) break;
    layer->id = s->id;
    layer->depth = s->depth;
    layer->xoffset = s->xoffset;
    layer->yoffset = s->yoffset;
    layer->hspeed = s->hspeed;
    layer->vspeed = s->vspeed;
    layer->visible = s->visible;
    layer->SetBeginScript(s->beginScript);
    layer->SetEndScript(s->endScript);
    layer->effectEnabled = s->effectEnabled;
    layer->effectToBeEnabled = s->effectToBeEnabled;
    Layer_StoreScriptValue(layer, &layer->effect, s->effect);
    layer->shaderID = s->shaderID;
    if (Run_Services().FX_IsEffectInstance(layer->effect)) d->AddEffectLayer(layer->id);
    layer->effectInfo = s->effectInfo ? LayerEffectInfo::Copy(s->effectInfo) : nullptr;
    if (layer->HasBeginScript() || layer->HasEndScript()) Layer_EnsureScriptInstance();
    if (s->name && s->ownsName) {
      layer->name = CopyName(s->name);
      layer->ownsName = layer->name != nullptr;
    } else {
      layer->name = s->name;
      layer->ownsName = false;
    }
    for (const CLayerElement* e = s->elements.first; e; e = e->next) {
      CLayerElement* copy = CopyElement(e);
      if (!copy) continue;
      ResetCopiedHead(copy);
      // Without the append flag each element goes in front of the earlier
      // ones of its group: a definition's reversed order comes back to the
      // file order.
      Layer_InsertElement(d, layer, copy, false);
    }
    d->m_Layers.Append(layer);
    d->m_LayerLookup.Insert(layer->id, layer);
  }
}

// ---------------------------------------------------------------------------
// The per-frame work

namespace {

int32_t FrameCountOf(const CSprite* sprite) {
  if (!sprite) return 0;
  if (sprite->m_type != SPRITE_TYPE_SKELETON) return sprite->m_numb;
  if (!sprite->m_pSkeletonData) return 1;
  // The length of the first animation, from a pose state made for the count
  // (one frame when none can be made).
  CSkeletonInstance* skeleton = SkeletonInstance_Create(const_cast<CSprite*>(sprite));
  if (!skeleton) return 1;
  const float frames = SkeletonInstance_GetAnimationFrameCount(skeleton, const_cast<CSprite*>(sprite));
  SkeletonInstance_Free(skeleton);
  if (!(frames >= 0) || frames >= 2147483647.0f) return 1;
  return static_cast<int32_t>(frames);
}

}  // namespace

int32_t Layer_GetSpriteFrameCount(int32_t spriteIndex) { return FrameCountOf(Sprite_Get(spriteIndex)); }

namespace {

// One wrap into [0, n): a single subtraction or addition, as the animation
// never moves more than one frame count per step.
void WrapFrameOnce(float* index, int32_t frames) {
  const auto n = static_cast<float>(frames);
  if (*index >= n) {
    *index -= n;
  } else if (*index < 0) {
    *index += n;
  }
}

void AnimateBackground(CLayerBackgroundElement* e, double fps) {
  CLayerBackgroundProps* p = e->props;
  if (!p) return;
  if (p->speed_type == 1) {
    p->image_index += p->image_speed;
  } else if (fps != 0) {
    p->image_index = static_cast<float>(p->image_index + p->image_speed / fps);
  }
  WrapFrameOnce(&p->image_index, Layer_GetSpriteFrameCount(p->sprite_index));
}

// Other sprites animate by their sprite's playback speed.
void AnimateSprite(CLayerSpriteElement* e, double fps) {
  const CSprite* sprite = Sprite_Get(e->sprite_index);
  if (sprite && sprite->m_pSequence) {
    Run_Services().Sequence_AnimateSpriteElement(e, sprite, fps);
    return;
  }
  if (fps != 0 && sprite) {
    const double per = sprite->m_playbackSpeedType == 1 ? 1.0 : fps;
    e->image_index = static_cast<float>(e->image_index + sprite->m_playbackSpeed / per * e->image_speed);
  }
  WrapFrameOnce(&e->image_index, FrameCountOf(sprite));
}

// All tiles of a tilemap animate together: the counter advances by the
// tileset's frames per game frame and wraps at its frame count. A tileset
// without frames or frame length, or a game speed of 0, would make the
// counter infinite or not a number: its frame stays 0.
void AnimateTilemap(CLayerTilemapElement* e, double fps) {
  const CBackground* tileset = Background_Get(e->tileset_index);
  if (!tileset) return;
  if (tileset->m_frameCount <= 0 || tileset->m_frameLength == 0 || !(fps > 0)) {
    e->frame = 0;
    return;
  }
  e->frame += static_cast<float>(1000000.0 / static_cast<double>(tileset->m_frameLength) / fps);
  e->frame = std::fmod(e->frame, static_cast<float>(tileset->m_frameCount));
}

}  // namespace

void CRoom::UpdateLayers() {
  for (CLayer* layer = m_Layers.first; layer; layer = layer->next) {
    const double fps = FrameTimer::GetFPS();
    layer->xoffset += layer->hspeed;
    layer->yoffset += layer->vspeed;
    for (CLayerElement* e = layer->elements.first; e; e = e->next) {
      if (HoldsDeactivatedInstance(e)) break;  // only deactivated instances' elements follow
      switch (e->type) {
        case LAYER_ELEMENT_BACKGROUND:
          AnimateBackground(static_cast<CLayerBackgroundElement*>(e), fps);
          break;
        case LAYER_ELEMENT_SPRITE:
          AnimateSprite(static_cast<CLayerSpriteElement*>(e), fps);
          break;
        case LAYER_ELEMENT_TILEMAP:
          AnimateTilemap(static_cast<CLayerTilemapElement*>(e), fps);
          break;
        default:
          break;
      }
    }
  }
}
