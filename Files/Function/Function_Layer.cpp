// The general layer built-ins and the registration of the whole layer family.
//
// Sections:
//   Arguments and results   the layer and element arguments, result helpers
//   Layers                  lookup, creation, destruction, properties, scripts
//   Instances on layers     adding, testing, destroying, (de)activating
//   Lists and depth         layer_get_all, layer_get_all_elements, layer_depth
//   Elements                element queries and layer_element_move
//   Target room and depth   layer_set_target_room and the forced draw depth
//   Registration            Layer_RegisterFunctions, in the family's order
//
// Every built-in presets its result (most often -1), checks its argument
// count (a wrong count is a run-time error and nothing else happens) and then
// acts on Layer_GetTargetRoom(). Messages ending in a line break are notices
// on the debug console; the built-in then returns its preset result.
#include "Function/Function_Layer.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Families.h"
#include "Draw/Draw_Depth.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Object/Object_Pending.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"

// ===========================================================================
// Arguments and results

CLayer* LayerArg_Layer(CRoom* room, const RValue* arg) {
  if (!room || !arg) return nullptr;
  // The value's kind decides, not its content: the string "12" is looked up as a layer name, while
  // the number 12 is looked up as an id.
  if (RValue_GetKind(arg) == VALUE_STRING) return Layer_FindByName(room, Arg_GetString(arg, 0));
  return Layer_FindByID(room, Arg_GetInt32(arg, 0));
}

CLayerElement* LayerArg_Element(CRoom* room, const RValue* arg, uint32_t kind) {
  if (!room || !arg) return nullptr;
  CLayerElement* element = Layer_FindElement(room, Arg_GetInt32(arg, 0), nullptr);
  // An element of another kind looks the same to the caller as an unknown id. A caller that asks
  // for one kind may therefore cast a non-null answer to that kind's type, as
  // F_LayerInstanceGetInstance does.
  if (!element || (kind != 0 && element->type != kind)) return nullptr;
  return element;
}

namespace {

// True (after raising `message`) when argc is not `expected`.
bool WrongCount(int32_t argc, int32_t expected, const char* message) {
  if (argc == expected) return false;
  // The message goes through "%s" so that a percent sign in it would be printed, not read as a
  // format.
  Runtime_Error("%s", message);
  return true;
}

// The layer named by argument 0 of the target room.
CLayer* FirstLayerArg(const RValue* args) { return LayerArg_Layer(Layer_GetTargetRoom(), &args[0]); }

// Replaces the preset result with an array of reals, one for each number and in the same order. An
// empty list stops after the array is made, so the script gets an empty array and not the preset
// -1.
void SetNumberArray(RValue* result, const std::vector<int32_t>& numbers) {
  RValue_Free(result);
  RefArray* array = RValue_InitArray(result);
  if (numbers.empty() || !array || !array->Resize(static_cast<int32_t>(numbers.size()))) return;
  for (size_t i = 0; i < numbers.size(); ++i) RValue_InitReal(array->ElementAt(static_cast<int32_t>(i)), numbers[i]);
}

// The type tag is checked before the downcast, so callers can pass an element of any kind, or
// null, and only have to test the answer.
CLayerInstanceElement* AsInstanceElement(CLayerElement* element) {
  return element && element->type == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(element) : nullptr;
}

// The instance an element holds, null for other kinds and unbound elements.
CInstance* HeldInstance(CLayerElement* element) {
  CLayerInstanceElement* e = AsInstanceElement(element);
  return e ? e->instance : nullptr;
}

// Either flag is enough: an instance still waiting for its destruction counts the same as one
// already destroyed. The pointer must not be null, so callers test it first.
bool IsGoing(const CInstance* instance) {
  return (instance->m_instFlags & (INSTANCE_DESTROYED | INSTANCE_PENDING_DESTROY)) != 0;
}

// ===========================================================================
// Layers

void F_LayerGetID(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 1, "layer_get_id() - wrong number of arguments")) return;
  // Looks up by name directly and not through FirstLayerArg, because here the argument is never to
  // be taken as a layer id.
  CLayer* layer = Layer_FindByName(Layer_GetTargetRoom(), Arg_GetString(args, 0));
  if (layer) RValue_SetReal(result, layer->id);
}

