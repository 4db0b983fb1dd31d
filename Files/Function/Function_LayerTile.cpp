// The tile element built-ins (layer_tile_*): one region of a sprite's first
// frame placed on a layer, with its scale, blend, alpha and visibility.
//
// Their wrong-count errors quote the built-in's name ("layer_tile_x"() - ...),
// except layer_tile_create, layer_tile_destroy, layer_tile_region and
// layer_tile_get_region, which name it plainly, and layer_tile_exists, which
// takes one or two arguments. A missing layer in layer_tile_create is only a
// console line.
#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_Runtime.h"
#include "Function/Function_LayerElements.h"

using namespace layer_elements;

// Named, not anonymous: the engine's sources are compiled in unity batches.
namespace layer_tile_builtins {

using Element = CLayerTileElement;
using Tile = TileFamily;

// (element): any element of the target room with that id; (layer, element):
// the first element of the layer with that id is a tile element.
void F_LayerTileExists(BUILTIN_PARAMS) {
  RValue_SetReal(result, 0);
  if (argc == 2) {
    Exists(result, args, LAYER_ELEMENT_TILE);
  } else if (argc == 1) {
    if (FindElement(&args[0], 0)) RValue_SetReal(result, 1);
  } else {
    Runtime_Error("layer_tile_exists() - takes one or two parameters");
  }
}

// (layer, x, y, sprite, left, top, width, height): a visible tile showing
// that region of the sprite's frame 0 at (x, y).
void F_LayerTileCreate(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 8, -1, "layer_tile_create", CountMessage::Plain)) return;
  CRoom* room = nullptr;
  CLayer* layer = FindLayer(args, 0, &room);
  if (!layer) {
    g_pDebugConsole->Output("layer_tile_create() - could not find specified layer in current room\n");
    return;
  }
  const float x = Arg_GetFloat(args, 1);
  const float y = Arg_GetFloat(args, 2);
  const int32_t sprite = Arg_GetInt32(args, 3);
  const int32_t left = Arg_GetInt32(args, 4);
  const int32_t top = Arg_GetInt32(args, 5);
  const int32_t width = Arg_GetInt32(args, 6);
  const int32_t height = Arg_GetInt32(args, 7);
  auto* element = Layer_Take<Element>();
  if (!element) return;
  element->visible = true;
  element->sprite_index = sprite;
  element->x = x;
  element->y = y;
  element->xo = left;
  element->yo = top;
  element->width = width;
  element->height = height;
  RValue_SetReal(result, AddElement(room, layer, element));
}

void F_LayerTileDestroy(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 1, -1, "layer_tile_destroy", CountMessage::Plain)) return;
  Destroy(args);
}

// (element, left, top, width, height): the source region, stored as given.
void F_LayerTileRegion(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 5, -1, "layer_tile_region", CountMessage::Plain)) return;
  Element* element = Tile::Find(&args[0]);
  if (!element) return;
  element->xo = Arg_GetInt32(args, 1);
  element->yo = Arg_GetInt32(args, 2);
  element->width = Arg_GetInt32(args, 3);
  element->height = Arg_GetInt32(args, 4);
}

// (element, number): visible unless the number is 0 (NaN counts as visible).
void F_LayerTileVisible(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 2, -1, "layer_tile_visible", CountMessage::Quoted)) return;
  Element* element = Tile::Find(&args[0]);
  if (!element) return;
  element->visible = Arg_GetFloat(args, 1) != 0.0f;
}

// (element): [left, top, width, height], or -1.
void F_LayerTileGetRegion(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 1, -1, "layer_tile_get_region", CountMessage::Plain)) return;
  const Element* element = Tile::Find(&args[0]);
  if (!element) return;
  const double region[] = {double(element->xo), double(element->yo), double(element->width),
                           double(element->height)};
  Array_CreateFromReals(result, 4, region);
}

const BuiltinFunctionEntry kBuiltins[] = {
    {"layer_tile_exists", F_LayerTileExists, 2},
    {"layer_tile_create", F_LayerTileCreate, 8},
    {"layer_tile_destroy", F_LayerTileDestroy, 1},
    {"layer_tile_change", F_Set<Tile, "layer_tile_change", &Element::sprite_index>, 2},
    {"layer_tile_xscale", F_Set<Tile, "layer_tile_xscale", &Element::image_xscale>, 2},
    {"layer_tile_yscale", F_Set<Tile, "layer_tile_yscale", &Element::image_yscale>, 2},
    {"layer_tile_blend", F_Set<Tile, "layer_tile_blend", &Element::image_blend>, 2},
    {"layer_tile_alpha", F_Set<Tile, "layer_tile_alpha", &Element::image_alpha>, 2},
    {"layer_tile_x", F_Set<Tile, "layer_tile_x", &Element::x>, 2},
    {"layer_tile_y", F_Set<Tile, "layer_tile_y", &Element::y>, 2},
    {"layer_tile_region", F_LayerTileRegion, 5},
    {"layer_tile_visible", F_LayerTileVisible, 2},
    {"layer_tile_get_sprite", F_Get<Tile, "layer_tile_get_sprite", &Element::sprite_index, -1>, 1},
    {"layer_tile_get_xscale", F_Get<Tile, "layer_tile_get_xscale", &Element::image_xscale, 1>, 1},
    {"layer_tile_get_yscale", F_Get<Tile, "layer_tile_get_yscale", &Element::image_yscale, 1>, 1},
    {"layer_tile_get_blend", F_Get<Tile, "layer_tile_get_blend", &Element::image_blend, 0>, 1},
    {"layer_tile_get_alpha", F_Get<Tile, "layer_tile_get_alpha", &Element::image_alpha, 0>, 1},
    {"layer_tile_get_x", F_Get<Tile, "layer_tile_get_x", &Element::x, 0>, 1},
    {"layer_tile_get_y", F_Get<Tile, "layer_tile_get_y", &Element::y, 0>, 1},
    {"layer_tile_get_region", F_LayerTileGetRegion, 1},
    {"layer_tile_get_visible", F_Get<Tile, "layer_tile_get_visible", &Element::visible, 0>, 1},
};
static_assert(std::size(kBuiltins) == 21);

}  // namespace layer_tile_builtins

void LayerTile_RegisterFunctions() { Function_AddTable(layer_tile_builtins::kBuiltins); }
