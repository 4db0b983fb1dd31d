// Test support: a sequence shown in a room as the room's loader shows one,
// an element on one of its layers playing a new instance of the sequence.
#pragma once

#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"

namespace sequenceelements {

// The element, on `layer` of `room` and in the room's list of sequence
// elements, with its new instance of `q`.
inline CLayerSequenceElement* PlaceSequence(CRoom* room, CLayer* layer, const CSequence* q) {
  auto* e = Layer_Take<CLayerSequenceElement>();
  Layer_AddElement(room, layer, e, false);
  room->AddSequenceElement(e->id);
  CSequenceInstance* instance = SequenceManager_CreateInstance();
  instance->m_sequenceIndex = q->m_index;
  e->instance_index = instance->m_index;
  return e;
}

inline CSequenceInstance* InstanceOf(const CLayerSequenceElement* e) {
  return SequenceManager_GetInstance(e->instance_index);
}

}  // namespace sequenceelements
