// The script faces of keyframes ("SequenceKeyframe"), keyframe stores (a
// plain struct "SequenceKeyframeStore" with a `keyframes` accessor of its
// own) and keys (one keyframe-data class per key class, `channel` first).
//
// A keyframe holds keys of one key class, and a store keyframes of one key
// class: the evaluation reads them as that class. So `channels` takes only
// keys of the keyframe's class and `keyframes` only keyframes of the store's.
//
// Colours of keys are words with red in bits 0-7 and alpha in bits 24-31;
// scripts see them as [alpha, red, green, blue] from 0 to 1.
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "MemoryManager/MemoryManager.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Face.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Tables.h"

namespace sequence_keyframe_face {
namespace {

using Row = TGObjectBase::NativeProperty;

// ---------------------------------------------------------------------------
// "SequenceKeyframe"

CKeyframeBase* Frame(TGObjectBase* self) {
  // The kind tag is tested before the cast because a script can reach these accessors with any
  // struct as self. For null or another kind the result is null, and the getters and setters built
  // on it then return without raising an error or touching their RValue.
  return self && self->m_kind == OBJECT_KIND_KEYFRAME ? static_cast<CKeyframeBase*>(self) : nullptr;
}

// The field is a template argument, so each float property gets its own plain function whose
// address can stand in a row table. The object is taken from `self`; the unnamed first parameter
// is the owner, which only accessors bound to one object use, as the store's do.
template <float CKeyframeBase::*Field>
void GetFloat(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CKeyframeBase* k = Frame(self);
  // The object test comes first, so the index error is raised only for a real keyframe. After that
  // error `out` is left as it was.
  if (k && SequenceFace_Whole(index)) RValue_SetReal(out, double(k->*Field));
}
template <float CKeyframeBase::*Field>
void SetFloat(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CKeyframeBase* k = Frame(self);
  // The number is narrowed to a float, so a script that writes 0.1 reads back about 0.1000000015.
  if (k && SequenceFace_Whole(index)) k->*Field = float(SequenceFace_Number(value));
}
template <bool CKeyframeBase::*Field>
void GetFlag(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CKeyframeBase* k = Frame(self);
  // Flags read as the reals 1 and 0, while the setter accepts whatever RValue_ToBool converts.
  if (k && SequenceFace_Whole(index)) RValue_SetReal(out, k->*Field ? 1 : 0);
}
template <bool CKeyframeBase::*Field>
void SetFlag(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CKeyframeBase* k = Frame(self);
  if (k && SequenceFace_Whole(index)) k->*Field = RValue_ToBool(value);
}

// Without an index the keys sorted by their channel numbers (a stable
// exchange sort over the map's storage order); with one, the index-th key in
// storage order.
void GetChannels(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CKeyframeBase* k = Frame(self);
  if (!k) return;
  std::vector<CTrackKeyBase*> keys;
  // The pointers are copied out so that the sort below reorders only this list and leaves the map
  // as it is.
  for (const ChannelMap::Entry& e : *k->m_pChannels) keys.push_back(e.value);
  if (index == ARRAY_INDEX_NO_INDEX) {
    // Passes repeat until one makes no exchange. Channels 2, 0, 1 become 0, 2, 1 and then 0, 1, 2
    // in the first pass; the second finds nothing to swap and ends the loop. The strict comparison
    // keeps keys of equal channel in storage order. The order follows each key's current
    // m_channel, not the number the map filed it under.
    for (bool swapped = true; swapped;) {
      swapped = false;
      for (size_t i = 1; i < keys.size(); ++i) {
        if (keys[i]->m_channel < keys[i - 1]->m_channel) {
          std::swap(keys[i], keys[i - 1]);
          swapped = true;
        }
      }
    }
  }
  // The lambda holds `keys` by reference, which is sound because SequenceFace_GetObjectArray calls
  // it only before returning.
  SequenceFace_GetObjectArray(out, index, int32_t(keys.size()), [&keys](int32_t i) { return keys[size_t(i)]; });
}
// Replaces the whole map in two phases: every element is checked and collected first, and the map
// is cleared only once all of them have passed. A bad entry therefore leaves the old channels in
// place, even when earlier entries were good.
void SetChannels(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CKeyframeBase* k = Frame(self);
  if (!k) return;
  if (index != ARRAY_INDEX_NO_INDEX) {
    Runtime_Error("Can't currently set an individual element of the channels property");
    return;
  }
  RefArray* array = SequenceFace_ArrayOf(value);
  if (!array) return;
  // Only a non-empty array needs element storage. An empty one passes this test, skips the loop
  // and so clears the map.
  if (array->m_length > 0 && !array->m_pElements) {
    Runtime_Error("Invalid array passed to channels property");
    return;
  }
  const int32_t n = array->m_length;
  std::vector<CTrackKeyBase*> keys;
  for (int32_t i = 0; i < n; ++i) {
    auto* key = static_cast<CTrackKeyBase*>(SequenceFace_ObjectOf(&array->m_pElements[i], OBJECT_KIND_TRACK_KEY));
    // The class test protects the later casts: an audio key in a keyframe of real keys is a valid
    // key object, yet its fields would be read as those of another class.
    if (!key || key->m_keyType != k->m_keyType) {
      Runtime_Error("Entry %d in array passed to channels property is not an keyframe channel", i);
      return;
    }
    keys.push_back(key);
  }
  k->m_pChannels->Clear();
  for (CTrackKeyBase* key : keys) {
    // The key is filed under the channel number it has now. A script that changes a key's
    // `channel` can assign `channels` again to have the map follow the new number.
    k->m_pChannels->Insert(key->m_channel, key);
    // The keyframe now refers to the key, and the collector has to be told of each such new
    // reference.
    GC_WriteBarrier(k, key);
  }
}

const Row kKeyframeRows[] = {
    {"frame", GetFloat<&CKeyframeBase::m_frame>, SetFloat<&CKeyframeBase::m_frame>},
    {"length", GetFloat<&CKeyframeBase::m_length>, SetFloat<&CKeyframeBase::m_length>},
    {"stretch", GetFlag<&CKeyframeBase::m_stretch>, SetFlag<&CKeyframeBase::m_stretch>},
    {"disabled", GetFlag<&CKeyframeBase::m_disabled>, SetFlag<&CKeyframeBase::m_disabled>},
    {"channels", GetChannels, SetChannels},
};

SequenceClassBinding s_keyframe{"SequenceKeyframe", "SequenceKeyframePrototype", kKeyframeRows,
                                int32_t(std::size(kKeyframeRows))};

// ---------------------------------------------------------------------------
// A store's own `keyframes` (its accessor is bound to the store).

CKeyFrameStoreBase* Store(TGObjectBase* owner) {
  // The same guard as Frame, applied to the object the accessor was created for.
  return owner && owner->m_kind == OBJECT_KIND_KEYFRAME_STORE ? static_cast<CKeyFrameStoreBase*>(owner) : nullptr;
}
// Works on `owner` and ignores self, since SequenceFace_BindStore creates this accessor with the
// store as its owner. The row accessors of the other classes do the reverse.
void KeyframeStore_GetKeyframes(TGObjectBase* owner, int64_t, RValue* out, TGObjectBase*, int32_t index) {
  CKeyFrameStoreBase* store = Store(owner);
  if (store) SequenceFace_GetObjectArray(out, index, store->m_count, [store](int32_t i) { return store->At(i); });
}
void KeyframeStore_SetKeyframes(TGObjectBase* owner, int64_t, RValue* value, TGObjectBase*, int32_t index) {
  CKeyFrameStoreBase* store = Store(owner);
  if (store) SequenceFace_WriteKeyframeArray(store, value, index, "Track data is corrupted");
}

// The class has no rows of its own: `keyframes` is added to each store object separately in
// SequenceFace_BindStore.
SequenceClassBinding s_store{"SequenceKeyframeStore", "SequenceKeyframeStorePrototype", nullptr, 0};

// ---------------------------------------------------------------------------
// Keys

template <typename K>
K* KeyOf(TGObjectBase* self) {
  // Gives the key as a K only when its type allows that cast, else null. There are three cases:
  // CTrackKeyBase accepts any key, CCurveTrackKey accepts the three types that can carry a curve,
  // and any other K accepts just the type in its kKeyType. The branches are resolved at compile
  // time, so kKeyType is needed only for classes that reach the last one.
  if (!self || self->m_kind != OBJECT_KIND_TRACK_KEY) return nullptr;
  auto* key = static_cast<CTrackKeyBase*>(self);
  if constexpr (std::is_same_v<K, CTrackKeyBase>) {
    return key;
  } else if constexpr (std::is_same_v<K, CCurveTrackKey>) {
    // A new key class derived from CCurveTrackKey must be added to this list, or its `curve`
    // property will do nothing.
    const bool curve = key->m_keyType == SEQ_TRACK_REAL || key->m_keyType == SEQ_TRACK_COLOUR ||
                       key->m_keyType == SEQ_TRACK_AUDIO_EFFECT;
    return curve ? static_cast<CCurveTrackKey*>(key) : nullptr;
  } else {
    return key->m_keyType == K::kKeyType ? static_cast<K*>(key) : nullptr;
  }
}

// Plain 32-bit integer fields, read as reals, written unchecked.
template <typename K, int32_t K::*Field>
void GetInt(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  K* k = KeyOf<K>(self);
  if (k && SequenceFace_Whole(index)) RValue_SetReal(out, k->*Field);
}
template <typename K, int32_t K::*Field>
void SetInt(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  K* k = KeyOf<K>(self);
  if (k && SequenceFace_Whole(index)) k->*Field = RValue_ToInt32(value);
}

// The value of a real or audio-effect key; writing it unlinks the curve.
void ClearCurve(CCurveTrackKey* k) {
  // The three fields describe one link and change together. Leaving the embedded flag or pointer
  // behind would let GetCurve go on returning the old curve.
  k->m_curveEmbedded = 0;
  k->m_curveIndex = -1;
  k->m_pEmbeddedCurve = nullptr;
}
template <typename K>
void GetValue(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  K* k = KeyOf<K>(self);
  // Reads the stored number even while a curve is linked, because SetCurve leaves m_value alone.
  if (k && SequenceFace_Whole(index)) RValue_SetReal(out, double(k->m_value));
}
template <typename K>
void SetValue(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  K* k = KeyOf<K>(self);
  if (!k || !SequenceFace_Whole(index)) return;
  k->m_value = float(SequenceFace_Number(value));
  // A constant and a curve exclude each other on write: assigning `value` drops the link that
  // SetCurve made.
  ClearCurve(k);
}

void GetCurve(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CCurveTrackKey* k = KeyOf<CCurveTrackKey>(self);
  if (!k || !SequenceFace_Whole(index)) return;
  // An embedded curve is returned by its pointer; in every other case the curve is looked up by
  // index at each read, so the key holds no pointer to it.
  if (k->m_curveEmbedded && k->m_pEmbeddedCurve) {
    SequenceFace_SetObject(out, k->m_pEmbeddedCurve);
  } else {
    SequenceFace_SetObject(out, AnimCurve_Get(k->m_curveIndex));
  }
}
void SetCurve(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CCurveTrackKey* k = KeyOf<CCurveTrackKey>(self);
  if (!k || !SequenceFace_Whole(index)) return;
  // A curve may be given as an animation curve struct or as an index. Anything that is not such a
  // struct takes the second path through the integer conversion.
  auto* curve = static_cast<CAnimCurve*>(SequenceFace_ObjectOf(value, OBJECT_KIND_ANIMCURVE));
  if (curve) {
    // A curve whose own index is -1 cannot be found again by number, so the key keeps the pointer.
    // A curve with an index, say 5, is stored as 5 with the flag 0 and a null pointer.
    const bool embedded = curve->m_index == -1;
    k->m_curveIndex = curve->m_index;
    k->m_curveEmbedded = embedded ? 1 : 0;
    k->m_pEmbeddedCurve = embedded ? curve : nullptr;
  } else {
    curve = AnimCurve_Get(RValue_ToInt32(value));
    // The lookup result is tested before any field changes, so a failed write keeps the previous
    // link.
    if (!curve) {
      Runtime_Error("Invalid curve passed to curve property of keyframe channel");
      return;
    }
    k->m_curveIndex = curve->m_index;
    k->m_curveEmbedded = 0;
    k->m_pEmbeddedCurve = nullptr;
  }
  GC_WriteBarrier(k, curve);
}

// A colour component from its byte: byte / 255 as a float, widened.
double ColourComponent(uint32_t word, int32_t shift) { return double(float(double((word >> shift) & 255u) / 255.0)); }

// Unlike most properties here, this one can be read by element. The word 0x80FF4000 reads as alpha
// 128/255, red 0, green 64/255 and blue 1, or about [0.502, 0, 0.251, 1]; index 2 alone gives
// 0.251.
void GetColour(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CColorTrackKey* k = KeyOf<CColorTrackKey>(self);
  if (!k) return;
  // Array order alpha, red, green, blue: the bytes at 24, 0, 8 and 16.
  static constexpr int32_t kShift[4] = {24, 0, 8, 16};
  if (index == ARRAY_INDEX_NO_INDEX) {
    RValue_InitArray(out);
    for (int32_t i = 0; i < 4; ++i)
      if (RValue* e = Array_GetWritableElement(out, i)) RValue_SetReal(e, ColourComponent(k->m_colour, kShift[i]));
    return;
  }
  // The unsigned cast lets one comparison reject both ends: 4 is above 3, and a negative index
  // becomes a very large number.
  if (uint32_t(index) > 3) {
    Runtime_Error("trying to access index %d from an array with 4 elements", index);
    return;
  }
  RValue_SetReal(out, ColourComponent(k->m_colour, kShift[index]));
}
void SetColour(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CColorTrackKey* k = KeyOf<CColorTrackKey>(self);
  // Writing is for the whole colour only, although single components can be read.
  if (!k || !SequenceFace_Whole(index)) return;
  // The word is built up locally and stored at the end, so an invalid array changes neither the
  // colour nor the curve.
  uint32_t word = 0;
  if (RValue_GetKind(value) == VALUE_ARRAY) {
    RefArray* array = value->pRefArray;
    if (!array || !array->m_pElements || array->m_length != 4) {
      Runtime_Error("Invalid array passed to color property");
      return;
    }
    static constexpr int32_t kShift[4] = {24, 0, 8, 16};
    for (int32_t i = 0; i < 4; ++i) {
      // The product is truncated, not rounded: 0.5 gives 127.5 and is stored as 127. The mask on
      // the next line keeps just the low byte, so a component cannot spill into its neighbours.
      const int64_t byte = Double_TruncToInt64(SequenceFace_Number(&array->m_pElements[i]) * 255.0);
      word |= (uint32_t(byte) & 255u) << kShift[i];
    }
  } else {
    // A plain number is taken as the packed word, alpha included. Writing 255 sets only the red
    // byte and reads back as [0, 1, 0, 0].
    word = uint32_t(RValue_ToInt32(value));
  }
  k->m_colour = word;
  ClearCurve(k);
}

void GetBool(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CBoolTrackKey* k = KeyOf<CBoolTrackKey>(self);
  if (k && SequenceFace_Whole(index)) RValue_SetReal(out, k->m_value ? 1 : 0);
}
void SetBool(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CBoolTrackKey* k = KeyOf<CBoolTrackKey>(self);
  if (k && SequenceFace_Whole(index)) k->m_value = RValue_ToBool(value);
}

// Owned texts: read as copies (empty for none), replaced by copies.
template <typename K, char* K::*Field>
void GetText(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  K* k = KeyOf<K>(self);
  if (k && SequenceFace_Whole(index)) RValue_SetString(out, k->*Field ? k->*Field : "");
}
template <typename K, char* K::*Field>
void SetText(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  K* k = KeyOf<K>(self);
  if (!k || !SequenceFace_Whole(index)) return;
  // The copy is made before the old text is released, so the source is still intact while it is
  // read. The key owns the copy, and the next write frees it.
  char* copy = Sequence_CopyText(Arg_GetString(value, 0));
  MemoryManager_Free(k->*Field);
  k->*Field = copy;
}

void GetSequence(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CSequenceTrackKey* k = KeyOf<CSequenceTrackKey>(self);
  // The key stores an index, so the sequence is looked up at each read. If that slot is empty by
  // then, the script gets -1.
  if (k && SequenceFace_Whole(index)) SequenceFace_SetObject(out, SequenceManager_GetSequence(k->m_sequenceIndex));
}
void SetSequence(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CSequenceTrackKey* k = KeyOf<CSequenceTrackKey>(self);
  if (!k || !SequenceFace_Whole(index)) return;
  auto* sequence = static_cast<CSequence*>(SequenceFace_ObjectOf(value, OBJECT_KIND_SEQUENCE));
  // A value that is not a sequence struct is tried as a sequence index. If neither way finds a
  // sequence, the key keeps its old index.
  if (!sequence) sequence = SequenceManager_GetSequence(RValue_ToInt32(value));
  if (!sequence) {
    Runtime_Error("Invalid sequence passed to sequence property of keyframe channel");
    return;
  }
  // Only the number is stored and no object reference, so no write barrier is needed here.
  k->m_sequenceIndex = sequence->m_index;
}

void GetWrap(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CTextTrackKey* k = KeyOf<CTextTrackKey>(self);
  if (k && SequenceFace_Whole(index)) RValue_SetReal(out, k->m_wrap ? 1 : 0);
}
void SetWrap(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CTextTrackKey* k = KeyOf<CTextTrackKey>(self);
  if (k && SequenceFace_Whole(index)) k->m_wrap = RValue_ToBool(value);
}
// The alignment word: horizontal in bits 0-7, vertical in bits 8-15.
void GetAlignmentV(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CTextTrackKey* k = KeyOf<CTextTrackKey>(self);
  // With the word 0x0201 this reads 2, and `alignmentH` reads 1.
  if (k && SequenceFace_Whole(index)) SequenceFace_SetInt32(out, k->m_alignment >> 8);
}
void SetAlignmentV(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CTextTrackKey* k = KeyOf<CTextTrackKey>(self);
  if (!k || !SequenceFace_Whole(index)) return;
  const uint32_t v = uint32_t(RValue_ToInt32(value));
  // Keeps the low byte and replaces everything above it: writing 1 to 0x0201 gives 0x0101. The
  // arithmetic is unsigned so that the shift and masks do not depend on a sign.
  k->m_alignment = int32_t((uint32_t(k->m_alignment) & 0xFFu) | ((v & 0xFFu) << 8));
}
void GetAlignmentH(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CTextTrackKey* k = KeyOf<CTextTrackKey>(self);
  if (k && SequenceFace_Whole(index)) SequenceFace_SetInt32(out, k->m_alignment & 0xFF);
}
void SetAlignmentH(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CTextTrackKey* k = KeyOf<CTextTrackKey>(self);
  if (!k || !SequenceFace_Whole(index)) return;
  const uint32_t v = uint32_t(RValue_ToInt32(value));
  // Replaces just the low byte: writing 0 to 0x0201 gives 0x0200, so the vertical part survives.
  k->m_alignment = int32_t((uint32_t(k->m_alignment) & ~0xFFu) | (v & 0xFFu));
}

void GetEvents(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  CMessageEventKey* k = KeyOf<CMessageEventKey>(self);
  if (!k) return;
  // A missing table or a missing entry reads as an empty string, so callers need no null test.
  const auto name = [k](int32_t i) { return k->m_ppEvents && k->m_ppEvents[i] ? k->m_ppEvents[i] : ""; };
  if (index == ARRAY_INDEX_NO_INDEX) {
    RValue_InitArray(out);
    for (int32_t i = 0; i < k->m_eventCount; ++i)
      if (RValue* e = Array_GetWritableElement(out, i)) RValue_SetString(e, name(i));
    return;
  }
  if (index < 0 || index >= k->m_eventCount) {
    Runtime_Error("Trying to access entry %d in an array with %d elements", index, k->m_eventCount);
    return;
  }
  RValue_SetString(out, name(index));
}
// Works in the order check, allocate, copy, release, store. Each early return comes before the old
// names are freed, so a rejected array or a failed allocation leaves the event list unchanged.
void SetEvents(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  CMessageEventKey* k = KeyOf<CMessageEventKey>(self);
  if (!k) return;
  if (index != ARRAY_INDEX_NO_INDEX) {
    Runtime_Error("Can't currently set an individual element of the events property");
    return;
  }
  RefArray* array = SequenceFace_ArrayOf(value);
  if (!array) return;
  const int32_t n = array->m_length;
  if (n > 0 && !array->m_pElements) {
    Runtime_Error("Invalid array passed to events property");
    return;
  }
  // All entries are checked before anything is allocated, so the error path has nothing to
  // release.
  for (int32_t i = 0; i < n; ++i) {
    const RValue* e = &array->m_pElements[i];
    if (RValue_GetKind(e) != VALUE_STRING || !e->pRefString) {
      Runtime_Error("Entry %d in array passed to events property is not a string", i);
      return;
    }
  }
  // An empty array needs no table: `names` stays null, and together with the count 0 stored below
  // it clears the list.
  char** names = n > 0 ? static_cast<char**>(MemoryManager_Alloc(sizeof(char*) * size_t(n), __FILE__, __LINE__, true))
                       : nullptr;
  if (n > 0 && !names) return;
  for (int32_t i = 0; i < n; ++i) names[i] = Sequence_CopyText(RValue_GetCString(&array->m_pElements[i]));
  // Each name is a separate allocation, so the names go first and the table that points to them
  // after.
  for (int32_t i = 0; i < k->m_eventCount; ++i)
    if (k->m_ppEvents) MemoryManager_Free(k->m_ppEvents[i]);
  MemoryManager_Free(k->m_ppEvents);
  // The table and its count must change together, because the getter and the next release loop
  // both rely on m_eventCount to bound the table.
  k->m_ppEvents = names;
  k->m_eventCount = n;
}

// `channel`, every key class's first row: stored unchecked; a channel map
// that holds the key keeps it under its old number.
void KeyframeData_GetChannel(TGObjectBase* owner, int64_t unused, RValue* out, TGObjectBase* self, int32_t index) {
  // KeyOf with the base class accepts any key type, which lets this one pair of functions serve
  // every row table below.
  GetInt<CTrackKeyBase, &CTrackKeyBase::m_channel>(owner, unused, out, self, index);
}
void KeyframeData_SetChannel(TGObjectBase* owner, int64_t unused, RValue* value, TGObjectBase* self, int32_t index) {
  SetInt<CTrackKeyBase, &CTrackKeyBase::m_channel>(owner, unused, value, self, index);
}

#define KEY_CHANNEL_ROW \
  { "channel", KeyframeData_GetChannel, KeyframeData_SetChannel }
// K is used both as the class KeyOf checks for and as the class of the member pointer, so a row
// cannot read a field through the wrong key type.
#define KEY_INT_ROW(name, K, field) \
  { name, GetInt<K, &K::field>, SetInt<K, &K::field> }

const Row kBaseRows[] = {KEY_CHANNEL_ROW};
const Row kGraphicRows[] = {KEY_CHANNEL_ROW, KEY_INT_ROW("spriteIndex", CGraphicTrackKey, m_spriteIndex)};
const Row kSpriteFramesRows[] = {KEY_CHANNEL_ROW, KEY_INT_ROW("imageIndex", CSpriteFramesTrackKey, m_imageIndex)};
const Row kInstanceRows[] = {KEY_CHANNEL_ROW, KEY_INT_ROW("objectIndex", CInstanceTrackKey, m_objectIndex)};
const Row kParticleRows[] = {KEY_CHANNEL_ROW,
                             KEY_INT_ROW("particleSystemIndex", CParticleTrackKey, m_particleSystemIndex)};
const Row kAudioRows[] = {KEY_CHANNEL_ROW, KEY_INT_ROW("soundIndex", CAudioTrackKey, m_soundIndex),
                          KEY_INT_ROW("emitterIndex", CAudioTrackKey, m_emitterIndex),
                          KEY_INT_ROW("playbackMode", CAudioTrackKey, m_playbackMode)};
// `value` is instantiated per class, since GetValue reads m_value through K, while the `curve`
// functions work on CCurveTrackKey and are shared by the real, audio-effect and colour tables.
const Row kRealRows[] = {KEY_CHANNEL_ROW,
                         {"value", GetValue<CRealTrackKey>, SetValue<CRealTrackKey>},
                         {"curve", GetCurve, SetCurve}};
const Row kAudioEffectRows[] = {KEY_CHANNEL_ROW,
                                {"value", GetValue<CAudioEffectTrackKey>, SetValue<CAudioEffectTrackKey>},
                                {"curve", GetCurve, SetCurve}};
// Both spellings share one pair of functions, so a write through either is seen through the other.
const Row kColourRows[] = {
    KEY_CHANNEL_ROW, {"color", GetColour, SetColour}, {"colour", GetColour, SetColour}, {"curve", GetCurve, SetCurve}};
const Row kBoolRows[] = {KEY_CHANNEL_ROW, {"value", GetBool, SetBool}};
const Row kStringRows[] = {
    KEY_CHANNEL_ROW,
    {"value", GetText<CStringTrackKey, &CStringTrackKey::m_pValue>, SetText<CStringTrackKey, &CStringTrackKey::m_pValue>}};
const Row kSequenceRows[] = {KEY_CHANNEL_ROW, {"sequence", GetSequence, SetSequence}};
const Row kTextRows[] = {
    KEY_CHANNEL_ROW,
    {"text", GetText<CTextTrackKey, &CTextTrackKey::m_pText>, SetText<CTextTrackKey, &CTextTrackKey::m_pText>},
    {"wrap", GetWrap, SetWrap},
    {"alignmentV", GetAlignmentV, SetAlignmentV},
    {"alignmentH", GetAlignmentH, SetAlignmentH},
    KEY_INT_ROW("fontIndex", CTextTrackKey, m_fontIndex)};
const Row kMessageEventRows[] = {KEY_CHANNEL_ROW, {"events", GetEvents, SetEvents}};
#undef KEY_CHANNEL_ROW
#undef KEY_INT_ROW

// Ties a key type to the script class that SequenceFace_BindKey gives to keys of that type.
struct KeyClass {
  int32_t keyType;
  SequenceClassBinding binding;
};
// `name` must be a string literal, because the prototype name is formed by joining adjacent
// literals: "SequenceRealKeyframeData" gives "SequenceRealKeyframeDataPrototype". `rows` must be
// the array itself, not a pointer, for std::size to count it.
#define KEY_CLASS(type, name, rows) \
  { type, { name, name "Prototype", rows, int32_t(std::size(rows)) } }
// A new key class needs an entry here as well as its row table; without one its keys get the base
// class and show only `channel`.
KeyClass s_keys[] = {
    KEY_CLASS(SEQ_TRACK_GRAPHIC, "SequenceGraphicKeyframeData", kGraphicRows),
    KEY_CLASS(SEQ_TRACK_AUDIO, "SequenceAudioKeyframeData", kAudioRows),
    KEY_CLASS(SEQ_TRACK_REAL, "SequenceRealKeyframeData", kRealRows),
    KEY_CLASS(SEQ_TRACK_COLOUR, "SequenceColourKeyframeData", kColourRows),
    KEY_CLASS(SEQ_TRACK_BOOL, "SequenceBoolKeyframeData", kBoolRows),
    KEY_CLASS(SEQ_TRACK_STRING, "SequenceStringKeyframeData", kStringRows),
    KEY_CLASS(SEQ_TRACK_SEQUENCE, "SequenceSequenceKeyframeData", kSequenceRows),
    KEY_CLASS(SEQ_TRACK_SPRITEFRAMES, "SequenceSpriteFramesKeyframeData", kSpriteFramesRows),
    KEY_CLASS(SEQ_TRACK_INSTANCE, "SequenceInstanceKeyframeData", kInstanceRows),
    KEY_CLASS(SEQ_KEY_MESSAGE_EVENT, "SequenceMessageEventKeyframeData", kMessageEventRows),
    KEY_CLASS(SEQ_TRACK_TEXT, "SequenceTextKeyframeData", kTextRows),
    KEY_CLASS(SEQ_TRACK_PARTICLE, "SequenceParticleKeyframeData", kParticleRows),
    KEY_CLASS(SEQ_TRACK_AUDIO_EFFECT, "SequenceAudioEffectKeyframeData", kAudioEffectRows),
};
#undef KEY_CLASS
// Moment keys and any key class without a class of its own.
SequenceClassBinding s_baseKey{"SequenceKeyframeData", "SequenceKeyframeDataPrototype", kBaseRows,
                               int32_t(std::size(kBaseRows))};

}  // namespace
}  // namespace sequence_keyframe_face

void SequenceFace_BindKeyframe(CKeyframeBase* keyframe) { sequence_keyframe_face::s_keyframe.Bind(keyframe); }

void SequenceFace_BindStore(CKeyFrameStoreBase* store) {
  using namespace sequence_keyframe_face;
  s_store.Bind(store);
  // The accessor is created per store with that store as owner, which is where the two functions
  // look for it. Sharing one accessor between stores would make them all show the same keyframes.
  TGObjectBase* accessor = Accessor_Create(store, KeyframeStore_GetKeyframes, KeyframeStore_SetKeyframes);
  store->SetPropObject("keyframes", accessor, 0);
}

// The class is picked by m_keyType, so the key must have its type set before this call. The first
// matching entry wins, and a type with no entry falls through to the base class after the loop.
void SequenceFace_BindKey(CTrackKeyBase* key) {
  for (sequence_keyframe_face::KeyClass& k : sequence_keyframe_face::s_keys) {
    if (k.keyType == key->m_keyType) {
      k.binding.Bind(key);
      return;
    }
  }
  sequence_keyframe_face::s_baseKey.Bind(key);
}
