// The sequence_*, sequence_track_*, sequence_keyframe*_new and animcurve_*
// built-ins: they make sequences, tracks, keyframes, keys, curves, channels
// and points, find them by index, name or id, read and set a few sequence
// fields, list a sequence's tracks and objects, describe one keyframe as a
// ds_map and evaluate a curve channel. Scripts edit everything else through
// the objects' own properties (Files/Sequence/Sequence_*Face.cpp).
//
// Each built-in presets its result (-1, or 0 where a missing object answers
// 0), checks its argument count with its own message, and then reads its
// arguments: sequences by struct, name or reference (strictly), tracks by
// struct or id, curves by struct or reference (strictly).
#include <cstdint>
#include <cstring>
#include <vector>

#include "Asset/Asset_Main.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Resource.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Class.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Maps.h"
#include "Sequence/Sequence_Tables.h"
#include "Support/Support_Data_Structures.h"

namespace resource_sequence {
namespace {

// These type numbers are used both to check reference arguments and to make reference results, so
// an object reference from sequence_get_objects is accepted where kObjectRef is asked for.
constexpr int32_t kSequenceRef = kAssetRefBase + kAsset_Sequence;
constexpr int32_t kAnimCurveRef = kAssetRefBase + kAsset_AnimCurve;
constexpr int32_t kObjectRef = kAssetRefBase + kAsset_Object;

// Presets the result; false (after the error) when argc is not `wanted`.
bool Begin(RValue* result, double preset, int32_t argc, int32_t wanted, const char* message) {
  // The preset is written before anything can fail, so each early return in a caller leaves a
  // defined result. On false the caller must return at once, because the arguments it would read
  // may not be there.
  RValue_SetReal(result, preset);
  if (argc == wanted) return true;
  // The message goes through "%s" so that a percent sign in it is printed and not read as a
  // format.
  Runtime_Error("%s", message);
  return false;
}

// Replaces the preset with an object. The old value is released first because RValue_InitObject
// fills the slot anew; callers make sure the object is not null.
void SetObject(RValue* result, TGObjectBase* object) {
  RValue_FreeChecked(result);
  RValue_InitObject(result, object);
}

// A value that is no struct and a struct value with a null pointer both give null, so one test
// covers both. The object's kind is still for the caller to check.
TGObjectBase* StructOf(const RValue* value) {
  return RValue_GetKind(value) == VALUE_OBJECT ? value->pObj : nullptr;
}

// A sequence argument: a struct holding a sequence, a sequence's exact name,
// or a sequence reference or number read strictly against the table.
CSequence* Sequence_FromArg(const RValue* args, int32_t i) {
  // Three ways in, one way out: a null result means no sequence. A struct of the wrong kind gives
  // null without a report here; whether that is an error or just leaves the preset is up to the
  // built-in.
  const RValue* v = &args[i];
  switch (RValue_GetKind(v)) {
    case VALUE_OBJECT: {
      TGObjectBase* o = v->pObj;
      // The kind tag is compared before the static_cast, which checks nothing itself. It also
      // keeps out sequence instances, which are structs of another kind.
      return o && o->m_kind == OBJECT_KIND_SEQUENCE ? static_cast<CSequence*>(o) : nullptr;
    }
    case VALUE_STRING: return SequenceManager_FindSequenceByName(Arg_GetString(args, i));
    default: {
      const int32_t index =
          Arg_GetRefInRange(args, i, kSequenceRef, g_SequenceManager.m_sequenceSize,
                            reinterpret_cast<void* const*>(g_SequenceManager.m_ppSequences), false, false);
      // The result can still be null, so callers test it even after the strict read.
      return SequenceManager_GetSequence(index);
    }
  }
}

// A track argument: a struct holding a track, or a track id.
CSequenceBaseTrack* SequenceTrack_FromArg(const RValue* args, int32_t i) {
  // A number is a track id looked up in the registry, not a position in a list. The ids that
  // sequence_get_tracks and sequence_track_get_tracks answer can therefore be passed straight back
  // in.
  if (RValue_GetKind(&args[i]) == VALUE_OBJECT) {
    TGObjectBase* o = args[i].pObj;
    return o && o->m_kind == OBJECT_KIND_SEQUENCE_TRACK ? static_cast<CSequenceBaseTrack*>(o) : nullptr;
  }
  return g_TrackRegistry.Find(Arg_GetInt32(args, i));
}

// A curve argument: a struct holding a curve, or a curve reference or number
// read strictly against the table.
CAnimCurve* AnimCurve_FromArg(const RValue* args, int32_t i) {
  // Unlike sequences, curves have no lookup by name here: a string goes to the strict reader like
  // any other value that is not a struct.
  if (RValue_GetKind(&args[i]) == VALUE_OBJECT) {
    TGObjectBase* o = args[i].pObj;
    return o && o->m_kind == OBJECT_KIND_ANIMCURVE ? static_cast<CAnimCurve*>(o) : nullptr;
  }
  const int32_t index =
      Arg_GetRefInRange(args, i, kAnimCurveRef, g_AnimCurveManager.m_size,
                        reinterpret_cast<void* const*>(g_AnimCurveManager.m_ppCurves), false, false);
  return AnimCurve_Get(index);
}

// The lenient index of the exists built-ins: numbers and references of the
// type; anything else names nothing.
int32_t LenientIndex(const RValue* args, int32_t i, int32_t refType) {
  // A string gives -1, so sequence_exists answers 0 for a name, though the other sequence
  // built-ins do accept names.
  switch (RValue_GetKind(&args[i])) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return Arg_GetInt32(args, i);
    case VALUE_REF: return RValue_RefType(&args[i]) == refType ? RValue_RefIndex(&args[i]) : -1;
    default: return -1;
  }
}

// ---------------------------------------------------------------------------
// Sequences

void F_SequenceCreate(BUILTIN_PARAMS) {
  // Takes no arguments, so it sets the preset itself instead of calling Begin. The -1 remains if
  // no sequence can be made.
  RValue_SetReal(result, -1);
  CSequence* s = SequenceManager_CreateSequence();
  if (!s) {
    Runtime_Error("sequence_create() - could not create new sequence");
    return;
  }
  SetObject(result, s);
}

// The result stays -1 on success as well, so a script learns of failure from the error and not
// from the answer.
void F_SequenceDestroy(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "sequence_destroy() - requires a sequence ID or object")) return;
  CSequence* s = Sequence_FromArg(args, 0);
  if (!s) {
    Runtime_Error("sequence_destroy() - specified sequence not valid");
    return;
  }
  // Sequences loaded with the game data are refused before anything is released; only those made
  // at run time can be destroyed.
  if (s->m_fromDataFile) {
    Runtime_Error("sequence_destroy() - can't delete a sequence created in the IDE");
    return;
  }
  SequenceManager_DestroySequence(s);
}

