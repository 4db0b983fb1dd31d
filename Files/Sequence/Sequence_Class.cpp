// The sequence object model: the base class with its change stamps, keys,
// keyframes, keyframe stores (adding and the crossing query), tracks with
// their tags and links, sequences and sequence instances, and the collector
// hooks of each.
#include "Sequence/Sequence_Class.h"

#include <algorithm>
#include <cstring>

#include "Code/Code_GC.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Instance.h"
#include "Sequence/Sequence_Eval.h"
#include "Sequence/Sequence_Tables.h"

// Builds and maintains the object tree of a sequence: tracks hold keyframe stores, stores hold
// keyframes ordered by frame, and keyframes hold one key per channel. The objects belong to the
// collector, so a Mark override reports the children and storing a child is followed by
// GC_WriteBarrier. Changes travel upwards by stamps drawn from one shared counter and compared
// lazily in HasChangedSince. Playback asks a store which keyframes a step crossed, which relies on
// the order AddKeyframe keeps. Four factories switch on the same type codes, so a new keyed track
// type needs a case in all of them.
int32_t g_SequenceChangeCounter = 1;
int32_t g_TrackIdCounter = 0;
// Maps track ids to live tracks so that links can be stored as ids. It does not keep a track
// alive, so a track has to take its entry out before its memory goes.
TrackRegistryMap g_TrackRegistry;
SequencePathStack g_SequenceTrackPath;

// Returns the value before the increment, so the counter stays above every stamp handed out: the
// first stamp is 1 and leaves the counter at 2.
int32_t Sequence_TakeStamp() { return g_SequenceChangeCounter++; }

