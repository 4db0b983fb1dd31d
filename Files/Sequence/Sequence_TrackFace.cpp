// The script face of tracks: one native class per kind of track (the plain
// "SequenceTrack", the three parameter tracks with `interpolation`, the clip
// mask with `mask` and `subject`), each with the ten common rows first.
//
// Sub-tracks form a tree: a track stands in at most one list, once. The
// `tracks`, `mask` and `subject` writes keep it so: they refuse the track
// itself, one of its ancestors and a track named twice (a cycle would make
// every walk of the tree endless), and take a track that stands in another
// list out of that list first (two lists sharing links corrupt both). They
// also refuse a track whose sub-tracks would then nest deeper than
// kSequenceMaxTrackDepth below the top of the tree: drawing and the set-up
// walks recurse once per level, and the data file's reader stops there too.
#include <cstdint>
#include <iterator>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "MemoryManager/MemoryManager.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Face.h"

namespace sequence_track_face {
namespace {

using Row = TGObjectBase::NativeProperty;

CSequenceBaseTrack* Track(TGObjectBase* self) {
  return self && self->m_kind == OBJECT_KIND_SEQUENCE_TRACK ? static_cast<CSequenceBaseTrack*>(self) : nullptr;
}

// True when `candidate` is `track` or one of its ancestors.
bool IsSelfOrAncestor(const CSequenceBaseTrack* candidate, const CSequenceBaseTrack* track) {
  for (const CSequenceBaseTrack* t = track; t; t = t->m_pParent)
    if (t == candidate) return true;
  return false;
}

// The levels above `track` (0 for a track with no parent).
int32_t DepthOf(const CSequenceBaseTrack* track) {
  int32_t depth = 0;
  for (const CSequenceBaseTrack* t = track->m_pParent; t; t = t->m_pParent) ++depth;
  return depth;
}

// The levels below `track` (0 for one without sub-tracks), looked at no
// further than `limit` levels down: every tree the writes allow is at most
// kSequenceMaxTrackDepth deep, so the recursion stays as shallow.
int32_t HeightOf(const CSequenceBaseTrack* track, int32_t limit) {
  if (limit <= 0) return track->m_pFirstSubTrack ? 1 : 0;
  int32_t height = 0;
  for (const CSequenceBaseTrack* s = track->m_pFirstSubTrack; s; s = s->m_pNext) {
    const int32_t h = 1 + HeightOf(s, limit - 1);
    if (h > height) height = h;
    if (height > limit) break;
  }
  return height;
}

// True when `sub`, placed under `parent`, keeps the tree within the limit.
bool FitsUnder(const CSequenceBaseTrack* sub, const CSequenceBaseTrack* parent) {
  const int32_t room = kSequenceMaxTrackDepth - DepthOf(parent) - 1;
  return room >= 0 && HeightOf(sub, room) <= room;
}

void GetType(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (t && SequenceFace_Whole(index)) RValue_SetReal(out, t->m_type);
}

void GetName(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (t && SequenceFace_Whole(index)) RValue_SetString(out, t->m_pName ? t->m_pName : "");
}
void SetName(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (!t || !SequenceFace_Whole(index)) return;
  char* copy = Sequence_CopyText(Arg_GetString(value, 0));
  MemoryManager_Free(t->m_pName);
  t->m_pName = copy;
  t->SetSubTypeFromName();
}

void GetSubType(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (t && SequenceFace_Whole(index)) RValue_SetReal(out, t->m_subType);
}

void GetTraits(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (t && SequenceFace_Whole(index)) SequenceFace_SetInt32(out, t->m_traits);
}
void SetTraits(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (t && SequenceFace_Whole(index)) t->m_traits = RValue_ToInt32(value);
}

void GetTracks(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (!t) return;
  std::vector<CSequenceBaseTrack*> subs;
  for (CSequenceBaseTrack* s = t->m_pFirstSubTrack; s; s = s->m_pNext) subs.push_back(s);
  SequenceFace_GetObjectArray(out, index, int32_t(subs.size()), [&subs](int32_t i) { return subs[size_t(i)]; });
}
void SetTracks(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (!t) return;
  if (index != ARRAY_INDEX_NO_INDEX) {
    Runtime_Error("Can't currently set an individual element of the tracks property");
    return;
  }
  RefArray* array = SequenceFace_ArrayOf(value);
  if (!array) return;
  if (array->m_length > 0 && !array->m_pElements) {
    Runtime_Error("Invalid array passed to tracks property");
    return;
  }
  const int32_t n = array->m_length;
  std::vector<CSequenceBaseTrack*> subs;
  subs.reserve(size_t(n > 0 ? n : 0));
  for (int32_t i = 0; i < n; ++i) {
    auto* sub = Track(SequenceFace_ObjectOf(&array->m_pElements[i], OBJECT_KIND_SEQUENCE_TRACK));
    bool repeated = false;
    for (const CSequenceBaseTrack* earlier : subs) repeated = repeated || earlier == sub;
    if (!sub || repeated || IsSelfOrAncestor(sub, t) || !FitsUnder(sub, t)) {
      Runtime_Error("Entry %d in array passed to tracks property is not a track", i);
      return;
    }
    subs.push_back(sub);
  }
  // The old list lets go of its tracks; a new track that stands in another
  // list leaves it.
  for (CSequenceBaseTrack* s = t->m_pFirstSubTrack; s;) {
    CSequenceBaseTrack* next = s->m_pNext;
    s->m_pPrev = s->m_pNext = nullptr;
    s->m_pParent = nullptr;
    s = next;
  }
  t->m_pFirstSubTrack = t->m_pLastSubTrack = nullptr;
  CSequenceBaseTrack* last = nullptr;
  for (CSequenceBaseTrack* sub : subs) {
    SequenceFace_UnlinkTrack(sub);
    sub->m_pParent = t;
    sub->m_pPrev = last;
    if (last) {
      last->m_pNext = sub;
    } else {
      t->m_pFirstSubTrack = sub;
    }
    last = sub;
    GC_WriteBarrier(t, sub);
  }
  t->m_pLastSubTrack = last;
}

// `visible` (tag 1) and `enabled` (tag 2): true while the track has no tag of
// the type.
template <int32_t TagType>
void GetUntagged(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (t && SequenceFace_Whole(index)) RValue_SetReal(out, t->HasTag(TagType) ? 0 : 1);
}
template <int32_t TagType>
void SetUntagged(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (!t || !SequenceFace_Whole(index)) return;
  const bool state = RValue_ToBool(value);
  if (state == !t->HasTag(TagType)) return;
  if (state) {
    t->RemoveTag(TagType);
  } else if (TagType == 1) {
    t->SetTag(new TagInvisible());
  } else {
    t->SetTag(new TagDisable());
  }
}

void GetLinked(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (t && SequenceFace_Whole(index)) RValue_SetReal(out, t->GetLinkedTrack() ? 1 : 0);
}
void GetLinkedTrack(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (t && SequenceFace_Whole(index)) SequenceFace_SetObject(out, t->GetLinkedTrack());
}

void GetKeyframes(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (!t) return;
  CKeyFrameStoreBase* store = t->GetLinkedKeyframeStore();
  if (!store) {
    RValue_SetReal(out, -1);
    return;
  }
  SequenceFace_GetObjectArray(out, index, store->m_count, [store](int32_t i) { return store->At(i); });
}
void SetKeyframes(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (t) SequenceFace_WriteKeyframeArray(t->GetLinkedKeyframeStore(), value, index, "Track data is corrupted");
}

// `interpolation` of the parameter tracks: 0 or 1; other values are kept
// out with a console line.
CSequenceParameterTrack* ParameterTrack(TGObjectBase* self) {
  CSequenceBaseTrack* t = Track(self);
  const bool parameter =
      t && (t->m_type == SEQ_TRACK_REAL || t->m_type == SEQ_TRACK_COLOUR || t->m_type == SEQ_TRACK_AUDIO_EFFECT);
  return parameter ? static_cast<CSequenceParameterTrack*>(t) : nullptr;
}
void GetInterpolation(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceParameterTrack* t = ParameterTrack(self);
  if (t && SequenceFace_Whole(index)) RValue_SetReal(out, t->m_interpolation);
}
void SetInterpolation(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequenceParameterTrack* t = ParameterTrack(self);
  if (!t || !SequenceFace_Whole(index)) return;
  const int32_t mode = RValue_ToInt32(value);
  if (uint32_t(mode) <= 1) {
    t->m_interpolation = mode;
    return;
  }
  g_pDebugConsole->Output("Trying to set interpolation property of track to out-of-bounds value %f\n",
                          SequenceFace_Number(value));
}

// `mask` (type 9) and `subject` (type 10) of clip-mask tracks.
template <int32_t Type>
void GetSubTrackOfType(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (!t || !SequenceFace_Whole(index)) return;
  CSequenceBaseTrack* found = nullptr;
  for (CSequenceBaseTrack* s = t->m_pFirstSubTrack; s && !found; s = s->m_pNext)
    if (s->m_type == Type) found = s;
  SequenceFace_SetObject(out, found);
}
template <int32_t Type>
void SetSubTrackOfType(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequenceBaseTrack* t = Track(self);
  if (!t || !SequenceFace_Whole(index)) return;
  CSequenceBaseTrack* sub = Track(SequenceFace_ObjectOf(value, OBJECT_KIND_SEQUENCE_TRACK));
  if (!sub || sub->m_type != Type || IsSelfOrAncestor(sub, t) || !FitsUnder(sub, t)) {
    Runtime_Error(Type == SEQ_TRACK_CLIPMASK_MASK ? "Attempting to set mask track to an invalid value"
                                                  : "Attempting to set subject track to an invalid value");
    return;
  }
  t->ReplaceSubTrackOfType(sub, Type);
}

#define SEQUENCE_TRACK_COMMON_ROWS                                                          \
  {"type", GetType, nullptr}, {"name", GetName, SetName}, {"subType", GetSubType, nullptr}, \
      {"traits", GetTraits, SetTraits}, {"tracks", GetTracks, SetTracks},                   \
      {"visible", GetUntagged<1>, SetUntagged<1>}, {"enabled", GetUntagged<2>, SetUntagged<2>}, \
      {"linked", GetLinked, nullptr}, {"linkedTrack", GetLinkedTrack, nullptr},             \
      {"keyframes", GetKeyframes, SetKeyframes}

const Row kTrackRows[] = {SEQUENCE_TRACK_COMMON_ROWS};
const Row kParameterTrackRows[] = {SEQUENCE_TRACK_COMMON_ROWS, {"interpolation", GetInterpolation, SetInterpolation}};
const Row kClipMaskTrackRows[] = {
    SEQUENCE_TRACK_COMMON_ROWS,
    {"mask", GetSubTrackOfType<SEQ_TRACK_CLIPMASK_MASK>, SetSubTrackOfType<SEQ_TRACK_CLIPMASK_MASK>},
    {"subject", GetSubTrackOfType<SEQ_TRACK_CLIPMASK_SUBJECT>, SetSubTrackOfType<SEQ_TRACK_CLIPMASK_SUBJECT>},
};
#undef SEQUENCE_TRACK_COMMON_ROWS

constexpr int32_t kParameterRowCount = int32_t(std::size(kParameterTrackRows));

SequenceClassBinding s_track{"SequenceTrack", "SequenceTrackPrototype", kTrackRows, int32_t(std::size(kTrackRows))};
SequenceClassBinding s_realTrack{"SequenceRealTrack", "SequenceRealTrackPrototype", kParameterTrackRows,
                                 kParameterRowCount};
SequenceClassBinding s_colourTrack{"SequenceColourTrack", "SequenceColourPrototype", kParameterTrackRows,
                                   kParameterRowCount};
SequenceClassBinding s_effectTrack{"SequenceAudioEffectTrack", "SequenceAudioEffectTrackPrototype",
                                   kParameterTrackRows, kParameterRowCount};
SequenceClassBinding s_clipMaskTrack{"SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype", kClipMaskTrackRows,
                                     int32_t(std::size(kClipMaskTrackRows))};

}  // namespace
}  // namespace sequence_track_face


