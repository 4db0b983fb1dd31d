// The script faces of the sequence objects. Every class binds one row per
// property {name, getter, setter}; a getter or setter given an element index
// where the property is not an array raises "trying to index a property
// which is not an array". Out-of-range writes that a property refuses print
// one line on the debug console and keep the field.
//
// Here: the protocol shared by every class and the "Sequence" and
// "SequenceInstance" rows. Sequence_TrackFace.cpp has the tracks',
// Sequence_KeyframeFace.cpp the keyframes', stores' and keys',
// Sequence_CurveFace.cpp the curves', channels' and points'.
#include <cmath>
#include <cstdint>
#include <iterator>

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Events.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Eval.h"
#include "Sequence/Sequence_Face.h"
#include "Sequence/Sequence_Tables.h"
#include "Support/Support_Data_Structures.h"

namespace sequence_face {
namespace {

using Row = TGObjectBase::NativeProperty;

// Short local names for the two global checks, which are defined after this namespace closes; the
// keyframe writer further down also reaches them through sequence_face.
RefArray* ArrayOf(const RValue* value) { return SequenceFace_ArrayOf(value); }
TGObjectBase* ObjectOf(const RValue* value, int32_t kind) { return SequenceFace_ObjectOf(value, kind); }

// ---------------------------------------------------------------------------
// "Sequence"

CSequence* Seq(TGObjectBase* self) {
  // The kind test is what makes the static_cast valid. A null self or an object of another kind
  // gives null, and the accessors below then return without touching the value or raising an
  // error.
  return self && self->m_kind == OBJECT_KIND_SEQUENCE ? static_cast<CSequence*>(self) : nullptr;
}

void GetName(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequence* s = Seq(self);
  // The sequence is tested before the index, so the indexing error is raised only for a real
  // sequence. A name that was never set reads as an empty string, not as a null one.
  if (s && SequenceFace_Whole(index)) RValue_SetString(out, s->m_pName ? s->m_pName : "");
}
void SetName(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequence* s = Seq(self);
  if (!s || !SequenceFace_Whole(index)) return;
  // The sequence owns its name buffer. The new text is copied before the old buffer is freed, so
  // the field passes from one owned buffer to the next; the copy must come from the allocator that
  // MemoryManager_Free serves.
  char* copy = Sequence_CopyText(Arg_GetString(value, 0));
  MemoryManager_Free(s->m_pName);
  s->m_pName = copy;
}

template <float CSequence::*Field>
void GetFloat(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequence* s = Seq(self);
  if (s && SequenceFace_Whole(index)) RValue_SetReal(out, double(s->*Field));
}
// Narrows to float and stores without a range check. Properties with a lower bound, such as length
// and volume, have their own setters.
template <float CSequence::*Field>
void SetFloat(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequence* s = Seq(self);
  if (s && SequenceFace_Whole(index)) s->*Field = float(RValue_ToReal(value));
}

void GetLoopMode(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequence* s = Seq(self);
  if (s && SequenceFace_Whole(index)) RValue_SetReal(out, s->m_loopMode);
}
void SetLoopMode(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequence* s = Seq(self);
  if (!s || !SequenceFace_Whole(index)) return;
  // Converted to an integer before the range test, so the test and the stored value are the same
  // number. Modes 0, 1 and 2 are accepted; 3 or -1 prints the message and leaves the old mode. The
  // message casts back to double because its format is %f.
  const int32_t mode = RValue_ToInt32(value);
  if (mode < 0 || mode > 2) {
    g_pDebugConsole->Output("Trying to set loopmode property of sequence to out-of-bounds value %f\n", double(mode));
    return;
  }
  s->m_loopMode = mode;
}

void GetSpeedType(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequence* s = Seq(self);
  if (s && SequenceFace_Whole(index)) RValue_SetReal(out, s->m_playbackSpeedType);
}
void SetSpeedType(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequence* s = Seq(self);
  if (!s || !SequenceFace_Whole(index)) return;
  // Works like the loop mode setter, with 0 and 1 as the accepted values.
  const int32_t type = RValue_ToInt32(value);
  if (type < 0 || type > 1) {
    g_pDebugConsole->Output("Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n",
                            double(type));
    return;
  }
  s->m_playbackSpeedType = type;
}

void SetLength(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequence* s = Seq(self);
  if (!s || !SequenceFace_Whole(index)) return;
  const float length = float(RValue_ToReal(value));
  // A negative length is clamped, not refused: writing -3 stores 0 and prints nothing.
  s->m_length = length < 0.0f ? 0.0f : length;
}

void SetVolume(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequence* s = Seq(self);
  if (!s || !SequenceFace_Whole(index)) return;
  const float volume = float(RValue_ToReal(value));
  // The comparison is written so that NaN fails it and becomes 0, as do negative volumes. There is
  // no upper limit, so 2.5 is stored as it is.
  s->m_volume = volume > 0.0f ? volume : 0.0f;
}

// One body serves both event stores: true picks the message events, false the moments.
template <bool Messages>
void GetEventKeyframes(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequence* s = Seq(self);
  if (!s || !SequenceFace_Whole(index)) return;
  // The two stores have different types, so both arms are cast to their common base to give the
  // conditional a single type.
  CKeyFrameStoreBase* store = Messages ? static_cast<CKeyFrameStoreBase*>(s->m_pMessageEventKeyframes)
                                       : static_cast<CKeyFrameStoreBase*>(s->m_pMomentKeyframes);
  if (!store) {
    // A sequence without this store reads as the number -1, not as an empty array, so a script can
    // tell the two apart.
    RValue_SetReal(out, -1);
    return;
  }
  // The index has already passed the whole-property check, so the array is requested whole. The
  // lambda borrows the store for the length of this call.
  SequenceFace_GetObjectArray(out, ARRAY_INDEX_NO_INDEX, store->m_count, [store](int32_t i) { return store->At(i); });
}
template <bool Messages>
void SetEventKeyframes(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequence* s = Seq(self);
  if (!s) return;
  CKeyFrameStoreBase* store = Messages ? static_cast<CKeyFrameStoreBase*>(s->m_pMessageEventKeyframes)
                                       : static_cast<CKeyFrameStoreBase*>(s->m_pMomentKeyframes);
  // The index is not checked here because the shared writer refuses an element index with its own
  // message. It also reports a missing store, using the text passed as the last argument.
  SequenceFace_WriteKeyframeArray(store, value, index, "Sequence data is corrupted");
}

void GetTracks(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequence* s = Seq(self);
  if (!s) return;
  std::vector<CSequenceBaseTrack*> tracks;
  // The tracks form a linked list, so they are gathered into a vector first to be fetched by
  // position. Unlike the scalar properties, the index is passed on, since this property is an
  // array.
  for (CSequenceBaseTrack* t = s->m_pFirstTrack; t; t = t->m_pNext) tracks.push_back(t);
  SequenceFace_GetObjectArray(out, index, int32_t(tracks.size()), [&tracks](int32_t i) { return tracks[size_t(i)]; });
}
void SetTracks(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequence* s = Seq(self);
  if (!s) return;
  // Tracks can be replaced only as a whole list, so an element write is refused before anything is
  // read from the value.
  if (index != ARRAY_INDEX_NO_INDEX) {
    Runtime_Error("Can't currently set an individual element of the tracks property");
    return;
  }
  RefArray* array = ArrayOf(value);
  // A value that is not an array is ignored without a message, and the current tracks stay.
  if (!array) return;
  if (array->m_length > 0 && !array->m_pElements) {
    Runtime_Error("Invalid array passed to tracks property");
    return;
  }
  const int32_t n = array->m_length;
  // A first pass checks the whole array before any link changes. If entry 2 of 3 is not a track,
  // the error is raised while the sequence still has its old list.
  for (int32_t i = 0; i < n; ++i) {
    // A null struct is no track either: every element names one.
    if (!ObjectOf(&array->m_pElements[i], OBJECT_KIND_SEQUENCE_TRACK)) {
      Runtime_Error("Entry %d in array passed to tracks property is not a track", i);
      return;
    }
  }
  // The old list lets go of its tracks, and each new track leaves the list it
  // stood in, so that no list shares links with another.
  for (CSequenceBaseTrack* t = s->m_pFirstTrack; t;) {
    // The successor is read before the links are cleared, otherwise the walk would stop after the
    // first track.
    CSequenceBaseTrack* next = t->m_pNext;
    t->m_pPrev = t->m_pNext = nullptr;
    t = next;
  }
  // The ends are cleared along with the links, so the pushes below start from an empty list and an
  // old track that is used again is not still found as an end of this one.
  s->m_pFirstTrack = s->m_pLastTrack = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    auto* track = static_cast<CSequenceBaseTrack*>(ObjectOf(&array->m_pElements[i], OBJECT_KIND_SEQUENCE_TRACK));
    if (!track) continue;
    // Unlinking must come before the push, because it uses the track's present neighbours and
    // parent to repair the list it leaves. A track named twice in the array is taken out of this
    // list again before its second push, so it ends up in it once.
    SequenceFace_UnlinkTrack(track);
    s->PushFrontTrack(track);
  }
}

// Length and volume pair the plain float getter with a clamping setter; playbackSpeed and the two
// origins use the plain pair and take any number.
const Row kSequenceRows[] = {
    {"name", GetName, SetName},
    {"loopmode", GetLoopMode, SetLoopMode},
    {"playbackSpeed", GetFloat<&CSequence::m_playbackSpeed>, SetFloat<&CSequence::m_playbackSpeed>},
    {"playbackSpeedType", GetSpeedType, SetSpeedType},
    {"length", GetFloat<&CSequence::m_length>, SetLength},
    {"xorigin", GetFloat<&CSequence::m_xOrigin>, SetFloat<&CSequence::m_xOrigin>},
    {"yorigin", GetFloat<&CSequence::m_yOrigin>, SetFloat<&CSequence::m_yOrigin>},
    {"volume", GetFloat<&CSequence::m_volume>, SetVolume},
    {"messageEventKeyframes", GetEventKeyframes<true>, SetEventKeyframes<true>},
    {"momentKeyframes", GetEventKeyframes<false>, SetEventKeyframes<false>},
    {"tracks", GetTracks, SetTracks},
};

// ---------------------------------------------------------------------------
// "SequenceInstance"

CSequenceInstance* Inst(TGObjectBase* self) {
  // The same guard as for sequences: any other kind gives null, and the accessor does nothing.
  return self && self->m_kind == OBJECT_KIND_SEQUENCE_INSTANCE ? static_cast<CSequenceInstance*>(self) : nullptr;
}

void GetInstSequence(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceInstance* inst = Inst(self);
  if (!inst || !SequenceFace_Whole(index)) return;
  // The instance stores an index, so the sequence is looked up on each read. If none exists under
  // that index, the script gets the bare number instead of an object.
  if (CSequence* s = SequenceManager_GetSequence(inst->m_sequenceIndex)) {
    SequenceFace_SetObject(out, s);
  } else {
    RValue_SetReal(out, inst->m_sequenceIndex);
  }
}
void SetInstSequence(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequenceInstance* inst = Inst(self);
  if (!inst || !SequenceFace_Whole(index)) return;
  CSequence* sequence = nullptr;
  // Either a sequence object or a sequence index is accepted. A null object, an object of another
  // kind or an index with no sequence prints a line and keeps the current sequence.
  if (RValue_GetKind(value) == VALUE_OBJECT) {
    if (!value->pObj) {
      g_pDebugConsole->Output("sequence property - invalid sequence specified\n");
      return;
    }
    if (value->pObj->m_kind != OBJECT_KIND_SEQUENCE) {
      g_pDebugConsole->Output("sequence property - specified object is not a sequence\n");
      return;
    }
    sequence = static_cast<CSequence*>(value->pObj);
  } else {
    sequence = SequenceManager_GetSequence(RValue_ToInt32(value));
    if (!sequence) {
      g_pDebugConsole->Output("sequence property - specified sequence does not exist\n");
      return;
    }
  }
  // Only the index is replaced; the head, direction, speed scale and volume stay as they were.
  inst->m_sequenceIndex = sequence->m_index;
  // Tells the garbage collector about the new reference from the instance to the sequence. It
  // belongs with the assignment above and must stay paired with it.
  GC_WriteBarrier(inst, sequence);
  g_pDebugConsole->Output("setting sequence ID %d!!!\n", RValue_ToInt32(value));
}

void GetHead(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceInstance* inst = Inst(self);
  if (inst && SequenceFace_Whole(index)) RValue_SetReal(out, inst->m_headPosition);
}
void SetHead(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequenceInstance* inst = Inst(self);
  if (!inst || !SequenceFace_Whole(index)) return;
  float head = float(RValue_ToReal(value));
  // Written as a negated test so that NaN goes to 0 together with negative positions.
  if (!(head >= 0.0f)) head = 0.0f;
  // The upper bound is the sequence's length, and the end itself is allowed: with length 60,
  // writing 75 gives 60 and writing 60 stays 60. If the sequence does not exist, only the lower
  // bound applies.
  if (const CSequence* s = SequenceManager_GetSequence(inst->m_sequenceIndex))
    if (!(head < s->m_length)) head = s->m_length;
  // Both positions are set together, so a jump leaves no distance between the last and the current
  // head that could pass for playback movement.
  inst->m_headPosition = inst->m_lastHeadPosition = head;
}

void GetDirection(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceInstance* inst = Inst(self);
  if (inst && SequenceFace_Whole(index)) RValue_SetReal(out, inst->m_headDirection);
}
void SetDirection(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequenceInstance* inst = Inst(self);
  if (!inst || !SequenceFace_Whole(index)) return;
  const double d = RValue_ToReal(value);
  // Only the sign counts: 0.5 stores 1 and -3 stores -1. Zero and NaN match neither test and keep
  // the current direction.
  if (d > 0) inst->m_headDirection = 1;
  if (d < 0) inst->m_headDirection = -1;
}

void GetSpeedScale(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceInstance* inst = Inst(self);
  if (inst && SequenceFace_Whole(index)) RValue_SetReal(out, inst->m_speedScale);
}
void SetSpeedScale(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequenceInstance* inst = Inst(self);
  // Stored without a range check, so zero and negative scales are accepted too.
  if (inst && SequenceFace_Whole(index)) inst->m_speedScale = float(RValue_ToReal(value));
}

void GetInstVolume(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceInstance* inst = Inst(self);
  if (inst && SequenceFace_Whole(index)) RValue_SetReal(out, inst->m_volume);
}
void SetInstVolume(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequenceInstance* inst = Inst(self);
  if (!inst || !SequenceFace_Whole(index)) return;
  const float volume = float(RValue_ToReal(value));
  // Clamped like the sequence's own volume: negative values and NaN become 0, with no upper limit.
  inst->m_volume = volume > 0.0f ? volume : 0.0f;
}

// Reads a bool member as the number 1 or 0. The rows that use it have no setter.
template <bool CSequenceInstance::*Field>
void GetFlag(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceInstance* inst = Inst(self);
  if (inst && SequenceFace_Whole(index)) RValue_SetReal(out, inst->*Field ? 1 : 0);
}

void GetActiveTracks(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceInstance* inst = Inst(self);
  if (!inst) return;
  // Collects the top level of the evaluation tree. Following m_pNext visits siblings only; deeper
  // nodes hang from each node's own m_pActiveTracks.
  std::vector<TGObjectBase*> nodes;
  for (TrackEvalNode* n = inst->m_pActiveTracks; n; n = n->m_pNext) nodes.push_back(n);
  SequenceFace_GetObjectArray(out, index, int32_t(nodes.size()), [&nodes](int32_t i) { return nodes[size_t(i)]; });
}

// Finds the layer element in the current room that plays this instance, trying the remembered id
// before searching all layers. Returns -1 when there is no room or no such element.
int32_t FindElementId(CSequenceInstance* inst) {
  CRoom* room = Run_Room;
  if (!room) return -1;
  // The element type is tested before the cast, because only sequence elements have an
  // instance_index.
  const auto plays = [inst](const CLayerElement* e) {
    return e && e->type == LAYER_ELEMENT_SEQUENCE &&
           static_cast<const CLayerSequenceElement*>(e)->instance_index == inst->m_index;
  };
  // The remembered id is a hint and is checked again on each call, since that element may be gone
  // or may play another instance by now.
  if (inst->m_elementId != -1 && plays(Layer_FindElement(room, inst->m_elementId, nullptr))) return inst->m_elementId;
  // The fallback walks the layers in list order, and the elements within each, and returns the
  // first match. Its cost grows with the number of elements in the room.
  for (CLayer* layer = room->m_Layers.first; layer; layer = layer->next)
    for (CLayerElement* e = layer->elements.first; e; e = e->next)
      if (plays(e)) return e->id;
  return -1;
}

void GetElementId(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceInstance* inst = Inst(self);
  if (!inst) return;
  // The result is set to -1 before the index check, so a refused index still leaves a defined
  // value.
  RValue_SetReal(out, -1);
  if (!SequenceFace_Whole(index)) return;
  // This getter writes to the instance: it remembers the id for the next read. A failed search
  // stores -1, which sends the next read straight to the full search.
  inst->m_elementId = FindElementId(inst);
  RValue_SetReal(out, inst->m_elementId);
}

void GetAsyncLoad(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  // The value is global: the instance only has to be valid, and all instances read the same map
  // index.
  if (Inst(self) && SequenceFace_Whole(index)) RValue_SetReal(out, g_AsyncLoadMapIndex);
}
void GetEventData(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  // Like async_load, this does not depend on which instance is asked.
  if (Inst(self) && SequenceFace_Whole(index)) RValue_SetReal(out, Event_GetDataMapIndex());
}

// A null third entry means that the property has no setter: from paused down, the rows are
// read-only.
const Row kInstanceRows[] = {
    {"sequence", GetInstSequence, SetInstSequence},
    {"headPosition", GetHead, SetHead},
    {"headDirection", GetDirection, SetDirection},
    {"speedScale", GetSpeedScale, SetSpeedScale},
    {"volume", GetInstVolume, SetInstVolume},
    {"paused", GetFlag<&CSequenceInstance::m_paused>, nullptr},
    {"finished", GetFlag<&CSequenceInstance::m_finished>, nullptr},
    {"activeTracks", GetActiveTracks, nullptr},
    {"elementID", GetElementId, nullptr},
    {"async_load", GetAsyncLoad, nullptr},
    {"event_data", GetEventData, nullptr},
};

// ---------------------------------------------------------------------------
// The bindings of this file's classes; the tracks, keyframes, stores, keys,
// curves and evaluation nodes bind in their own files.

SequenceClassBinding s_sequence{"Sequence", "SequencePrototype", kSequenceRows, int32_t(std::size(kSequenceRows))};
// The row count is computed from the table, so adding a row needs no second edit.
SequenceClassBinding s_instance{"SequenceInstance", "SequenceInstancePrototype", kInstanceRows,
                                int32_t(std::size(kInstanceRows))};

}  // namespace
}  // namespace sequence_face

