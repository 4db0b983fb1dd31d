// The sequence object model: every object of a sequence is a collected
// script object derived from CSequenceBaseClass, which adds change stamps
// over one global counter. Sequences hold tracks; tracks hold sub-tracks,
// tags, owned curves and a keyframe store; stores hold keyframes in frame
// order; keyframes hold one key per channel. Animation curves hold channels,
// channels hold points and the polyline evaluated from them.
//
// Ownership: holders keep their children alive through Mark and store every
// reference with the write barrier; no destructor deletes a child object
// (the collector frees it once nothing reaches it). Destructors free only the
// object's own memory, so they may run on the collector's thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Sequence/Sequence_Maps.h"

class CAnimCurve;
class CSequenceBaseTrack;
class CKeyframeBase;
class TrackEvalNode;

// The change counter: 1 at start, grows by one per stamp taken.
extern int32_t g_SequenceChangeCounter;
// Takes a stamp: the counter's value, after which the counter grows.
int32_t Sequence_TakeStamp();

// Track type codes (also the key codes of their keys); 15 and 16 are the
// message-event and moment keys of a sequence.
enum : int32_t {
  SEQ_TRACK_GRAPHIC = 1,
  SEQ_TRACK_AUDIO = 2,
  SEQ_TRACK_REAL = 3,
  SEQ_TRACK_COLOUR = 4,
  SEQ_TRACK_BOOL = 5,
  SEQ_TRACK_STRING = 6,
  SEQ_TRACK_SEQUENCE = 7,
  SEQ_TRACK_CLIPMASK = 8,
  SEQ_TRACK_CLIPMASK_MASK = 9,
  SEQ_TRACK_CLIPMASK_SUBJECT = 10,
  SEQ_TRACK_GROUP = 11,
  SEQ_TRACK_SPRITEFRAMES = 13,
  SEQ_TRACK_INSTANCE = 14,
  SEQ_KEY_MESSAGE_EVENT = 15,
  SEQ_KEY_MOMENT = 16,
  SEQ_TRACK_TEXT = 17,
  SEQ_TRACK_PARTICLE = 18,
  SEQ_TRACK_AUDIO_EFFECT = 19,
};

// ---------------------------------------------------------------------------
// The base of every sequence object

class CSequenceBaseClass : public TGObjectBase {
 public:
  CSequenceBaseClass();
  ~CSequenceBaseClass() override;

  // Both release the properties and delete the object.
  void FreeNow() override;
  void FreeDeferred(GCDeferredList* list) override;

  // Raises m_version from the children whose changes count as this object's.
  virtual void RefreshVersion() {}
  // Refreshes once per counter value, then: stamp < m_version.
  bool HasChangedSince(int32_t stamp);
  // m_version = a new stamp.
  void MarkChanged() { m_version = Sequence_TakeStamp(); }

  int32_t m_version;
  int32_t m_versionCheckedAt;
};

// Binds the object to a native script class; one holder per class keeps its
// prototype (made again when the collector has freed it).
struct SequenceClassBinding {
  const char* className;
  const char* prototypeName;
  const TGObjectBase::NativeProperty* rows;
  int32_t rowCount;
  TGObjectBase* prototype = nullptr;
  int32_t slot = -1;

  void Bind(TGObjectBase* object);
};

// ---------------------------------------------------------------------------
// Keys

class CTrackKeyBase : public CSequenceBaseClass {
 public:
  explicit CTrackKeyBase(int32_t keyType);
  // Binds the key's script class.
  virtual void InitProperties();

  int32_t m_keyType;  // the key code (track type code, 15 or 16)
  int32_t m_channel = -1;
};

class CGraphicTrackKey final : public CTrackKeyBase {
 public:
  static constexpr int32_t kKeyType = SEQ_TRACK_GRAPHIC;
  CGraphicTrackKey();
  int32_t m_spriteIndex = -1;
};

class CAudioTrackKey final : public CTrackKeyBase {
 public:
  static constexpr int32_t kKeyType = SEQ_TRACK_AUDIO;
  CAudioTrackKey();
  int32_t m_soundIndex = -1;
  int32_t m_emitterIndex = -1;
  int32_t m_playbackMode = 0;
};

// The keys that hold a value or name an animation curve: by index into the
// curve table, or (embedded) a curve of their own.
class CCurveTrackKey : public CTrackKeyBase {
 public:
  explicit CCurveTrackKey(int32_t keyType) : CTrackKeyBase(keyType) {}
  // The curve the index names in the table, then the embedded curve.
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  // The curve the key uses: the embedded one when flagged, else the table's.
  CAnimCurve* GetCurve() const;

  int32_t m_curveEmbedded = 0;
  int32_t m_curveIndex = -1;
  CAnimCurve* m_pEmbeddedCurve = nullptr;
};

