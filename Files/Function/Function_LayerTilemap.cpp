// The tilemap and tile data word built-ins: tilemaps made, found, read,
// written, resized and masked in the target room, and the pure functions on
// 32-bit tile data words (index in bits 0-18, mirror 28, flip 29, rotate 30).
//
// Every member presets its result, then checks its argument count (a wrong
// count is a run-time error and nothing more happens). Tilemap handles are
// typed references of the background kind with the element id as index.
// A room definition's tilemap keeps its cells coded inside the game data:
// before any cell is read or written it is decoded into an array of its own,
// so reads never see code bytes and writes never touch the data image.
// draw_tilemap and draw_tile draw through the renderer's culling rectangle at
// the forced depth, or the caller's depth. The tileset lookups (tileset_get_*)
// are registered here in their places; their bodies live with the texture
// built-ins (Function_Texture.cpp: texture and UVs) and the resource family's
// texture group built-ins (Function_ResourceTexture.cpp: name and info).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Background/Background_Main.h"
#include "Base/Base_Console.h"
#include "Code/Code_Runtime.h"
#include "Function/Function_LayerElements.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Tilemap.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Tiles.h"

void F_TilesetGetTexture(BUILTIN_PARAMS);
void F_TilesetGetUvs(BUILTIN_PARAMS);
void F_TilesetGetName(BUILTIN_PARAMS);
void F_TilesetGetInfo(BUILTIN_PARAMS);

using namespace layer_elements;