// ---------------------------------------------------------------------------
// The protocol

bool SequenceFace_Whole(int32_t index) {
  // ARRAY_INDEX_NO_INDEX stands for access to the whole property. On any other index the error is
  // raised here and false comes back, so the caller only has to return.
  if (index == ARRAY_INDEX_NO_INDEX) return true;
  Runtime_Error("trying to index a property which is not an array");
  return false;
}

RefArray* SequenceFace_ArrayOf(const RValue* value) {
  // The kind must be tested before the array pointer is read. The pointer is handed out as it is,
  // with no reference taken, so it is good only as long as the value holds the array.
  return RValue_GetKind(value) == VALUE_ARRAY ? value->pRefArray : nullptr;
}

TGObjectBase* SequenceFace_ObjectOf(const RValue* value, int32_t kind) {
  // Null covers three cases: the value is not an object, it holds a null object, or the object is
  // of another kind. Callers may static_cast a non-null result to the class of the kind they asked
  // for.
  TGObjectBase* object = RValue_GetKind(value) == VALUE_OBJECT ? value->pObj : nullptr;
  return object && object->m_kind == kind ? object : nullptr;
}

double SequenceFace_Number(const RValue* value) {
  // A real is read directly; other kinds go through the general conversion.
  return RValue_GetKind(value) == VALUE_REAL ? value->val : RValue_ToReal(value);
}