void F_SequenceExists(BUILTIN_PARAMS) {
  if (!Begin(result, 0, argc, 1, "sequence_exists() - requires a sequence ID or struct")) return;
  bool exists = false;
  if (RValue_GetKind(&args[0]) == VALUE_OBJECT) {
    TGObjectBase* o = args[0].pObj;
    // The right kind is not enough: the manager must still list this very pointer. A script can go
    // on holding a struct after the sequence has left the manager, and that must answer 0.
    exists = o && o->m_kind == OBJECT_KIND_SEQUENCE && SequenceManager_ContainsSequence(static_cast<CSequence*>(o));
  } else {
    exists = SequenceManager_GetSequence(LenientIndex(args, 0, kSequenceRef)) != nullptr;
  }
  RValue_SetReal(result, exists ? 1 : 0);
}

// Accepts a struct or a name as well as an index; given a struct that holds a sequence, it answers
// that same sequence.
void F_SequenceGet(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "sequence_get() - requires a sequence ID")) return;
  CSequence* s = Sequence_FromArg(args, 0);
  if (!s) {
    Runtime_Error("sequence_get() - specified sequence not valid");
    return;
  }
  SetObject(result, s);
}

// An unnamed sequence answers an empty text, a missing one the number -1, so a script can tell the
// two apart by type.
void F_SequenceGetName(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "sequence_get_name() - wrong number of arguments")) return;
  if (CSequence* s = Sequence_FromArg(args, 0)) RValue_SetString(result, s->m_pName ? s->m_pName : "");
}
// This getter and the two after it add no error of their own: when no sequence is found, the
// preset -1 is the whole answer.
void F_SequenceGetLength(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "sequence_get_length() - wrong number of arguments")) return;
  if (CSequence* s = Sequence_FromArg(args, 0)) RValue_SetReal(result, s->m_length);
}
void F_SequenceGetFps(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "sequence_get_fps() - wrong number of arguments")) return;
  if (CSequence* s = Sequence_FromArg(args, 0)) RValue_SetReal(result, s->m_playbackSpeed);
}
// Gives the stored mode number back untranslated, the same number that sequence_loopmode writes.
void F_SequenceGetLoopmode(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "sequence_get_loopmode() - wrong number of arguments")) return;
  if (CSequence* s = Sequence_FromArg(args, 0)) RValue_SetReal(result, s->m_loopMode);
}