void F_LayerGetIDAtDepth(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 1, "layer_get_id_at_depth() - takes a single argument")) return;
  const int32_t depth = Arg_GetInt32(args, 0);
  std::vector<int32_t> ids;
  if (CRoom* room = Layer_GetTargetRoom()) {
    // The early stop relies on the room's layers being linked in ascending depth. With depths 0,
    // 100, 100 and 200 and a query for 100, the walk passes the first, collects the next two and
    // ends at 200. Auto-created layers are left out, as in layer_get_all.
    for (CLayer* layer = room->m_Layers.first; layer && layer->depth <= depth; layer = layer->next) {
      if (layer->depth == depth && !layer->autoCreated) ids.push_back(layer->id);
    }
  }
  // No match gives an array holding the single value -1, so a script can index the result either
  // way. The plain number -1 is returned only for a wrong argument count.
  if (ids.empty()) ids.push_back(-1);
  SetNumberArray(result, ids);
}

void F_LayerGetDepth(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 1, "layer_get_depth() - wrong number of arguments")) return;
  CLayer* layer = FirstLayerArg(args);
  if (!layer) {
    g_pDebugConsole->Output("layer_get_depth() - layer not found in current room\n");
    return;
  }
  RValue_SetReal(result, layer->depth);
}

void F_LayerCreate(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  // The name is optional, so WrongCount does not fit here: one argument is enough and those after
  // the second are ignored.
  if (argc < 1) {
    Runtime_Error("layer_create() - must have at least 1 argument");
    return;
  }
  const int32_t depth = Arg_GetInt32(args, 0);
  const char* name = argc >= 2 ? Arg_GetString(args, 1) : nullptr;
  // Without a room there is nowhere to put the layer: none is made (a layer
  // in no room would never go back to its pool).
  CRoom* room = Layer_GetTargetRoom();
  if (!room) return;
  CLayer* layer = Layer_Create(room, depth, name);
  if (!layer) return;
  if (!name) {
    // Exactly large enough: six characters of "_layer", one underscore, at most eight hex digits
    // and the terminator make 16.
    char generated[16];
    // The name is built after the creation because it contains the new layer's id, in hexadecimal:
    // id 26 gives "_layer_1a".
    std::snprintf(generated, sizeof generated, "%s_%x", "_layer", static_cast<uint32_t>(layer->id));
    // The buffer ends with this block, so the layer needs a duplicate of its own, and ownsName
    // records that the name belongs to it.
    layer->name = String_Duplicate(generated);
    layer->ownsName = true;
  }
  RValue_SetReal(result, layer->id);
}

void F_LayerDestroy(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 1, "layer_destroy() - wrong number of arguments")) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = LayerArg_Layer(room, &args[0]);
  if (!layer) {
    g_pDebugConsole->Output("layer_destroy() - layer not found in current room\n");
    return;
  }
  // The result remains -1 after a successful destruction too, so a script cannot tell success from
  // a missing layer by it.
  Layer_Destroy(room, layer->id);
}

void F_LayerSetVisible(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 2, "layer_set_visible() - wrong number of arguments")) return;
  CLayer* layer = FirstLayerArg(args);
  if (!layer) {
    g_pDebugConsole->Output("layer_set_visible() - could not find specified layer in current room\n");
    return;
  }
  // Nothing changes the preset here: the setter returns -1 whether or not it found the layer.
  layer->visible = Arg_GetBool(args, 1);
}

void F_LayerGetVisible(BUILTIN_PARAMS) {
  // The preset is 0 and not -1, so a layer that cannot be found reads as not visible.
  RValue_SetReal(result, 0);
  if (WrongCount(argc, 1, "layer_get_visible() - wrong number of arguments")) return;
  CLayer* layer = FirstLayerArg(args);
  if (!layer) {
    g_pDebugConsole->Output("layer_get_visible() - could not find specified layer in current room\n");
    return;
  }
  RValue_SetReal(result, layer->visible ? 1 : 0);
}