// Named, not anonymous: the engine's sources are compiled in unity batches.
namespace layer_tilemap_builtins {

using Element = CLayerTilemapElement;
constexpr int32_t kBackgroundRef = 0x1000004;
constexpr uint32_t kTileKeptBits = 0xFFF80000;
// A w x h grid's cells within what one block a script sizes may take (the
// ds containers' bound): a grid past it is refused before anything is
// allocated. Its cell count then also fits the 32-bit cell arithmetic.
bool CellsFit(int64_t w, int64_t h) {
  return w >= 0 && h >= 0 && MemoryManager_FitsScriptBound(w * h, sizeof(uint32_t));
}

struct TilemapFamily {
  using Record = Element;
  static constexpr CountMessage kForm = CountMessage::Plain;
  static Record* Find(const RValue* arg) { return static_cast<Record*>(FindElement(arg, LAYER_ELEMENT_TILEMAP)); }
};
using Tilemap = TilemapFamily;

// The kind of a built-in's preset result.
enum class Preset { Number, Bool, Reference };

// Presets the result (the number -1, false, or a background reference with
// index -1; `number` replaces the -1 of a number); false after the run-time
// error `countError` when argc is not `want`.
bool Open(RValue* result, int32_t argc, int32_t want, const char* countError, Preset kind = Preset::Number,
          double number = -1) {
  switch (kind) {
    case Preset::Number: RValue_SetReal(result, number); break;
    case Preset::Bool: RValue_SetBool(result, false); break;
    case Preset::Reference:
      RValue_SetReal(result, 0);
      RValue_InitRef(result, kBackgroundRef, -1);
      break;
  }
  if (argc == want) return true;
  Runtime_ErrorText(countError);
  return false;
}
#define WRONG_COUNT(name) name "() - wrong number of arguments"

// The tilemap named by the argument in the target room with its layer;
// null (after the console line "<name>() - couldn't find specified
// tilemap\n" when `name` is given) for a missing element or another kind.
Element* FindTilemap(const RValue* arg, const char* name, CLayer** layerOut = nullptr) {
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = nullptr;
  CLayerElement* e = room ? Layer_FindElement(room, Arg_GetInt32(arg, 0), &layer) : nullptr;
  if (!e || e->type != LAYER_ELEMENT_TILEMAP || !layer) {
    if (name) g_pDebugConsole->Output("%s() - couldn't find specified tilemap\n", name);
    return nullptr;
  }
  if (layerOut) *layerOut = layer;
  return static_cast<Element*>(e);
}

// The tilemap's cells, decoding a definition's coded cells into an array of
// its own first; null for a tilemap without cells (or no memory to decode).
uint32_t* Cells(Element* t) {
  if (t->tiles || !t->coded) return t->tiles;
  if (t->width <= 0 || t->height <= 0 || !CellsFit(t->width, t->height)) return nullptr;
  const size_t count = size_t(t->width) * size_t(t->height);
  auto* decoded = static_cast<uint32_t*>(MemAlloc(count * sizeof(uint32_t)));
  if (!decoded) return nullptr;
  Layer_DecodeTileData(t->coded, static_cast<size_t>(t->codedSize), t->width, t->height, decoded);
  t->tiles = decoded;
  t->coded = nullptr;
  t->codedSize = 0;
  return decoded;
}

// The tileset of a tilemap; null when the index names none.
CBackground* Tileset(const Element* t) { return Background_Get(t->tileset_index); }

// Word used for the index check of the setters.
uint32_t MaskedIndex(const Element* t, uint32_t data) { return t->data_mask & g_TileGlobalMask & data & kTileIndexMask; }

// The cell under room point (px, py): false when the point is outside the
// grid or the tile size leaves no grid. Column and row unclamped.
bool PixelToCell(const Element* t, const CLayer* layer, const CBackground* tileset, float px, float py,
                 int32_t* column, int32_t* row) {
  const float tw = float(tileset->m_tileWidth);
  const float th = float(tileset->m_tileHeight);
  const float dx = px - (t->x + layer->xoffset);
  const float dy = py - (t->y + layer->yoffset);
  if (!(dx >= 0) || !(dy >= 0) || !(dx < tw * float(t->width)) || !(dy < th * float(t->height))) return false;
  // tw, th > 0 here: a size of 0 or below leaves no point inside.
  *column = int32_t(std::floor((1.0f / tw) * dx));
  *row = int32_t(std::floor((1.0f / th) * dy));
  return true;
}
int32_t Clamp(int32_t v, int32_t limit) { return v < 0 ? 0 : (v >= limit ? limit - 1 : v); }

void SetRef(RValue* result, int32_t index) { RValue_InitRef(result, kBackgroundRef, index); }

// --- Tile data words ------------------------------------------------------

void F_TileSetEmpty(BUILTIN_PARAMS) {
  if (!Open(result, argc, 1, WRONG_COUNT("tile_set_empty"))) return;
  RValue_SetReal(result, int32_t(uint32_t(Arg_GetInt32(args, 0)) & kTileKeptBits));
}

void F_TileSetIndex(BUILTIN_PARAMS) {
  if (!Open(result, argc, 2, WRONG_COUNT("tile_set_index"))) return;
  const uint32_t data = uint32_t(Arg_GetInt32(args, 0));
  const uint32_t index = uint32_t(Arg_GetInt32(args, 1));
  RValue_SetReal(result, int32_t((data & kTileKeptBits) | index));
}

template <Name N, uint32_t Bit>
void F_TileSetBit(BUILTIN_PARAMS) {
  if (!Open(result, argc, 2, N.text)) return;
  const uint32_t data = uint32_t(Arg_GetInt32(args, 0));
  const bool on = Arg_GetFloat(args, 1) > 0.5f;
  RValue_SetReal(result, int32_t(on ? (data | Bit) : (data & ~Bit)));
}

template <Name N, uint32_t Mask, int Shift>
void F_TileGet(BUILTIN_PARAMS) {
  if (!Open(result, argc, 1, N.text)) return;
  const uint32_t data = uint32_t(Arg_GetInt32(args, 0));
  RValue_SetReal(result, double((data & Mask) >> Shift));
}

void F_TileGetEmpty(BUILTIN_PARAMS) {
  if (!Open(result, argc, 1, WRONG_COUNT("tilemap_tile_get_empty"))) return;
  RValue_SetReal(result, (uint32_t(Arg_GetInt32(args, 0)) & kTileIndexMask) == 0 ? 1 : 0);
}

// --- Tilemap elements -----------------------------------------------------

void F_LayerTilemapGetId(BUILTIN_PARAMS) {
  if (!Open(result, argc, 1, WRONG_COUNT("layer_tilemap_get_id"), Preset::Reference)) return;
  CRoom* room = nullptr;
  const CLayer* layer = FindLayer(args, 0, &room);
  if (!layer) {
    g_pDebugConsole->Output("layer_tilemap_get_id() - specified tilemap not found\n");
    return;
  }
  for (const CLayerElement* e = layer->elements.last; e; e = e->previous) {
    if (e->type != LAYER_ELEMENT_TILEMAP) continue;
    SetRef(result, e->id);
    return;
  }
}

void F_LayerTilemapExists(BUILTIN_PARAMS) {
  if (!Open(result, argc, 2, WRONG_COUNT("layer_tilemap_exists"), Preset::Number, 0)) return;
  CRoom* room = nullptr;
  if (!FindLayer(args, 0, &room)) {
    g_pDebugConsole->Output("layer_tilemap_exists() - specified tilemap not found\n");
    return;
  }
  Exists(result, args, LAYER_ELEMENT_TILEMAP);
}

// (layer, x, y, tileset, width, height): sizes below 0 count as 0; a grid
// past the bound of a block is the script error, a grid that memory cannot
// give a console line, both without an element.
void F_LayerTilemapCreate(BUILTIN_PARAMS) {
  if (!Open(result, argc, 6, WRONG_COUNT("layer_tilemap_create"), Preset::Reference)) return;
  CRoom* room = nullptr;
  CLayer* layer = FindLayer(args, 0, &room);
  if (!layer) {
    Runtime_ErrorText("layer_tilemap_create() - could not find specified layer in current room\n");
    return;
  }
  const float x = Arg_GetFloat(args, 1);
  const float y = Arg_GetFloat(args, 2);
  const int32_t tileset = Arg_GetInt32(args, 3);
  const int32_t width = std::max(Arg_GetInt32(args, 4), 0);
  const int32_t height = std::max(Arg_GetInt32(args, 5), 0);
  if (!CellsFit(width, height)) {
    Runtime_Error("layer_tilemap_create() - a tilemap of %d by %d cells needs more memory than a tilemap may take\n",
                  width, height);
    return;
  }
  const int64_t cells = int64_t(width) * height;
  uint32_t* tiles = nullptr;
  if (cells > 0) {
    tiles = static_cast<uint32_t*>(MemAlloc(size_t(cells) * sizeof(uint32_t)));
    if (!tiles) {
      g_pDebugConsole->Output("layer_tilemap_create() - cannot allocate a tilemap of %d by %d\n", width, height);
      return;
    }
  }
  auto* element = Layer_Take<Element>();
  if (!element) {
    if (tiles) MemFree(tiles);
    return;
  }
  element->tileset_index = tileset;
  element->x = x;
  element->y = y;
  element->width = width;
  element->height = height;
  element->tiles = tiles;
  SetRef(result, AddElement(room, layer, element));
}

void F_LayerTilemapDestroy(BUILTIN_PARAMS) {
  if (!Open(result, argc, 1, WRONG_COUNT("layer_tilemap_destroy"))) return;
  Destroy(args);
}

// (id, cells) with the other size kept; sizes below 2 become 1.
template <bool Width>
void F_TilemapResize(BUILTIN_PARAMS) {
  const char* name = Width ? "tilemap_set_width" : "tilemap_set_height";
  if (!Open(result, argc, 2, Width ? WRONG_COUNT("tilemap_set_width") : WRONG_COUNT("tilemap_set_height"))) return;
  Element* t = FindTilemap(args, nullptr);
  if (!t) return;
  const int32_t value = std::max(Arg_GetInt32(args, 1), 1);
  const int32_t w = Width ? value : std::max(t->width, 1);
  const int32_t h = Width ? std::max(t->height, 1) : value;
  if (!CellsFit(w, h)) {
    Runtime_Error("%s() - a tilemap of %d by %d cells needs more memory than a tilemap may take\n", name, w, h);
    return;
  }
  Cells(t);
  t->Resize(w, h);
  if (t->width != w || t->height != h) {
    g_pDebugConsole->Output("%s() - cannot allocate a tilemap of %d by %d\n", name, w, h);
  }
}

void F_TilemapSet(BUILTIN_PARAMS) {
  if (!Open(result, argc, 4, "tilemap_set() - wrong number of arguments\n", Preset::Bool)) return;
  Element* t = FindTilemap(args, "tilemap_set");
  if (!t) return;
  uint32_t* cells = Cells(t);
  if (!cells) {
    g_pDebugConsole->Output("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
    return;
  }
  const uint32_t data = uint32_t(Arg_GetInt32(args, 1));
  const int32_t cx = Arg_GetInt32(args, 2);
  const int32_t cy = Arg_GetInt32(args, 3);
  if (cx < 0 || cx >= t->width || cy < 0 || cy >= t->height) return;
  const CBackground* tileset = Tileset(t);
  if (tileset && int64_t(MaskedIndex(t, data)) >= tileset->m_tileCount) {
    g_pDebugConsole->Output("tilemap_set() - tile index outside tile set size\n");
    return;
  }
  cells[size_t(cx) + size_t(cy) * size_t(t->width)] = data;
  RValue_SetBool(result, true);
}

void F_TilemapSetAtPixel(BUILTIN_PARAMS) {
  if (!Open(result, argc, 4, WRONG_COUNT("tilemap_set_at_pixel"), Preset::Bool)) return;
  CLayer* layer = nullptr;
  Element* t = FindTilemap(args, "tilemap_set_at_pixel", &layer);
  if (!t) return;
  uint32_t* cells = Cells(t);
  if (!cells) {
    Runtime_ErrorText("tilemap_set_at_pixel() - tilemap element corrupted\n");
    return;
  }
  const CBackground* tileset = Tileset(t);
  if (!tileset) {
    Runtime_ErrorText("tilemap_set_at_pixel() - could not find tileset for this map\n");
    return;
  }
  const uint32_t data = uint32_t(Arg_GetInt32(args, 1));
  int32_t cx = 0;
  int32_t cy = 0;
  if (!PixelToCell(t, layer, tileset, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), &cx, &cy)) return;
  if (int64_t(MaskedIndex(t, data)) >= tileset->m_tileCount) {
    g_pDebugConsole->Output("tilemap_set_at_pixel() - tile index outside tile set count\n");
    return;
  }
  cells[size_t(Clamp(cx, t->width)) + size_t(Clamp(cy, t->height)) * size_t(t->width)] = data;
  RValue_SetBool(result, true);
}

void F_TilemapGet(BUILTIN_PARAMS) {
  if (!Open(result, argc, 3, WRONG_COUNT("tilemap_get"))) return;
  Element* t = FindTilemap(args, "tilemap_get");
  if (!t) return;
  const uint32_t* cells = Cells(t);
  if (!cells) {
    Runtime_ErrorText("tilemap_get() - tilemap element corrupted");
    return;
  }
  const int32_t cx = Arg_GetInt32(args, 1);
  const int32_t cy = Arg_GetInt32(args, 2);
  if (cx < 0 || cx >= t->width || cy < 0 || cy >= t->height) return;
  RValue_SetReal(result, double(cells[size_t(cx) + size_t(cy) * size_t(t->width)]));
}

// The pixel readers: 0 the stored word, 1 the column, 2 the row.
template <Name N, int What>
void F_TilemapAtPixel(BUILTIN_PARAMS) {
  char text[96];
  std::snprintf(text, sizeof text, "%s() - wrong number of arguments", N.text);
  if (!Open(result, argc, 3, text)) return;
  CLayer* layer = nullptr;
  Element* t = FindTilemap(args, N.text, &layer);
  if (!t) return;
  const uint32_t* cells = Cells(t);
  if (!cells) {
    Runtime_Error("%s() - tilemap element corrupted", N.text);
    return;
  }
  const CBackground* tileset = Tileset(t);
  if (!tileset) {
    Runtime_Error("%s() - could not find tileset for this map", N.text);
    return;
  }
  int32_t cx = 0;
  int32_t cy = 0;
  if (!PixelToCell(t, layer, tileset, Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), &cx, &cy)) return;
  if constexpr (What == 0) {
    RValue_SetReal(result, double(cells[size_t(Clamp(cx, t->width)) + size_t(Clamp(cy, t->height)) * size_t(t->width)]));
  } else {
    RValue_SetReal(result, What == 1 ? cx : cy);
  }
}

