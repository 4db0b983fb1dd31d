// Sequences and sequence instances as the layer elements reach them: the
// manager's tables and the instance operations. The layer code calls the
// operations through the frame's service table (Base/Base_EngineServices.h), whose
// defaults are the sequence manager's own functions.
#pragma once

#include <cstdint>

#include "Sequence/Sequence_Class.h"

// CSequence and CSequenceInstance are the collected objects of
// Sequence_Class.h; the rooms read their index, length and head fields.
// Sequence events sent to an instance's sequence.
constexpr int32_t kSequenceEvent_Create = 0;
constexpr int32_t kSequenceEvent_Destroy = 1;
constexpr int32_t kSequenceEvent_CleanUp = 12;

// A new instance in the first free slot of the instance table; null when
// none can be made.
CSequenceInstance* SequenceManager_CreateInstance();
// The sequence, or the instance, of an index; null outside its table or for
// an empty slot.
CSequence* SequenceManager_GetSequence(int32_t index);
CSequenceInstance* SequenceManager_GetInstance(int32_t index);
// Runs the instance's sequence's event method (create, destroy, clean_up,
// step) with the instance as self, when the sequence defines it.
void SequenceManager_PerformInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype);
// Releases an instance (its track instances and sounds) and frees its slot.
void SequenceManager_DestroyInstance(CSequenceInstance* instance);
// Pauses (sounds paused, driven instances released) or resumes an instance.
void CSequenceInstance_Pause(CSequenceInstance* instance);
void CSequenceInstance_Play(CSequenceInstance* instance);