void SequenceFace_SetInt32(RValue* slot, int32_t n) {
  // The old content is released first, while the kind still describes it; overwriting the kind
  // earlier would lose track of what had to be freed.
  RValue_FreeChecked(slot);
  // All 64 bits are cleared before the low 32 are written, so no half of an earlier double or
  // pointer remains beside the integer.
  slot->v64 = 0;
  slot->v32 = n;
  slot->flags = 0;
  slot->kind = VALUE_INT32;
}

void SequenceFace_SetObject(RValue* slot, TGObjectBase* object) {
  RValue_FreeChecked(slot);
  if (object) {
    RValue_InitObject(slot, object);
  } else {
    // A null object reads as the number -1, the same answer that a missing keyframe store gives.
    RValue_InitReal(slot, -1);
  }
}

// The keyframe-array write of a store ("messageEventKeyframes",
// "momentKeyframes", a track's "keyframes"): every element a keyframe of the
// store's key class, or nothing changes.
void SequenceFace_WriteKeyframeArray(CKeyFrameStoreBase* store, const RValue* value, int32_t index,
                                     const char* missingStore) {
  if (index != ARRAY_INDEX_NO_INDEX) {
    Runtime_Error("Can't currently set an individual element of the keyframes property");
    return;
  }
  if (!store) {
    // The caller's text goes through %s, so a percent sign in it is not taken as a format.
    Runtime_Error("%s", missingStore);
    return;
  }
  RefArray* array = sequence_face::ArrayOf(value);
  // A value that is not an array, or an array with a length but no elements, is ignored without an
  // error.
  if (!array || (array->m_length > 0 && !array->m_pElements)) return;
  const int32_t n = array->m_length;
  // The pointers are gathered here first, so the store is untouched until the last element has
  // passed. The max keeps a negative length from turning into a huge unsigned size.
  std::vector<CKeyframeBase*> keyframes(size_t(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i) {
    auto* keyframe = static_cast<CKeyframeBase*>(sequence_face::ObjectOf(&array->m_pElements[i], OBJECT_KIND_KEYFRAME));
    // A keyframe of another key class would put foreign keys in the store.
    if (!keyframe || keyframe->m_keyType != store->m_keyType) {
      Runtime_Error("Invalid value found in keyframe array passed to keyframes property");
      return;
    }
    keyframes[size_t(i)] = keyframe;
  }
  // The pointer array is local and is destroyed on return, so the store must copy the pointers and
  // not keep the address.
  store->SetKeyframes(keyframes.data(), n);
}

// Takes a track out of the list it stands in: its parent's sub-tracks, or
// the top-level list of whichever sequence holds it.
void SequenceFace_UnlinkTrack(CSequenceBaseTrack* track) {
  // Both neighbours are read up front because they are needed for the list ends below, and the
  // track's own links are cleared last.
  CSequenceBaseTrack* prev = track->m_pPrev;
  CSequenceBaseTrack* next = track->m_pNext;
  // Joins the neighbours: taking B out of A, B, C makes A and C point at each other.
  if (prev) prev->m_pNext = next;
  if (next) next->m_pPrev = prev;
  // With a parent, the list ends are at hand. For an only sub-track both tests match, and both
  // ends become null.
  if (CSequenceBaseTrack* parent = track->m_pParent) {
    if (parent->m_pFirstSubTrack == track) parent->m_pFirstSubTrack = next;
    if (parent->m_pLastSubTrack == track) parent->m_pLastSubTrack = prev;
  } else if (!prev || !next) {
    // A list end: the sequence that holds it has no back link, so look for it.
    const GCObjectTable& t = g_GCObjectTable;
    // This runs only for a track missing a neighbour, because one with neighbours on both sides
    // cannot be a list end. It scans the whole object table, so it is costly; a track that stands
    // in no list gets here too and matches nothing.
    for (int32_t i = 0; i < t.m_capacity; ++i) {
      // The table pointer may be null and slots may be empty, so both are checked before the kind
      // is read.
      TGObjectBase* object = t.m_pObjects ? t.m_pObjects[i] : nullptr;
      if (!object || object->m_kind != OBJECT_KIND_SEQUENCE) continue;
      auto* s = static_cast<CSequence*>(object);
      // First and last are tested separately, since a sequence's only track is both; next and prev
      // are then null, which leaves an empty list.
      if (s->m_pFirstTrack == track) s->m_pFirstTrack = next;
      if (s->m_pLastTrack == track) s->m_pLastTrack = prev;
    }
  }
  // The track leaves fully detached. Clearing the parent as well matters for a sub-track that
  // moves to a sequence's top level, which would otherwise still name its old parent.
  track->m_pPrev = track->m_pNext = nullptr;
  track->m_pParent = nullptr;
}

// The bindings sit in an unnamed namespace, so code outside this file has to attach the rows
// through these two functions.
void SequenceFace_BindSequence(CSequence* sequence) { sequence_face::s_sequence.Bind(sequence); }
void SequenceFace_BindInstance(CSequenceInstance* instance) { sequence_face::s_instance.Bind(instance); }