void F_LayerExists(BUILTIN_PARAMS) {
  RValue_SetReal(result, 0);
  if (WrongCount(argc, 1, "layer_exists() - wrong number of arguments")) return;
  // Accepts a name or an id like the other layer arguments, but gives no notice for a missing
  // layer, since that is a regular answer here.
  RValue_SetReal(result, FirstLayerArg(args) ? 1 : 0);
}

// The float setters (offsets and speeds): -1, silent without a layer.
template <float CLayer::*Field>
void SetLayerFloat(RValue* result, int32_t argc, RValue* args, const char* message) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 2, message)) return;
  if (CLayer* layer = FirstLayerArg(args)) layer->*Field = Arg_GetFloat(args, 1);
}

// The float getters: 0, silent without a layer.
template <float CLayer::*Field>
void GetLayerFloat(RValue* result, int32_t argc, RValue* args, const char* message) {
  RValue_SetReal(result, 0);
  if (WrongCount(argc, 1, message)) return;
  if (CLayer* layer = FirstLayerArg(args)) RValue_SetReal(result, layer->*Field);
}

// The template argument picks the member at compile time, so each of these built-ins supplies only
// its field and its message. The message has to name the right built-in, because the shared body
// cannot know which one was called.
void F_LayerX(BUILTIN_PARAMS) { SetLayerFloat<&CLayer::xoffset>(result, argc, args, "layer_x() - wrong number of arguments"); }
void F_LayerY(BUILTIN_PARAMS) { SetLayerFloat<&CLayer::yoffset>(result, argc, args, "layer_y() - wrong number of arguments"); }
void F_LayerGetX(BUILTIN_PARAMS) {
  GetLayerFloat<&CLayer::xoffset>(result, argc, args, "layer_get_x() - wrong number of arguments");
}
void F_LayerGetY(BUILTIN_PARAMS) {
  GetLayerFloat<&CLayer::yoffset>(result, argc, args, "layer_get_y() - wrong number of arguments");
}
void F_LayerHSpeed(BUILTIN_PARAMS) {
  SetLayerFloat<&CLayer::hspeed>(result, argc, args, "layer_hspeed() - wrong number of arguments");
}
void F_LayerVSpeed(BUILTIN_PARAMS) {
  SetLayerFloat<&CLayer::vspeed>(result, argc, args, "layer_vspeed() - wrong number of arguments");
}
void F_LayerGetHSpeed(BUILTIN_PARAMS) {
  GetLayerFloat<&CLayer::hspeed>(result, argc, args, "layer_get_hspeed() - wrong number of arguments");
}
void F_LayerGetVSpeed(BUILTIN_PARAMS) {
  GetLayerFloat<&CLayer::vspeed>(result, argc, args, "layer_get_vspeed() - wrong number of arguments");
}

// layer_script_begin and layer_script_end: the setter checks the value; a
// runnable script index or method needs the layer script instance.
template <bool (CLayer::*Set)(const RValue&), bool (CLayer::*Has)() const>
void SetLayerScript(RValue* result, int32_t argc, RValue* args, const char* message) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 2, message)) return;
  CLayer* layer = FirstLayerArg(args);
  if (!layer) return;
  // The order matters: Set stores the value first, and Has then looks at what the layer holds now.
  // If Set returns false, Has is not asked, and a value that leaves no script to run does not
  // bring the script instance into being.
  if ((layer->*Set)(args[1]) && (layer->*Has)()) Layer_EnsureScriptInstance();
}

template <RValue CLayer::*Field>
void GetLayerScript(RValue* result, int32_t argc, RValue* args, const char* message) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 1, message)) return;
  // Hands back the value held in the layer's field itself, with no conversion to a number, so a
  // method comes back as a method and not as an index.
  if (CLayer* layer = FirstLayerArg(args)) RValue_Assign(result, &(layer->*Field));
}

