// Reading sequences and animation curves from the game data file: the
// "ACRV" and "SEQN" chunks, sequence, track, keyframe and curve records, the
// sequences inside sprites, and the binding of event functions once the
// scripts exist.
//
// Every count, offset and text reference is checked against the image: a
// damaged record stops the load with the file and offset of the fault, and
// Sequence_LoadGameData then empties the tables.
#include <cmath>
#include <cstring>
#include <string>

#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "DataFile/DataFile_EntryReader.h"
#include "DataFile/DataFile_Loaded.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Tables.h"
#include "Sprite/Sprite_Class.h"

namespace sequence_load {
namespace {

// Sub-tracks nest no deeper than this (each level recurses once).
constexpr int32_t kMaxTrackDepth = kSequenceMaxTrackDepth;
// The most evaluated points one curve channel of the data file may ask for
// (its iterations times its segments): more is refused as damage rather
// than sampled into memory.
constexpr int64_t kMaxEvaluatedPoints = kAnimCurveMaxEvaluatedPoints;

// A cursor over the image with checked reads.
class Cursor {
 public:
  Cursor(const GameImage& image, GameFileError* error, uint64_t at, std::string prefix)
      : m_image(image), m_reader(image, error, std::move(prefix)), m_at(at) {}

  uint64_t At() const { return m_at; }
  void Seek(uint64_t at) { m_at = at; }
  bool Fail(const std::string& what) { return m_reader.Fail(m_at, what); }
  bool Skip(uint64_t n, const char* what) {
    if (!m_reader.Need(m_at, n, what)) return false;
    m_at += n;
    return true;
  }
  bool I32(int32_t* out, const char* what) {
    if (!m_reader.Need(m_at, 4, what)) return false;
    *out = m_reader.S32(m_at);
    m_at += 4;
    return true;
  }
  bool U32(uint32_t* out, const char* what) {
    if (!m_reader.Need(m_at, 4, what)) return false;
    *out = m_reader.U32(m_at);
    m_at += 4;
    return true;
  }
  bool F32(float* out, const char* what) {
    if (!m_reader.Need(m_at, 4, what)) return false;
    *out = m_reader.F32(m_at);
    m_at += 4;
    return true;
  }
  // A count of records of at least `minBytes` each that must fit in what is
  // left of the image.
  bool Count(int32_t* out, uint64_t minBytes, const char* what) {
    const uint64_t at = m_at;
    if (!I32(out, what)) return false;
    if (*out < 0) return m_reader.Fail(at, std::string(what) + " is negative (" + std::to_string(*out) + ")");
    if (uint64_t(*out) * minBytes > m_image.Size() - m_at) {
      return m_reader.Fail(at, std::string(what) + " of " + std::to_string(*out) + " does not fit in the file");
    }
    return true;
  }
  // A text reference: null for 0; an offset outside the file is damage.
  bool Text(const char** out, const char* what) {
    if (!m_reader.Need(m_at, 4, what)) return false;
    if (!m_reader.OptionalName(m_at, out)) return false;
    m_at += 4;
    return true;
  }
  // The same, copied into a block the receiver owns.
  bool TextCopy(char** out, const char* what) {
    const char* text = nullptr;
    if (!Text(&text, what)) return false;
    *out = Sequence_CopyText(text);
    return true;
  }
  // Forward to the next multiple of 4 from the file's start.
  void Align() { m_at = (m_at + 3) & ~uint64_t(3); }

