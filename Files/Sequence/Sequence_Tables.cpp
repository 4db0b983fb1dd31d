// The slot tables of sequences, sequence instances and animation curves:
// creation into the first free slot, lookups, removal and clearing, the
// asset queries over them, the objects a sequence creates and a room's
// "Sequence" layer.
#include "Sequence/Sequence_Tables.h"

#include <algorithm>
#include <cstring>

#include "Code/Code_GC.h"
#include "MemoryManager/MemoryManager.h"
#include "Particle/Particle_Main.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Main.h"
#include "Sound/Sound_Interface.h"
#include "Sprite/Sprite_Class.h"

// Keeps three pointer tables (sequences, instances, curves) and runs one set of templates over all
// of them. An object's index is its slot, so slots are never compacted: removal leaves a null gap
// that a later creation may fill. Creation roots the object with the collector; destroying or
// clearing takes the pointer out of the table and drops the root rather than deleting the object.
// Lookups, name searches and the object walk go through the same tables, and the room layer stores
// slot numbers from them. Shutdown empties the tables before it destroys the track registry.
SequenceManagerTables g_SequenceManager;
AnimCurveManagerTable g_AnimCurveManager;

namespace sequence_tables {
namespace {

// The first null slot (the table doubles when full, from 1); -1 when the
// count and the slots disagree or no memory could be had.
template <typename T>
int32_t TakeSlot(T**& slots, int32_t& count, int32_t& size) {
  // A count below the size means a gap exists, so the table grows only when no slot is free. With
  // four slots all filled, a fifth object grows the table to 8, slots 4 to 7 are nulled, and the
  // scan below returns 4.
  if (count == size) {
    const int32_t grown = size == 0 ? 1 : size * 2;
    void* moved = MemoryManager_Realloc(slots, sizeof(T*) * size_t(grown), __FILE__, __LINE__);
    // The caller's pointer and size are not yet changed here, so a failed growth leaves the
    // table's bookkeeping as it was.
    if (!moved) return -1;
    slots = static_cast<T**>(moved);
    // The scan tells free slots by null, so the added part must be nulled before it is read.
    std::fill(slots + size, slots + grown, nullptr);
    size = grown;
  }
  // The lowest gap wins: with slots 0 and 2 filled out of four, the new object gets index 1, which
  // may be a number a removed object once had.
  for (int32_t i = 0; i < size; ++i)
    if (!slots[i]) return i;
  return -1;
}

// Takes ownership of a freshly allocated object: it is deleted if no slot can be had, otherwise it
// is stored, told its slot number and rooted. Callers must therefore handle a null result.
template <typename T>
T* Put(T* object, T**& slots, int32_t& count, int32_t& size) {
  const int32_t slot = TakeSlot(slots, count, size);
  if (slot < 0) {
    delete object;
    return nullptr;
  }
  slots[slot] = object;
  object->m_index = slot;
  ++count;
  GC_AddToRoot(object);
  return object;
}

// Bounds the index by the table size, not the count, because gaps can leave members above the
// count. Negative, too large and empty slots all give null.
template <typename T>
T* At(T** slots, int32_t size, int32_t index) {
  return index >= 0 && index < size ? slots[index] : nullptr;
}

// Empties the slot but leaves the root to the caller, and reports whether the object was found.
// The other members keep their indices and the table keeps its size.
template <typename T>
bool Remove(const T* object, T** slots, int32_t& count, int32_t size) {
  // The null test matters: a null object would otherwise match an empty slot and lower the count
  // for nothing.
  for (int32_t i = 0; object && i < size; ++i) {
    if (slots[i] == object) {
      slots[i] = nullptr;
      --count;
      return true;
    }
  }
  return false;
}

// Unroots each member, then frees the array itself. With size and count back at 0, the next
// creation starts a new table from one slot.
template <typename T>
void Clear(T**& slots, int32_t& count, int32_t& size) {
  for (int32_t i = 0; i < size; ++i) {
    if (T* object = slots[i]) {
      slots[i] = nullptr;
      GC_RemoveFromRoot(object);
    }
  }
  MemoryManager_Free(slots);
  slots = nullptr;
  count = size = 0;
}

// Exact, case-sensitive match; among duplicate names the lowest slot wins. Unnamed members are
// skipped, and a null name gives -1.
template <typename T>
int32_t FindByName(T** slots, int32_t size, const char* name) {
  for (int32_t i = 0; name && i < size; ++i)
    if (slots[i] && slots[i]->m_pName && std::strcmp(slots[i]->m_pName, name) == 0) return i;
  return -1;
}

// Appends the object indices used by a chain of sibling tracks, their subtracks and any nested
// sequences. `out` holds each index once, in order of first appearance; `walk` is the path of
// sequences currently being descended, not a list of all those visited.
void CollectObjects(CSequenceBaseTrack* first, std::vector<int32_t>* out, std::vector<CSequence*>* walk) {
  for (CSequenceBaseTrack* track = first; track; track = track->m_pNext) {
    CKeyFrameStoreBase* store = track->GetKeyframeStore();
    if (track->m_type == SEQ_TRACK_INSTANCE && store) {
      for (int32_t i = 0; i < store->m_count; ++i) {
        for (const ChannelMap::Entry& e : *store->At(i)->m_pChannels) {
          // An object index of -1 is skipped as no object.
          const int32_t object = static_cast<CInstanceTrackKey*>(e.value)->m_objectIndex;
          if (object != -1 && std::find(out->begin(), out->end(), object) == out->end()) out->push_back(object);
        }
      }
    } else if (track->m_type == SEQ_TRACK_SEQUENCE && store) {
      for (int32_t i = 0; i < store->m_count; ++i) {
        for (const ChannelMap::Entry& e : *store->At(i)->m_pChannels) {
          CSequence* nested = SequenceManager_GetSequence(static_cast<CSequenceTrackKey*>(e.value)->m_sequenceIndex);
          // A sequence that contains itself, directly or through others, is
          // walked once.
          if (!nested || std::find(walk->begin(), walk->end(), nested) != walk->end()) continue;
          // Pushed for the descent and popped after it, so only ancestors block a sequence. If A
          // nests B and B nests A, the inner A is skipped; if A holds B on two separate keys, B is
          // walked twice and the search in `out` drops the repeats.
          walk->push_back(nested);
          CollectObjects(nested->m_pFirstTrack, out, walk);
          walk->pop_back();
        }
      }
    }
    // Runs for every track type, even one without a keyframe store, since its subtracks may still
    // hold instance or sequence keys.
    CollectObjects(track->m_pFirstSubTrack, out, walk);
  }
}

}  // namespace
}  // namespace sequence_tables

