// The layer section of the room chunk: a room entry's list of layer entries
// turned into the room definition's layers and elements.
//
// A layer entry is twelve words (name, id, type, depth, offsets, speeds,
// visibility, effect flag, effect type name, property count), its effect
// properties (kind, name, value text; three words each) and the data of its
// type: ten words for a background, a counted id list for instances, four
// pointer lists for assets (legacy tiles, sprites, sequences, particle
// systems), tileset, size and run-length coded cells for a tilemap, nothing
// for an effect layer or a type this reader does not know.
//
// Everything is checked against the file before it is used, as in the rest of
// the room reader. Each layer goes into the room as soon as its fixed part has
// been checked, and each element only after its entry has been, so a fault
// found halfway leaves nothing outside the room: the room's layers are then
// cleared in one step.
//
// Definitions borrow their texts (layer and element names) and a tilemap's
// coded cells from the file image, which lives for the whole run.
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "Code/Code_Convert.h"
#include "Code/Code_RValue.h"
#include "MemoryManager/MemoryManager.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Reader.h"

namespace {

constexpr uint32_t kPropertyNumber = 0;
constexpr uint32_t kPropertyColour = 1;
constexpr uint32_t kPropertySampler = 2;
// Value types of a parameter.
constexpr int32_t kParamFloats = 1;
constexpr int32_t kParamTexts = 4;

char* CopyEffectText(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(MemAlloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

float ColourAlpha(uint32_t colour) { return static_cast<float>(colour >> 24) / 255.0f; }

// The fields sprite and sequence asset entries share: position, scale,
// colour and alpha, animation speed (at + 28) and angle (at + 40).
template <typename Element>
void ReadPlacedEntry(const GameEntryReader& r, uint64_t at, Element* e) {
  e->x = static_cast<float>(r.S32(at + 8));
  e->y = static_cast<float>(r.S32(at + 12));
  e->image_xscale = r.F32(at + 16);
  e->image_yscale = r.F32(at + 20);
  e->image_blend = r.U32(at + 24) & 0xFFFFFF;
  e->image_alpha = ColourAlpha(r.U32(at + 24));
  e->image_speed = r.F32(at + 28);
  e->image_angle = r.F32(at + 40);
}

// A number written as text, converted as a script string is (0 when the text
// is no number: the file is read, not a script run, so no run-time error).
double NumberOf(const char* text) {
  double d = 0.0;
  return String_ParseNumber(text, &d) ? d : 0.0;
}

// A number as a 32-bit float; beyond the float range it becomes the infinity
// of its sign (the conversion itself is not defined there).
float ToFloat(double d) {
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// "#RRGGBBAA"-style text: the digits after '#' read as "0x..." cut to 15
// characters, taken as an unsigned 32-bit number like a script argument;
// its four bytes from the least significant, over 255. Text without a
// leading '#' gives four zeros.
void ColourOf(const char* text, float out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0.0f;
  if (!text || text[0] != '#') return;
  std::string hex = std::string("0x") + (text + 1);
  if (hex.size() > 15) hex.resize(15);
  RValue number = {{NumberOf(hex.c_str())}, 0, VALUE_REAL};
  const uint32_t word = Arg_GetUInt32(&number, 0);
  for (int k = 0; k < 4; ++k) out[k] = static_cast<float>((word >> (8 * k)) & 0xFF) / 255.0f;
}

// Room for `n` more items of `itemSize` bytes at the end of an array of
// `count` items whose block holds `capacity` bytes; the block doubles when
// full (new space zero-filled). Null when no memory could be had.
void* Grow(void** block, size_t* capacity, size_t count, size_t n, size_t itemSize) {
  const size_t need = (count + n) * itemSize;
  if (need > *capacity) {
    size_t bytes = *capacity ? *capacity : 4 * itemSize;
    while (bytes < need) bytes *= 2;
    void* grown = MemRealloc(*block, bytes);
    if (!grown) return nullptr;
    *block = grown;
    *capacity = bytes;
  }
  return static_cast<uint8_t*>(*block) + count * itemSize;
}

// The effect description of a layer, filled in one growing pass over its
// checked properties (`props` is where they start). Properties without a
// name or value text, of a kind other than number, colour or sampler, or
// whose value names a .png or .jpg file are left out. A property starts a
// new parameter unless it has the name and the value type (floats or texts)
// of the parameter started last: a name that comes back after another one
// starts another parameter, and the array grows for it rather than being
// written past; a sampler after numbers of the same name never puts a text
// pointer among floats.
LayerEffectInfo* ReadEffectInfo(RoomReader& r, const char* typeName, uint64_t props, int32_t count) {
  // The record with new, its texts and arrays with the memory manager, as
  // LayerEffectInfo::Free releases them.
  auto* info = new LayerEffectInfo();
  info->typeName = CopyEffectText(typeName);
  uint32_t lastName = 0;
  size_t paramBytes = 0;  // capacity of the parameter array
  size_t valueBytes = 0;  // capacity of the current parameter's values
  for (int32_t k = 0; k < count; ++k) {
    const uint64_t at = props + kLayerPropertySize * static_cast<uint64_t>(k);
    const uint32_t kind = r.U32(at);
    const uint32_t nameOffset = r.U32(at + 4);
    if (kind > kPropertySampler || nameOffset == 0 || r.U32(at + 8) == 0) continue;
    const char* name = r.Image().StringAt(nameOffset);      // checked by the caller
    const char* value = r.Image().StringAt(r.U32(at + 8));  // likewise
    if (std::strstr(value, ".png") || std::strstr(value, ".jpg")) continue;
    const int32_t type = kind == kPropertySampler ? kParamTexts : kParamFloats;
    if (info->paramCount == 0 || nameOffset != lastName || info->params[info->paramCount - 1].type != type) {
      void* block = info->params;
      void* slot = Grow(&block, &paramBytes, static_cast<size_t>(info->paramCount), 1, sizeof(LayerEffectParam));
      info->params = static_cast<LayerEffectParam*>(block);
      if (!slot) continue;
      LayerEffectParam* param = new (slot) LayerEffectParam();
      ++info->paramCount;
      param->name = CopyEffectText(name);
      param->type = type;
      lastName = nameOffset;
      valueBytes = 0;
    }
    LayerEffectParam* param = &info->params[info->paramCount - 1];
    const int32_t n = kind == kPropertyColour ? 4 : 1;
    const size_t itemSize = kind == kPropertySampler ? sizeof(char*) : sizeof(float);
    void* added = Grow(&param->values, &valueBytes, static_cast<size_t>(param->count), n, itemSize);
    if (!added) continue;
    param->count += n;
    if (kind == kPropertyNumber) {
      *static_cast<float*>(added) = ToFloat(NumberOf(value));
    } else if (kind == kPropertyColour) {
      ColourOf(value, static_cast<float*>(added));
    } else {
      *static_cast<char**>(added) = CopyEffectText(value);
    }
  }
  return info;
}

// Links the layer in front of the first layer of greater depth (after those
// of equal depth, so they keep their file order) and enters it in the map.
void InsertLayer(CRoom* room, CLayer* layer) {
  CLayer* at = room->m_Layers.first;
  while (at && at->depth <= layer->depth) at = at->next;
  room->m_Layers.InsertBefore(at, layer);
  room->m_LayerLookup.Insert(layer->id, layer);
  if (layer->id > g_MaxDataLayerID) g_MaxDataLayerID = layer->id;
}

// New elements go in front of the layer's earlier ones (no append), so a
// definition holds a layer's elements in the reverse of their file order.
void AddElement(CRoom* room, CLayer* layer, CLayerElement* element) {
  element->id = g_NextElementID++;
  Layer_InsertElement(room, layer, element, false);
}

}  // namespace

bool RoomReader::LayerSection(CRoom* room, uint64_t listOffset) {
  if (!room || listOffset == 0) return true;
  Layer_InitPools();
  std::vector<uint32_t> layers;
  std::vector<uint32_t> entries;
  std::vector<int32_t> ids;
  auto fail = [room] {
    Layer_ClearRoom(room);
    return false;
  };
  if (!ListAt(listOffset, "the layer list", kNoLimit, kLayerFixedSize, &layers)) return fail();
  for (const uint32_t e : layers) {
    if (e == 0) continue;
    const char* name = nullptr;
    const char* effectType = nullptr;
    if (!Text(e, "layer name", &name) || !Text(e + 40, "layer effect type", &effectType)) return fail();
    const int32_t id = S32(e + 4);
    const int32_t type = S32(e + 8);
    // Layer ids name one layer of the room: the layer map (and every lookup
    // by id) could hold only one of two.
    if (room->m_LayerLookup.Contains(id)) {
      Fail(e + 4, GameFile_Format("layer id %d is used by two layers", id));
      return fail();
    }
    // Layers made while the game runs take ids above every layer of the file.
    if (id == INT32_MAX) {
      Fail(e + 4, GameFile_Format("layer id %d leaves no id for new layers", id));
      return fail();
    }
    const int32_t properties = S32(e + 44);
    if (properties < 0) {
      Fail(e + 44, GameFile_Format("layer %d has %d effect properties", id, properties));
      return fail();
    }
    const uint64_t props = e + kLayerFixedSize;
    if (!Need(props, kLayerPropertySize * static_cast<uint64_t>(properties), "the layer's effect properties")) {
      return fail();
    }
    for (int32_t k = 0; k < properties; ++k) {
      const char* text = nullptr;
      const uint64_t at = props + kLayerPropertySize * static_cast<uint64_t>(k);
      if (!Text(at + 4, "effect property name", &text) || !Text(at + 8, "effect property value", &text)) {
        return fail();
      }
    }

    CLayer* layer = Layer_Take<CLayer>();
    layer->name = name;
    layer->ownsName = false;
    layer->id = id;
    layer->depth = S32(e + 12);
    layer->xoffset = F32(e + 16);
    layer->yoffset = F32(e + 20);
    layer->hspeed = F32(e + 24);
    layer->vspeed = F32(e + 28);
    layer->visible = U32(e + 32) != 0;
    layer->effectEnabled = layer->effectToBeEnabled = U32(e + 36) != 0;
    if (effectType) layer->effectInfo = ReadEffectInfo(*this, effectType, props, properties);
    InsertLayer(room, layer);

    const uint64_t data = props + kLayerPropertySize * static_cast<uint64_t>(properties);
    switch (type) {
      case kLayerType_Background: {
        if (!Need(data, 40, "the background layer's data")) return fail();
        auto* element = Layer_Take<CLayerBackgroundElement>();
        auto* p = static_cast<CLayerBackgroundProps*>(MemAlloc(sizeof(CLayerBackgroundProps)));
        if (p) {
          p->visible = U32(data) != 0;
          p->foreground = U32(data + 4) != 0;
          p->sprite_index = S32(data + 8);
          p->htiled = U32(data + 12) != 0;
          p->vtiled = U32(data + 16) != 0;
          p->stretch = U32(data + 20) != 0;
          p->xscale = p->yscale = 1.0f;
          const uint32_t colour = U32(data + 24);
          p->blendColour = colour & 0xFFFFFF;
          p->blendAlpha = ColourAlpha(colour);
          p->image_index = F32(data + 28);
          p->image_speed = F32(data + 32);
          p->speed_type = S32(data + 36);
        }
        element->props = p;
        element->name = name;
        AddElement(room, layer, element);
        break;
      }
      case kLayerType_Instances: {
        ids.clear();
        if (!IdList(
                data, "the instance layer's count", "the instance layer's ids",
                [id](int32_t count) { return GameFile_Format("instance layer %d lists %d instances", id, count); },
                &ids)) {
          return fail();
        }
        for (const int32_t instanceId : ids) {
          auto* element = Layer_Take<CLayerInstanceElement>();
          element->inst_id = instanceId;
          AddElement(room, layer, element);
        }
        break;
      }
      case kLayerType_Assets: {
        if (!Need(data, 16, "the asset layer's lists")) return fail();
        for (int k = 0; k < 4; ++k) {
          if (!List(data + 4ull * k, "an asset list", kNoLimit, kAssetEntrySize[k], &entries)) return fail();
          for (const uint32_t a : entries) {
            if (a == 0) continue;
            const char* assetName = nullptr;
            if (kAssetHasName[k] && !Text(a, "asset name", &assetName)) return fail();
            AddElement(room, layer, ReadAsset(k, a, assetName));
          }
        }
        break;
      }
      case kLayerType_Tilemap: {
        if (!Need(data, 12, "the tilemap layer's data")) return fail();
        const int32_t tileset = S32(data);
        if (tileset < 0) break;  // no tileset: no tilemap, whatever the size
        uint64_t size = 0;
        const int32_t width = S32(data + 4), height = S32(data + 8);
        if (!TileData(data + 12, width, height, &size)) return fail();
        auto* element = Layer_Take<CLayerTilemapElement>();
        element->tileset_index = tileset;
        element->width = width;
        element->height = height;
        element->coded = m_image.Base() + data + 12;
        element->codedSize = size;
        element->name = name;
        AddElement(room, layer, element);
        break;
      }
      case kLayerType_Effect:
        // The effect of an effect layer reaches beyond the layer itself.
        if (layer->effectInfo) layer->effectInfo->singleLayerOnly = false;
        break;
      default:
        break;  // other types carry no data
    }
  }
  return true;
}

// One checked entry of asset list `list` (0 legacy tiles, 1 sprites,
// 2 sequences, 3 particle systems) at `at` as its element.
CLayerElement* RoomReader::ReadAsset(int list, uint64_t at, const char* name) {
  switch (list) {
    case 0: {
      // Legacy tile: the entry's depth and id are not used.
      auto* t = Layer_Take<CLayerTileElement>();
      t->visible = true;
      t->x = static_cast<float>(S32(at));
      t->y = static_cast<float>(S32(at + 4));
      t->sprite_index = S32(at + 8);
      t->xo = S32(at + 12);
      t->yo = S32(at + 16);
      t->width = S32(at + 20);
      t->height = S32(at + 24);
      t->image_xscale = F32(at + 36);
      t->image_yscale = F32(at + 40);
      t->image_angle = 0;
      t->image_blend = U32(at + 44) & 0xFFFFFF;
      t->image_alpha = ColourAlpha(U32(at + 44));
      return t;
    }
    case 1: {
      auto* s = Layer_Take<CLayerSpriteElement>();
      s->name = name;
      s->sprite_index = S32(at + 4);
      ReadPlacedEntry(*this, at, s);
      s->speed_type = S32(at + 32);
      s->image_index = s->headPosition = F32(at + 36);
      return s;
    }
    case 2: {
      auto* s = Layer_Take<CLayerSequenceElement>();
      s->name = name;
      s->seq_id = S32(at + 4);
      ReadPlacedEntry(*this, at, s);
      s->speedType = S32(at + 32);
      s->head_position = F32(at + 36);
      return s;
    }
    default: {
      auto* p = Layer_Take<CLayerParticleElement>();
      p->name = name;
      p->ps = S32(at + 4);
      p->x = static_cast<float>(S32(at + 8));
      p->y = static_cast<float>(S32(at + 12));
      p->xscale = F32(at + 16);
      p->yscale = F32(at + 20);
      p->blend = U32(at + 24) & 0xFFFFFF;
      p->alpha = ColourAlpha(U32(at + 24));
      p->angle = F32(at + 28);
      return p;
    }
  }
}

bool Layer_LoadFromChunk(CRoom* room, const GameImage& image, uint64_t listOffset, GameFileError* error) {
  if (!room) return true;
  RoomReader r(image, GameFile_Format("room %s: ", room->m_name.c_str()), error);
  return r.LayerSection(room, listOffset);
}