// Null gives null, and a failed allocation gives null too. The copy belongs to the caller.
char* Sequence_CopyText(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(MemoryManager_Alloc(n, __FILE__, __LINE__, false));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// ---------------------------------------------------------------------------
// Paths and the path stack

void SequencePath::Free() {
  MemoryManager_Free(items);
  items = nullptr;
  count = 0;
}

void SequencePath::Assign(const SequencePath& other) {
  // Without this test, Free would release the very array that is about to be copied.
  if (this == &other) return;
  Free();
  if (other.count <= 0) return;
  items = static_cast<void**>(MemoryManager_Alloc(sizeof(void*) * size_t(other.count), __FILE__, __LINE__, false));
  // The count is still 0 here, so a failed allocation leaves a valid empty path.
  if (!items) return;
  std::memcpy(items, other.items, sizeof(void*) * size_t(other.count));
  count = other.count;
}

// Capacity grows 1, 2, 4, 8. If growing fails, the old array and count stay as they were and the
// object is not pushed.
void SequencePathStack::Push(void* object) {
  if (count == capacity) {
    const int32_t grown = capacity == 0 ? 1 : capacity * 2;
    void* moved = MemoryManager_Realloc(items, sizeof(void*) * size_t(grown), __FILE__, __LINE__);
    if (!moved) return;
    items = static_cast<void**>(moved);
    capacity = grown;
  }
  items[count++] = object;
}

void SequencePathStack::Pop() {
  if (count > 0) --count;
}

SequencePath* SequencePathStack::Copy(SequencePath* out) const {
  out->Free();
  // The view only borrows the stack's array for the call; Assign gives out an array of its own.
  SequencePath view;
  view.count = count;
  view.items = items;
  out->Assign(view);
  return out;
}

void SequencePathStack::Free() {
  MemoryManager_Free(items);
  items = nullptr;
  count = capacity = 0;
}

// ---------------------------------------------------------------------------
// The base class

CSequenceBaseClass::CSequenceBaseClass() : TGObjectBase(0, VALUE_UNSET) {
  RegisterWithCollector(0);
  // Both fields get the same stamp, which is already below the counter, so the first
  // HasChangedSince call does a refresh.
  m_version = m_versionCheckedAt = Sequence_TakeStamp();
}

CSequenceBaseClass::~CSequenceBaseClass() {
  // Deleted outside the collector (its own owner with the collector off):
  // the table slot goes too. The collector gives the slot back itself
  // before it frees an object.
  if (m_slot >= 0) {
    // The collector's queue and remembered set must let go of the object while its slot is still
    // valid, so both come before the slot is given back.
    if (m_flags & OBJFLAG_QUEUED) GC_UnqueueObject(this);
    if (m_flags & OBJFLAG_REMEMBERED) GC_ForgetObject(this);
    GCObjectTable_FreeSlot(m_slot);
    m_slot = -1;
  }
}

// Ends by deleting the object, so the caller must not touch it afterwards. FreeDeferred ends the
// same way, but passes the list on to FreeProps.
void CSequenceBaseClass::FreeNow() {
  TGObjectBase::FreeNow();
  delete this;
}

void CSequenceBaseClass::FreeDeferred(GCDeferredList* list) {
  FreeProps(list);
  delete this;
}

// Walks the children only when some stamp has been taken since the last check. With m_version 5
// and both the last check and the counter at 8, no walk is done, and the answer is true for stamp
// 4 and false for stamp 5.
bool CSequenceBaseClass::HasChangedSince(int32_t stamp) {
  if (m_versionCheckedAt < g_SequenceChangeCounter) {
    RefreshVersion();
    m_versionCheckedAt = g_SequenceChangeCounter;
  }
  return stamp < m_version;
}

// Binds an object to a prototype shared through this binding. The collector may have freed that
// prototype since the last use, so the pointer is checked against the object table before use and
// dropped when stale.
void SequenceClassBinding::Bind(TGObjectBase* object) {
  const GCObjectTable& t = g_GCObjectTable;
  // The order matters: the class name is read only after the table has shown that this very
  // pointer still occupies the slot. The name then tells it from another object that was given the
  // same address and slot.
  const bool alive = prototype && slot >= 0 && slot < t.m_capacity && t.m_pObjects && t.m_pObjects[slot] == prototype &&
                     prototype->m_pClassName == prototypeName;
  if (!alive) prototype = nullptr;
  object->BindNativeClass(&prototype, className, prototypeName, rows, rowCount);
  // Remembered for the next liveness check; -1 makes that check fail when there is no prototype.
  slot = prototype ? prototype->m_slot : -1;
}

// ---------------------------------------------------------------------------
// Keys

namespace sequence_class {
namespace {

void MarkChild(TGObjectBase* child, TGObjectBase* holder) {
  // Accepting null lets the Mark overrides pass optional children and failed lookups straight in.
  if (child) GC_MarkObject(child, false, holder, false);
}

}  // namespace
}  // namespace sequence_class

CTrackKeyBase::CTrackKeyBase(int32_t keyType) : m_keyType(keyType) { m_kind = OBJECT_KIND_TRACK_KEY; }

void CTrackKeyBase::InitProperties() { SequenceFace_BindKey(this); }

bool CCurveTrackKey::Mark(uint32_t* bitmap, int32_t bitCount) {
  // A false from the base call ends the marking of this object, so its children are not visited.
  // The other Mark overrides follow the same rule.
  if (!CTrackKeyBase::Mark(bitmap, bitCount)) return false;
  // Both curves are marked whatever m_curveEmbedded says, so switching between them cannot leave
  // the key with a collected one.
  sequence_class::MarkChild(AnimCurve_Get(m_curveIndex), this);
  sequence_class::MarkChild(m_pEmbeddedCurve, this);
  return true;
}

CAnimCurve* CCurveTrackKey::GetCurve() const {
  return m_curveEmbedded ? m_pEmbeddedCurve : AnimCurve_Get(m_curveIndex);
}

// Binding is done in the concrete constructors, after the base has stored the key type;
// CTrackKeyBase itself does not bind.
CGraphicTrackKey::CGraphicTrackKey() : CTrackKeyBase(kKeyType) { InitProperties(); }
CAudioTrackKey::CAudioTrackKey() : CTrackKeyBase(kKeyType) { InitProperties(); }
CRealTrackKey::CRealTrackKey() : CCurveTrackKey(kKeyType) { InitProperties(); }
CColorTrackKey::CColorTrackKey() : CCurveTrackKey(kKeyType) { InitProperties(); }
CAudioEffectTrackKey::CAudioEffectTrackKey() : CCurveTrackKey(kKeyType) { InitProperties(); }
CBoolTrackKey::CBoolTrackKey() : CTrackKeyBase(kKeyType) { InitProperties(); }
CStringTrackKey::CStringTrackKey() : CTrackKeyBase(kKeyType) { InitProperties(); }
CStringTrackKey::~CStringTrackKey() {
  MemoryManager_Free(m_pValue);
  m_pValue = nullptr;
}
CSequenceTrackKey::CSequenceTrackKey() : CTrackKeyBase(kKeyType) { InitProperties(); }
bool CSequenceTrackKey::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!CTrackKeyBase::Mark(bitmap, bitCount)) return false;
  // The key stores only an index, so the sequence is looked up on each marking in order to stay
  // alive as long as the key does.
  sequence_class::MarkChild(SequenceManager_GetSequence(m_sequenceIndex), this);
  return true;
}
CSpriteFramesTrackKey::CSpriteFramesTrackKey() : CTrackKeyBase(kKeyType) { InitProperties(); }
CInstanceTrackKey::CInstanceTrackKey() : CTrackKeyBase(kKeyType) { InitProperties(); }
CMessageEventKey::CMessageEventKey() : CTrackKeyBase(kKeyType) { InitProperties(); }
// The key owns the event texts and the array that holds them. The null test covers a count that
// was set without an array.
CMessageEventKey::~CMessageEventKey() {
  for (int32_t i = 0; m_ppEvents && i < m_eventCount; ++i) MemoryManager_Free(m_ppEvents[i]);
  MemoryManager_Free(m_ppEvents);
  m_ppEvents = nullptr;
  m_eventCount = 0;
}
CMomentEventKey::CMomentEventKey() : CTrackKeyBase(kKeyType) {
  InitProperties();
  // The "event" property starts at -1, the same starting value CSequence gives its event
  // properties.
  SetPropReal("event", -1, 0);
}
CMomentEventKey::~CMomentEventKey() {
  MemoryManager_Free(m_pEventName);
  m_pEventName = nullptr;
}
CTextTrackKey::CTextTrackKey() : CTrackKeyBase(kKeyType) { InitProperties(); }
CTextTrackKey::~CTextTrackKey() {
  MemoryManager_Free(m_pText);
  m_pText = nullptr;
}
CParticleTrackKey::CParticleTrackKey() : CTrackKeyBase(kKeyType) { InitProperties(); }