// ---------------------------------------------------------------------------
// Creation, lookup, removal

CSequence* SequenceManager_CreateSequence() {
  SequenceManagerTables& t = g_SequenceManager;
  return sequence_tables::Put(new CSequence(), t.m_ppSequences, t.m_sequenceCount, t.m_sequenceSize);
}

CSequenceInstance* SequenceManager_CreateInstance() {
  SequenceManagerTables& t = g_SequenceManager;
  return sequence_tables::Put(new CSequenceInstance(), t.m_ppInstances, t.m_instanceCount, t.m_instanceSize);
}

CAnimCurve* AnimCurve_Create() {
  AnimCurveManagerTable& t = g_AnimCurveManager;
  return sequence_tables::Put(new CAnimCurve(), t.m_ppCurves, t.m_count, t.m_size);
}

CSequence* SequenceManager_GetSequence(int32_t index) {
  return sequence_tables::At(g_SequenceManager.m_ppSequences, g_SequenceManager.m_sequenceSize, index);
}

CSequenceInstance* SequenceManager_GetInstance(int32_t index) {
  return sequence_tables::At(g_SequenceManager.m_ppInstances, g_SequenceManager.m_instanceSize, index);
}

CAnimCurve* AnimCurve_Get(int32_t index) {
  return sequence_tables::At(g_AnimCurveManager.m_ppCurves, g_AnimCurveManager.m_size, index);
}