// (id, tileset): the tileset's tile width or height.
template <bool Width>
void F_TilemapGetTileSize(BUILTIN_PARAMS) {
  if (!Open(result, argc, 1, Width ? WRONG_COUNT("tilemap_get_tile_width") : WRONG_COUNT("tilemap_get_tile_height"))) {
    return;
  }
  const Element* t = FindTilemap(args, nullptr);
  if (!t) return;
  const CBackground* tileset = Tileset(t);
  if (!tileset) {
    Runtime_ErrorText(Width ? "tilemap_get_tile_width() - could not find tileset for this map"
                            : "tilemap_get_tile_height() - could not find tileset for this map");
    return;
  }
  RValue_SetReal(result, Width ? tileset->m_tileWidth : tileset->m_tileHeight);
}

void F_TilemapClear(BUILTIN_PARAMS) {
  if (!Open(result, argc, 2, WRONG_COUNT("tilemap_clear"))) return;
  Element* t = FindTilemap(args, nullptr);
  if (!t) return;
  uint32_t* cells = Cells(t);
  if (!cells) {
    Runtime_ErrorText("tilemap_clear() - tilemap element corrupted");
    return;
  }
  const uint32_t data = uint32_t(Arg_GetInt32(args, 1));
  const size_t count = size_t(t->width) * size_t(t->height);
  for (size_t i = 0; i < count; ++i) cells[i] = data;
}

