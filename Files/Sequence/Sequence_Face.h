// The script faces of the sequence objects: the binding of each class, and
// the property protocol the accessors share. A getter or setter receives an
// element index, ARRAY_INDEX_NO_INDEX when the property is used as a whole.
#pragma once

#include <cstdint>

#include "Code/Code_Array.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Sequence/Sequence_Class.h"

// Binds the object's script class (at construction).
void SequenceFace_BindSequence(CSequence* sequence);
void SequenceFace_BindInstance(CSequenceInstance* instance);
void SequenceFace_BindTrack(CSequenceBaseTrack* track);
void SequenceFace_BindKey(CTrackKeyBase* key);
void SequenceFace_BindKeyframe(CKeyframeBase* keyframe);
void SequenceFace_BindStore(CKeyFrameStoreBase* store);
void SequenceFace_BindCurve(CAnimCurve* curve);
void SequenceFace_BindChannel(CAnimCurveChannel* channel);
void SequenceFace_BindPoint(CCurvePoint* point);

// True for a whole-property access; else raises "trying to index a property
// which is not an array" and gives false.
bool SequenceFace_Whole(int32_t index);
// The object as a struct value, or -1 for none.
void SequenceFace_SetObject(RValue* slot, TGObjectBase* object);
// A 32-bit integer value (the kind a few properties read as).
void SequenceFace_SetInt32(RValue* slot, int32_t n);
// The array record of an array value, or null for any other value.
RefArray* SequenceFace_ArrayOf(const RValue* value);
// The object of a struct value when its object kind is `kind`, else null.
TGObjectBase* SequenceFace_ObjectOf(const RValue* value, int32_t kind);
// A number written to a property: a real as it is, any other kind through
// the real conversion.
double SequenceFace_Number(const RValue* value);

// Without an index a new array of the `count` objects at(0..count - 1); with
// one, that object, or the error "trying to access index %d from an array
// with %d elements".
template <typename At>
void SequenceFace_GetObjectArray(RValue* out, int32_t index, int32_t count, At at) {
  if (index == ARRAY_INDEX_NO_INDEX) {
    RValue_InitArray(out);
    for (int32_t i = 0; i < count; ++i)
      if (RValue* element = Array_GetWritableElement(out, i)) SequenceFace_SetObject(element, at(i));
    return;
  }
  if (index < 0 || index >= count) {
    Runtime_Error("trying to access index %d from an array with %d elements", index, count);
    return;
  }
  SequenceFace_SetObject(out, at(index));
}

// The keyframe-array write of a store ("messageEventKeyframes",
// "momentKeyframes", a track's "keyframes"): the whole array only, every
// element a keyframe of the store's key class, else nothing changes.
// `missingStore` is raised when there is no store.
void SequenceFace_WriteKeyframeArray(CKeyFrameStoreBase* store, const RValue* value, int32_t index,
                                     const char* missingStore);
// Takes a track out of the list it stands in (its parent's sub-tracks or a
// sequence's tracks), leaving it with no neighbours and no parent.
void SequenceFace_UnlinkTrack(CSequenceBaseTrack* track);