// An array of the ids of a track list, in list order.
void SetTrackIds(RValue* result, const CSequenceBaseTrack* first) {
  // The number preset is released and replaced by an array, which stays empty for an empty list.
  // Only this one level is listed; the children of a track need a call of
  // sequence_track_get_tracks.
  RValue_FreeChecked(result);
  RValue_InitArray(result);
  int32_t i = 0;
  for (const CSequenceBaseTrack* t = first; t; t = t->m_pNext)
    if (RValue* e = Array_GetWritableElement(result, i++)) RValue_SetReal(e, t->m_trackId);
}

// Lists the top-level tracks. A missing sequence leaves -1, not an empty array.
void F_SequenceGetTracks(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "sequence_get_tracks() - wrong number of arguments")) return;
  if (CSequence* s = Sequence_FromArg(args, 0)) SetTrackIds(result, s->m_pFirstTrack);
}

void F_SequenceGetObjects(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "sequence_get_objects() - wrong number of arguments")) return;
  CSequence* s = Sequence_FromArg(args, 0);
  if (!s) return;
  // The indices are gathered into a local list before the result is replaced, so from there on the
  // sequence is no longer needed.
  const std::vector<int32_t> objects = s->GetObjectIndices();
  RValue_FreeChecked(result);
  RValue_InitArray(result);
  for (size_t i = 0; i < objects.size(); ++i)
    if (RValue* e = Array_GetWritableElement(result, int32_t(i))) {
      // RValue_InitRef fills the element anew, so the element's old value is released first.
      // SetTrackIds has no such step because it uses a Set call.
      RValue_FreeChecked(e);
      RValue_InitRef(e, kObjectRef, objects[i]);
    }
}

void F_SequenceName(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 2, "sequence_name() - wrong number of arguments")) return;
  CSequence* s = Sequence_FromArg(args, 0);
  if (!s) return;
  // The new text is copied before the old one is freed, and the sequence keeps the copy rather
  // than the argument's own text. m_pName belongs to the sequence, which is why the old one is
  // freed here.
  char* copy = Sequence_CopyText(Arg_GetString(args, 1));
  MemoryManager_Free(s->m_pName);
  s->m_pName = copy;
}
void F_SequenceLength(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 2, "sequence_length() - wrong number of arguments")) return;
  CSequence* s = Sequence_FromArg(args, 0);
  if (!s) return;
  const int32_t length = Arg_GetInt32(args, 1);
  // Length is read as a whole number and never goes below zero: -5 is stored as 0. The field
  // itself is a float.
  s->m_length = float(length < 0 ? 0 : length);
}
void F_SequenceFps(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 2, "sequence_fps() - wrong number of arguments")) return;
  CSequence* s = Sequence_FromArg(args, 0);
  if (!s) return;
  const float fps = Arg_GetFloat(args, 1);
  // Keeps fractions, so 29.5 stays 29.5. Written as a greater-than test, it also turns NaN into 0,
  // because every comparison with NaN is false.
  s->m_playbackSpeed = fps > 0.0f ? fps : 0.0f;
}
void F_SequenceLoopmode(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 2, "sequence_loopmode() - wrong number of arguments")) return;
  if (CSequence* s = Sequence_FromArg(args, 0)) s->m_loopMode = Arg_GetInt32(args, 1);
}