void F_TilemapSetGlobalMask(BUILTIN_PARAMS) {
  if (!Open(result, argc, 1, WRONG_COUNT("tilemap_set_global_mask"))) return;
  g_TileGlobalMask = Arg_GetUInt32(args, 0);
}

void F_TilemapGetGlobalMask(BUILTIN_PARAMS) {
  if (!Open(result, argc, 0, WRONG_COUNT("tilemap_get_global_mask"))) return;
  RValue_SetReal(result, double(g_TileGlobalMask));
}

void F_TilemapSetMask(BUILTIN_PARAMS) {
  if (!Open(result, argc, 2, WRONG_COUNT("tilemap_set_mask"))) return;
  Element* t = FindTilemap(args, "tilemap_set_mask");
  if (!t) return;
  t->data_mask = Arg_GetUInt32(args, 1);
}

void F_TilemapGetMask(BUILTIN_PARAMS) {
  if (!Open(result, argc, 1, WRONG_COUNT("tilemap_get_mask"))) return;
  const Element* t = FindTilemap(args, "tilemap_get_mask");
  if (!t) return;
  RValue_SetReal(result, double(t->data_mask));
}

void F_TilemapGetFrame(BUILTIN_PARAMS) {
  if (!Open(result, argc, 1, WRONG_COUNT("tilemap_get_frame"))) return;
  const Element* t = FindTilemap(args, "tilemap_get_frame");
  if (!t) return;
  RValue_SetReal(result, t->frame);
}