 private:
  const GameImage& m_image;
  GameEntryReader m_reader;
  uint64_t m_at;
};

// The channel records of a curve (chunk, track-owned and key-embedded
// curves share them).
bool ReadCurveChannels(Cursor& c, CAnimCurve* curve) {
  int32_t channelCount = 0;
  if (!c.Count(&channelCount, 16, "curve channel count")) return false;
  std::vector<CAnimCurveChannel*> channels;
  channels.reserve(size_t(channelCount));
  for (int32_t i = 0; i < channelCount; ++i) {
    auto* channel = new CAnimCurveChannel();
    channels.push_back(channel);
    int32_t pointCount = 0;
    if (!c.TextCopy(&channel->m_pName, "curve channel name") || !c.I32(&channel->m_type, "curve channel type") ||
        !c.I32(&channel->m_iterations, "curve channel iterations") ||
        !c.Count(&pointCount, 24, "curve point count")) {
      return false;
    }
    if (AnimCurveChannel_EvaluatedPoints(channel->m_type, channel->m_iterations, pointCount) > kMaxEvaluatedPoints) {
      return c.Fail("curve channel iterations " + std::to_string(channel->m_iterations) + " over " +
                    std::to_string(pointCount) + " points ask for more than " + std::to_string(kMaxEvaluatedPoints) +
                    " evaluated points");
    }
    std::vector<CCurvePoint*> points;
    points.reserve(size_t(pointCount));
    for (int32_t p = 0; p < pointCount; ++p) {
      auto* point = new CCurvePoint();
      points.push_back(point);
      float* fields[] = {&point->m_posx,      &point->m_value,     &point->m_handleInX,
                         &point->m_handleInY, &point->m_handleOutX, &point->m_handleOutY};
      for (float* f : fields)
        if (!c.F32(f, "curve point")) return false;
      point->MarkChanged();
    }
    channel->SetPoints(points.data(), pointCount);
    channel->MarkChanged();
  }
  curve->SetChannels(channels.data(), channelCount);
  curve->MarkChanged();
  return true;
}

// An embedded curve record (a skipped word, then the channels): managed
// curves take a slot of the curve table, private ones stand in none.
CAnimCurve* AnimCurve_ReadFromData(Cursor& c, bool managed) {
  if (!c.Skip(4, "embedded curve")) return nullptr;
  CAnimCurve* curve = managed ? AnimCurve_Create() : new CAnimCurve();
  if (!curve) {
    c.Fail("no slot for an embedded curve");
    return nullptr;
  }
  if (!ReadCurveChannels(c, curve)) return nullptr;  // a managed one goes with the tables
  return curve;
}

// The fields of one channel record after its channel number.
bool ReadKeyFields(Cursor& c, CTrackKeyBase* key) {
  const auto curveFields = [&c](CCurveTrackKey* k) {
    if (!c.I32(&k->m_curveEmbedded, "key curve flag") || !c.I32(&k->m_curveIndex, "key curve index")) return false;
    if (k->m_curveEmbedded == 0) return true;
    k->m_pEmbeddedCurve = AnimCurve_ReadFromData(c, false);
    if (!k->m_pEmbeddedCurve) return false;
    GC_WriteBarrier(k, k->m_pEmbeddedCurve);
    return true;
  };
  switch (key->m_keyType) {
    case SEQ_TRACK_GRAPHIC:
      return c.I32(&static_cast<CGraphicTrackKey*>(key)->m_spriteIndex, "graphic key");
    case SEQ_TRACK_AUDIO: {
      auto* k = static_cast<CAudioTrackKey*>(key);
      return c.I32(&k->m_soundIndex, "audio key") && c.I32(&k->m_emitterIndex, "audio key") &&
             c.I32(&k->m_playbackMode, "audio key");
    }
    case SEQ_TRACK_REAL: {
      auto* k = static_cast<CRealTrackKey*>(key);
      return c.F32(&k->m_value, "real key") && curveFields(k);
    }
    case SEQ_TRACK_COLOUR: {
      auto* k = static_cast<CColorTrackKey*>(key);
      return c.U32(&k->m_colour, "colour key") && curveFields(k);
    }
    case SEQ_TRACK_AUDIO_EFFECT: {
      auto* k = static_cast<CAudioEffectTrackKey*>(key);
      return c.F32(&k->m_value, "audio effect key") && curveFields(k);
    }
    case SEQ_TRACK_BOOL: {
      int32_t word = 0;
      if (!c.I32(&word, "bool key")) return false;
      static_cast<CBoolTrackKey*>(key)->m_value = (word & 0xFF) != 0;
      return true;
    }
    case SEQ_TRACK_STRING:
      return c.TextCopy(&static_cast<CStringTrackKey*>(key)->m_pValue, "string key text");
    case SEQ_TRACK_SEQUENCE:
      return c.I32(&static_cast<CSequenceTrackKey*>(key)->m_sequenceIndex, "sequence key");
    case SEQ_TRACK_SPRITEFRAMES:
      return c.I32(&static_cast<CSpriteFramesTrackKey*>(key)->m_imageIndex, "sprite frames key");
    case SEQ_TRACK_INSTANCE:
      return c.I32(&static_cast<CInstanceTrackKey*>(key)->m_objectIndex, "instance key");
    case SEQ_TRACK_TEXT: {
      auto* k = static_cast<CTextTrackKey*>(key);
      int32_t wrap = 0;
      if (!c.TextCopy(&k->m_pText, "text key text") || !c.I32(&wrap, "text key") ||
          !c.I32(&k->m_alignment, "text key") || !c.I32(&k->m_fontIndex, "text key")) {
        return false;
      }
      k->m_wrap = wrap == 1;
      return true;
    }
    case SEQ_TRACK_PARTICLE:
      return c.I32(&static_cast<CParticleTrackKey*>(key)->m_particleSystemIndex, "particle key");
    case SEQ_KEY_MESSAGE_EVENT: {
      auto* k = static_cast<CMessageEventKey*>(key);
      int32_t m = 0;
      if (!c.Count(&m, 4, "message count")) return false;
      if (m > 0) {
        k->m_ppEvents = static_cast<char**>(MemoryManager_Alloc(sizeof(char*) * size_t(m), __FILE__, __LINE__, true));
        if (!k->m_ppEvents) return c.Fail("no memory for the messages");
        k->m_eventCount = m;
        for (int32_t i = 0; i < m; ++i)
          if (!c.TextCopy(&k->m_ppEvents[i], "message text")) return false;
      }
      return true;
    }
    case SEQ_KEY_MOMENT: {
      auto* k = static_cast<CMomentEventKey*>(key);
      int32_t m = 0;
      if (!c.I32(&m, "moment function count")) return false;
      // One reference at most, however large the count.
      return m <= 0 || c.TextCopy(&k->m_pEventName, "moment function name");
    }
    default:
      return c.Fail("a key of unknown kind " + std::to_string(key->m_keyType));
  }
}

// A keyframe list of `count` records into the store. Message and moment
// keyframes (`sequenceLength` given) snap to the sequence's end and have no
// length.
bool ReadKeyframes(Cursor& c, CKeyFrameStoreBase* store, int32_t count, const float* sequenceLength) {
  for (int32_t i = 0; i < count; ++i) {
    float frame = 0, length = 0;
    int32_t stretch = 0, disabled = 0, channelCount = 0;
    if (!c.F32(&frame, "keyframe frame") || !c.F32(&length, "keyframe length") || !c.I32(&stretch, "keyframe") ||
        !c.I32(&disabled, "keyframe") || !c.Count(&channelCount, 8, "keyframe channel count")) {
      return false;
    }
    if (sequenceLength) {
      const float end = *sequenceLength;
      if (end - 0.0002f < frame && frame < end) frame = end;
      length = 0;
    }
    auto* channels = new ChannelMap(1);
    for (int32_t k = 0; k < channelCount; ++k) {
      CTrackKeyBase* key = TrackKey_Create(store->m_keyType);
      if (!key || !c.I32(&key->m_channel, "key channel") || !ReadKeyFields(c, key)) {
        delete channels;  // the keys are the collector's
        return key ? false : c.Fail("no key can be made");
      }
      // A later key of the same channel replaces the earlier one.
      channels->Insert(key->m_channel, key);
    }
    // A keyframe at a frame the store holds is refused; its map goes here.
    if (!store->AddKeyframe(frame, length, stretch != 0, disabled != 0, channels)) delete channels;
  }
  return true;
}

bool IsParameterType(int32_t type) {
  return type == SEQ_TRACK_REAL || type == SEQ_TRACK_COLOUR || type == SEQ_TRACK_AUDIO_EFFECT;
}

CSequenceBaseTrack* SequenceTrack_ReadFromData(Cursor& c, int32_t depth) {
  const uint64_t start = c.At();
  const char* typeName = nullptr;
  if (!c.Text(&typeName, "track type name")) return nullptr;
  const int32_t type = SequenceTrack_TypeFromName(typeName);
  if (type == 0) {
    c.Seek(start);
    c.Fail(typeName ? "unknown track type name \"" + std::string(typeName) + "\""
                    : std::string("track without a type name"));
    return nullptr;
  }
  CSequenceBaseTrack* track = SequenceTrack_Create(type);
  int32_t exclusive = 0, tagCount = 0, curveCount = 0, subCount = 0;
  if (!c.TextCopy(&track->m_pName, "track name") || !c.I32(&track->m_subType, "track") ||
      !c.I32(&track->m_traits, "track") || !c.I32(&exclusive, "track") || !c.Count(&tagCount, 4, "track tag count") ||
      !c.Count(&curveCount, 4, "track curve count") || !c.Count(&subCount, 32, "sub-track count")) {
    return nullptr;
  }
  track->m_creationFlag = exclusive != 0;
  for (int32_t i = 0; i < tagCount; ++i) {
    int32_t tagType = 0;
    if (!c.I32(&tagType, "track tag")) return nullptr;
    if (tagType == 0) {
      int32_t linked = 0;
      if (!c.I32(&linked, "track link")) return nullptr;
      track->SetTag(new TagLink(linked));
    } else if (tagType == 1) {
      track->SetTag(new TagInvisible());
    } else if (tagType == 2) {
      track->SetTag(new TagDisable());
    }
  }
  for (int32_t i = 0; i < curveCount; ++i) {
    const char* kind = nullptr;
    if (!c.Text(&kind, "track curve type name")) return nullptr;
    if (!kind || std::strcmp(kind, "CVAnimCurve") != 0) continue;
    CAnimCurve* curve = AnimCurve_ReadFromData(c, true);
    if (!curve) return nullptr;
    track->AddOwnedCurve(curve);
  }
  for (int32_t i = 0; i < subCount; ++i) {
    if (depth + 1 > kMaxTrackDepth) {
      c.Fail("sub-tracks nested deeper than " + std::to_string(kMaxTrackDepth) + " levels");
      return nullptr;
    }
    CSequenceBaseTrack* sub = SequenceTrack_ReadFromData(c, depth + 1);
    if (!sub) return nullptr;
    track->PushFrontSubTrack(sub);
  }
  if (!track->GetKeyframeStore()) return track;

  c.Align();
  // A linked track's keyframes go to the store at the end of its chain,
  // which must hold keys of this track's kind.
  CKeyFrameStoreBase* store = track->GetLinkedKeyframeStore();
  if (!store) {
    c.Fail("track " + std::to_string(track->m_trackId) + " links to a track without keyframes");
    return nullptr;
  }
  if (store->m_keyType != track->GetKeyframeStore()->m_keyType) {
    c.Fail("track " + std::to_string(track->m_trackId) + " links to a track of another kind");
    return nullptr;
  }
  if (IsParameterType(type) &&
      !c.I32(&static_cast<CSequenceParameterTrack*>(track)->m_interpolation, "track interpolation")) {
    return nullptr;
  }
  int32_t keyframeCount = 0;
  if (!c.Count(&keyframeCount, 20, "keyframe count")) return nullptr;
  if (!ReadKeyframes(c, store, keyframeCount, nullptr)) return nullptr;
  return track;
}

bool ReadSequence(Cursor& c, CSequence* s) {
  int32_t xOrigin = 0, yOrigin = 0, count = 0;
  if (!c.TextCopy(&s->m_pName, "sequence name") || !c.I32(&s->m_loopMode, "sequence") ||
      !c.F32(&s->m_playbackSpeed, "sequence") || !c.I32(&s->m_playbackSpeedType, "sequence") ||
      !c.F32(&s->m_length, "sequence") || !c.I32(&xOrigin, "sequence") || !c.I32(&yOrigin, "sequence") ||
      !c.F32(&s->m_volume, "sequence")) {
    return false;
  }
  s->m_xOrigin = float(xOrigin);
  s->m_yOrigin = float(yOrigin);
  if (!c.Count(&count, 20, "message keyframe count") ||
      !ReadKeyframes(c, s->m_pMessageEventKeyframes, count, &s->m_length)) {
    return false;
  }
  if (!c.Count(&count, 32, "track count")) return false;
  for (int32_t i = 0; i < count; ++i) {
    CSequenceBaseTrack* track = SequenceTrack_ReadFromData(c, 0);
    if (!track) return false;
    s->PushFrontTrack(track);
  }
  if (!c.Count(&count, 8, "event function count")) return false;
  s->m_eventFunctionCount = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t event = 0;
    const char* name = nullptr;
    if (!c.I32(&event, "event function") || !c.Text(&name, "event function name")) return false;
    if (!name || !name[0]) continue;
    ++s->m_eventFunctionCount;
    // Ids outside the seven event slots name no property.
    int32_t function = -1;
    if (event >= 0 && event <= 6 && Function_Find(name, &function)) s->m_eventFunctions.Insert(event, function);
  }
  if (!c.Count(&count, 20, "moment keyframe count")) return false;
  return ReadKeyframes(c, s->m_pMomentKeyframes, count, &s->m_length);
}

// A float origin as the sprite keeps it: truncated, within int32.
int32_t TruncatedOrigin(float value) {
  if (!(value > -2147483648.0f)) return value != value ? 0 : INT32_MIN;
  if (!(value < 2147483648.0f)) return INT32_MAX;
  return int32_t(std::trunc(value));
}

bool FindChunk(const char* tag, const GameChunk** out) {
  *out = Runner_GetKeptChunk(tag);
  return *out != nullptr;
}

}  // namespace
}  // namespace sequence_load