// Swaps one object for another in a playing sequence instance: check the instance, find its
// sequence, then walk the tracks with the sequence on the shared path. The result remains -1 even
// when it works.
void F_SequenceInstanceOverrideObject(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 3, "sequence_instance_override_object() - wrong number of arguments")) return;
  TGObjectBase* o = StructOf(&args[0]);
  if (!o || o->m_kind != OBJECT_KIND_SEQUENCE_INSTANCE) {
    Runtime_Error("sequence_instance_override_object() - specified sequence instance is not valid");
    return;
  }
  auto* instance = static_cast<CSequenceInstance*>(o);
  // The instance stores only an index, so the sequence is looked up at the time of the call. If it
  // is gone, the built-in ends quietly.
  CSequence* s = SequenceManager_GetSequence(instance->m_sequenceIndex);
  if (!s) return;
  const int32_t object = Arg_GetRefInRange(args, 1, kObjectRef, g_ObjectCount, nullptr, false, false);
  const int32_t replacement = Arg_GetInt32(args, 2);
  // The walk keys its records by the path from the sequence down; an error
  // raised while it makes or destroys instances leaves the path as it was.
  struct PathRestore {
    // The guard is made before the Push, so the depth it saves excludes the sequence. Starting at
    // 0, a walk that stops at depth 3 is cut back to 0; after a normal Pop the count is already
    // there and the guard does nothing.
    int32_t depth = g_SequenceTrackPath.count;
    ~PathRestore() {
      if (g_SequenceTrackPath.count > depth) g_SequenceTrackPath.count = depth;
    }
  } restore;
  // The sequence has to be the first step of the path before the walk starts, as the records are
  // looked up by the whole path.
  g_SequenceTrackPath.Push(s);
  instance->CreateTrackInstances(s->m_pFirstTrack, object, replacement, -1);
  g_SequenceTrackPath.Pop();
}

// ---------------------------------------------------------------------------
// Tracks, keyframes and keys

// Key codes of the keyframes and keys scripts may make: every track kind with
// keys but the audio-effect track, and the two event kinds of a sequence.
bool IsScriptKeyCode(int32_t code) { return (code >= 1 && code <= 7) || (code >= 13 && code <= 18); }

// Any type number is passed on, and SequenceTrack_Create decides which exist by returning null for
// the rest. The new track is not put into any sequence here.
void F_SequenceTrackNew(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "sequencetrack_new() - requires a type parameter")) return;
  CSequenceBaseTrack* track = SequenceTrack_Create(Arg_GetInt32(args, 0));
  if (!track) {
    Runtime_Error("Unsupported track type");
    return;
  }
  SetObject(result, track);
}

void F_SequenceKeyframeNew(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "sequencekeyframe_new() - requires a type parameter")) return;
  const int32_t code = Arg_GetInt32(args, 0);
  // The code is tested before anything is created: 7 and 13 are let through, 8 to 12 are not. A
  // refused code and a failed creation end in the same error.
  CKeyframeBase* keyframe = IsScriptKeyCode(code) ? Keyframe_Create(code) : nullptr;
  if (!keyframe) {
    Runtime_Error("Unsupported keyframe type");
    return;
  }
  SetObject(result, keyframe);
}

// Same gate as for keyframes, so a code accepted there is accepted here. The key is answered on
// its own; nothing here puts it into a keyframe.
void F_SequenceKeyframedataNew(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "sequencekeyframedata_new() - requires a type parameter")) return;
  const int32_t code = Arg_GetInt32(args, 0);
  CTrackKeyBase* key = IsScriptKeyCode(code) ? TrackKey_Create(code) : nullptr;
  if (!key) {
    Runtime_Error("Unsupported keyframe type");
    return;
  }
  SetObject(result, key);
}

