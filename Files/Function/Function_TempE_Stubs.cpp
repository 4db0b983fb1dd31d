// Temporary definitions of layer operations that other changes bring; each
// goes when its real definition reaches this branch.
#include "Code/Code_Convert.h"
#include "Function/Function_Layer.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Run/Run_Services.h"
#include "Sequence/Sequence_Instance.h"

// Layer and element arguments.
CLayer* LayerArg_Layer(CRoom* room, const RValue* arg) {
  if (!room) return nullptr;
  if (RValue_GetKind(arg) == VALUE_STRING) return Layer_FindByName(room, RValue_GetCString(arg));
  return Layer_FindByID(room, Arg_GetInt32(arg, 0));
}

CLayerElement* LayerArg_Element(CRoom* room, const RValue* arg, uint32_t kind) {
  if (!room) return nullptr;
  CLayerElement* element = Layer_FindElement(room, Arg_GetInt32(arg, 0), nullptr);
  if (!element || (kind != 0 && element->type != kind)) return nullptr;
  return element;
}

// Sequence elements in live rooms.
void Layer_InitElement(CRoom* room, CLayer* layer, CLayerElement* element) {
  if (!room || !layer || !element || element->initialised) return;
  if (element->type != LAYER_ELEMENT_SEQUENCE) {
    element->initialised = true;
    return;
  }
  auto* sequenceElement = static_cast<CLayerSequenceElement*>(element);
  CSequenceInstance* instance = Run_Services().SequenceManager_CreateInstance();
  if (!instance) return;
  instance->m_sequenceIndex = sequenceElement->seq_id;
  instance->m_headPosition = sequenceElement->head_position;
  if (Run_Services().SequenceManager_GetSequence(sequenceElement->seq_id))
    instance->m_speedScale = sequenceElement->image_speed;
  room->AddSequenceElement(element->id);
  sequenceElement->instance_index = instance->m_index;
  Run_Services().SequenceManager_PerformInstanceEvent(instance, kSequenceEvent_Create, 0);
  element->initialised = true;
}

void Layer_ShutdownElement(CRoom* room, CLayerElement* element) {
  if (!room || !element || !element->initialised) return;
  if (element->type == LAYER_ELEMENT_SEQUENCE) {
    auto* sequenceElement = static_cast<CLayerSequenceElement*>(element);
    room->RemoveSequenceElement(element->id);
    if (CSequenceInstance* instance = Run_Services().SequenceManager_GetInstance(sequenceElement->instance_index)) {
      Run_Services().SequenceManager_PerformInstanceEvent(instance, kSequenceEvent_CleanUp, 0);
      Run_Services().SequenceManager_DestroyInstance(instance);
    }
    sequenceElement->instance_index = -1;
  }
  element->initialised = false;
}