class CRealTrackKey final : public CCurveTrackKey {
 public:
  static constexpr int32_t kKeyType = SEQ_TRACK_REAL;
  CRealTrackKey();
  float m_value = 0;
};

class CColorTrackKey final : public CCurveTrackKey {
 public:
  static constexpr int32_t kKeyType = SEQ_TRACK_COLOUR;
  CColorTrackKey();
  uint32_t m_colour = 0xFFFFFFFFu;  // red bits 0-7 ... alpha bits 24-31
};

class CAudioEffectTrackKey final : public CCurveTrackKey {
 public:
  static constexpr int32_t kKeyType = SEQ_TRACK_AUDIO_EFFECT;
  CAudioEffectTrackKey();
  float m_value = 0;
};

class CBoolTrackKey final : public CTrackKeyBase {
 public:
  static constexpr int32_t kKeyType = SEQ_TRACK_BOOL;
  CBoolTrackKey();
  bool m_value = false;
};

class CStringTrackKey final : public CTrackKeyBase {
 public:
  static constexpr int32_t kKeyType = SEQ_TRACK_STRING;
  CStringTrackKey();
  ~CStringTrackKey() override;
  char* m_pValue = nullptr;  // owned
};

class CSequenceTrackKey final : public CTrackKeyBase {
 public:
  static constexpr int32_t kKeyType = SEQ_TRACK_SEQUENCE;
  CSequenceTrackKey();
  // The sequence the index names in the sequence table.
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  int32_t m_sequenceIndex = -1;
};

class CSpriteFramesTrackKey final : public CTrackKeyBase {
 public:
  static constexpr int32_t kKeyType = SEQ_TRACK_SPRITEFRAMES;
  CSpriteFramesTrackKey();
  int32_t m_imageIndex = 0;
};

class CInstanceTrackKey final : public CTrackKeyBase {
 public:
  static constexpr int32_t kKeyType = SEQ_TRACK_INSTANCE;
  CInstanceTrackKey();
  int32_t m_objectIndex = -1;
};

class CMessageEventKey final : public CTrackKeyBase {
 public:
  static constexpr int32_t kKeyType = SEQ_KEY_MESSAGE_EVENT;
  CMessageEventKey();
  ~CMessageEventKey() override;
  int32_t m_eventCount = 0;
  char** m_ppEvents = nullptr;  // owned array of owned texts (entries may be null)
};

class CMomentEventKey final : public CTrackKeyBase {
 public:
  static constexpr int32_t kKeyType = SEQ_KEY_MOMENT;
  CMomentEventKey();  // also the own property "event" = -1
  ~CMomentEventKey() override;
  char* m_pEventName = nullptr;  // owned until the start-up binding releases it
};

class CTextTrackKey final : public CTrackKeyBase {
 public:
  static constexpr int32_t kKeyType = SEQ_TRACK_TEXT;
  CTextTrackKey();
  ~CTextTrackKey() override;
  char* m_pText = nullptr;  // owned
  bool m_wrap = false;
  int32_t m_alignment = 0;  // horizontal bits 0-7, vertical bits 8-15
  int32_t m_fontIndex = -1;
};

class CParticleTrackKey final : public CTrackKeyBase {
 public:
  static constexpr int32_t kKeyType = SEQ_TRACK_PARTICLE;
  CParticleTrackKey();
  int32_t m_particleSystemIndex = -1;
};

// ---------------------------------------------------------------------------
// Keyframes and keyframe stores

// The part of Keyframe<T> that does not depend on the key class.
class CKeyframeBase : public CSequenceBaseClass {
 public:
  explicit CKeyframeBase(int32_t keyType);
  ~CKeyframeBase() override;
  // Marks the key of every live channel slot.
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  // Real and audio-effect keyframes ask the curves their keys name by
  // index; every other keyframe asks its keys.
  void RefreshVersion() override;
  // The key in the first live slot of the channel map, or null.
  CTrackKeyBase* GetFirstChannelKey() const;
  // Frees the channel map and adopts `channels` (write barrier to each key).
  void AdoptChannels(ChannelMap* channels);

  int32_t m_keyType;  // the key code of the keys it holds
  float m_frame = 0;
  float m_length = 0;
  bool m_stretch = false;
  bool m_disabled = false;
  ChannelMap* m_pChannels;  // never null while the keyframe lives
};

template <typename T>
class Keyframe final : public CKeyframeBase {
 public:
  using KeyClass = std::remove_pointer_t<T>;
  Keyframe() : CKeyframeBase(KeyClass::kKeyType) {}
  KeyClass* GetKey(int32_t channel) const { return static_cast<KeyClass*>(m_pChannels->Find(channel)); }
};

// The crossing of a head movement: up to two index ranges, in the order the
// head met them; first[k] = last[k] = -1 for an empty range.
struct CrossedKeyframes {
  int32_t first[2];
  int32_t last[2];
};