// An unnamed track answers an empty text, while an unknown one leaves -1.
void F_SequenceTrackGetName(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "sequence_track_get_name() - wrong number of arguments")) return;
  if (CSequenceBaseTrack* t = SequenceTrack_FromArg(args, 0)) RValue_SetString(result, t->m_pName ? t->m_pName : "");
}
// The number is the track's kind, the same value by which DescribeKeyframe picks the fields it
// gives.
void F_SequenceTrackGetType(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "sequence_track_get_type() - wrong number of arguments")) return;
  if (CSequenceBaseTrack* t = SequenceTrack_FromArg(args, 0)) RValue_SetReal(result, t->m_type);
}
void F_SequenceTrackGetAnimcurves(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "sequence_track_get_animcurves() - wrong number of arguments")) return;
  CSequenceBaseTrack* t = SequenceTrack_FromArg(args, 0);
  if (!t) return;
  RValue_FreeChecked(result);
  RValue_InitArray(result);
  for (int32_t i = 0; i < t->m_ownedCurveCount; ++i) {
    // An empty place in the list becomes a curve reference holding -1 instead of being skipped, so
    // array positions match the track's own list.
    const CAnimCurve* curve = t->m_ppOwnedCurves[i];
    if (RValue* e = Array_GetWritableElement(result, i)) {
      RValue_FreeChecked(e);
      RValue_InitRef(e, kAnimCurveRef, curve ? curve->m_index : -1);
    }
  }
}
// The preset here is 0, so a track that cannot be found looks like a track without keyframes.
void F_SequenceTrackGetNumkeyframes(BUILTIN_PARAMS) {
  if (!Begin(result, 0, argc, 1, "sequence_track_get_numkeyframes() - wrong number of arguments")) return;
  if (CSequenceBaseTrack* t = SequenceTrack_FromArg(args, 0)) RValue_SetReal(result, t->GetKeyframeCount());
}
// Lists direct children only. With no such track the result is the number 0, while a track without
// children answers an empty array.
void F_SequenceTrackGetTracks(BUILTIN_PARAMS) {
  if (!Begin(result, 0, argc, 1, "sequence_track_get_tracks() - wrong number of arguments")) return;
  if (CSequenceBaseTrack* t = SequenceTrack_FromArg(args, 0)) SetTrackIds(result, t->m_pFirstSubTrack);
}

// The curve index a curve key's description gives: its own curve looked up
// among the track's owned curves when embedded, else in the curve table.
int32_t DescribedCurveIndex(const CSequenceBaseTrack* track, const CCurveTrackKey* key) {
  // The test for -1 comes first, as it means the key has no curve and neither place needs
  // searching.
  if (key->m_curveIndex == -1) return -1;
  if (!key->m_curveEmbedded) {
    // Asking the table again, rather than trusting the stored index, makes a key whose curve no
    // longer exists answer -1.
    const CAnimCurve* curve = AnimCurve_Get(key->m_curveIndex);
    return curve ? curve->m_index : -1;
  }
  // An embedded index is matched against m_index of the owned curves; it is not a position. With
  // owned curves 4 and 5, a key with index 5 answers 5, and one with index 6 answers -1.
  for (int32_t i = 0; i < track->m_ownedCurveCount; ++i) {
    const CAnimCurve* curve = track->m_ppOwnedCurves[i];
    if (curve && curve->m_index == key->m_curveIndex) return curve->m_index;
  }
  return -1;
}