void F_LayerScriptBegin(BUILTIN_PARAMS) {
  SetLayerScript<&CLayer::SetBeginScript, &CLayer::HasBeginScript>(result, argc, args,
                                                                    "layer_script_begin() - wrong number of arguments");
}
void F_LayerScriptEnd(BUILTIN_PARAMS) {
  SetLayerScript<&CLayer::SetEndScript, &CLayer::HasEndScript>(result, argc, args,
                                                                "layer_script_end() - wrong number of arguments");
}
void F_LayerGetScriptBegin(BUILTIN_PARAMS) {
  GetLayerScript<&CLayer::beginScript>(result, argc, args, "layer_get_script_begin() - wrong number of arguments");
}
void F_LayerGetScriptEnd(BUILTIN_PARAMS) {
  GetLayerScript<&CLayer::endScript>(result, argc, args, "layer_get_script_end() - wrong number of arguments");
}

void F_LayerShader(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 2, "layer_shader() - wrong number of arguments")) return;
  if (CLayer* layer = FirstLayerArg(args)) layer->shaderID = Arg_GetInt32(args, 1);
}

void F_LayerGetShader(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 1, "layer_get_shader() - wrong number of arguments")) return;
  if (CLayer* layer = FirstLayerArg(args)) RValue_SetReal(result, layer->shaderID);
}

void F_LayerGetName(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 1, "layer_get_name() - takes a layer name or ID")) return;
  // A layer without a name gives an empty string. A string result therefore means the layer was
  // found, and the number -1 that it was not.
  if (CLayer* layer = FirstLayerArg(args)) RValue_SetString(result, layer->name ? layer->name : "");
}

// ===========================================================================
// Instances on layers

// The ids of the layer's instance elements, front to back. Destroy events
// run while they are removed may remove other elements, or the layer itself:
// the walk goes by id, and an id that is gone is simply not found.
std::vector<int32_t> InstanceElementIds(const CLayer* layer) {
  std::vector<int32_t> ids;
  for (CLayerElement* e = layer->elements.first; e; e = e->next) {
    if (e->type == LAYER_ELEMENT_INSTANCE) ids.push_back(e->id);
  }
  return ids;
}

void F_LayerDestroyInstances(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 1, "layer_destroy_instances() - takes one argument")) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = LayerArg_Layer(room, &args[0]);
  if (!layer) {
    g_pDebugConsole->Output("layer_destroy_instances() - can't find specified layer\n");
    return;
  }
  // The range-for keeps the returned vector alive for the whole loop, so the layer is read once,
  // before the first element goes. After that only the room and the collected ids are used, and
  // the layer pointer must not be touched again in this loop.
  for (int32_t id : InstanceElementIds(layer)) Layer_DestroyElement(room, id, false, true);
}

// layer_add_instance for a room that is not live: the instance id stays
// unresolved and an unbound element is made for it (room start binds it).
void AddUnboundInstanceElement(CRoom* room, CLayer* layer, int32_t instanceId) {
  // Looks for an element the room already has for this instance id, so that it is taken off its
  // old layer before the new one is made and the instance does not end up on two layers.
  if (CLayerInstanceElement* old = room->m_InstanceElementLookup.Find(instanceId)) {
    CLayer* oldLayer = old->layer;
    // The element's layer has to be the very object the room finds under that id. Otherwise the
    // call ends with a notice and adds nothing.
    if (!oldLayer || Layer_FindByID(room, oldLayer->id) != oldLayer) {
      g_pDebugConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", instanceId,
                              oldLayer ? oldLayer->id : -1);
      return;
    }
    Layer_RemoveElement(room, oldLayer, old, false);
    if (oldLayer->autoCreated && oldLayer->elements.count == 0) Layer_Destroy(room, oldLayer->id);
  }
  auto* element = Layer_Take<CLayerInstanceElement>();
  if (!element) return;
  // Only the id is recorded. HeldInstance gives null for such an element, so the walks over live
  // instances pass over it, while layer_instance_get_instance can still report the id.
  element->inst_id = instanceId;
  Layer_AddElement(room, layer, element, false);
}