class IKeyframeStore : public CSequenceBaseClass {
 public:
  IKeyframeStore();
  virtual int32_t GetKeyframeCount() const = 0;
  // True when the head met at least one keyframe moving from `from` to `to`.
  virtual bool GetCrossedKeyframes(int32_t loopMode, float inverseStep, float length, float from, float to,
                                   float direction, CrossedKeyframes* out, bool includeBoundary,
                                   bool wrapped) const = 0;
};

// The store code of every key class.
class CKeyFrameStoreBase : public IKeyframeStore {
 public:
  explicit CKeyFrameStoreBase(int32_t keyType);
  ~CKeyFrameStoreBase() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void RefreshVersion() override;
  int32_t GetKeyframeCount() const override { return m_count; }
  bool GetCrossedKeyframes(int32_t loopMode, float inverseStep, float length, float from, float to, float direction,
                           CrossedKeyframes* out, bool includeBoundary, bool wrapped) const override;
  // One unbroken pass from `from` to `to`; *first and *last written only
  // when the result is true.
  bool FindKeyframeRange(float from, float to, int32_t* first, int32_t* last, float direction, bool includeBoundary,
                         float length) const;
  // Adds a keyframe of this store's key class in frame order, adopting
  // `channels` (a map of keys of that class); false when a keyframe with an
  // equal frame is held, and the map stays with the caller.
  bool AddKeyframe(float frame, float length, bool stretch, bool disabled, ChannelMap* channels);
  // Replaces the keyframes with `count` keyframes of this store's key class
  // (the "keyframes" write): in the order given, not sorted.
  void SetKeyframes(CKeyframeBase* const* keyframes, int32_t count);
  CKeyframeBase* At(int32_t i) const { return m_ppKeyframes[i]; }
  // The keyframe covering a head position (start <= head < start + span; a
  // stretched keyframe spans to the next one's start, the last without end;
  // a last keyframe ending on the sequence's end also holds a head standing
  // there), or -1.
  int32_t FindKeyframeAt(float head, float sequenceLength) const;
  // The frames keyframe i covers: its length, or for a stretched one up to
  // one frame before the next keyframe (or the sequence's end); 0 for an
  // index outside the store.
  float GetKeyframeLength(int32_t i, float sequenceLength) const;

  int32_t m_keyType;
  CKeyframeBase** m_ppKeyframes = nullptr;
  int32_t m_count = 0;
  int32_t m_capacity = 0;

 protected:
  bool CanAdd(float frame) const;
};

template <typename T>
class CKeyFrameStore final : public CKeyFrameStoreBase {
 public:
  using KeyClass = std::remove_pointer_t<T>;
  CKeyFrameStore() : CKeyFrameStoreBase(KeyClass::kKeyType) {}
  Keyframe<T>* Get(int32_t i) const { return static_cast<Keyframe<T>*>(m_ppKeyframes[i]); }
};

// A new empty store for keys of the key code, or null for a code without one.
CKeyFrameStoreBase* KeyframeStore_Create(int32_t keyType);
// A new keyframe of that key code, or null.
CKeyframeBase* Keyframe_Create(int32_t keyType);
// A new key of that key code, or null.
CTrackKeyBase* TrackKey_Create(int32_t keyType);

// ---------------------------------------------------------------------------
// Tracks and tags

class TrackTag {
 public:
  explicit TrackTag(int32_t type) : m_tagType(type) {}
  virtual ~TrackTag() = default;
  int32_t m_tagType;
};
class TagLink final : public TrackTag {
 public:
  explicit TagLink(int32_t trackId) : TrackTag(0), m_linkedTrackId(trackId) {}
  ~TagLink() override { m_pLinkedTrack = nullptr; }
  int32_t m_linkedTrackId;
  CSequenceBaseTrack* m_pLinkedTrack = nullptr;
};
class TagInvisible final : public TrackTag {
 public:
  TagInvisible() : TrackTag(1) {}
};
class TagDisable final : public TrackTag {
 public:
  TagDisable() : TrackTag(2) {}
};

// The track id the next track takes (0 for the first track ever made).
extern int32_t g_TrackIdCounter;

// Sub-tracks nest no deeper than this below a track that has no parent: the
// data file's reader refuses more, and the `tracks`, `mask` and `subject`
// writes refuse a tree deeper than it (drawing and the set-up walks recurse
// once per level).
constexpr int32_t kSequenceMaxTrackDepth = 64;
// The most entries a walk's path (tracks, keyframes, keys and the sequences
// nested through them) holds: deeper sequences nested in sequences are
// neither walked nor drawn, so a chain that scripts make of many sequences,
// each nesting the next, cannot run the walks' recursion out of stack.
constexpr int32_t kSequenceMaxPathEntries = 1024;
// The most tracks one walk of an instance's tree takes (each step's
// evaluation, and each set-up walk): sequences that share sub-sequences
// (each holding the next twice) reach twice as many paths a level, so past
// this the rest of the walk is left out, told once an instance on the debug
// console.
constexpr int32_t kSequenceMaxTracksPerWalk = 1 << 14;