// A failed search gives -1, which the slot lookup turns into null.
CSequence* SequenceManager_FindSequenceByName(const char* name) {
  return SequenceManager_GetSequence(
      sequence_tables::FindByName(g_SequenceManager.m_ppSequences, g_SequenceManager.m_sequenceSize, name));
}

void AnimCurve_Destroy(CAnimCurve* curve) {
  AnimCurveManagerTable& t = g_AnimCurveManager;
  if (sequence_tables::Remove(curve, t.m_ppCurves, t.m_count, t.m_size)) GC_RemoveFromRoot(curve);
}

// Unroots even when no slot held the sequence, because a sprite's own sequence is rooted without
// being in the table. This differs from the curve version, which unroots only what it removed.
void SequenceManager_DestroySequence(CSequence* sequence) {
  if (!sequence) return;
  SequenceManagerTables& t = g_SequenceManager;
  sequence_tables::Remove(sequence, t.m_ppSequences, t.m_sequenceCount, t.m_sequenceSize);
  GC_RemoveFromRoot(sequence);
}

// Releases what the instance drives and owns before it leaves the table. That clean-up runs even
// if no slot holds the instance; only the unrooting depends on it.
void SequenceManager_DestroyInstance(CSequenceInstance* instance) {
  if (!instance) return;
  instance->ReleaseDrivenInstances();
  // Sounds stop and emitters go with the instance; an emitter freed
  // elsewhere leaves its entry alone.
  for (auto& e : instance->m_audioTable) {
    SequenceAudioRecord& record = e.value;
    if (record.emitter < 0 || !Audio_EmitterExists(record.emitter)) continue;
    // The sound is stopped while its emitter still exists; both handles are then set to -1 so the
    // record no longer names them.
    if (record.soundHandle >= 0) Audio_StopSound(record.soundHandle);
    Audio_EmitterFree(record.emitter);
    record.emitter = -1;
    record.soundHandle = -1;
  }
  // The particle systems of the particle tracks go with the instance.
  for (auto& e : instance->m_particleTable)
    if (e.value != -1) ParticleSystem_Destroy(e.value);
  instance->m_particleTable.Destroy();
  instance->m_particleKeyTable.Destroy();
  SequenceManagerTables& t = g_SequenceManager;
  if (sequence_tables::Remove(instance, t.m_ppInstances, t.m_instanceCount, t.m_instanceSize))
    GC_RemoveFromRoot(instance);
}

// Compares pointers only and never reads through the argument, so it can test whether a pointer
// still belongs to the table.
bool SequenceManager_ContainsSequence(const CSequence* sequence) {
  const SequenceManagerTables& t = g_SequenceManager;
  for (int32_t i = 0; sequence && i < t.m_sequenceSize; ++i)
    if (t.m_ppSequences[i] == sequence) return true;
  return false;
}

bool AnimCurveManager_Contains(const CAnimCurve* curve) {
  const AnimCurveManagerTable& t = g_AnimCurveManager;
  for (int32_t i = 0; curve && i < t.m_size; ++i)
    if (t.m_ppCurves[i] == curve) return true;
  return false;
}

void SequenceManager_Clear() {
  SequenceManagerTables& t = g_SequenceManager;
  sequence_tables::Clear(t.m_ppSequences, t.m_sequenceCount, t.m_sequenceSize);
  sequence_tables::Clear(t.m_ppInstances, t.m_instanceCount, t.m_instanceSize);
}

void AnimCurveManager_Clear() {
  AnimCurveManagerTable& t = g_AnimCurveManager;
  sequence_tables::Clear(t.m_ppCurves, t.m_count, t.m_size);
}