void F_LayerAddInstance(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 2, "layer_add_instance() - wrong number of arguments")) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = LayerArg_Layer(room, &args[0]);
  if (!layer) {
    // A missing layer is a run-time error here, where layer_has_instance and most other built-ins
    // of this family only print a notice.
    Runtime_Error("layer_add_instance() - could not find specified layer in current room");
    return;
  }
  const int32_t id = Arg_GetInt32(args, 1);
  // Instance_FindById is used only when the target room is the running one. For another room the
  // id is accepted without checking that such an instance exists.
  if (room != Run_Room) {
    AddUnboundInstanceElement(room, layer, id);
    return;
  }
  CInstance* instance = Instance_FindById(id);
  if (!instance) {
    Runtime_Error("layer_add_instance() - could not find specified instance");
    return;
  }
  // Taken off its present layer before it is added to the new one; in the opposite order the
  // removal would meet an instance that is already on its new layer.
  Layer_RemoveInstance(room, instance);
  Layer_AddInstance(room, layer, instance);
}

void F_LayerHasInstance(BUILTIN_PARAMS) {
  RValue_SetBool(result, false);
  if (WrongCount(argc, 2, "layer_has_instance() - wrong number of arguments")) return;
  CLayer* layer = FirstLayerArg(args);
  if (!layer) {
    g_pDebugConsole->Output("layer_has_instance() - could not find specified layer in current room\n");
    return;
  }
  const int32_t target = Arg_GetInt32(args, 1);
  // One argument serves two meanings, split by its size: 100000 and above is an instance id, 99999
  // and below an object index. So 100001 is looked up as one instance, while 5 is compared with
  // the object of each instance on the layer.
  if (target > 99999) {
    CInstance* instance = Instance_FindById(target);
    if (!instance) {
      g_pDebugConsole->Output("layer_has_instance() - could not find specified instance\n");
      return;
    }
    // Both tests are needed: the layer id stored in the instance counts only while
    // INSTANCE_ON_LAYER is set.
    RValue_SetBool(result, (instance->m_instFlags & INSTANCE_ON_LAYER) && instance->layer == layer->id);
    return;
  }
  for (CLayerElement* e = layer->elements.first; e; e = e->next) {
    CInstance* instance = HeldInstance(e);
    if (!instance) continue;
    // An instance of a descendant object counts as well: if object 7 has object 5 as its parent,
    // asking for 5 finds an instance of 7. The first match ends the search.
    if (instance->object_index == target || Object_IsDescendantOf(instance->m_pObject, target)) {
      RValue_SetBool(result, true);
      return;
    }
  }
}

// The order rule keeps the active instance elements in front and the
// deactivated ones at the end, so each walk stops at the first instance that
// already is in the wanted state. No script runs during either walk.
void F_InstanceActivateLayer(BUILTIN_PARAMS) {
  RValue_SetReal(result, 0);
  if (WrongCount(argc, 1, "instance_activate_layer() - wrong number of arguments")) return;
  CLayer* layer = FirstLayerArg(args);
  if (!layer) return;
  // Starts at the back, where the deactivated instances are. With A active and B and C
  // deactivated, in that order, it activates C, then B, and stops at A.
  for (CLayerElement* e = layer->elements.last; e; e = e->previous) {
    CInstance* instance = HeldInstance(e);
    // Other element kinds and unbound elements say nothing about the order of the instances, so
    // they are skipped and do not end the walk.
    if (!instance) continue;
    if (!(instance->m_instFlags & INSTANCE_DEACTIVATED)) break;
    instance->SetDeactivated(false);
    g_PendingActivationList.Append(instance);
  }
}