class CSequenceBaseTrack : public CSequenceBaseClass {
 public:
  // Kind 10, the next track id, entered in g_TrackRegistry.
  explicit CSequenceBaseTrack(int32_t type);
  ~CSequenceBaseTrack() override;
  // Owned curves, parent, sub-tracks, the tracks after it in its list, the
  // store in effect and the linked track.
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  // Owned curves leave the curve table and the root set, the id leaves the
  // registry; then the base behaviour.
  void FreeNow() override;
  void ClearWeakRefs() override;

  // Binds the track's script class.
  virtual void InitProperties();
  virtual CKeyFrameStoreBase** GetKeyframeStoreSlot() { return nullptr; }
  virtual CKeyFrameStoreBase* GetKeyframeStore() const { return nullptr; }

  // The track the link tag names (remembered in the tag once found), or null.
  CSequenceBaseTrack* GetLinkedTrack();
  // The store of the end of the link chain; a chain that comes back to a
  // track it passed ends at the last track before the repeat.
  CSequenceBaseTrack* GetLinkEnd();
  CKeyFrameStoreBase* GetLinkedKeyframeStore() { return GetLinkEnd()->GetKeyframeStore(); }
  int32_t GetKeyframeCount();
  bool HasTag(int32_t type) const;
  bool IsEnabled() const { return !HasTag(2); }
  bool IsVisible() const { return !HasTag(1); }
  // Replaces the tag of its type (the old one deleted); the map is made with
  // the first tag.
  void SetTag(TrackTag* tag);
  void RemoveTag(int32_t type);
  // Appends an owned curve (the array doubles from 1).
  void AddOwnedCurve(CAnimCurve* curve);
  // The first owned curve whose index is `index`, or null.
  CAnimCurve* FindOwnedCurve(int32_t index) const;
  // Puts a sub-track at the front of the sub-track list, this as its parent.
  void PushFrontSubTrack(CSequenceBaseTrack* track);
  // Puts `track` in place of the first sub-track of `type` (the old one
  // detached), or at the front when there is none (the "mask" and "subject"
  // writes).
  void ReplaceSubTrackOfType(CSequenceBaseTrack* track, int32_t type);
  void ReleaseRegistrations();
  // m_subType from the name by the parameter-name table (letter case
  // ignored); 0 for no name or a name not in it.
  void SetSubTypeFromName();

  int32_t m_trackId;
  int32_t m_type;
  char* m_pName = nullptr;  // owned
  int32_t m_subType = 0;
  int32_t m_traits = 0;
  bool m_creationFlag = false;  // "exclusive" in the data file
  int32_t m_ownedCurveCount = 0;
  int32_t m_ownedCurveCapacity = 0;
  CAnimCurve** m_ppOwnedCurves = nullptr;  // owned array
  CSequenceBaseTrack* m_pParent = nullptr;
  CSequenceBaseTrack* m_pFirstSubTrack = nullptr;
  CSequenceBaseTrack* m_pLastSubTrack = nullptr;
  TrackTagMap* m_pTags = nullptr;  // owned with its tags; null while there is none
  CSequenceBaseTrack* m_pNext = nullptr;
  CSequenceBaseTrack* m_pPrev = nullptr;
  bool m_registered = false;
};

// A track of a class that holds a keyframe store of key class K.
template <typename Base, typename K>
class TStoreTrack : public Base {
 public:
  explicit TStoreTrack(int32_t type) : Base(type) {
    m_pKeyframeStore = new CKeyFrameStore<K*>();
    GC_WriteBarrier(this, m_pKeyframeStore);
  }
  CKeyFrameStoreBase** GetKeyframeStoreSlot() override {
    return reinterpret_cast<CKeyFrameStoreBase**>(&m_pKeyframeStore);
  }
  CKeyFrameStoreBase* GetKeyframeStore() const override { return m_pKeyframeStore; }
  CKeyFrameStore<K*>* m_pKeyframeStore;
};

// The tracks that drive one parameter. Each channel's values over the
// timeline are cached as a row of (frame, value) points built from the
// keyframes (constant keys and the animation curves keys name); a value at
// a head position is one binary search on the row. The track's m_version
// holds the newest store version the rows were built from and
// m_versionCheckedAt the counter value the store was last asked at.
class CSequenceParameterTrack : public CSequenceBaseTrack {
 public:
  struct Point {
    float frame;
    float value;
  };
  explicit CSequenceParameterTrack(int32_t type);
  ~CSequenceParameterTrack() override;
  void InitProperties() override;