// The description of one keyframe: its frame, length and flags, then the
// fields of its first key. -1 when there is nothing to describe.
int32_t DescribeKeyframe(CSequenceBaseTrack* track, int32_t index) {
  // Lets through just the track types that the second switch can describe, so others return before
  // the store is touched. A new type has to be added in both switches.
  switch (track->m_type) {
    case SEQ_TRACK_GRAPHIC:
    case SEQ_TRACK_AUDIO:
    case SEQ_TRACK_REAL:
    case SEQ_TRACK_COLOUR:
    case SEQ_TRACK_BOOL:
    case SEQ_TRACK_STRING:
    case SEQ_TRACK_SEQUENCE:
    case SEQ_TRACK_INSTANCE:
    case SEQ_TRACK_TEXT:
    case SEQ_TRACK_PARTICLE: break;
    default: return -1;
  }
  const CKeyFrameStoreBase* store = track->GetLinkedKeyframeStore();
  // Only the upper bound is tested; the caller has already turned away negative indices.
  if (!store || index >= store->m_count) return -1;
  const CKeyframeBase* keyframe = store->At(index);
  const CTrackKeyBase* key = keyframe ? keyframe->GetFirstChannelKey() : nullptr;
  // The casts below go by the key's type, and a key that does not match its track is not described
  // at all.
  if (!key || key->m_keyType != track->m_type) return -1;
  const char* kNoText = nullptr;
// Four entries shared by every description, each made of three arguments: name, number, text or
// null. The first argument of DsMap_CreateWithValues counts entries, so it is 4 plus the type's
// own: 5 for a sprite, 7 for audio, 9 for text. Change both together.
#define KEYFRAME_HEAD                                                                                      \
  "key", double(keyframe->m_frame), kNoText, "length", double(keyframe->m_length), kNoText, "stretch",     \
      keyframe->m_stretch ? 1.0 : 0.0, kNoText, "disabled", keyframe->m_disabled ? 1.0 : 0.0, kNoText
  switch (key->m_keyType) {
    case SEQ_TRACK_GRAPHIC:
      return DsMap_CreateWithValues(5, KEYFRAME_HEAD, "sprite_index",
                                    double(static_cast<const CGraphicTrackKey*>(key)->m_spriteIndex), kNoText);
    case SEQ_TRACK_AUDIO: {
      const auto* k = static_cast<const CAudioTrackKey*>(key);
      return DsMap_CreateWithValues(7, KEYFRAME_HEAD, "sound_index", double(k->m_soundIndex), kNoText,
                                    "emitter_index", double(k->m_emitterIndex), kNoText, "mode",
                                    double(k->m_playbackMode), kNoText);
    }
    case SEQ_TRACK_REAL: {
      const auto* k = static_cast<const CRealTrackKey*>(key);
      // The curve is given next to the plain value; curve_index is -1 for a key that has none.
      return DsMap_CreateWithValues(6, KEYFRAME_HEAD, "value", double(k->m_value), kNoText, "curve_index",
                                    double(DescribedCurveIndex(track, k)), kNoText);
    }
    case SEQ_TRACK_COLOUR:
      return DsMap_CreateWithValues(5, KEYFRAME_HEAD, "value",
                                    double(static_cast<const CColorTrackKey*>(key)->m_colour), kNoText);
    case SEQ_TRACK_BOOL:
      return DsMap_CreateWithValues(5, KEYFRAME_HEAD, "value",
                                    static_cast<const CBoolTrackKey*>(key)->m_value ? 1.0 : 0.0, kNoText);
    case SEQ_TRACK_STRING: {
      const char* text = static_cast<const CStringTrackKey*>(key)->m_pValue;
      // A text entry fills the third argument and leaves the number at 0.0. A null text is given
      // as an empty one, because null marks an entry as a number.
      return DsMap_CreateWithValues(5, KEYFRAME_HEAD, "value", 0.0, text ? text : "");
    }
    case SEQ_TRACK_SEQUENCE:
      return DsMap_CreateWithValues(5, KEYFRAME_HEAD, "sequence_index",
                                    double(static_cast<const CSequenceTrackKey*>(key)->m_sequenceIndex), kNoText);
    case SEQ_TRACK_INSTANCE:
      return DsMap_CreateWithValues(5, KEYFRAME_HEAD, "object_index",
                                    double(static_cast<const CInstanceTrackKey*>(key)->m_objectIndex), kNoText);
    case SEQ_TRACK_PARTICLE:
      return DsMap_CreateWithValues(5, KEYFRAME_HEAD, "particle_index",
                                    double(static_cast<const CParticleTrackKey*>(key)->m_particleSystemIndex),
                                    kNoText);
    case SEQ_TRACK_TEXT: {
      const auto* k = static_cast<const CTextTrackKey*>(key);
      // Both alignments are packed into one number, horizontal in the low byte and vertical in the
      // next. 0x0201 gives alignmentV 2 and alignmentH 1; higher bits are dropped.
      return DsMap_CreateWithValues(9, KEYFRAME_HEAD, "text", 0.0, k->m_pText ? k->m_pText : "", "wrap",
                                    k->m_wrap ? 1.0 : 0.0, kNoText, "alignmentV", double((k->m_alignment >> 8) & 0xFF),
                                    kNoText, "alignmentH", double(k->m_alignment & 0xFF), kNoText, "font_index",
                                    double(k->m_fontIndex), kNoText);
    }
    default: return -1;
  }
#undef KEYFRAME_HEAD
}

// Answers the id of a new ds_map on each call. Nothing here keeps that id, so destroying the map
// is left to the script.
void F_SequenceTrackGetKeyframe(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 2, "sequence_track_get_keyframe() - wrong number of arguments")) return;
  CSequenceBaseTrack* t = SequenceTrack_FromArg(args, 0);
  const int32_t index = Arg_GetInt32(args, 1);
  if (!t || index < 0) return;
  const int32_t map = DescribeKeyframe(t, index);
  // A negative id means there was nothing to describe, and the preset -1 stays.
  if (map >= 0) RValue_SetReal(result, map);
}

// ---------------------------------------------------------------------------
// Animation curves

void F_AnimcurveCreate(BUILTIN_PARAMS) {
  // Sets its own preset, like sequence_create, as there are no arguments to count.
  RValue_SetReal(result, -1);
  CAnimCurve* curve = AnimCurve_Create();
  if (!curve) {
    Runtime_Error("animcurve_create() - could not create new curve");
    return;
  }
  SetObject(result, curve);
}