void F_InstanceDeactivateLayer(BUILTIN_PARAMS) {
  RValue_SetReal(result, 0);
  if (WrongCount(argc, 1, "instance_deactivate_layer() - wrong number of arguments")) return;
  CLayer* layer = FirstLayerArg(args);
  if (!layer) return;
  for (CLayerElement* e = layer->elements.first; e; e = e->next) {
    CInstance* instance = HeldInstance(e);
    if (!instance) continue;
    // The mirror image of the walk in instance_activate_layer: it runs from the front, and the
    // first deactivated instance means that only deactivated ones follow.
    if (instance->m_instFlags & INSTANCE_DEACTIVATED) break;
    instance->SetDeactivated(true);
    // Only instances whose state really changed are queued, since the walk stops before reaching
    // one that was already deactivated.
    g_PendingActivationList.Append(instance);
  }
}

void F_LayerInstanceGetInstance(BUILTIN_PARAMS) {
  // The preset is the noone value and not -1 as a layer id would use, so the result can be treated
  // as an instance in either case.
  RValue_SetReal(result, TARGET_NOONE);
  if (WrongCount(argc, 1, "layer_instance_get_instance() - wrong number of arguments")) return;
  CLayerElement* element = LayerArg_Element(Layer_GetTargetRoom(), &args[0], LAYER_ELEMENT_INSTANCE);
  if (!element) return;
  // The preset has to be released before RValue_InitRef writes a new value over it.
  RValue_Free(result);
  // Uses the element's stored id and not its instance pointer, so it also answers for unbound
  // elements in a room that is not running.
  RValue_InitRef(result, REFTYPE_INSTANCE, static_cast<CLayerInstanceElement*>(element)->inst_id);
}

// ===========================================================================
// Lists and depth

void F_LayerGetAll(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 0, "layer_get_all() - doesn't take any arguments")) return;
  CRoom* room = Layer_GetTargetRoom();
  // Without a room the result is the number -1; a room that has only auto-created layers gives an
  // empty array instead.
  if (!room) return;
  std::vector<int32_t> ids;
  for (CLayer* layer = room->m_Layers.first; layer; layer = layer->next) {
    if (!layer->autoCreated) ids.push_back(layer->id);
  }
  SetNumberArray(result, ids);
}

void F_LayerGetAllElements(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 1, "layer_get_all_elements() - takes one argument")) return;
  CLayer* layer = FirstLayerArg(args);
  if (!layer) {
    g_pDebugConsole->Output("layer_get_all_elements() - can't find specified layer\n");
    return;
  }
  std::vector<int32_t> ids;
  // The count is an upper limit, because elements whose instance is going away are left out below.
  ids.reserve(static_cast<size_t>(layer->elements.count));
  for (CLayerElement* e = layer->elements.first; e; e = e->next) {
    CInstance* instance = HeldInstance(e);
    // Hides instances that are destroyed or about to be, though their elements are still linked.
    // Unbound elements have no instance to ask and are listed.
    if (instance && IsGoing(instance)) continue;
    ids.push_back(e->id);
  }
  SetNumberArray(result, ids);
}

void F_LayerDepth(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 2, "layer_depth() - wrong number of parameters")) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = LayerArg_Layer(room, &args[0]);
  if (!layer) {
    g_pDebugConsole->Output("layer_depth() - can't find specified layer\n");
    return;
  }
  const int32_t depth = Arg_GetInt32(args, 1);
  // With an unchanged depth no instance is queued for a pending move and the depths of the
  // instances are not rewritten.
  if (depth == layer->depth) return;
  // Never merged: the layer keeps its id and its elements.
  Layer_ChangeDepth(room, layer, depth, false);
  // Each instance's depth now equals its layer's, so the pending move leaves
  // it where it is.
  for (CLayerElement* e = layer->elements.first; e; e = e->next) {
    // Unbound elements and other kinds have no instance depth to keep in step, so they are left
    // alone.
    if (CInstance* instance = HeldInstance(e)) {
      instance->depth = static_cast<float>(depth);
      Run_AddPendingLayerMove(instance);
    }
  }
}