  // One channel's value at a position: the rows rebuilt first when stale;
  // false when the channel has no points (out untouched).
  // Inline: every step reads every channel of every playing sequence, and
  // the common case (rows current) is one binary search and a lerp.
  virtual bool EvaluateChannel(int32_t c, float t, float length, float* out) {
    if (!out) return false;
    if (__builtin_expect(!RowsCurrent(c, length), 0) && (!PrepareRows(c, length) || c >= m_cacheRowCount))
      return false;
    const int32_t n = m_pCacheRowLengths[c];
    if (n <= 0) return false;
    const Point* p = m_ppCacheRows[c];
    // The first point after t; the one before it is the last not beyond t
    // (the later of equal frames). Before the first point its value holds,
    // after the last point the last one's.
    const Point* after = std::upper_bound(p, p + n, t, [](float v, const Point& q) { return v < q.frame; });
    if (after == p) {
      *out = p[0].value;
      return true;
    }
    const Point& a = after[-1];
    if (after == p + n || m_interpolation == 0) {
      *out = a.value;
      return true;
    }
    const float dx = after->frame - a.frame;
    const float g = dx > 0.0f ? (t - a.frame) / dx : 0.0f;
    *out = (1.0f - g) * a.value + g * after->value;
    return true;
  }
  // EvaluateChannel behind the gate: false when the track is disabled or has
  // no keyframe. Colour tracks pack instead (CSequenceColorTrack::EvaluateColour).
  bool Evaluate(int32_t channel, float position, float length, float* out) {
    if (m_pTags && !IsEnabled()) return false;
    const CKeyFrameStoreBase* store = GetKeyframeStore();
    if (!store || store->m_count == 0) return false;
    // Only audio-effect tracks read their channels their own way; the
    // others take the shared reading without a virtual call.
    if (m_type == SEQ_TRACK_AUDIO_EFFECT) return EvaluateChannel(channel, position, length, out);
    return CSequenceParameterTrack::EvaluateChannel(channel, position, length, out);
  }
  // Empties one row and refills it from the keyframes.
  virtual void RebuildChannel(int32_t channel, float length);
  // The store's HasChangedSince (false without a store) and its version (-1).
  bool StoreChangedSince(int32_t version);
  int32_t GetStoreVersion();
  // The area under the channel's row (as last built) between two positions;
  // false when the track is disabled, has no keyframe or the row no point.
  bool IntegrateChannel(int32_t channel, float from, float to, float* out);
  // Appends (offset + xscale * x, vscale * y) for every evaluated point of
  // the curve's channel, resampling the channel first when stale.
  void AppendCurveSamples(CAnimCurve* curve, int32_t curveChannel, int32_t channel, float offset, float xscale,
                          float vscale);
  // A new point at the end of the channel's row (the row doubles from 1),
  // or null when memory runs out. The rows grow to hold the channel.
  Point* AppendPoint(int32_t channel);
  // The row of a channel and its point count (0 for none, or unbuilt).
  const Point* Row(int32_t channel, int32_t* count) const;

  int32_t m_interpolation = 0;  // 0 step, 1 linear
  int32_t m_cacheRowCount = 0;
  int32_t* m_pCacheRowLengths = nullptr;  // -1: a row not built yet
  int32_t* m_pCacheRowCapacities = nullptr;
  Point** m_ppCacheRows = nullptr;
  // The sequence length the rows were built for: the hold of a stretched
  // last keyframe depends on it, so another length rebuilds them.
  float m_cacheLength = -1;

 protected:
  // Whether the rows must be rebuilt before channel c is read, and the
  // rebuild of every row (EvaluateChannel's first steps).
  bool PrepareRows(int32_t channel, float length);
  // Row c built for this length, and the store asked at this counter value.
  bool RowsCurrent(int32_t c, float length) const {
    return uint32_t(c) < uint32_t(m_cacheRowCount) && m_pCacheRowLengths[c] > 0 && length == m_cacheLength &&
           m_versionCheckedAt >= g_SequenceChangeCounter;
  }
  // Appends the constant or curve points of every keyframe; `constant`
  // gives a key's constant value for the channel, holdBack the frames a
  // hold point lies before the next start (0, or 1 for colours).
  template <typename ConstantOf>
  void FillRow(int32_t channel, float length, float holdBack, ConstantOf constant);
};

