// The background element built-ins (layer_background_*): a layer's backdrop
// sprite, tiled, stretched or plain, with its blend, alpha and frame.
//
// The setters and getters see only background elements that have their
// properties record; layer_background_change is a second name of
// layer_background_sprite and reports errors under that name.
#include "Code/Code_Operators.h"
#include "Code/Code_Runtime.h"
#include "Function/Function_LayerElements.h"

using namespace layer_elements;

// Named, not anonymous: the engine's sources are compiled in unity batches.
namespace layer_background_builtins {

using Props = CLayerBackgroundProps;
using Background = BackgroundFamily;

// (layer): the element the room definition made for the layer, which carries
// the layer's name; -1 for an unnamed layer or when that element is not a
// background.
void F_LayerBackgroundGetId(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 1, -1, "layer_background_get_id", CountMessage::Plain)) return;
  CRoom* room = nullptr;
  const CLayer* layer = FindLayer(args, 0, &room);
  if (!layer || !layer->name) return;
  const CLayerElement* element = FindNamed(layer, layer->name);
  if (element && element->type == LAYER_ELEMENT_BACKGROUND) RValue_SetReal(result, element->id);
}

void F_LayerBackgroundExists(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 2, 0, "layer_background_exists", CountMessage::Plain)) return;
  Exists(result, args, LAYER_ELEMENT_BACKGROUND);
}

// (layer, sprite): a visible, untiled, unscaled background in white at full
// alpha playing at 1 frame per second-unit; a missing layer is a run-time
// error.
void F_LayerBackgroundCreate(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 2, -1, "layer_background_create", CountMessage::Plain)) return;
  CRoom* room = nullptr;
  CLayer* layer = FindLayer(args, 0, &room);
  if (!layer) {
    Runtime_Error("layer_background_create() - could not find specified layer in current room");
    return;
  }
  const int32_t sprite = Arg_GetInt32(args, 1);
  auto* element = Layer_Take<CLayerBackgroundElement>();
  CLayerBackgroundProps* props = element ? NewBackgroundProps() : nullptr;
  if (!props) {
    Layer_Give(element);
    return;
  }
  props->visible = true;
  props->sprite_index = sprite;
  props->xscale = 1;
  props->yscale = 1;
  props->blendColour = 0xFFFFFFFF;
  props->blendAlpha = 1;
  props->image_speed = 1;
  element->props = props;
  RValue_SetReal(result, AddElement(room, layer, element));
}

void F_LayerBackgroundDestroy(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 1, -1, "layer_background_destroy", CountMessage::Plain)) return;
  Destroy(args);
}

// (element, frame): the frame wrapped into the sprite's frames as layer
// animation counts them (kept as given when the sprite has none).
void F_LayerBackgroundIndex(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 2, -1, "layer_background_index", CountMessage::Plain)) return;
  Props* props = Background::Find(&args[0]);
  if (!props) return;
  const float frame = Arg_GetFloat(args, 1);
  props->image_index = Math_WrapFloat(frame, static_cast<float>(Layer_GetSpriteFrameCount(props->sprite_index)));
}

const BuiltinFunctionEntry kBuiltins[] = {
    {"layer_background_get_id", F_LayerBackgroundGetId, 1},
    {"layer_background_exists", F_LayerBackgroundExists, 2},
    {"layer_background_create", F_LayerBackgroundCreate, 2},
    {"layer_background_destroy", F_LayerBackgroundDestroy, 1},
    {"layer_background_visible", F_Set<Background, "layer_background_visible", &Props::visible>, 2},
    {"layer_background_htiled", F_Set<Background, "layer_background_htiled", &Props::htiled>, 2},
    {"layer_background_vtiled", F_Set<Background, "layer_background_vtiled", &Props::vtiled>, 2},
    {"layer_background_xscale", F_Set<Background, "layer_background_xscale", &Props::xscale>, 2},
    {"layer_background_yscale", F_Set<Background, "layer_background_yscale", &Props::yscale>, 2},
    {"layer_background_stretch", F_Set<Background, "layer_background_stretch", &Props::stretch>, 2},
    {"layer_background_blend", F_Set<Background, "layer_background_blend", &Props::blendColour>, 2},
    {"layer_background_alpha", F_Set<Background, "layer_background_alpha", &Props::blendAlpha>, 2},
    {"layer_background_index", F_LayerBackgroundIndex, 2},
    {"layer_background_speed", F_Set<Background, "layer_background_speed", &Props::image_speed>, 2},
    {"layer_background_sprite", F_Set<Background, "layer_background_sprite", &Props::sprite_index>, 2},
    {"layer_background_change", F_Set<Background, "layer_background_sprite", &Props::sprite_index>, 2},
    {"layer_background_get_visible", F_Get<Background, "layer_background_get_visible", &Props::visible, 1>, 1},
    {"layer_background_get_sprite", F_Get<Background, "layer_background_get_sprite", &Props::sprite_index, -1>, 1},
    {"layer_background_get_htiled", F_Get<Background, "layer_background_get_htiled", &Props::htiled, 0>, 1},
    {"layer_background_get_vtiled", F_Get<Background, "layer_background_get_vtiled", &Props::vtiled, 0>, 1},
    {"layer_background_get_xscale", F_Get<Background, "layer_background_get_xscale", &Props::xscale, 1>, 1},
    {"layer_background_get_yscale", F_Get<Background, "layer_background_get_yscale", &Props::yscale, 1>, 1},
    {"layer_background_get_stretch", F_Get<Background, "layer_background_get_stretch", &Props::stretch, 0>, 1},
    {"layer_background_get_blend", F_Get<Background, "layer_background_get_blend", &Props::blendColour, 0>, 1},
    {"layer_background_get_alpha", F_Get<Background, "layer_background_get_alpha", &Props::blendAlpha, 0>, 1},
    {"layer_background_get_index", F_Get<Background, "layer_background_get_index", &Props::image_index, -1>, 1},
    {"layer_background_get_speed", F_Get<Background, "layer_background_get_speed", &Props::image_speed, 0>, 1},
};
static_assert(std::size(kBuiltins) == 27);

}  // namespace layer_background_builtins

void LayerBackground_RegisterFunctions() { Function_AddTable(layer_background_builtins::kBuiltins); }
