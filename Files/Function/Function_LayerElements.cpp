// The shared pieces of the background, sprite and tile element built-ins
// (Function_LayerElements.h).
#include "Function/Function_LayerElements.h"

#include <new>

#include "Base/Base_UTF8.h"
#include "Code/Code_Runtime.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "MemoryManager/MemoryManager.h"

namespace layer_elements {

bool Begin(RValue* result, int32_t argc, int32_t want, double preset, const char* name, CountMessage form) {
  // The preset goes in before the count is checked, so a call that fails the check still leaves a
  // defined number in the result.
  RValue_SetReal(result, preset);
  if (argc == want) return true;
  if (form == CountMessage::Quoted) {
    Runtime_Error("\"%s\"() - wrong number of arguments", name);
  } else {
    Runtime_Error("%s() - wrong number of arguments", name);
  }
  return false;
}

CLayerElement* FindElement(const RValue* arg, uint32_t kind) {
  CRoom* room = Layer_GetTargetRoom();
  if (!room) return nullptr;
  return LayerArg_Element(room, arg, kind);
}

CLayerBackgroundProps* FindBackground(const RValue* arg) {
  // The downcast relies on FindElement returning only elements of the kind asked for; a null
  // passes through the cast and is tested below.
  auto* element = static_cast<CLayerBackgroundElement*>(FindElement(arg, LAYER_ELEMENT_BACKGROUND));
  return element ? element->props : nullptr;
}

CLayer* FindLayer(const RValue* args, int32_t i, CRoom** roomOut) {
  CRoom* room = Layer_GetTargetRoom();
  *roomOut = room;
  return room ? LayerArg_Layer(room, &args[i]) : nullptr;
}

int32_t AddElement(CRoom* room, CLayer* layer, CLayerElement* element) {
  return Layer_AddElement(room, layer, element, room == g_CurrentRoom);
}

void Exists(RValue* result, const RValue* args, uint32_t kind) {
  CRoom* room = nullptr;
  const CLayer* layer = FindLayer(args, 0, &room);
  if (!layer) return;
  // Read only once the layer is found, so a missing layer leaves the id argument unexamined.
  const int32_t id = Arg_GetInt32(args, 1);
  for (const CLayerElement* e = layer->elements.first; e; e = e->next) {
    // The first match decides: if a tile with id 7 precedes a sprite with id 7, asking for a
    // sprite gives 0. With no match the preset stays.
    if (e->id != id) continue;
    RValue_SetReal(result, e->type == kind ? 1 : 0);
    return;
  }
}

void Destroy(const RValue* args) {
  CRoom* room = Layer_GetTargetRoom();
  if (!room) return;
  Layer_DestroyElement(room, Arg_GetInt32(args, 0), true, false);
}

CLayerBackgroundProps* NewBackgroundProps() {
  void* block = MemAlloc(sizeof(CLayerBackgroundProps));
  // The empty parentheses value-initialise the record; without them, members with no initialiser
  // could keep leftover bytes from the block.
  return block ? new (block) CLayerBackgroundProps() : nullptr;
}

CLayerElement* FindNamed(const CLayer* layer, const char* name) {
  for (CLayerElement* e = layer->elements.first; e; e = e->next) {
    // Kind is not checked here, so an earlier element of another kind hides a later namesake;
    // F_LayerSpriteGetId then keeps its -1.
    if (e->name && UTF8_CompareNoCase(e->name, name) == 0) return e;
  }
  return nullptr;
}

}  // namespace layer_elements