void Sequence_FreeTables() {
  // Sprite sequences sit in no table, so clearing the tables would not reach them.
  for (int32_t i = 0; i < Sprite_Count(); ++i) Sprite_FreeSequence(Sprite_Get(i));
  SequenceManager_Clear();
  AnimCurveManager_Clear();
  Sequence_ReleaseQueueRoots();
}

// ---------------------------------------------------------------------------
// Asset queries

bool Sequence_Exists(int32_t index) { return SequenceManager_GetSequence(index) != nullptr; }

const char* Sequence_GetName(int32_t index) {
  const CSequence* s = SequenceManager_GetSequence(index);
  return s ? s->m_pName : nullptr;
}

// Returns the index stored in the sequence, which creation set to its slot number; -1 when no
// sequence has the name.
int32_t Sequence_FindByName(const char* name) {
  const CSequence* s = SequenceManager_FindSequenceByName(name);
  return s ? s->m_index : -1;
}

void Sequence_GetIds(std::vector<int32_t>* ids) {
  // Every occupied slot: a gap left by a destroyed sequence must not hide
  // the ones above it.
  const SequenceManagerTables& t = g_SequenceManager;
  for (int32_t i = 0; i < t.m_sequenceSize; ++i)
    if (t.m_ppSequences[i]) ids->push_back(i);
}

bool AnimCurve_Exists(int32_t index) { return AnimCurve_Get(index) != nullptr; }

const char* AnimCurve_GetName(int32_t index) {
  const CAnimCurve* c = AnimCurve_Get(index);
  return c ? c->m_pName : nullptr;
}

int32_t AnimCurve_FindByName(const char* name) {
  return sequence_tables::FindByName(g_AnimCurveManager.m_ppCurves, g_AnimCurveManager.m_size, name);
}

// Appends to the list without clearing it first.
void AnimCurve_ListIndices(std::vector<int32_t>* ids) {
  const AnimCurveManagerTable& t = g_AnimCurveManager;
  for (int32_t i = 0; i < t.m_size; ++i)
    if (t.m_ppCurves[i]) ids->push_back(i);
}

void AnimCurve_ListIds(std::vector<int32_t>* ids) { AnimCurve_ListIndices(ids); }

// The path starts with this sequence, so a key that nests it again is skipped.
std::vector<int32_t> CSequence::GetObjectIndices() {
  std::vector<int32_t> out;
  std::vector<CSequence*> walk{this};
  sequence_tables::CollectObjects(m_pFirstTrack, &out, &walk);
  return out;
}

// ---------------------------------------------------------------------------
// The room's sequence layer

void SequenceManager_AddRoomSequenceLayer(CRoom* room, const std::vector<int32_t>& sequences) {
  if (!room || sequences.empty()) return;
  CLayer* layer = Layer_Create(room, 0, "Sequence");
  if (!layer) return;
  // Keeps the highest data layer id at least as large as the new layer's id.
  g_MaxDataLayerID = std::max(g_MaxDataLayerID, layer->id);
  const SequenceManagerTables& t = g_SequenceManager;
  for (int32_t index : sequences) {
    if (index < 0 || index >= t.m_sequenceCount || index >= t.m_sequenceSize || !t.m_ppSequences[index]) continue;
    CLayerSequenceElement* element = Layer_NewSequenceElement();
    if (!element) return;
    element->seq_id = index;
    // No slot is negative, so -1 marks the element as having no instance yet.
    element->instance_index = -1;
    element->x = element->y = 0;
    Layer_AddElement(room, layer, element, false);
  }
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

void Sequences_StaticInit() {
  // Initialises the registry only when it has no entries array, so a repeated call leaves existing
  // registrations alone.
  if (!g_TrackRegistry.m_entries) g_TrackRegistry.Init(8);
}

void Sequences_StaticRelease() {
  Sequence_FreeTables();
  g_TrackRegistry.Destroy();
  g_SequenceTrackPath.Free();
}