class CSequenceGraphicTrack final : public TStoreTrack<CSequenceBaseTrack, CGraphicTrackKey> {
 public:
  CSequenceGraphicTrack() : TStoreTrack(SEQ_TRACK_GRAPHIC) { InitProperties(); }
};
class CSequenceAudioTrack final : public TStoreTrack<CSequenceBaseTrack, CAudioTrackKey> {
 public:
  CSequenceAudioTrack() : TStoreTrack(SEQ_TRACK_AUDIO) { InitProperties(); }
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  TGObjectBase* m_pBus = nullptr;
};
class CSequenceRealTrack final : public TStoreTrack<CSequenceParameterTrack, CRealTrackKey> {
 public:
  CSequenceRealTrack() : TStoreTrack(SEQ_TRACK_REAL) { InitProperties(); }
};
class CSequenceColorTrack final : public TStoreTrack<CSequenceParameterTrack, CColorTrackKey> {
 public:
  CSequenceColorTrack() : TStoreTrack(SEQ_TRACK_COLOUR) { InitProperties(); }
  void RebuildChannel(int32_t channel, float length) override;
  // Channels 0-3 packed into one colour (channel 1 in bits 0-7, 2 in 8-15,
  // 3 in 16-23, 0 in 24-31; a channel value times 255 truncated, 255 for
  // anything not below 255 as unsigned); false as soon as one fails.
  bool EvaluateColour(float position, float length, uint32_t* out);
};
class CSequenceAudioEffectTrack final : public TStoreTrack<CSequenceParameterTrack, CAudioEffectTrackKey> {
 public:
  CSequenceAudioEffectTrack() : TStoreTrack(SEQ_TRACK_AUDIO_EFFECT) { InitProperties(); }
  // Before the first point the parameter's default (a point at frame 0 when
  // linear); channel 0 (bypass) never ramps; whole-number parameters are
  // floored.
  bool EvaluateChannel(int32_t channel, float position, float length, float* out) override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  TGObjectBase* m_pEffect = nullptr;
};
class CSequenceBoolTrack final : public TStoreTrack<CSequenceBaseTrack, CBoolTrackKey> {
 public:
  CSequenceBoolTrack() : TStoreTrack(SEQ_TRACK_BOOL) { InitProperties(); }
};
class CSequenceStringTrack final : public TStoreTrack<CSequenceBaseTrack, CStringTrackKey> {
 public:
  CSequenceStringTrack() : TStoreTrack(SEQ_TRACK_STRING) { InitProperties(); }
};
class CSequenceSequenceTrack final : public TStoreTrack<CSequenceBaseTrack, CSequenceTrackKey> {
 public:
  CSequenceSequenceTrack() : TStoreTrack(SEQ_TRACK_SEQUENCE) { InitProperties(); }
};
class CSequenceSpriteFramesTrack final : public TStoreTrack<CSequenceBaseTrack, CSpriteFramesTrackKey> {
 public:
  CSequenceSpriteFramesTrack() : TStoreTrack(SEQ_TRACK_SPRITEFRAMES) { InitProperties(); }
  // The fractional image index at a head position: from the covering
  // keyframe's image towards the next keyframe's (or, for the last, one
  // image further over its length); -1 when nothing covers it.
  float GetImageIndex(float position) const;
  // The image of the keyframe whose span holds the position (a position on
  // the sequence's end also matches a last keyframe ending there); -1 when
  // none holds it.
  int32_t GetKeyImageAt(float position, float sequenceLength) const;
};
class CSequenceInstanceTrack final : public TStoreTrack<CSequenceBaseTrack, CInstanceTrackKey> {
 public:
  CSequenceInstanceTrack() : TStoreTrack(SEQ_TRACK_INSTANCE) { InitProperties(); }
};
class CSequenceTextTrack final : public TStoreTrack<CSequenceBaseTrack, CTextTrackKey> {
 public:
  CSequenceTextTrack() : TStoreTrack(SEQ_TRACK_TEXT) { InitProperties(); }
};
class CSequenceParticleTrack final : public TStoreTrack<CSequenceBaseTrack, CParticleTrackKey> {
 public:
  CSequenceParticleTrack() : TStoreTrack(SEQ_TRACK_PARTICLE) { InitProperties(); }
};
class CSequenceClipMaskTrack final : public CSequenceBaseTrack {
 public:
  CSequenceClipMaskTrack() : CSequenceBaseTrack(SEQ_TRACK_CLIPMASK) { InitProperties(); }
  void InitProperties() override;
};
class CSequenceClipMask_MaskTrack final : public CSequenceBaseTrack {
 public:
  CSequenceClipMask_MaskTrack() : CSequenceBaseTrack(SEQ_TRACK_CLIPMASK_MASK) { InitProperties(); }
};
class CSequenceClipMask_SubjectTrack final : public CSequenceBaseTrack {
 public:
  CSequenceClipMask_SubjectTrack() : CSequenceBaseTrack(SEQ_TRACK_CLIPMASK_SUBJECT) { InitProperties(); }
};
class CSequenceGroupTrack final : public CSequenceBaseTrack {
 public:
  CSequenceGroupTrack() : CSequenceBaseTrack(SEQ_TRACK_GROUP) { InitProperties(); }
};