void F_AnimcurveDestroy(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "animcurve_destroy() - requires a curve ID or object")) return;
  CAnimCurve* curve = AnimCurve_FromArg(args, 0);
  if (!curve) {
    Runtime_Error("animcurve_destroy() - specified curve not valid");
    return;
  }
  // The same rule as for sequences: a curve from the game data is reported and left in place.
  if (curve->m_fromDataFile) {
    Runtime_Error("animcurve_destroy() - can't delete a curve created in the IDE");
    return;
  }
  AnimCurve_Destroy(curve);
}

void F_AnimcurveExists(BUILTIN_PARAMS) {
  if (!Begin(result, 0, argc, 1, "animcurve_exists() - requires an animcurve ID or struct")) return;
  bool exists = false;
  if (RValue_GetKind(&args[0]) == VALUE_OBJECT) {
    TGObjectBase* o = args[0].pObj;
    // Asks the manager whether it still lists this curve, since a struct held by a script may
    // outlast the curve's place in the table.
    exists = o && o->m_kind == OBJECT_KIND_ANIMCURVE && AnimCurveManager_Contains(static_cast<CAnimCurve*>(o));
  } else {
    exists = AnimCurve_Get(LenientIndex(args, 0, kAnimCurveRef)) != nullptr;
  }
  RValue_SetReal(result, exists ? 1 : 0);
}

// Answers the curve object itself, so that a script holding just an index can reach the curve's
// properties.
void F_AnimcurveGet(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 1, "animcurve_get() - requires a curve ID")) return;
  CAnimCurve* curve = AnimCurve_FromArg(args, 0);
  if (!curve) {
    Runtime_Error("animcurve_get() - specified curve not valid");
    return;
  }
  SetObject(result, curve);
}

// The first channel with exactly that name (unnamed channels skipped), or -1.
int32_t FindChannel(const CAnimCurve* curve, const char* name) {
  // Names are compared exactly, including case, and the first of several equal names wins. Empty
  // slots are passed over but still counted, so the answer is valid as an index into m_ppChannels.
  for (int32_t i = 0; i < curve->m_channelCount; ++i) {
    const CAnimCurveChannel* c = curve->m_ppChannels[i];
    if (c && c->m_pName && std::strcmp(c->m_pName, name) == 0) return i;
  }
  return -1;
}

void F_AnimcurveGetChannel(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 2, "animcurve_get_channel() - wrong number of arguments")) return;
  CAnimCurve* curve = nullptr;
  // Checks the struct itself instead of using AnimCurve_FromArg, so a wrong or null object gets
  // its own message.
  if (RValue_GetKind(&args[0]) == VALUE_OBJECT) {
    TGObjectBase* o = args[0].pObj;
    if (!o || o->m_kind != OBJECT_KIND_ANIMCURVE) {
      Runtime_Error("animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
      return;
    }
    curve = static_cast<CAnimCurve*>(o);
  } else {
    // A number is looked up directly, so one that names no curve ends at the preset -1 without an
    // error from this built-in.
    curve = AnimCurve_Get(Arg_GetInt32(args, 0));
  }
  if (!curve) return;
  // A name that is not found leaves -1 without a report, unlike an index out of range below, so
  // scripts can probe for a channel by name.
  if (RValue_GetKind(&args[1]) == VALUE_STRING) {
    const int32_t i = FindChannel(curve, Arg_GetString(args, 1));
    if (i >= 0) SetObject(result, curve->m_ppChannels[i]);
    return;
  }
  const int32_t i = Arg_GetInt32(args, 1);
  if (i < 0 || i >= curve->m_channelCount) {
    Runtime_Error("animcurve_get_channel() - specified channel index out of range");
    return;
  }
  // A slot inside the range can still be empty; it is reported here so that SetObject is never
  // handed null.
  if (!curve->m_ppChannels[i]) {
    Runtime_Error("animcurve_get_channel() - specified channel is invalid");
    return;
  }
  SetObject(result, curve->m_ppChannels[i]);
}