using sequence_load::Cursor;

// ---------------------------------------------------------------------------

bool AnimCurve_LoadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  Cursor c(image, error, chunk.dataOffset, "animation curve chunk: ");
  int32_t count = 0;
  if (!c.Skip(4, "curve chunk") || !c.Count(&count, 4, "curve count")) return false;
  const uint64_t table = c.At();
  for (int32_t i = 0; i < count; ++i) {
    c.Seek(table + 4ull * uint64_t(i));
    uint32_t offset = 0;
    if (!c.U32(&offset, "curve offset")) return false;
    if (offset == 0) return c.Fail("curve " + std::to_string(i) + " has no record");
    Cursor r(image, error, offset, "animation curve " + std::to_string(i) + ": ");
    CAnimCurve* curve = AnimCurve_Create();
    if (!curve) return r.Fail("no slot for the curve");
    if (!r.TextCopy(&curve->m_pName, "curve name") || !r.Skip(4, "curve record") ||
        !sequence_load::ReadCurveChannels(r, curve)) {
      return false;
    }
    curve->m_index = i;
    curve->m_fromDataFile = true;
  }
  return true;
}

bool Sequence_ReadFromData(CSequence* sequence, const GameImage& image, uint64_t offset, GameFileError* error) {
  if (!sequence) return true;
  Cursor c(image, error, offset, std::string("sequence ") + std::to_string(sequence->m_index) + ": ");
  return sequence_load::ReadSequence(c, sequence);
}