// --- Drawing --------------------------------------------------------------

// The forced depth while layers draw at one depth, else the caller's depth.
float DrawDepth(CInstance* self) {
  return g_ForceDrawDepth ? g_ForcedDrawDepth : ClampDepth(CInstance::GetDepth(self));
}

void F_DrawTilemap(BUILTIN_PARAMS) {
  if (!Open(result, argc, 3, WRONG_COUNT("draw_tilemap"))) return;
  Element* t = FindTilemap(args, "draw_tilemap");
  if (!t) return;
  if (!Cells(t)) {
    Runtime_ErrorText("draw_tilemap() - tilemap element corrupted");
    return;
  }
  DrawTilemapElement(g_CullRect, nullptr, t, Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), DrawDepth(self));
}

void F_DrawTile(BUILTIN_PARAMS) {
  if (!Open(result, argc, 5, WRONG_COUNT("draw_tile"))) return;
  const CBackground* tileset = Background_Get(Arg_GetInt32(args, 0));
  if (!tileset) {
    g_pDebugConsole->Output("draw_tile() - couldn't find specified tilemap\n");
    return;
  }
  const uint32_t data = uint32_t(Arg_GetInt32(args, 1));
  if ((data & kTileIndexMask) >= uint32_t(std::max(tileset->m_tileCount, 0))) {
    g_pDebugConsole->Output("draw_tile() - tile index outside tile set count\n");
    return;
  }
  Tilemap_DrawTile(g_CullRect, tileset, data, Arg_GetInt32(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4),
                   DrawDepth(self));
}

#undef WRONG_COUNT