// Returns null for an unknown type and also for the group and clip mask types, which have no keys
// of their own. Keyframe_Create and KeyframeStore_Create cover the same set.
CTrackKeyBase* TrackKey_Create(int32_t keyType) {
  switch (keyType) {
    case SEQ_TRACK_GRAPHIC: return new CGraphicTrackKey();
    case SEQ_TRACK_AUDIO: return new CAudioTrackKey();
    case SEQ_TRACK_REAL: return new CRealTrackKey();
    case SEQ_TRACK_COLOUR: return new CColorTrackKey();
    case SEQ_TRACK_BOOL: return new CBoolTrackKey();
    case SEQ_TRACK_STRING: return new CStringTrackKey();
    case SEQ_TRACK_SEQUENCE: return new CSequenceTrackKey();
    case SEQ_TRACK_SPRITEFRAMES: return new CSpriteFramesTrackKey();
    case SEQ_TRACK_INSTANCE: return new CInstanceTrackKey();
    case SEQ_KEY_MESSAGE_EVENT: return new CMessageEventKey();
    case SEQ_KEY_MOMENT: return new CMomentEventKey();
    case SEQ_TRACK_TEXT: return new CTextTrackKey();
    case SEQ_TRACK_PARTICLE: return new CParticleTrackKey();
    case SEQ_TRACK_AUDIO_EFFECT: return new CAudioEffectTrackKey();
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Keyframes

CKeyframeBase::CKeyframeBase(int32_t keyType) : m_keyType(keyType) {
  m_kind = OBJECT_KIND_KEYFRAME;
  SequenceFace_BindKeyframe(this);
  m_pChannels = new ChannelMap(1);
}

CKeyframeBase::~CKeyframeBase() {
  delete m_pChannels;  // frees the slot array; the keys are the collector's
  m_pChannels = nullptr;
}

bool CKeyframeBase::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!CSequenceBaseClass::Mark(bitmap, bitCount)) return false;
  if (m_pChannels) m_pChannels->ForEach([this](ChannelMap::Entry& e) { sequence_class::MarkChild(e.value, this); });
  return true;
}

// Raises this keyframe's version to the newest one among its channels: at version 5, with children
// at 7 and 9, it ends at 9. It never lowers the version.
void CKeyframeBase::RefreshVersion() {
  if (!m_pChannels) return;
  const int32_t entry = m_version;
  const bool curves = m_keyType == SEQ_TRACK_REAL || m_keyType == SEQ_TRACK_AUDIO_EFFECT;
  m_pChannels->ForEach([&](ChannelMap::Entry& e) {
    CSequenceBaseClass* child = e.value;
    // For these two types the curve named by the index is asked in place of the key; other types
    // ask the key itself.
    if (curves) child = e.value ? AnimCurve_Get(static_cast<CCurveTrackKey*>(e.value)->m_curveIndex) : nullptr;
    if (child && child->HasChangedSince(entry)) m_version = std::max(m_version, child->m_version);
  });
}

// Gives the first entry in the map's own iteration order, which need not be the lowest channel, or
// null when there are no channels.
CTrackKeyBase* CKeyframeBase::GetFirstChannelKey() const {
  if (!m_pChannels) return nullptr;
  for (const ChannelMap::Entry& e : *m_pChannels) return e.value;
  return nullptr;
}

// Takes ownership of the map, and null stands for an empty one. The old map is deleted first, so
// the map already held must not be passed in.
void CKeyframeBase::AdoptChannels(ChannelMap* channels) {
  delete m_pChannels;
  m_pChannels = channels ? channels : new ChannelMap(1);
  m_pChannels->ForEach([this](ChannelMap::Entry& e) {
    // The keys may be younger than this keyframe, so the collector has to be told about each new
    // reference.
    if (e.value) GC_WriteBarrier(this, e.value);
  });
}

CKeyframeBase* Keyframe_Create(int32_t keyType) {
  switch (keyType) {
    case SEQ_TRACK_GRAPHIC: return new Keyframe<CGraphicTrackKey*>();
    case SEQ_TRACK_AUDIO: return new Keyframe<CAudioTrackKey*>();
    case SEQ_TRACK_REAL: return new Keyframe<CRealTrackKey*>();
    case SEQ_TRACK_COLOUR: return new Keyframe<CColorTrackKey*>();
    case SEQ_TRACK_BOOL: return new Keyframe<CBoolTrackKey*>();
    case SEQ_TRACK_STRING: return new Keyframe<CStringTrackKey*>();
    case SEQ_TRACK_SEQUENCE: return new Keyframe<CSequenceTrackKey*>();
    case SEQ_TRACK_SPRITEFRAMES: return new Keyframe<CSpriteFramesTrackKey*>();
    case SEQ_TRACK_INSTANCE: return new Keyframe<CInstanceTrackKey*>();
    case SEQ_KEY_MESSAGE_EVENT: return new Keyframe<CMessageEventKey*>();
    case SEQ_KEY_MOMENT: return new Keyframe<CMomentEventKey*>();
    case SEQ_TRACK_TEXT: return new Keyframe<CTextTrackKey*>();
    case SEQ_TRACK_PARTICLE: return new Keyframe<CParticleTrackKey*>();
    case SEQ_TRACK_AUDIO_EFFECT: return new Keyframe<CAudioEffectTrackKey*>();
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Keyframe stores

IKeyframeStore::IKeyframeStore() { m_kind = OBJECT_KIND_KEYFRAME_STORE; }

CKeyFrameStoreBase::CKeyFrameStoreBase(int32_t keyType) : m_keyType(keyType) { SequenceFace_BindStore(this); }

CKeyFrameStoreBase::~CKeyFrameStoreBase() {
  // Only the pointer array belongs to the store; the keyframes are left to the collector.
  MemoryManager_Free(m_ppKeyframes);
  m_ppKeyframes = nullptr;
  m_count = 0;
}

bool CKeyFrameStoreBase::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!IKeyframeStore::Mark(bitmap, bitCount)) return false;
  for (int32_t i = 0; i < m_count; ++i) sequence_class::MarkChild(m_ppKeyframes[i], this);
  return true;
}

// Takes over the newest version among the keyframes, whose own HasChangedSince may in turn walk
// their channels. A change in a key thus reaches the store when it is next asked.
void CKeyFrameStoreBase::RefreshVersion() {
  const int32_t entry = m_version;
  for (int32_t i = 0; i < m_count; ++i) {
    CKeyframeBase* k = m_ppKeyframes[i];
    if (k && k->HasChangedSince(entry)) m_version = std::max(m_version, k->m_version);
  }
}