// ===========================================================================
// Elements

// The element of argument 0 for the element queries: null after the query's
// notice when there is no room or no such element.
CLayerElement* QueryElement(CRoom* room, const RValue* args, const char* builtin) {
  if (!room) {
    // The caller passes the built-in's bare name, since the format adds the parentheses.
    g_pDebugConsole->Output("%s() - room is invalid\n", builtin);
    return nullptr;
  }
  // Kind 0 accepts elements of all kinds, because these queries are not tied to one family.
  CLayerElement* element = LayerArg_Element(room, &args[0], 0);
  if (!element) g_pDebugConsole->Output("%s() - can't find specified element\n", builtin);
  return element;
}

void F_LayerGetElementLayer(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 1, "layer_get_element_layer() - takes a single parameter")) return;
  CLayerElement* element = QueryElement(Layer_GetTargetRoom(), args, "layer_get_element_layer");
  if (!element) return;
  // An element can be found by its id and still have no layer; this is reported separately from an
  // unknown element.
  if (!element->layer) {
    g_pDebugConsole->Output("layer_get_element_layer() - element is not on a valid layer\n");
    return;
  }
  RValue_SetReal(result, element->layer->id);
}

void F_LayerGetElementType(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 1, "layer_get_element_type() - takes a single parameter")) return;
  CLayerElement* element = QueryElement(Layer_GetTargetRoom(), args, "layer_get_element_type");
  // The result is the element's raw type tag, the same value that is compared with
  // LAYER_ELEMENT_INSTANCE elsewhere.
  if (element) RValue_SetReal(result, element->type);
}

void F_LayerElementMove(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 2, "layer_element_move() - takes two parameters")) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayerElement* element = QueryElement(room, args, "layer_element_move");
  if (!element) return;
  // The target is read as an id only; unlike the arguments that go through LayerArg_Layer, a layer
  // name is not looked up here.
  CLayer* target = Layer_FindByID(room, Arg_GetInt32(args, 1));
  if (!target) {
    g_pDebugConsole->Output("layer_element_move() - can't find target layer\n");
    return;
  }
  // Moving an element to the layer it is already on leaves its place in the list untouched.
  if (element->layer == target) return;
  // The instance keeps its depth, and an auto-created layer left empty stays.
  if (element->layer) element->layer->elements.Unlink(element);
  // Cleared only after the unlink, which needs the old layer to reach its list. From here until
  // the insertion the element belongs to no layer.
  element->layer = nullptr;
  CInstance* instance = HeldInstance(element);
  // The instance keeps its own record of its layer, and layer_has_instance answers from that
  // record, so it has to change together with the element.
  if (instance) {
    instance->layer = target->id;
    instance->m_instFlags |= INSTANCE_ON_LAYER;
  }
  Layer_InsertElement(room, target, element, false);
  // Runs last, because the element must already be in the target's list before its place there can
  // be corrected. Elements without an instance stay where the insertion put them.
  if (instance) Layer_RepositionInstanceElement(room, instance);
}

// ===========================================================================
// Target room and forced depth

void F_LayerSetTargetRoom(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Only the number is kept; no room is looked up at this point. The choice is global and stays
  // for all later layer built-ins until it is set again or reset.
  g_LayerTargetRoom = Arg_GetInt32(args, 0);
}
void F_LayerGetTargetRoom(BUILTIN_PARAMS) { RValue_SetReal(result, g_LayerTargetRoom); }
// Goes back to -1, the value for no chosen room, which layer_get_target_room then reports.
void F_LayerResetTargetRoom(BUILTIN_PARAMS) { g_LayerTargetRoom = -1; }