const BuiltinFunctionEntry kBuiltins[] = {
    {"layer_tilemap_get_id", F_LayerTilemapGetId, 1},
    {"layer_tilemap_exists", F_LayerTilemapExists, 2},
    {"layer_tilemap_create", F_LayerTilemapCreate, 6},
    {"layer_tilemap_destroy", F_LayerTilemapDestroy, 1},
    {"tilemap_tileset", F_Set<Tilemap, "tilemap_tileset", &Element::tileset_index>, 2},
    {"tilemap_x", F_Set<Tilemap, "tilemap_x", &Element::x>, 2},
    {"tilemap_y", F_Set<Tilemap, "tilemap_y", &Element::y>, 2},
    {"tilemap_set", F_TilemapSet, 4},
    {"tilemap_set_at_pixel", F_TilemapSetAtPixel, 4},
    {"tileset_get_texture", F_TilesetGetTexture, 1},
    {"tileset_get_uvs", F_TilesetGetUvs, 1},
    {"tileset_get_name", F_TilesetGetName, 1},
    {"tileset_get_info", F_TilesetGetInfo, 1},
    {"tilemap_get_tileset", F_Get<Tilemap, "tilemap_get_tileset", &Element::tileset_index, -1>, 1},
    {"tilemap_get_tile_width", F_TilemapGetTileSize<true>, 1},
    {"tilemap_get_tile_height", F_TilemapGetTileSize<false>, 1},
    {"tilemap_get_width", F_Get<Tilemap, "tilemap_get_width", &Element::width, -1>, 1},
    {"tilemap_get_height", F_Get<Tilemap, "tilemap_get_height", &Element::height, -1>, 1},
    {"tilemap_set_width", F_TilemapResize<true>, 1},
    {"tilemap_set_height", F_TilemapResize<false>, 1},
    {"tilemap_get_x", F_Get<Tilemap, "tilemap_get_x", &Element::x, -1>, 1},
    {"tilemap_get_y", F_Get<Tilemap, "tilemap_get_y", &Element::y, -1>, 1},
    {"tilemap_get", F_TilemapGet, 3},
    {"tilemap_get_at_pixel", F_TilemapAtPixel<"tilemap_get_at_pixel", 0>, 3},
    {"tilemap_get_cell_x_at_pixel", F_TilemapAtPixel<"tilemap_get_cell_x_at_pixel", 1>, 3},
    {"tilemap_get_cell_y_at_pixel", F_TilemapAtPixel<"tilemap_get_cell_y_at_pixel", 2>, 3},
    {"tilemap_clear", F_TilemapClear, 2},
    {"draw_tilemap", F_DrawTilemap, 3},
    {"draw_tile", F_DrawTile, 5},
    {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1},
    {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
    {"tilemap_set_mask", F_TilemapSetMask, 2},
    {"tilemap_get_mask", F_TilemapGetMask, 1},
    {"tilemap_get_frame", F_TilemapGetFrame, 1},
    {"tile_set_empty", F_TileSetEmpty, 1},
    {"tile_set_index", F_TileSetIndex, 2},
    {"tile_set_flip", F_TileSetBit<"tile_set_flip() - wrong number of arguments", kTileFlipBit>, 2},
    {"tile_set_mirror", F_TileSetBit<"tile_set_mirror() - wrong number of arguments", kTileMirrorBit>, 2},
    {"tile_set_rotate", F_TileSetBit<"tile_set_rotate() - wrong number of arguments", 0x40000000u>, 2},
    {"tile_get_empty", F_TileGetEmpty, 1},
    {"tile_get_index", F_TileGet<"tilemap_tile_get_index() - wrong number of arguments", kTileIndexMask, 0>, 1},
    {"tile_get_flip", F_TileGet<"tilemap_tile_get_flip() - wrong number of arguments", kTileFlipBit, 29>, 1},
    {"tile_get_mirror", F_TileGet<"tilemap_tile_get_mirror() - wrong number of arguments", kTileMirrorBit, 28>, 1},
    {"tile_get_rotate", F_TileGet<"tilemap_tile_get_rotate() - wrong number of arguments", 0x40000000u, 30>, 1},
};
static_assert(std::size(kBuiltins) == 44);

}  // namespace layer_tilemap_builtins

void LayerTilemap_RegisterFunctions() { Function_AddTable(layer_tilemap_builtins::kBuiltins); }