void F_AnimcurveGetChannelIndex(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 2, "animcurve_get_channel_index() - wrong number of arguments")) return;
  CAnimCurve* curve = AnimCurve_FromArg(args, 0);
  if (!curve) {
    Runtime_Error("animcurve_get_channel_index() - specified curve not valid");
    return;
  }
  // Only a name makes sense here, because a number would already be the index being asked for.
  if (RValue_GetKind(&args[1]) != VALUE_STRING) {
    Runtime_Error("animcurve_get_channel_index() - second parameter must be channel name");
    return;
  }
  // No match gives -1, the same as the preset, and raises no error.
  RValue_SetReal(result, FindChannel(curve, Arg_GetString(args, 1)));
}

// The new channel belongs to no curve yet; the result is the only place this built-in stores it.
// The same goes for the point made below.
void F_AnimcurveChannelNew(BUILTIN_PARAMS) { SetObject(result, new CAnimCurveChannel()); }
void F_AnimcurvePointNew(BUILTIN_PARAMS) { SetObject(result, new CCurvePoint()); }

void F_AnimcurveChannelEvaluate(BUILTIN_PARAMS) {
  if (!Begin(result, -1, argc, 2, "animcurvechannel_evaluate() - wrong number of arguments")) return;
  // Accepts the channel struct only; a channel index is not enough, as it would not say which
  // curve is meant.
  TGObjectBase* o = StructOf(&args[0]);
  if (!o || o->m_kind != OBJECT_KIND_ANIMCURVE_CHANNEL) {
    Runtime_Error("animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
    return;
  }
  // The position is narrowed to float before the evaluation and the answer widened back to double,
  // so results carry float precision.
  const float x = Arg_GetFloat(args, 1);
  RValue_SetReal(result, double(static_cast<CAnimCurveChannel*>(o)->Evaluate(x)));
}

// Each row gives the script name, the handler and the argument count. The count equals the one the
// handler passes to Begin, or 0 where there is no Begin, so change the two together.
const BuiltinFunctionEntry kSequenceBuiltins[] = {
    {"sequence_create", F_SequenceCreate, 0},
    {"sequence_destroy", F_SequenceDestroy, 1},
    {"sequence_exists", F_SequenceExists, 1},
    {"sequence_get", F_SequenceGet, 1},
    {"sequence_get_name", F_SequenceGetName, 1},
    {"sequence_get_length", F_SequenceGetLength, 1},
    {"sequence_get_fps", F_SequenceGetFps, 1},
    {"sequence_get_loopmode", F_SequenceGetLoopmode, 1},
    {"sequence_get_tracks", F_SequenceGetTracks, 1},
    {"sequence_get_objects", F_SequenceGetObjects, 1},
    {"sequence_name", F_SequenceName, 2},
    {"sequence_length", F_SequenceLength, 2},
    {"sequence_fps", F_SequenceFps, 2},
    {"sequence_loopmode", F_SequenceLoopmode, 2},
    {"sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3},
    {"sequence_track_new", F_SequenceTrackNew, 1},
    {"sequence_keyframe_new", F_SequenceKeyframeNew, 1},
    {"sequence_keyframedata_new", F_SequenceKeyframedataNew, 1},
    {"sequence_track_get_name", F_SequenceTrackGetName, 1},
    {"sequence_track_get_type", F_SequenceTrackGetType, 1},
    {"sequence_track_get_animcurves", F_SequenceTrackGetAnimcurves, 1},
    {"sequence_track_get_numkeyframes", F_SequenceTrackGetNumkeyframes, 1},
    {"sequence_track_get_tracks", F_SequenceTrackGetTracks, 1},
    {"sequence_track_get_keyframe", F_SequenceTrackGetKeyframe, 2},
    {"animcurve_create", F_AnimcurveCreate, 0},
    {"animcurve_destroy", F_AnimcurveDestroy, 1},
    {"animcurve_exists", F_AnimcurveExists, 1},
    {"animcurve_get", F_AnimcurveGet, 1},
    {"animcurve_get_channel", F_AnimcurveGetChannel, 2},
    {"animcurve_get_channel_index", F_AnimcurveGetChannelIndex, 2},
    {"animcurve_channel_new", F_AnimcurveChannelNew, 0},
    {"animcurve_point_new", F_AnimcurvePointNew, 0},
    {"animcurve_channel_evaluate", F_AnimcurveChannelEvaluate, 2},
};

}  // namespace
}  // namespace resource_sequence

// Hands over the whole table in one call, so a new row above is all it takes to register another
// sequence or curve built-in.
void ResourceSequence_RegisterFunctions() { Function_AddTable(resource_sequence::kSequenceBuiltins); }