// The comparison is exact, so 10.0 and 10.001 can both be present. Entries are read without a null
// test, so the array must hold real keyframes.
bool CKeyFrameStoreBase::CanAdd(float frame) const {
  for (int32_t i = 0; i < m_count; ++i)
    if (m_ppKeyframes[i]->m_frame == frame) return false;
  return true;
}

// Inserts a new keyframe at its place in frame order. All refusals come before AdoptChannels, so
// on false the caller still owns the channels, and on true the keyframe does.
bool CKeyFrameStoreBase::AddKeyframe(float frame, float length, bool stretch, bool disabled, ChannelMap* channels) {
  if (!CanAdd(frame)) return false;
  if (m_count + 1 > m_capacity) {
    const int32_t grown = m_capacity == 0 ? 1 : m_capacity * 2;
    void* moved = MemoryManager_Realloc(m_ppKeyframes, sizeof(CKeyframeBase*) * size_t(grown), __FILE__, __LINE__);
    if (!moved) return false;
    m_ppKeyframes = static_cast<CKeyframeBase**>(moved);
    m_capacity = grown;
  }
  CKeyframeBase* keyframe = Keyframe_Create(m_keyType);
  if (!keyframe) return false;
  keyframe->m_frame = frame;
  keyframe->m_length = length;
  keyframe->m_stretch = stretch;
  keyframe->m_disabled = disabled;
  keyframe->AdoptChannels(channels);
  // Finds the first keyframe that begins later: adding 15 to frames 0, 10, 20 gives position 2,
  // and 20 moves up to slot 3.
  int32_t p = 0;
  while (p < m_count && !(m_ppKeyframes[p]->m_frame > keyframe->m_frame)) ++p;
  // Runs from the end down so that no pointer is overwritten before it has been moved.
  for (int32_t i = m_count; i > p; --i) m_ppKeyframes[i] = m_ppKeyframes[i - 1];
  m_ppKeyframes[p] = keyframe;
  ++m_count;
  GC_WriteBarrier(this, keyframe);
  keyframe->MarkChanged();
  MarkChanged();
  return true;
}

// Replaces the whole contents in the order given, without sorting, testing for duplicate frames or
// calling MarkChanged. The caller must pass non-null keyframes ordered by frame, because the
// crossing search is binary.
void CKeyFrameStoreBase::SetKeyframes(CKeyframeBase* const* keyframes, int32_t count) {
  if (count > m_capacity) {
    // Rounds up to a power of two, as doubling in AddKeyframe does: a count of 5 gives room for 8.
    int32_t grown = 1;
    while (grown < count) grown *= 2;
    void* moved = MemoryManager_Realloc(m_ppKeyframes, sizeof(CKeyframeBase*) * size_t(grown), __FILE__, __LINE__);
    if (!moved) return;
    m_ppKeyframes = static_cast<CKeyframeBase**>(moved);
    m_capacity = grown;
  }
  for (int32_t i = 0; i < count; ++i) {
    m_ppKeyframes[i] = keyframes[i];
    GC_WriteBarrier(this, keyframes[i]);
  }
  m_count = count;
}

CKeyFrameStoreBase* KeyframeStore_Create(int32_t keyType) {
  switch (keyType) {
    case SEQ_TRACK_GRAPHIC: return new CKeyFrameStore<CGraphicTrackKey*>();
    case SEQ_TRACK_AUDIO: return new CKeyFrameStore<CAudioTrackKey*>();
    case SEQ_TRACK_REAL: return new CKeyFrameStore<CRealTrackKey*>();
    case SEQ_TRACK_COLOUR: return new CKeyFrameStore<CColorTrackKey*>();
    case SEQ_TRACK_BOOL: return new CKeyFrameStore<CBoolTrackKey*>();
    case SEQ_TRACK_STRING: return new CKeyFrameStore<CStringTrackKey*>();
    case SEQ_TRACK_SEQUENCE: return new CKeyFrameStore<CSequenceTrackKey*>();
    case SEQ_TRACK_SPRITEFRAMES: return new CKeyFrameStore<CSpriteFramesTrackKey*>();
    case SEQ_TRACK_INSTANCE: return new CKeyFrameStore<CInstanceTrackKey*>();
    case SEQ_KEY_MESSAGE_EVENT: return new CKeyFrameStore<CMessageEventKey*>();
    case SEQ_KEY_MOMENT: return new CKeyFrameStore<CMomentEventKey*>();
    case SEQ_TRACK_TEXT: return new CKeyFrameStore<CTextTrackKey*>();
    case SEQ_TRACK_PARTICLE: return new CKeyFrameStore<CParticleTrackKey*>();
    case SEQ_TRACK_AUDIO_EFFECT: return new CKeyFrameStore<CAudioEffectTrackKey*>();
    default: return nullptr;
  }
}