// A new track of the type code, or null for a code that names no class.
CSequenceBaseTrack* SequenceTrack_Create(int32_t type);
// The type code of a data-file type name (compared from its third
// character), or 0.
int32_t SequenceTrack_TypeFromName(const char* typeName);

// ---------------------------------------------------------------------------
// Sequences and sequence instances

class CSequence : public CSequenceBaseClass {
 public:
  CSequence();
  ~CSequence() override;
  // The two stores and every top-level track.
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  // Puts a track at the front of the track list.
  void PushFrontTrack(CSequenceBaseTrack* track);
  int32_t GetTrackCount() const;
  // The objects the sequence's instance tracks create, each once, in walk
  // order, following sequence tracks into the sequences they name (a
  // sequence already on the walk is not entered again).
  std::vector<int32_t> GetObjectIndices();
  // Applies the loop mode to a head that moved: play-once heads stop on the
  // end they reached (finished when the direction points out), looping heads
  // wrap, ping-pong heads fold back with the direction of the pass they are
  // on. Callers clear both flags; wrapped is only ever set. Nothing for a
  // null sequence.
  static void WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished,
                               bool* wrapped);

  int32_t m_index = 0;
  char* m_pName = nullptr;  // owned
  int32_t m_loopMode = 0;   // 0 once, 1 loop, 2 ping-pong
  float m_playbackSpeed = 30;
  int32_t m_playbackSpeedType = 0;  // 0 frames per second, 1 frames per game frame
  float m_length = 0;
  float m_xOrigin = 0;
  float m_yOrigin = 0;
  float m_volume = 1;
  bool m_fromDataFile = false;
  CKeyFrameStore<CMessageEventKey*>* m_pMessageEventKeyframes = nullptr;
  CKeyFrameStore<CMomentEventKey*>* m_pMomentKeyframes = nullptr;
  CSequenceBaseTrack* m_pFirstTrack = nullptr;
  CSequenceBaseTrack* m_pLastTrack = nullptr;
  IntHashMap m_eventFunctions;  // event slot -> function index
  int32_t m_eventFunctionCount = 0;
};

// What an audio track met on one path holds.
struct SequenceAudioRecord {
  int32_t soundHandle = -1;
  float playDirection = 1;
  int32_t emitter = -1;
};
// What an instance track met on one path drives.
struct SequenceInstanceRecord {
  CInstanceTrackKey* key = nullptr;
  int32_t objectIndex = -1;  // an override's object to create instead of the key's
  int32_t instanceId = -1;
  bool createdBySequence = false;
};
// Track id -> the particle asset the track's system was last drawn for.
using ParticleKeyMap = IntHashMap;

class CSequenceInstance : public CSequenceBaseClass {
 public:
  CSequenceInstance();
  ~CSequenceInstance() override;
  // Its sequence (by index), the evaluation nodes and the game instances of
  // the per-path instance table.
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  // Releases the per-path audio records, then the weak references.
  void ClearWeakRefs() override;
  // Each game instance the per-path instance table names: its sequence
  // flags and link cleared, destroyed with its events when the sequence
  // created it; the record's id becomes -1.
  void ReleaseDrivenInstances();
  // Each game instance the per-path instance table names is put in the
  // sequence (its in-sequence flag set, its link to this instance) or taken
  // out of it (flag cleared, link null).
  void BindTrackInstances(bool bind);
  // The set-up walk of the instance tracks below `first` (the path stack
  // holds the chain down to the list): with objectFilter -3 or a key's
  // object, that key's record is overridden (replacement below 10000 an
  // object to create, else an instance id to bind); for other keys the game
  // instances are made (on the layer, or at depth 0 for layer -1).
  void CreateTrackInstances(CSequenceBaseTrack* first, int32_t objectFilter, int32_t replacement, int32_t layerId);
  // An emitter for every sound key below `first` that has no record yet
  // (none with audio off).
  void CreateAudioEmitters(CSequenceBaseTrack* first);
  // Every voice stopped, every emitter freed, the audio records released.
  void ReleaseAudio();

  int32_t m_index = -1;
  TrackEvalNode* m_pActiveTracks = nullptr;  // first evaluation node
  int32_t m_sequenceIndex = -1;
  float m_headPosition = 0;
  float m_lastHeadPosition = 0;
  float m_headDirection = 1;
  float m_speedScale = 1;
  float m_volume = 1;
  bool m_paused = false;
  bool m_finished = false;
  bool m_setUp = false;
  bool m_wrapped = false;
  bool m_toldWalkBound = false;  // a walk was cut at kSequenceMaxTracksPerWalk
  int32_t m_elementId = -1;
  TrackPathMap<SequenceAudioRecord> m_audioTable;
  TrackPathMap<SequenceInstanceRecord> m_instanceTable;
  IntHashMap m_particleTable;
  ParticleKeyMap m_particleKeyTable;
};