bool Sequence_LoadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  Cursor c(image, error, chunk.dataOffset, "sequence chunk: ");
  int32_t count = 0;
  if (!c.Skip(4, "sequence chunk") || !c.Count(&count, 4, "sequence count")) return false;
  const uint64_t table = c.At();
  for (int32_t i = 0; i < count; ++i) {
    c.Seek(table + 4ull * uint64_t(i));
    uint32_t offset = 0;
    if (!c.U32(&offset, "sequence offset")) return false;
    CSequence* sequence = SequenceManager_CreateSequence();
    if (!sequence) return c.Fail("no slot for the sequence");
    sequence->m_index = i;
    if (offset != 0 && !Sequence_ReadFromData(sequence, image, offset, error)) return false;
    sequence->m_fromDataFile = true;
  }
  return true;
}

bool Sprite_LoadSequence(CSprite* sprite, const GameImage& image, GameFileError* error) {
  if (!sprite || !sprite->m_pSequenceRecord || sprite->m_pSequence) return true;
  if (!image.Contains(sprite->m_pSequenceRecord)) return true;  // a sprite made elsewhere
  const uint64_t offset = uint64_t(sprite->m_pSequenceRecord - image.Base());
  auto* sequence = new CSequence();
  sequence->m_index = -1;
  GC_AddToRoot(sequence);
  sprite->m_pSequence = sequence;
  Cursor c(image, error, offset, "sprite " + std::to_string(sprite->m_index) + " sequence: ");
  if (!sequence_load::ReadSequence(c, sequence)) return false;
  sprite->m_xOrigin = sequence_load::TruncatedOrigin(sequence->m_xOrigin);
  sprite->m_yOrigin = sequence_load::TruncatedOrigin(sequence->m_yOrigin);
  // The sprite animates at its sequence's speed (the layer and instance
  // animation read the sprite's copy; sprite_set_speed sets both).
  sprite->m_playbackSpeed = sequence->m_playbackSpeed;
  sprite->m_playbackSpeedType = sequence->m_playbackSpeedType;
  sprite->m_frameKeys.clear();
  sprite->m_hasFrameTrack = false;
  CSequenceBaseTrack* first = sequence->m_pFirstTrack;
  if (first && first->m_type == SEQ_TRACK_SPRITEFRAMES) {
    sprite->m_hasFrameTrack = true;
    if (const CKeyFrameStoreBase* store = first->GetLinkedKeyframeStore()) {
      for (int32_t i = 0; i < store->m_count; ++i)
        sprite->m_frameKeys.push_back(SpriteFrameKey{store->At(i)->m_frame, store->At(i)->m_length});
    }
    sprite->m_firstFrameKeyStart = sprite->m_frameKeys.empty() ? 0.0f : sprite->m_frameKeys[0].position;
  }
  return true;
}