// One pass of the head. The pass is closed where the head started and open
// where it arrived, except that `includeBoundary` closes an arrival at the
// sequence's end (forward) or start (backward), which no later step meets.
bool CKeyFrameStoreBase::FindKeyframeRange(float from, float to, int32_t* first, int32_t* last, float direction,
                                           bool includeBoundary, float length) const {
  const int32_t n = m_count;
  if (n <= 0) return false;
  CKeyframeBase* const* k = m_ppKeyframes;
  const float low = std::min(from, to);
  const float high = std::max(from, to);
  // Tells only how the range is reported; which ends are closed follows from direction, where 0
  // counts as backward.
  const bool reversed = from > to;
  const bool forward = direction > 0.0f;
  // Going forward, a pass from 0 to 10 covers 0 but not 10, and the next one from 10 to 20 picks
  // 10 up, so neighbouring passes do not meet the same start twice. Going backward, the closed end
  // is the high one.
  const bool lowClosed = forward || (includeBoundary && low == 0.0f);
  const bool highClosed = !forward || (includeBoundary && high == length);
  const auto end = [](const CKeyframeBase* f) { return f->m_frame + f->m_length; };

  // Nothing is met when even the first keyframe begins beyond the pass. With an open high end,
  // beginning exactly there also counts as beyond.
  if (highClosed ? k[0]->m_frame > high : k[0]->m_frame >= high) return false;
  const CKeyframeBase* lastKey = k[n - 1];
  if (!lastKey->m_stretch && (lowClosed ? end(lastKey) < low : end(lastKey) <= low)) return false;

  // The last keyframe whose frame is at or below (or below, `strict`) the
  // value, 0 when every one begins after it.
  const auto search = [k, n](float value, bool strict) {
    // Searching from k + 1 makes the result at least 0. For frames 0, 10, 20 and the value 10, the
    // strict form gives 0 and the other gives 1.
    CKeyframeBase* const* beyond =
        strict ? std::lower_bound(k + 1, k + n, value, [](const CKeyframeBase* f, float v) { return f->m_frame < v; })
               : std::upper_bound(k + 1, k + n, value, [](float v, const CKeyframeBase* f) { return v < f->m_frame; });
    return int32_t(beyond - k) - 1;
  };
  int32_t start = search(low, false);
  // The keyframe found may already have ended before the pass. With keyframes at 0 and 10, both of
  // length 5, a forward pass from 6 to 12 first finds 0, which ends at 5, and so starts at 1.
  if (lowClosed ? end(k[start]) < low : end(k[start]) <= low) ++start;
  // The quick rejection above has seen to it that keyframe 0 begins within
  // the pass, so the search's 0 is a real answer.
  const int32_t stop = search(high, !highClosed);
  // The pass lies in a gap: with the same two keyframes, 6 to 8 gives start 1 and stop 0. The
  // outputs are left untouched then. Otherwise they are given in play order, so a reversed pass
  // has its higher index first.
  if (stop < start) return false;
  *first = reversed ? stop : start;
  *last = reversed ? start : stop;
  return true;
}

