// Instances on layers: every instance of a room sits on one layer through one
// instance element, found by instance id in the room's instance map. An
// instance that names no layer (or a layer that is gone) goes on the
// auto-created layer of its depth, which is made on demand and destroyed when
// its last instance leaves.
//
// An instance is on a layer when its on-layer flag is set; then its layer id
// names that layer, and the instance map holds the element that holds it.
#include <cmath>
#include <limits>

#include "Base/Base_Console.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"

namespace {

bool IsOnLayer(const CInstance* instance) { return (instance->m_instFlags & INSTANCE_ON_LAYER) != 0; }

void ClearLayerOfInstance(CInstance* instance) {
  instance->m_instFlags &= ~INSTANCE_ON_LAYER;
  instance->layer = -1;
}

// The first auto-created layer of the depth (never one being destroyed),
// made when none exists.
CLayer* AutoLayerForDepth(CRoom* room, int32_t depth) {
  CLayer* layer = Layer_FindAtDepth(room, depth, true);
  return layer ? layer : Layer_CreateAutoLayer(room, depth);
}

// Moves an element of `layer` to the end of its list, or to the front.
void MoveInstanceElement(CLayer* layer, CLayerElement* element, bool toEnd) {
  layer->elements.Unlink(element);
  if (toEnd) {
    layer->elements.Append(element);
  } else {
    layer->elements.Prepend(element);
  }
}

}  // namespace

int32_t LayerDepthOfInstance(float depth) {
  if (std::isnan(depth)) return 0;
  if (depth >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (depth <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(depth);
}

int32_t Layer_GetInstanceLayerID(CRoom* room, int32_t instanceId) {
  if (!room) return -1;
  const CLayerInstanceElement* element = room->m_InstanceElementLookup.Find(instanceId);
  return element && element->layer ? element->layer->id : -1;
}

void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance) {
  if (!room || !layer || !instance || IsOnLayer(instance)) return;
  CLayerInstanceElement* element = room->m_InstanceElementLookup.Find(instance->id);
  if (element && element->instance) {
    g_pDebugConsole->Output("Attempting to add instance %d multiple times to a layer\n", instance->id);
    return;
  }
  const bool deactivated = (instance->m_instFlags & INSTANCE_ON_DEACTIVATED_LIST) != 0;
  const bool reused = element != nullptr && element->layer != nullptr;
  if (reused) {
    // An element of a room copy made from the definition: it keeps its id and
    // its layer, so the instance goes where its element is.
    layer = element->layer;
  } else {
    element = Layer_Take<CLayerInstanceElement>();
    if (!element) return;
    element->id = g_NextElementID++;
    element->inst_id = instance->id;
  }
  element->instance = instance;
  element->initialised = true;
  instance->m_instFlags |= INSTANCE_ON_LAYER;
  instance->layer = layer->id;
  instance->depth = static_cast<float>(layer->depth);
  if (!reused) {
    Layer_InsertElement(room, layer, element, deactivated);
  } else if (deactivated) {
    MoveInstanceElement(layer, element, true);
  }
}

void Layer_PlaceInstance(CRoom* room, CInstance* instance) {
  if (!room || !instance || IsOnLayer(instance)) return;
  CLayer* layer = instance->layer != -1 ? Layer_FindByID(room, instance->layer) : nullptr;
  // A layer being destroyed takes nothing new: a Destroy event that makes
  // an instance for it finds the layer of its depth instead.
  if (!layer || layer->destroying) layer = AutoLayerForDepth(room, LayerDepthOfInstance(instance->depth));
  Layer_AddInstance(room, layer, instance);
}

void Layer_RemoveInstanceElement(CRoom* room, CLayer* layer, CInstance* instance) {
  if (!room || !layer || !instance || !IsOnLayer(instance)) return;
  CLayerInstanceElement* element = room->m_InstanceElementLookup.Find(instance->id);
  if (!element || !element->layer) return;
  if (element->layer != layer) {
    g_pDebugConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", instance->id,
                            layer->id);
    return;
  }
  room->m_ElementLookup.Remove(element->id);
  room->m_InstanceElementLookup.Remove(element->inst_id);
  if (room->m_pLastElementLookedUp == element) room->m_pLastElementLookedUp = nullptr;
  layer->elements.Unlink(element);
  Layer_Give(element);
  ClearLayerOfInstance(instance);
  if (layer->autoCreated && layer->elements.count == 0) Layer_Destroy(room, layer->id);
}

void Layer_RemoveInstance(CRoom* room, CInstance* instance) {
  if (!room || !instance || !IsOnLayer(instance)) return;
  CLayer* layer = Layer_FindByID(room, instance->layer);
  const CLayerInstanceElement* element = room->m_InstanceElementLookup.Find(instance->id);
  if (!layer || !element || !element->layer) {
    // Nothing holds the instance any more: only its own record says so.
    ClearLayerOfInstance(instance);
    return;
  }
  Layer_RemoveInstanceElement(room, layer, instance);
}

void Layer_UpdateInstanceDepth(CRoom* room, CInstance* instance) {
  if (!room || !instance || !IsOnLayer(instance)) return;
  CLayer* layer = Layer_FindByID(room, instance->layer);
  if (!layer) return;
  const int32_t depth = LayerDepthOfInstance(instance->depth);
  if (depth == layer->depth) return;
  const CLayerInstanceElement* element = room->m_InstanceElementLookup.Find(instance->id);
  const bool alone = layer->elements.count == 1 && element && layer->elements.first == element;
  if (std::fabs(static_cast<double>(instance->depth) - layer->depth) < 20.0 && layer->autoCreated && alone) {
    Layer_ChangeDepth(room, layer, depth, true);
    return;
  }
  Layer_RemoveInstanceElement(room, layer, instance);
  if (IsOnLayer(instance)) return;  // the element was not on its layer: nothing moved
  instance->layer = -1;
  Layer_PlaceInstance(room, instance);
}

void Layer_RepositionInstanceElement(CRoom* room, CInstance* instance) {
  if (!room || !instance || !IsOnLayer(instance)) return;
  CLayer* layer = Layer_FindByID(room, instance->layer);
  CLayerInstanceElement* element = room->m_InstanceElementLookup.Find(instance->id);
  if (!layer || !element || element->layer != layer) return;
  MoveInstanceElement(layer, element, (instance->m_instFlags & INSTANCE_DEACTIVATED) != 0);
}

int32_t Room_GetElementLayerId(CRoom* room, int32_t instanceId) {
  if (!room) return -1;
  const CLayerInstanceElement* element = room->m_InstanceElementLookup.Find(instanceId);
  return element && element->layer ? element->layer->id : -1;
}
