// The sprite element built-ins (layer_sprite_*): an animated sprite placed on
// a layer without an instance, with its own position, scale, angle, blend,
// alpha, frame and speed.
#include <cmath>

#include "Code/Code_Operators.h"
#include "Code/Code_Runtime.h"
#include "Function/Function_LayerElements.h"
#include "Sprite/Sprite_Class.h"

using namespace layer_elements;

// Named, not anonymous: the engine's sources are compiled in unity batches.
namespace layer_sprite_builtins {

using Element = CLayerSpriteElement;
using Sprite = SpriteFamily;

// (layer, name): the first element of the layer with that name (ignoring
// case) when it is a sprite element.
void F_LayerSpriteGetId(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 2, -1, "layer_sprite_get_id", CountMessage::Plain)) return;
  CRoom* room = nullptr;
  const CLayer* layer = FindLayer(args, 0, &room);
  if (!layer) return;
  const CLayerElement* element = FindNamed(layer, Arg_GetString(args, 1));
  if (element && element->type == LAYER_ELEMENT_SPRITE) RValue_SetReal(result, element->id);
}

void F_LayerSpriteExists(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 2, 0, "layer_sprite_exists", CountMessage::Plain)) return;
  Exists(result, args, LAYER_ELEMENT_SPRITE);
}

// (layer, x, y, sprite): a new element with the pool's defaults at (x, y); a
// missing layer is a run-time error.
void F_LayerSpriteCreate(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 4, -1, "layer_sprite_create", CountMessage::Plain)) return;
  CRoom* room = nullptr;
  CLayer* layer = FindLayer(args, 0, &room);
  if (!layer) {
    Runtime_Error("layer_sprite_create() - could not find specified layer in current room\n");
    return;
  }
  const float x = Arg_GetFloat(args, 1);
  const float y = Arg_GetFloat(args, 2);
  const int32_t sprite = Arg_GetInt32(args, 3);
  auto* element = Layer_Take<Element>();
  if (!element) return;
  element->sprite_index = sprite;
  element->x = x;
  element->y = y;
  RValue_SetReal(result, AddElement(room, layer, element));
}

void F_LayerSpriteDestroy(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 1, -1, "layer_sprite_destroy", CountMessage::Plain)) return;
  Destroy(args);
}

// (element, frame): 0. A sprite whose frames come from its own sequence's
// frames track takes the frame wrapped into that track's keys and moves its
// head to the same place in the key; any other sprite keeps the frame as
// given (the next step wraps it).
void F_LayerSpriteIndex(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 2, 0, "layer_sprite_index", CountMessage::Plain)) return;
  Element* element = Sprite::Find(&args[0]);
  if (!element) return;
  float frame = Arg_GetFloat(args, 1);
  const CSprite* sprite = Sprite_Get(element->sprite_index);
  if (sprite && !sprite->m_frameKeys.empty()) {
    const int32_t keys = static_cast<int32_t>(sprite->m_frameKeys.size());
    frame = Math_WrapFloat(frame, static_cast<float>(keys));
    // A NaN or infinite frame has no key: the head stays where it is.
    if (frame >= 0.0f && frame < static_cast<float>(keys)) {
      const float whole = std::trunc(frame);
      const SpriteFrameKey& key = sprite->m_frameKeys[static_cast<size_t>(whole)];
      element->headPosition = key.position + (frame - whole) * key.length;
    }
  }
  element->image_index = frame;
}

const BuiltinFunctionEntry kBuiltins[] = {
    {"layer_sprite_get_id", F_LayerSpriteGetId, 2},
    {"layer_sprite_exists", F_LayerSpriteExists, 2},
    {"layer_sprite_create", F_LayerSpriteCreate, 4},
    {"layer_sprite_destroy", F_LayerSpriteDestroy, 1},
    {"layer_sprite_change", F_Set<Sprite, "layer_sprite_change", &Element::sprite_index>, 2},
    {"layer_sprite_index", F_LayerSpriteIndex, 2},
    {"layer_sprite_speed", F_Set<Sprite, "layer_sprite_speed", &Element::image_speed>, 2},
    {"layer_sprite_xscale", F_Set<Sprite, "layer_sprite_xscale", &Element::image_xscale>, 2},
    {"layer_sprite_yscale", F_Set<Sprite, "layer_sprite_yscale", &Element::image_yscale>, 2},
    {"layer_sprite_angle", F_Set<Sprite, "layer_sprite_angle", &Element::image_angle>, 2},
    {"layer_sprite_blend", F_Set<Sprite, "layer_sprite_blend", &Element::image_blend>, 2},
    {"layer_sprite_alpha", F_Set<Sprite, "layer_sprite_alpha", &Element::image_alpha>, 2},
    {"layer_sprite_x", F_Set<Sprite, "layer_sprite_x", &Element::x>, 2},
    {"layer_sprite_y", F_Set<Sprite, "layer_sprite_y", &Element::y>, 2},
    {"layer_sprite_get_sprite", F_Get<Sprite, "layer_sprite_get_sprite", &Element::sprite_index, -1>, 1},
    {"layer_sprite_get_index", F_Get<Sprite, "layer_sprite_get_index", &Element::image_index, -1>, 1},
    {"layer_sprite_get_speed", F_Get<Sprite, "layer_sprite_get_speed", &Element::image_speed, 0>, 1},
    {"layer_sprite_get_xscale", F_Get<Sprite, "layer_sprite_get_xscale", &Element::image_xscale, 1>, 1},
    {"layer_sprite_get_yscale", F_Get<Sprite, "layer_sprite_get_yscale", &Element::image_yscale, 1>, 1},
    {"layer_sprite_get_angle", F_Get<Sprite, "layer_sprite_get_angle", &Element::image_angle, 0>, 1},
    {"layer_sprite_get_blend", F_Get<Sprite, "layer_sprite_get_blend", &Element::image_blend, 0>, 1},
    {"layer_sprite_get_alpha", F_Get<Sprite, "layer_sprite_get_alpha", &Element::image_alpha, 0>, 1},
    {"layer_sprite_get_x", F_Get<Sprite, "layer_sprite_get_x", &Element::x, 0>, 1},
    {"layer_sprite_get_y", F_Get<Sprite, "layer_sprite_get_y", &Element::y, 0>, 1},
};
static_assert(std::size(kBuiltins) == 24);

}  // namespace layer_sprite_builtins

void LayerSprite_RegisterFunctions() { Function_AddTable(layer_sprite_builtins::kBuiltins); }