// Splits a step of the head into one or two straight passes. Range 0 holds what was met before the
// head jumped or turned at an edge, or the whole step if it did neither, and range 1 holds what
// came after.
bool CKeyFrameStoreBase::GetCrossedKeyframes(int32_t loopMode, float inverseStep, float length, float from, float to,
                                             float direction, CrossedKeyframes* out, bool includeBoundary,
                                             bool wrapped) const {
  // A range that meets nothing keeps -1, because FindKeyframeRange writes only on success.
  out->first[0] = out->first[1] = out->last[0] = out->last[1] = -1;
  const bool forward = direction > 0.0f;
  const auto pass = [&](int32_t range, float a, float b, float dir, bool boundary) {
    return FindKeyframeRange(a, b, &out->first[range], &out->last[range], dir, boundary, length);
  };
  switch (loopMode) {
    case 0:
      return pass(0, from, to, direction, includeBoundary);
    case 1: {
      // Moving against the direction of play shows a wrap. Forward with length 100, a step from 95
      // to 5 becomes 95 to 100 and then 0 to 5. The caller's wrapped flag covers a wrap that the
      // two positions do not show.
      const bool wrappedNow = wrapped || (forward ? from > to : to > from);
      if (!wrappedNow) return pass(0, from, to, direction, includeBoundary);
      const float edge = forward ? length : 0.0f;
      const float other = forward ? 0.0f : length;
      bool met = false;
      // If the step starts on the edge, the arrival there was already closed by the step before,
      // so this part is left out to avoid meeting its keyframes again.
      if (!(includeBoundary && from == edge)) met = pass(0, from, edge, direction, includeBoundary);
      // The call stands before `|| met` so that it runs even when the first part has met
      // something; swapped, range 1 would stay unset.
      met = pass(1, other, to, direction, includeBoundary) || met;
      return met;
    }
    case 2: {
      // Slightly less than a full step: an inverseStep of 0.5 means a step of 2 and a threshold of
      // 1.98. The 1 percent slack keeps rounding from making an ordinary step look short. Without
      // a positive inverseStep the distance test cannot fire on its own.
      const float threshold = inverseStep > 0.0f ? 0.99f * (1.0f / inverseStep) : 0.0f;
      if (forward) {
        // Direction is the one after the turn, so a turn shows as a step that went backwards or
        // fell short. With a step of 2, going from 0.5 down to 0 and up to 1.5 moves the head by
        // only 1, which is below 1.98.
        const bool bounced = wrapped || from > to || to - from < threshold;
        if (!bounced) return pass(0, from, to, direction, false);
        bool met = false;
        // The first leg runs against the current direction and leaves its arrival at 0 open; the
        // second leg starts closed at 0, so a keyframe there is taken by the second leg.
        if (!(includeBoundary && from <= 0.0f)) met = pass(0, from, 0.0f, -direction, false);
        met = pass(1, 0.0f, to, direction, includeBoundary) || met;
        return met;
      }
      const bool bounced = wrapped || to > from || from - to < threshold;
      if (!bounced) return pass(0, from, to, direction, false);
      bool met = false;
      // Mirror of the forward case: the first leg runs up to the end and leaves it open, and the
      // second leg comes back from it with that end closed.
      if (!(includeBoundary && from >= length)) met = pass(0, from, length, -direction, false);
      met = pass(1, length, to, direction, includeBoundary) || met;
      return met;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Tracks

CSequenceBaseTrack::CSequenceBaseTrack(int32_t type) : m_trackId(g_TrackIdCounter++), m_type(type) {
  m_kind = OBJECT_KIND_SEQUENCE_TRACK;
  // Registering makes the track reachable for links by id; the flag records that
  // ReleaseRegistrations still has work to do.
  m_registered = g_TrackRegistry.Insert(m_trackId, this);
}

CSequenceBaseTrack::~CSequenceBaseTrack() {
  MemoryManager_Free(m_pName);
  m_pName = nullptr;
  MemoryManager_Free(m_ppOwnedCurves);
  m_ppOwnedCurves = nullptr;
  m_ownedCurveCount = m_ownedCurveCapacity = 0;
  if (m_pTags) {
    // The tags are plain owned objects unknown to the collector, so they are deleted here before
    // their map.
    for (TrackTagMap::Entry& e : *m_pTags) delete e.value;
    delete m_pTags;
    m_pTags = nullptr;
  }
  // Deleted outside the collector (whose hooks have done this already): the
  // registry must not keep a dangling track.
  if (m_registered) ReleaseRegistrations();
}

// Destroys the owned curves and takes the track out of the registry, once. The cleared flag makes
// later calls do nothing, so FreeNow, ClearWeakRefs and the destructor can all call it in any
// order.
void CSequenceBaseTrack::ReleaseRegistrations() {
  if (!m_registered) return;
  for (int32_t i = 0; i < m_ownedCurveCount; ++i) AnimCurve_Destroy(m_ppOwnedCurves[i]);
  // Removes the entry only when it still points to this track, so another track registered under
  // the same id keeps its place.
  if (g_TrackRegistry.Find(m_trackId) == this) g_TrackRegistry.Remove(m_trackId);
  m_registered = false;
}

void CSequenceBaseTrack::FreeNow() {
  ReleaseRegistrations();
  CSequenceBaseClass::FreeNow();
}

void CSequenceBaseTrack::ClearWeakRefs() {
  ReleaseRegistrations();
  TGObjectBase::ClearWeakRefs();
}

bool CSequenceBaseTrack::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!CSequenceBaseClass::Mark(bitmap, bitCount)) return false;
  for (int32_t i = 0; i < m_ownedCurveCount; ++i) sequence_class::MarkChild(m_ppOwnedCurves[i], this);
  // Marking the parent as well as the children and the following siblings means that holding a
  // single track keeps the tree around it alive.
  sequence_class::MarkChild(m_pParent, this);
  for (CSequenceBaseTrack* t = m_pFirstSubTrack; t; t = t->m_pNext) sequence_class::MarkChild(t, this);
  for (CSequenceBaseTrack* t = m_pNext; t; t = t->m_pNext) sequence_class::MarkChild(t, this);
  CSequenceBaseTrack* linked = GetLinkedTrack();
  // A linked track plays the keyframes of the other track, so that store is marked in place of its
  // own. Asking for the link can also resolve it here for the first time.
  sequence_class::MarkChild(linked ? linked->GetLinkedKeyframeStore() : GetKeyframeStore(), this);
  sequence_class::MarkChild(linked, this);
  return true;
}

void CSequenceBaseTrack::InitProperties() { SequenceFace_BindTrack(this); }

bool CSequenceBaseTrack::HasTag(int32_t type) const { return m_pTags && m_pTags->Contains(type); }

// Takes ownership of the tag. A tag of the same type is deleted first, so the tag that is already
// set must not be passed in again.
void CSequenceBaseTrack::SetTag(TrackTag* tag) {
  if (!tag) return;
  if (!m_pTags) m_pTags = new TrackTagMap(8);
  if (TrackTag* old = m_pTags->Find(tag->m_tagType)) delete old;
  m_pTags->Insert(tag->m_tagType, tag);
}

void CSequenceBaseTrack::RemoveTag(int32_t type) {
  if (!m_pTags) return;
  if (TrackTag* old = m_pTags->Find(type)) {
    // Taken out of the map before the delete, so the map does not hold a dangling pointer.
    m_pTags->Remove(type);
    delete old;
  }
}

CSequenceBaseTrack* CSequenceBaseTrack::GetLinkedTrack() {
  if (!m_pTags) return nullptr;
  // Tag type 0 is the link, and the cast is unchecked, so only a TagLink may be stored under type
  // 0.
  auto* link = static_cast<TagLink*>(m_pTags->Find(0));
  if (!link) return nullptr;
  if (!link->m_pLinkedTrack) {
    // Resolved on first use, so the linked track may be created after this one. A miss is not
    // remembered and is looked up again on the next call.
    link->m_pLinkedTrack = g_TrackRegistry.Find(link->m_linkedTrackId);
    // From now on this track keeps the linked one alive (its Mark), also
    // when this track is older than the collections that follow.
    if (link->m_pLinkedTrack) GC_WriteBarrier(this, link->m_pLinkedTrack);
  }
  return link->m_pLinkedTrack;
}

// Follows links to the track that has none and returns that track, or this one when it is not
// linked. For A to B to C and back to B, starting at A, the repeat of B is noticed at C and C is
// returned.
CSequenceBaseTrack* CSequenceBaseTrack::GetLinkEnd() {
  if (!m_pTags) return this;  // no link: the common case, asked every step
  // Chains are short; a chain that closes on itself stops at the last track
  // before the first repeat. Past the inline list the registry's count
  // bounds any chain without a repeat.
  constexpr int32_t kInline = 16;
  CSequenceBaseTrack* seen[kInline];
  int32_t seenCount = 0;
  CSequenceBaseTrack* at = this;
  for (int32_t steps = 0;; ++steps) {
    CSequenceBaseTrack* next = at->GetLinkedTrack();
    if (!next) return at;
    if (steps > g_TrackRegistry.Count()) return at;
    for (int32_t i = 0; i < seenCount; ++i)
      if (seen[i] == next) return at;
    if (next == this) return at;
    if (seenCount < kInline) seen[seenCount++] = next;
    at = next;
  }
}

int32_t CSequenceBaseTrack::GetKeyframeCount() {
  const CKeyFrameStoreBase* store = GetLinkedKeyframeStore();
  return store ? store->GetKeyframeCount() : 0;
}

// The curve is kept alive by this track's Mark and destroyed by ReleaseRegistrations. If the array
// cannot grow, the curve is not taken.
void CSequenceBaseTrack::AddOwnedCurve(CAnimCurve* curve) {
  if (!curve) return;
  if (m_ownedCurveCount == m_ownedCurveCapacity) {
    const int32_t grown = m_ownedCurveCapacity == 0 ? 1 : m_ownedCurveCapacity * 2;
    void* moved = MemoryManager_Realloc(m_ppOwnedCurves, sizeof(CAnimCurve*) * size_t(grown), __FILE__, __LINE__);
    if (!moved) return;
    m_ppOwnedCurves = static_cast<CAnimCurve**>(moved);
    m_ownedCurveCapacity = grown;
  }
  m_ppOwnedCurves[m_ownedCurveCount++] = curve;
  GC_WriteBarrier(this, curve);
}

// Adds at the front, so pushing A and then B gives B, A; a caller that wants file order has to
// push from the last to the first. The track's old links are overwritten, so it must not be in
// another list.
void CSequenceBaseTrack::PushFrontSubTrack(CSequenceBaseTrack* track) {
  track->m_pParent = this;
  track->m_pPrev = nullptr;
  track->m_pNext = m_pFirstSubTrack;
  if (m_pFirstSubTrack) m_pFirstSubTrack->m_pPrev = track;
  m_pFirstSubTrack = track;
  if (!m_pLastSubTrack) m_pLastSubTrack = track;
  GC_WriteBarrier(this, track);
}

CSequenceParameterTrack::CSequenceParameterTrack(int32_t type) : CSequenceBaseTrack(type) {}

CSequenceParameterTrack::~CSequenceParameterTrack() {
  // The rows are separate allocations and need the row array to be found, so they go first.
  for (int32_t c = 0; m_ppCacheRows && c < m_cacheRowCount; ++c) MemoryManager_Free(m_ppCacheRows[c]);
  MemoryManager_Free(m_ppCacheRows);
  MemoryManager_Free(m_pCacheRowLengths);
  MemoryManager_Free(m_pCacheRowCapacities);
  m_ppCacheRows = nullptr;
  m_pCacheRowLengths = m_pCacheRowCapacities = nullptr;
  m_cacheRowCount = 0;
}

void CSequenceParameterTrack::InitProperties() { SequenceFace_BindTrack(this); }

bool CSequenceAudioTrack::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!CSequenceBaseTrack::Mark(bitmap, bitCount)) return false;
  // The bus gets a direct Mark call with the same bitmap and does not go through MarkChild.
  if (m_pBus) m_pBus->Mark(bitmap, bitCount);
  return true;
}