// ---------------------------------------------------------------------------
// Animation curves

class CCurvePoint final : public CSequenceBaseClass {
 public:
  CCurvePoint();
  float m_posx = 0;
  float m_value = 0;
  float m_handleInX = 0;
  float m_handleInY = 0;
  float m_handleOutX = 0;
  float m_handleOutY = 0;
};

// The most evaluated points one curve channel may make (its iterations, twice
// them for bezier, times its segments): the data file's reader refuses more
// as damage, and the script writes of `type`, `iterations` and `points`
// refuse a change that would ask for more.
constexpr int64_t kAnimCurveMaxEvaluatedPoints = int64_t(1) << 20;
// The evaluated points a channel of this type, iterations and point count
// asks for (counted in 64 bits; never negative).
int64_t AnimCurveChannel_EvaluatedPoints(int32_t type, int32_t iterations, int32_t pointCount);

class CAnimCurveChannel final : public CSequenceBaseClass {
 public:
  struct EvaluatedPoint {
    float x;
    float y;
  };
  CAnimCurveChannel();
  ~CAnimCurveChannel() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  // At the first point changed since the channel's version: rebuilds.
  void RefreshVersion() override;

  // True when the evaluated points are stale (or empty).
  bool NeedsRebuild();
  // Refills the evaluated points for the channel's type; the version rises
  // to the newest of the points'.
  void Rebuild();
  // The samplers: false when an evaluated point could not be held.
  bool SampleCatmullRom();
  bool SampleBezier();
  // The value at a position clamped to 0..1 (rebuilding first when stale).
  // Inline: evaluation runs every frame for every parameter key.
  float Evaluate(float position) {
    // The staleness test only when something may have changed: the counter
    // rarely moves between two evaluations.
    if (m_evaluatedCount == 0 || m_versionCheckedAt < g_SequenceChangeCounter) RebuildIfStale();
    // Fewer than two evaluated points give no segment to read: none gives 0,
    // one gives its value.
    const int32_t n = m_evaluatedCount;
    if (n == 0) return 0.0f;
    const EvaluatedPoint* e = m_pEvaluated;
    if (n == 1) return e[0].y;
    const float x = std::clamp(position, 0.0f, 1.0f);
    // The last point at or before x among the first n - 1 (0 when none is):
    // the first of points 1 .. n - 2 beyond x, less one.
    const EvaluatedPoint* beyond =
        std::upper_bound(e + 1, e + n - 1, x, [](float v, const EvaluatedPoint& p) { return v < p.x; });
    const EvaluatedPoint& a = beyond[-1];
    const EvaluatedPoint& b = *beyond;
    // Points at one x give the first one's value (t and the rise both 0,
    // selected without a branch).
    const float dx = b.x - a.x;
    const bool apart = dx != 0.0f;
    const float t = apart ? (x - a.x) / dx : 0.0f;
    const float rise = apart ? b.y - a.y : 0.0f;
    return t * rise + a.y;
  }
  // Rebuilds when NeedsRebuild says so, then takes a new stamp.
  void RebuildIfStale();
  // A new evaluated point {0, 0} (the array doubles from 1); the pointer
  // holds until the next append.
  EvaluatedPoint* AppendPoint();
  void ClearEvaluated();
  // Replaces the point array (write barrier to each).
  void SetPoints(CCurvePoint* const* points, int32_t count);

  char* m_pName = nullptr;  // owned
  int32_t m_type = 0;       // 1 catmull-rom, 2 bezier, else straight lines
  int32_t m_iterations = 16;
  int32_t m_pointCount = 0;
  CCurvePoint** m_ppPoints = nullptr;  // owned array
  int32_t m_evaluatedCount = 0;
  int32_t m_evaluatedCapacity = 0;
  // Set when the last rebuild could not hold every point (the evaluated
  // points were let go: a part of the curve is never evaluated as the
  // whole); said once per failing streak.
  bool m_buildFailed = false;
  // Owned, one block: evaluation searches them every frame, and pairs side
  // by side cost no pointer chase per probe.
  EvaluatedPoint* m_pEvaluated = nullptr;
};

class CAnimCurve final : public CSequenceBaseClass {
 public:
  CAnimCurve();
  ~CAnimCurve() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void RefreshVersion() override;
  // Leaves the curve table first.
  void FreeNow() override;
  void ClearWeakRefs() override;
  // Replaces the channel array (write barrier to each).
  void SetChannels(CAnimCurveChannel* const* channels, int32_t count);

  int32_t m_index = -1;
  char* m_pName = nullptr;  // owned
  int32_t m_channelCount = 0;
  CAnimCurveChannel** m_ppChannels = nullptr;  // owned array
  bool m_fromDataFile = false;
};

// A copy of the text in a block of the memory manager (null for null).
char* Sequence_CopyText(const char* text);