void F_LayerForceDrawDepth(BUILTIN_PARAMS) {
  if (WrongCount(argc, 2, "layer_force_draw_depth() - takes two parameters")) return;
  g_ForceDrawDepth = Arg_GetBool(args, 0);
  // The depth is stored even when argument 0 turns the forcing off. It is clamped first, so
  // layer_get_forced_depth can report another number than the one passed in.
  g_ForcedDrawDepth = ClampDepth(static_cast<float>(Arg_GetInt32(args, 1)));
}
void F_LayerIsDrawDepthForced(BUILTIN_PARAMS) { RValue_SetReal(result, g_ForceDrawDepth ? 1 : 0); }
void F_LayerGetForcedDepth(BUILTIN_PARAMS) { RValue_SetReal(result, g_ForcedDrawDepth); }

// ===========================================================================
// Registration

const BuiltinFunctionEntry kLayerGeneral[] = {
    {"layer_get_id", F_LayerGetID, 1},
    {"layer_get_id_at_depth", F_LayerGetIDAtDepth, 1},
    {"layer_get_depth", F_LayerGetDepth, 1},
    {"layer_create", F_LayerCreate, 2},
    {"layer_destroy", F_LayerDestroy, 1},
    {"layer_destroy_instances", F_LayerDestroyInstances, 1},
    {"layer_add_instance", F_LayerAddInstance, 2},
    {"layer_has_instance", F_LayerHasInstance, 2},
    {"layer_set_visible", F_LayerSetVisible, 2},
    {"layer_get_visible", F_LayerGetVisible, 1},
    {"layer_exists", F_LayerExists, 1},
    {"layer_x", F_LayerX, 2},
    {"layer_y", F_LayerY, 2},
    {"layer_get_x", F_LayerGetX, 1},
    {"layer_get_y", F_LayerGetY, 1},
    {"layer_hspeed", F_LayerHSpeed, 2},
    {"layer_vspeed", F_LayerVSpeed, 2},
    {"layer_get_hspeed", F_LayerGetHSpeed, 1},
    {"layer_get_vspeed", F_LayerGetVSpeed, 1},
    {"layer_script_begin", F_LayerScriptBegin, 2},
    {"layer_script_end", F_LayerScriptEnd, 2},
    {"layer_shader", F_LayerShader, 2},
    {"layer_get_script_begin", F_LayerGetScriptBegin, 1},
    {"layer_get_script_end", F_LayerGetScriptEnd, 1},
    {"layer_get_shader", F_LayerGetShader, 1},
    {"layer_set_target_room", F_LayerSetTargetRoom, 1},
    {"layer_get_target_room", F_LayerGetTargetRoom, 0},
    {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
    {"layer_get_all", F_LayerGetAll, 0},
    {"layer_get_all_elements", F_LayerGetAllElements, 1},
    {"layer_get_name", F_LayerGetName, 1},
    {"layer_depth", F_LayerDepth, 2},
    {"layer_get_element_layer", F_LayerGetElementLayer, 1},
    {"layer_get_element_type", F_LayerGetElementType, 1},
    {"layer_element_move", F_LayerElementMove, 2},
    {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
    {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0},
    {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
};
// Catches an entry added or dropped by accident at compile time; a deliberate change to the table
// has to change this number too.
static_assert(std::size(kLayerGeneral) == 38);

// Kept apart from kLayerGeneral because these names are registered between the sprite and the
// tilemap families.
const BuiltinFunctionEntry kLayerActivation[] = {
    {"instance_activate_layer", F_InstanceActivateLayer, 1},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
};

// A table of one entry, since its place in the order is after the tile family and before the
// sequences.
const BuiltinFunctionEntry kLayerInstanceQuery[] = {
    {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1},
};

}  // namespace

// The order of these calls is the family's registration order. A new general built-in goes into
// the table whose position suits it, and moving a call shifts the names of a whole family.
void Layer_RegisterFunctions() {
  Function_AddTable(kLayerGeneral);
  LayerBackground_RegisterFunctions();
  LayerSprite_RegisterFunctions();
  Function_AddTable(kLayerActivation);
  LayerTilemap_RegisterFunctions();
  LayerTile_RegisterFunctions();
  Function_AddTable(kLayerInstanceQuery);
  LayerSequence_RegisterFunctions();
}