bool CSequenceAudioEffectTrack::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!CSequenceBaseTrack::Mark(bitmap, bitCount)) return false;
  if (m_pEffect) m_pEffect->Mark(bitmap, bitCount);
  return true;
}

void CSequenceClipMaskTrack::InitProperties() { SequenceFace_BindTrack(this); }

CSequenceBaseTrack* SequenceTrack_Create(int32_t type) {
  switch (type) {
    case SEQ_TRACK_GRAPHIC: return new CSequenceGraphicTrack();
    case SEQ_TRACK_AUDIO: return new CSequenceAudioTrack();
    case SEQ_TRACK_REAL: return new CSequenceRealTrack();
    case SEQ_TRACK_COLOUR: return new CSequenceColorTrack();
    case SEQ_TRACK_BOOL: return new CSequenceBoolTrack();
    case SEQ_TRACK_STRING: return new CSequenceStringTrack();
    case SEQ_TRACK_SEQUENCE: return new CSequenceSequenceTrack();
    case SEQ_TRACK_CLIPMASK: return new CSequenceClipMaskTrack();
    case SEQ_TRACK_CLIPMASK_MASK: return new CSequenceClipMask_MaskTrack();
    case SEQ_TRACK_CLIPMASK_SUBJECT: return new CSequenceClipMask_SubjectTrack();
    case SEQ_TRACK_GROUP: return new CSequenceGroupTrack();
    case SEQ_TRACK_SPRITEFRAMES: return new CSequenceSpriteFramesTrack();
    case SEQ_TRACK_INSTANCE: return new CSequenceInstanceTrack();
    case SEQ_TRACK_TEXT: return new CSequenceTextTrack();
    case SEQ_TRACK_PARTICLE: return new CSequenceParticleTrack();
    case SEQ_TRACK_AUDIO_EFFECT: return new CSequenceAudioEffectTrack();
    default: return nullptr;
  }
}

int32_t SequenceTrack_TypeFromName(const char* typeName) {
  // Compared from the third character, in this order; the first match wins.
  static const struct {
    const char* name;
    int32_t type;
  } kNames[] = {
      {"RealTrack", SEQ_TRACK_REAL},
      {"GraphicTrack", SEQ_TRACK_GRAPHIC},
      {"InstanceTrack", SEQ_TRACK_INSTANCE},
      {"ParticleTrack", SEQ_TRACK_PARTICLE},
      {"ColourTrack", SEQ_TRACK_COLOUR},
      {"SpriteFramesTrack", SEQ_TRACK_SPRITEFRAMES},
      {"SequenceTrack", SEQ_TRACK_SEQUENCE},
      {"AudioTrack", SEQ_TRACK_AUDIO},
      {"TextTrack", SEQ_TRACK_TEXT},
      {"GroupTrack", SEQ_TRACK_GROUP},
      {"ClipMaskTrack", SEQ_TRACK_CLIPMASK},
      {"ClipMask_Mask", SEQ_TRACK_CLIPMASK_MASK},
      {"ClipMask_Subject", SEQ_TRACK_CLIPMASK_SUBJECT},
      {"StringTrack", SEQ_TRACK_STRING},
      {"BoolTrack", SEQ_TRACK_BOOL},
      {"AudioEffectTrack", SEQ_TRACK_AUDIO_EFFECT},
  };
  // Both leading characters are tested so that typeName + 2 cannot point past the terminator. A
  // two-character name compares as an empty text and gives 0, like any unknown name.
  if (!typeName || !typeName[0] || !typeName[1]) return 0;
  for (const auto& n : kNames)
    if (std::strcmp(typeName + 2, n.name) == 0) return n.type;
  return 0;
}