bool Sequence_LoadGameData(const GameImage& image, GameFileError* error) {
  // Curves first, although the sprites come before them in the file: a
  // chunk curve's slot is its entry number only while no track-owned curve
  // has taken a slot.
  const GameChunk* chunk = nullptr;
  bool ok = true;
  if (sequence_load::FindChunk("ACRV", &chunk)) ok = AnimCurve_LoadChunk(image, *chunk, error);
  if (ok && sequence_load::FindChunk("SEQN", &chunk)) ok = Sequence_LoadChunk(image, *chunk, error);
  for (int32_t i = 0; ok && i < Sprite_Count(); ++i) ok = Sprite_LoadSequence(Sprite_Get(i), image, error);
  if (ok) return true;
  Sequence_FreeTables();
  return false;
}

// ---------------------------------------------------------------------------

bool Sequence_BindEventMethods() {
  static const char* const kEventNames[] = {"event_create",     "event_destroy",  "event_clean_up",
                                            "event_step",       "event_step_begin", "event_step_end",
                                            "event_async_system"};
  // Every slot: a gap left by a destroyed sequence hides none above it.
  const SequenceManagerTables& t = g_SequenceManager;
  for (int32_t i = 0; i < t.m_sequenceSize; ++i) {
    CSequence* sequence = t.m_ppSequences[i];
    if (!sequence) continue;
    for (const IntHashMap::Entry& e : sequence->m_eventFunctions) {
      RValue method;
      RValue_InitUndefined(&method);
      if (e.key >= 0 && e.key <= 6 && Method_CreateForFunctionId(&method, e.value) &&
          RValue_GetKind(&method) == VALUE_OBJECT) {
        sequence->SetProp(kEventNames[e.key], &method, 0);
      }
    }
    CKeyFrameStoreBase* moments = sequence->m_pMomentKeyframes;
    for (int32_t k = 0; moments && k < moments->m_count; ++k) {
      auto* key = static_cast<CMomentEventKey*>(moments->At(k)->GetFirstChannelKey());
      if (!key || !key->m_pEventName) continue;
      int32_t function = -1;
      RValue method;
      RValue_InitUndefined(&method);
      if (Function_Find(key->m_pEventName, &function) && Method_CreateForFunctionId(&method, function) &&
          RValue_GetKind(&method) == VALUE_OBJECT) {
        key->SetProp("event", &method, 0);
        GC_WriteBarrier(key, method.pObj);
      }
      MemoryManager_Free(key->m_pEventName);
      key->m_pEventName = nullptr;
    }
  }
  return true;
}