void CSequenceBaseTrack::ReplaceSubTrackOfType(CSequenceBaseTrack* track, int32_t type) {
  CSequenceBaseTrack* old = m_pFirstSubTrack;
  while (old && old->m_type != type) old = old->m_pNext;
  if (old == track) return;
  // A track that stands in a list (this one included) leaves it first.
  SequenceFace_UnlinkTrack(track);
  track->m_pParent = this;
  if (!old) {
    PushFrontSubTrack(track);
    return;
  }
  track->m_pPrev = old->m_pPrev;
  track->m_pNext = old->m_pNext;
  if (old->m_pPrev) old->m_pPrev->m_pNext = track;
  if (old->m_pNext) old->m_pNext->m_pPrev = track;
  if (m_pFirstSubTrack == old) m_pFirstSubTrack = track;
  if (m_pLastSubTrack == old) m_pLastSubTrack = track;
  old->m_pPrev = old->m_pNext = nullptr;
  old->m_pParent = nullptr;
  GC_WriteBarrier(this, track);
}

void SequenceFace_BindTrack(CSequenceBaseTrack* track) {
  using namespace sequence_track_face;
  switch (track->m_type) {
    case SEQ_TRACK_REAL: s_realTrack.Bind(track); break;
    case SEQ_TRACK_COLOUR: s_colourTrack.Bind(track); break;
    case SEQ_TRACK_AUDIO_EFFECT: s_effectTrack.Bind(track); break;
    case SEQ_TRACK_CLIPMASK: s_clipMaskTrack.Bind(track); break;
    default: s_track.Bind(track); break;
  }
}
