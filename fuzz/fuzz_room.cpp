// Fuzz target: the room chunk reader, layer section included, on a data file
// built around it. Every "ROOM" chunk of the input is read into the room
// table; the layers of each room that loads are then walked the way room
// start reads them: every element, every effect parameter's values, and the
// coded cells of every tilemap decoded. Every "BGND" chunk is read into the
// tileset table too, and the frame table of each tileset that loads is read
// word by word.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Background/Background_Main.h"
#include "Code/Code_Main.h"
#include "DataFile/DataFile_GameFile.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Room/Room_Tiles.h"
#include "fuzz/FuzzGameCode.h"
#include "fuzz/FuzzSupport.h"

namespace {
// CORVID_FUZZ_VERBOSE=1 prints what each input gave (to check the seeds).
bool s_verbose = false;

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

uint32_t WalkEffect(const LayerEffectInfo* info) {
  uint32_t sum = 0;
  if (!info) return 0;
  sum += static_cast<uint32_t>(std::strlen(info->typeName ? info->typeName : ""));
  for (int32_t p = 0; p < info->paramCount; ++p) {
    const LayerEffectParam& param = info->params[p];
    sum += static_cast<uint32_t>(std::strlen(param.name ? param.name : ""));
    for (int32_t v = 0; v < param.count; ++v) {
      if (param.type == 4) {
        sum += static_cast<uint32_t>(std::strlen(static_cast<char* const*>(param.values)[v]));
      } else {
        sum += Bits(static_cast<const float*>(param.values)[v]);
      }
    }
  }
  return sum;
}

uint32_t WalkTilesets() {
  uint32_t sum = 0;
  std::vector<int32_t> ids;
  Background_GetIds(&ids);
  for (int32_t id : ids) {
    const CBackground* b = Background_Get(id);
    for (const int32_t v : {b->GetWidth(), b->GetHeight(), b->m_tileColumns, b->m_collisionSprite})
      sum += static_cast<uint32_t>(v);
    const uint64_t words = static_cast<uint64_t>(b->m_tileCount) * static_cast<uint64_t>(b->m_frameCount);
    for (uint64_t i = 0; i < words; ++i) sum += b->FrameAt(i);
  }
  return sum;
}

uint32_t WalkRoom(const CRoom* room) {
  uint32_t sum = 0;
  std::vector<uint32_t> cells;
  for (const CLayer* layer = room->m_Layers.first; layer; layer = layer->next) {
    sum += static_cast<uint32_t>(layer->depth) + (layer->name ? static_cast<uint32_t>(std::strlen(layer->name)) : 0);
    sum += WalkEffect(layer->effectInfo);
    for (const CLayerElement* e = layer->elements.first; e; e = e->next) {
      sum += static_cast<uint32_t>(e->id) + e->type;
      if (e->name) sum += static_cast<uint32_t>(std::strlen(e->name));
      if (e->type == LAYER_ELEMENT_BACKGROUND) {
        const auto* bg = static_cast<const CLayerBackgroundElement*>(e);
        if (bg->props) sum += static_cast<uint32_t>(bg->props->sprite_index) + bg->props->blendColour;
      } else if (e->type == LAYER_ELEMENT_TILEMAP) {
        const auto* map = static_cast<const CLayerTilemapElement*>(e);
        // The reader's checks bound the cells by the coded bytes; the cap
        // only keeps one input's work small.
        const uint64_t n = static_cast<uint64_t>(map->width) * static_cast<uint64_t>(map->height);
        if (n > (1u << 22)) continue;
        cells.assign(static_cast<size_t>(n), 0);
        Layer_DecodeTileData(map->coded, static_cast<size_t>(map->codedSize), map->width, map->height, cells.data());
        for (uint32_t c : cells) sum += c;
      }
    }
  }
  return sum;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_verbose = std::getenv("CORVID_FUZZ_VERBOSE") != nullptr;
  if (!s_verbose) fuzzsupport::QuietConsoles();
  Code_SetNativeTable(&fuzzgame::Table());
  fuzzsupport::InstallRoomServices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Code_CreateNativeLink();
  GameImage image;
  GameFileError error;
  uint32_t sum = 0;
  if (image.LoadBytes(data, size, "fuzz.win", &error)) {
    GameChunkWalker walker(image);
    GameChunk chunk;
    while (walker.Next(&chunk)) {
      if (chunk.Is("BGND")) {
        const bool loaded = Background_Load(image, chunk, &error);
        if (s_verbose) {
          std::fprintf(stderr, "tilesets %s %s\n", loaded ? "loaded" : "refused", loaded ? "" : error.Text().c_str());
        }
        if (loaded) sum += WalkTilesets();
        continue;
      }
      if (!chunk.Is("ROOM")) continue;
      Room_ResetTable();
      const bool loaded = Room_LoadChunk(image, chunk, 15, &error);
      if (s_verbose) {
        std::fprintf(stderr, "%s %d rooms %s\n", loaded ? "loaded" : "refused", Room_Count(),
                     loaded ? "" : error.Text().c_str());
      }
      for (int32_t i = 0; i < Room_Count(); ++i) {
        if (const CRoom* room = Room_Get(i)) sum += WalkRoom(room);
      }
    }
  }
  Room_FreeAll();
  Background_FreeAll();
  Code_FreeTable();
  Layer_ResetGlobals();  // element ids start again at 0 for every input
  if (sum == 0xFFFFFFFFu) std::fputc('\n', stderr);  // keeps the reads
  return 0;
}