// ---------------------------------------------------------------------------
// Sequences and instances

CSequence::CSequence() {
  m_eventFunctions.Init(8);
  m_kind = OBJECT_KIND_SEQUENCE;
  SequenceFace_BindSequence(this);
  static const char* const kEvents[] = {"event_create",     "event_destroy",      "event_clean_up",
                                        "event_step",       "event_step_begin",   "event_step_end",
                                        "event_async_system", "event_broadcast_message"};
  // Gives all eight event properties a value from the start, so that reading one before a handler
  // is set finds -1.
  for (const char* name : kEvents) SetPropReal(name, -1, 0);
  // Both stores are made up front, so an empty sequence has empty stores and not null ones.
  m_pMessageEventKeyframes = new CKeyFrameStore<CMessageEventKey*>();
  GC_WriteBarrier(this, m_pMessageEventKeyframes);
  m_pMomentKeyframes = new CKeyFrameStore<CMomentEventKey*>();
  GC_WriteBarrier(this, m_pMomentKeyframes);
}

CSequence::~CSequence() {
  MemoryManager_Free(m_pName);
  m_pName = nullptr;
  m_eventFunctions.Destroy();
}

bool CSequence::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!CSequenceBaseClass::Mark(bitmap, bitCount)) return false;
  sequence_class::MarkChild(m_pMessageEventKeyframes, this);
  sequence_class::MarkChild(m_pMomentKeyframes, this);
  for (CSequenceBaseTrack* t = m_pFirstTrack; t; t = t->m_pNext) sequence_class::MarkChild(t, this);
  return true;
}

// Adds at the front like PushFrontSubTrack, with the same reversal of order, but leaves m_pParent
// alone because a top-level track has no parent track.
void CSequence::PushFrontTrack(CSequenceBaseTrack* track) {
  track->m_pPrev = nullptr;
  track->m_pNext = m_pFirstTrack;
  if (m_pFirstTrack) m_pFirstTrack->m_pPrev = track;
  m_pFirstTrack = track;
  if (!m_pLastTrack) m_pLastTrack = track;
  GC_WriteBarrier(this, track);
}

// Counts the top-level tracks only; subtracks are not visited.
int32_t CSequence::GetTrackCount() const {
  int32_t n = 0;
  for (const CSequenceBaseTrack* t = m_pFirstTrack; t; t = t->m_pNext) ++n;
  return n;
}

CSequenceInstance::CSequenceInstance()
    : m_audioTable(8), m_instanceTable(8), m_particleTable(8), m_particleKeyTable(8) {
  m_kind = OBJECT_KIND_SEQUENCE_INSTANCE;
  SequenceFace_BindInstance(this);
}

CSequenceInstance::~CSequenceInstance() = default;

bool CSequenceInstance::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!CSequenceBaseClass::Mark(bitmap, bitCount)) return false;
  sequence_class::MarkChild(SequenceManager_GetSequence(m_sequenceIndex), this);
  sequence_class::MarkChild(m_pActiveTracks, this);
  // The table holds instance ids, so each instance is looked up again at every marking. A negative
  // id means none, and an instance that is gone comes back as null and is skipped.
  for (const auto& e : m_instanceTable) {
    if (e.value.instanceId >= 0) sequence_class::MarkChild(Instance_FindById(e.value.instanceId), this);
  }
  return true;
}

// Cuts the tie to the instances this sequence has been driving. Those it created are destroyed,
// and the others live on as ordinary instances.
void CSequenceInstance::ReleaseDrivenInstances() {
  for (auto& e : m_instanceTable) {
    SequenceInstanceRecord& record = e.value;
    if (record.instanceId < 0) continue;
    if (CInstance* instance = Instance_FindById(record.instanceId)) {
      // The flags and the back pointer are cleared before the destroy call, so the events it runs
      // see an instance that no longer belongs to a sequence.
      instance->m_instFlags &= ~(INSTANCE_IN_SEQUENCE | INSTANCE_SEQUENCE_DRIVEN);
      instance->m_pSequenceInstance = nullptr;
      if (record.createdBySequence) CInstance_DestroyWithEvents(instance);
    }
    // Makes a repeated call skip this record, and Mark as well.
    record.instanceId = -1;
  }
}

TrackEvalNode::TrackEvalNode() { m_kind = OBJECT_KIND_TRACK_EVAL_NODE; }

TrackEvalNode::~TrackEvalNode() = default;

bool TrackEvalNode::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!CSequenceBaseClass::Mark(bitmap, bitCount)) return false;
  sequence_class::MarkChild(m_pTrack, this);
  sequence_class::MarkChild(m_values.sequence, this);
  // Marking the next node, the parent and the active tracks keeps the whole evaluation tree alive
  // from any node that is held.
  sequence_class::MarkChild(m_pNext, this);
  sequence_class::MarkChild(m_pParent, this);
  sequence_class::MarkChild(m_pActiveTracks, this);
  return true;
}

// Puts all values back to their defaults by assigning a fresh object, so a field added to
// TrackEvalValues is reset without a change here.
void TrackEvalNode::InitValues() { m_values = TrackEvalValues(); }

void CSequenceInstance::ClearWeakRefs() {
  // Runs before the base hook, while the instance's audio table is still intact.
  ReleaseAudio();
  TGObjectBase::ClearWeakRefs();
}
