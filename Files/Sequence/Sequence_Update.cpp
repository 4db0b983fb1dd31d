// Playing sequences each step: the element update (head movement, loop
// mode, placement, met keyframes), the queues of met message and moment
// keyframes and their delivery, and the sequences' own event methods.
#include <cmath>
#include <string>
#include <vector>

#include "Base/Base_Matrix.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Operators.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Object/Object_Events.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Eval.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Tables.h"
#include "Sound/Sound_Interface.h"
#include "Sprite/Sprite_Class.h"
#include "Support/Support_Data_Structures.h"
#include "Time/Time_Frame.h"

SequenceEventQueue g_SequenceMessageQueue;
SequenceEventQueue g_SequenceMomentQueue;
SequenceEventQueue g_SpriteMessageQueue;

void SequenceEventQueue::Append(CKeyframeBase* keyframe, int64_t second) {
  if (count >= capacity) {
    capacity = capacity == 0 ? 1 : capacity * 2;
    entries.resize(static_cast<size_t>(capacity));
  }
  entries[static_cast<size_t>(count)] = {keyframe, second};
  ++count;
}

namespace sequence_update {
namespace {

constexpr int32_t kEventOther_AsyncSystem = 75;
constexpr int32_t kEventOther_BroadcastMessage = 76;

// Keeps what the three queues hold alive while they are delivered: an event
// method may take a keyframe out of its store and ask for a collection
// before a later entry is read. One rooted object whose Mark marks every
// queued keyframe; made again when a collection of everything freed it.
class QueuedKeyframeRoots final : public CSequenceBaseClass {
 public:
  bool Mark(uint32_t* bitmap, int32_t bitCount) override {
    if (!CSequenceBaseClass::Mark(bitmap, bitCount)) return false;
    for (const SequenceEventQueue* queue : {&g_SequenceMessageQueue, &g_SequenceMomentQueue, &g_SpriteMessageQueue})
      for (int32_t n = 0; n < queue->count; ++n)
        if (CKeyframeBase* keyframe = queue->entries[static_cast<size_t>(n)].keyframe)
          GC_MarkObject(keyframe, false, this, false);
    return true;
  }
};

QueuedKeyframeRoots* s_queueRoots = nullptr;

void EnsureQueueRoots() {
  const GCObjectTable& t = g_GCObjectTable;
  const int32_t slot = s_queueRoots ? s_queueRoots->m_slot : -1;
  // Only one such object ever lives, so a slot holding one holds ours.
  const bool alive = slot >= 0 && slot < t.m_capacity && t.m_pObjects && t.m_pObjects[slot] == s_queueRoots &&
                     dynamic_cast<QueuedKeyframeRoots*>(t.m_pObjects[slot]) != nullptr;
  if (alive) return;
  s_queueRoots = new QueuedKeyframeRoots();
  GC_AddToRoot(s_queueRoots);
}

// Puts the path stack back to its depth at construction.
struct PathStackGuard {
  int32_t depth = g_SequenceTrackPath.count;
  ~PathStackGuard() {
    if (g_SequenceTrackPath.count > depth) g_SequenceTrackPath.count = depth;
  }
};

// An RValue released at the end of its scope.
struct HeldValue {
  RValue value;
  HeldValue() {
    value.flags = 0;
    RValue_InitUndefined(&value);
  }
  ~HeldValue() { RValue_Free(&value); }
  HeldValue(const HeldValue&) = delete;
  HeldValue& operator=(const HeldValue&) = delete;
};

// The script property of a sequence event, or null for an event without one.
const char* EventPropertyName(int32_t type, int32_t subtype) {
  switch (type) {
    case 0: return "event_create";
    case 1: return "event_destroy";
    case 12: return "event_clean_up";
    case 3:
      if (subtype == 0) return "event_step";
      if (subtype == 1) return "event_step_begin";
      if (subtype == 2) return "event_step_end";
      return nullptr;
    case 7:
      if (subtype == kEventOther_AsyncSystem) return "event_async_system";
      if (subtype == kEventOther_BroadcastMessage) return "event_broadcast_message";
      return nullptr;
    default: return nullptr;
  }
}

// Calls the method a property holds with the sequence instance as self: the
// method's own binding is cleared first (kept so for later calls), so every
// element showing the sequence runs it on its own instance. Properties that
// hold anything but a method are ignored.
void CallMethodOf(TGObjectBase* holder, const char* name, CSequenceInstance* self) {
  RValue* v = holder ? holder->FindVarByName(name) : nullptr;
  if (!v || RValue_GetKind(v) != VALUE_OBJECT) return;
  TGObjectBase* object = RValue_GetObject(v);
  if (!object || object->m_kind != OBJECT_KIND_SCRIPTREF) return;
  auto* method = static_cast<CScriptRef*>(object);
  RValue_Free(&method->m_boundSelf);
  RValue_InitReal(&method->m_boundSelf, 0.0);
  // A copy: the method may replace the property it came from.
  HeldValue callee, result;
  RValue_Assign(&callee.value, v);
  Method_CallValueSelf(self, &result.value, &callee.value, 0, nullptr);
}

// The head's rate per step of a sequence: frames per game frame as stored,
// frames per second over the game speed.
float StepRate(const CSequence* q, double gameSpeed) {
  if (q->m_playbackSpeedType != 0) return q->m_playbackSpeed;
  return static_cast<float>(static_cast<double>(q->m_playbackSpeed) / gameSpeed);
}

// Appends every keyframe the head met to the queue, in the order met.
void QueueCrossed(const CKeyFrameStoreBase* store, int32_t loopMode, float rate, float length, float from, float to,
                  float direction, bool wrapped, SequenceEventQueue* queue, int64_t second) {
  if (!store || store->GetKeyframeCount() == 0) return;
  if (rate < 0) {
    direction = -direction;
    rate = -rate;
  }
  CrossedKeyframes crossed;
  if (!store->GetCrossedKeyframes(loopMode, 1.0f / rate, length, from, to, direction, &crossed, true, wrapped))
    return;
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t first = crossed.first[k], last = crossed.last[k];
    if (first == -1) continue;
    const int32_t step = first <= last ? 1 : -1;
    for (int32_t i = first;; i += step) {
      if (i >= 0 && i < store->m_count) queue->Append(store->At(i), second);
      if (i == last) break;
    }
  }
}

void QueueSequenceEvents(CSequenceInstance* instance, CSequence* q, const CKeyFrameStoreBase* store,
                         SequenceEventQueue* queue, int64_t second, double gameSpeed) {
  if (!instance || !q || !store || store->GetKeyframeCount() == 0) return;
  float rate = StepRate(q, gameSpeed);
  // A speed scale of 0 leaves the rate unscaled (NaN scales).
  if (!(instance->m_speedScale == 0.0f)) rate *= instance->m_speedScale;
  QueueCrossed(store, q->m_loopMode, rate, q->m_length, instance->m_lastHeadPosition, instance->m_headPosition,
               instance->m_headDirection, instance->m_wrapped, queue, second);
}

// The placement of an element's sequence: origin to 0, scaled, turned about
// it, and put at the element's place on the layer. Identity when nothing
// moves, turns or scales (a NaN counts as a change).
void PlacementMatrix(const CSequence* q, const CLayerSequenceElement* e, float out[16]) {
  const float lx = e->layer ? e->layer->xoffset : 0.0f, ly = e->layer ? e->layer->yoffset : 0.0f;
  Matrix_Identity(out);
  const bool moved = !(q->m_xOrigin == 0) || !(q->m_yOrigin == 0) || !(e->x == 0) || !(e->y == 0) ||
                     !(e->image_angle == 0) || !(e->image_xscale == 1) || !(e->image_yscale == 1) || !(lx == 0) ||
                     !(ly == 0);
  if (!moved) return;
  float m[16], r[16];
  Matrix_Identity(m);
  m[12] = -q->m_xOrigin;
  m[13] = -q->m_yOrigin;
  float s[16];
  Matrix_Identity(s);
  s[0] = e->image_xscale;
  s[5] = e->image_yscale;
  Matrix_Multiply(m, m, s);
  Matrix_BuildRotationZ(r, e->image_angle);
  Matrix_Multiply(m, m, r);
  float t[16];
  Matrix_Identity(t);
  t[12] = lx + e->x;
  t[13] = ly + e->y;
  Matrix_Multiply(out, m, t);
}

// At the end of a play-once sequence: the track instances leave the
// sequence, the sounds stop and their emitters' buses go back to the main
// bus. An emitter freed elsewhere is skipped: asking for its bus would be an
// error.
void ReleaseAtEnd(CSequenceInstance* instance) {
  instance->BindTrackInstances(false);
  for (auto& e : instance->m_audioTable) {
    SequenceAudioRecord& record = e.value;
    if (record.soundHandle >= 0) Audio_StopSound(record.soundHandle);
    if (record.emitter >= 0 && Audio_EmitterExists(record.emitter))
      Audio_BusClearEmitters(Audio_EmitterGetBus(record.emitter));
    record.soundHandle = -1;
  }
}

// Calls visit(instance, sequence) for each playing instance (not paused, not
// finished) of the room's sequence elements, in the room's order, until it
// returns true; whether one did. The elements are read again at each step:
// a visit may run a method that adds or removes some.
template <typename Visit>
bool VisitPlayingSequences(CRoom* room, Visit&& visit) {
  for (size_t i = 0; i < room->m_SeqElements.size(); ++i) {
    CLayerElement* element = Layer_FindElement(room, room->m_SeqElements[i], nullptr);
    if (!element || element->type != LAYER_ELEMENT_SEQUENCE) continue;
    CSequenceInstance* instance =
        SequenceManager_GetInstance(static_cast<CLayerSequenceElement*>(element)->instance_index);
    if (!instance || instance->m_paused || instance->m_finished) continue;
    CSequence* q = SequenceManager_GetSequence(instance->m_sequenceIndex);
    if (q && visit(instance, q)) return true;
  }
  return false;
}

// Whether a Broadcast Message would reach anyone: an instance of an object
// that has the event, or a playing sequence of the room whose sequence holds
// a method for it. Nothing else runs while messages are delivered, so with
// no one to reach at the start no one is made by a delivery either.
bool AnyoneListens() {
  const int32_t count = ObjectLists_Count(7, kEventOther_BroadcastMessage);
  const int32_t* objects = ObjectLists_Objects(7, kEventOther_BroadcastMessage);
  for (int32_t i = 0; i < count; ++i) {
    const CObject* object = Object_Get(objects[i]);
    if (object && object->m_directInstances.m_pHead) return true;
  }
  CRoom* room = Run_Room;
  if (!room) return false;
  return VisitPlayingSequences(room, [](CSequenceInstance*, CSequence* q) {
    RValue* v = q->FindVarByName(EventPropertyName(7, kEventOther_BroadcastMessage));
    return v && RValue_GetKind(v) == VALUE_OBJECT;
  });
}

// Delivers every message text of every queued keyframe as a Broadcast
// Message: to the sequences of the room first, then to the instances that
// listen. The texts are copied before the first delivery of an entry: a
// handler may change the keyframe's texts. With no one listening nothing is
// made: each message's event map is the listeners' cost, not the step's.
void DispatchMessages(SequenceEventQueue* queue, const char* eventType) {
  if (queue->count == 0 || !AnyoneListens()) return;
  if (g_GCActive) EnsureQueueRoots();
  std::vector<std::string> texts;
  for (int32_t n = 0; n < queue->count; ++n) {
    const SequenceEventQueue::Entry entry = queue->entries[static_cast<size_t>(n)];
    if (!entry.keyframe) continue;
    auto* key = static_cast<CMessageEventKey*>(entry.keyframe->GetFirstChannelKey());
    if (!key || key->m_keyType != SEQ_KEY_MESSAGE_EVENT) continue;
    texts.clear();
    for (int32_t k = 0; k < key->m_eventCount; ++k)
      texts.emplace_back(key->m_ppEvents && key->m_ppEvents[k] ? key->m_ppEvents[k] : "");
    for (const std::string& text : texts) {
      const int32_t map = DsMap_CreateWithValues(3, "event_type", 0.0, eventType, "element_id",
                                                 static_cast<double>(static_cast<int32_t>(entry.second)),
                                                 static_cast<const char*>(nullptr), "message", 0.0, text.c_str());
      Event_SetDataMapIndex(map);
      SequenceManager_PerformRoomEvent(Run_Room, 7, kEventOther_BroadcastMessage);
      const int64_t stamp = Dispatch_Stamp++;
      Pass_ForEachListed(7, kEventOther_BroadcastMessage, [&](CInstance* instance) {
        if (Pass_Eligible(instance, stamp)) PerformInstanceEvent(instance, instance, 7, kEventOther_BroadcastMessage);
      });
      const int32_t held = Event_GetDataMapIndex();
      if (held >= 0) {
        DsMutex_Lock();
        DsMap_Destroy(held);
        DsMutex_Unlock();
      }
      Event_SetDataMapIndex(-1);
    }
  }
}

}  // namespace
}  // namespace sequence_update

void CSequence::WrapHeadPosition(const CSequence* q, float* head, float* direction, bool* finished, bool* wrapped) {
  if (!q) return;
  *finished = false;
  const float length = q->m_length;
  float& h = *head;
  float& d = *direction;
  // A head that is not a number or infinite (a speed or position from a
  // script that ran into it) names no place in the sequence: its start.
  if (!std::isfinite(h)) h = 0;
  switch (q->m_loopMode) {
    case 0:
      if (h <= 0) {
        h = 0;
        if (d < 0) *finished = *wrapped = true;
      } else if (h >= length) {
        h = length;
        if (d > 0) *finished = *wrapped = true;
      }
      break;
    case 1:
      if (h < 0 || h >= length) {
        *wrapped = true;
        h = Math_WrapFloat(h, length);
      }
      break;
    case 2:
      if (h < 0 || h >= length) {
        if (h < 0) h = -h;
        const float passes = h / length;
        // The parity of the whole passes, however many (past every 32-bit
        // integer a float is even); a length of 0 makes no pass.
        const bool odd = std::isfinite(passes) && std::fmod(std::trunc(passes), 2.0f) != 0;
        h = Math_WrapFloat(h, length);
        if (odd) {
          h = length - h;
          d = -1;
        } else {
          d = 1;
        }
        *wrapped = true;
      }
      break;
    default: break;
  }
}

void Sequence_QueueMessageEvents(CSequenceInstance* instance, CSequence* sequence, int32_t elementId,
                                 double gameSpeed) {
  sequence_update::QueueSequenceEvents(instance, sequence, sequence ? sequence->m_pMessageEventKeyframes : nullptr,
                                       &g_SequenceMessageQueue, elementId, gameSpeed);
}

void Sequence_QueueMomentEvents(CSequenceInstance* instance, CSequence* sequence, int32_t, double gameSpeed) {
  // The moment's second field is the instance, kept as its table index:
  // a moment method may destroy the instance before a later entry runs.
  sequence_update::QueueSequenceEvents(instance, sequence, sequence ? sequence->m_pMomentKeyframes : nullptr,
                                       &g_SequenceMomentQueue, instance ? instance->m_index : -1, gameSpeed);
}

void Sprite_QueueBroadcastMessages(CSequence* sequence, int32_t id, double gameSpeed, float speedFactor,
                                   float direction, float from, float to) {
  if (!sequence) return;
  float rate = sequence_update::StepRate(sequence, gameSpeed);
  if (!(speedFactor == 0.0f)) rate *= speedFactor;
  sequence_update::QueueCrossed(sequence->m_pMessageEventKeyframes, sequence->m_loopMode, rate, sequence->m_length,
                                from, to, direction, false, &g_SpriteMessageQueue, id);
}

void SequenceManager_UpdateElement(CLayerSequenceElement* element, bool drawOnly) {
  using namespace sequence_update;
  if (!element) return;
  CSequenceInstance* instance = SequenceManager_GetInstance(element->instance_index);
  if (!instance) return;
  if (element->changed_flags == 0) {
    if (drawOnly || instance->m_finished) return;
    if (instance->m_paused && instance->m_setUp) return;
  }
  const double gameSpeed = Run_GetGameSpeed();
  instance->m_wrapped = false;
  // An error raised by a track step leaves the path stack as it was.
  PathStackGuard guard;
  if (!instance->m_setUp) {
    if (CSequence* q = SequenceManager_GetSequence(instance->m_sequenceIndex)) {
      g_SequenceTrackPath.Push(q);
      instance->CreateTrackInstances(q->m_pFirstTrack, -1, -1, element->layer ? element->layer->id : -1);
      instance->CreateAudioEmitters(q->m_pFirstTrack);
      g_SequenceTrackPath.Pop();
    }
    instance->m_setUp = true;
  }
  CSequence* q = SequenceManager_GetSequence(instance->m_sequenceIndex);
  if (!q) return;
  g_SequenceTrackPath.Push(q);
  const bool playing = !drawOnly && !instance->m_paused && !instance->m_finished;
  instance->m_lastHeadPosition = instance->m_headPosition;
  if (playing) {
    const float rate = StepRate(q, gameSpeed);
    instance->m_headPosition =
        instance->m_speedScale * instance->m_headDirection * rate + instance->m_headPosition;
  }
  bool finished = false, wrapped = false;
  CSequence::WrapHeadPosition(q, &instance->m_headPosition, &instance->m_headDirection, &finished, &wrapped);
  instance->m_wrapped = wrapped;
  float placement[16];
  PlacementMatrix(q, element, placement);
  Sequence_EvaluateTracks(element, q, instance, &instance->m_pActiveTracks, nullptr, placement, nullptr,
                          q->m_pFirstTrack, instance->m_headPosition, instance->m_lastHeadPosition,
                          instance->m_headDirection, false);
  if (playing) {
    Sequence_QueueMessageEvents(instance, q, element->id, gameSpeed);
    Sequence_QueueMomentEvents(instance, q, element->id, gameSpeed);
  }
  if (finished) ReleaseAtEnd(instance);
  instance->m_finished = finished;
  element->changed_flags = 0;
  g_SequenceTrackPath.Pop();
}

void Sequence_ReleaseQueueRoots() {
  using sequence_update::s_queueRoots;
  const GCObjectTable& t = g_GCObjectTable;
  const int32_t slot = s_queueRoots ? s_queueRoots->m_slot : -1;
  if (slot >= 0 && slot < t.m_capacity && t.m_pObjects && t.m_pObjects[slot] == s_queueRoots)
    GC_RemoveFromRoot(s_queueRoots);
  s_queueRoots = nullptr;
}

void Sequence_DispatchMessageEvents() { sequence_update::DispatchMessages(&g_SequenceMessageQueue, "sequence event"); }

void Sprite_DispatchMessageEvents() { sequence_update::DispatchMessages(&g_SpriteMessageQueue, "sprite event"); }

void Sprite_ClearMessageQueue() { g_SpriteMessageQueue.count = 0; }

void SequenceManager_UpdateAll(CRoom* room) {
  if (!room) return;
  g_SequenceMessageQueue.count = 0;
  g_SequenceMomentQueue.count = 0;
  // By index: an update may not change the list, but be safe if it does.
  for (size_t i = 0; i < room->m_SeqElements.size(); ++i) {
    CLayerElement* element = Layer_FindElement(room, room->m_SeqElements[i], nullptr);
    if (element && element->type == LAYER_ELEMENT_SEQUENCE)
      SequenceManager_UpdateElement(static_cast<CLayerSequenceElement*>(element), false);
  }
  Sequence_DispatchMessageEvents();
  if (g_SequenceMomentQueue.count > 0 && g_GCActive) sequence_update::EnsureQueueRoots();
  // Entries added by a moment run in the same pass.
  for (int32_t n = 0; n < g_SequenceMomentQueue.count; ++n) {
    const SequenceEventQueue::Entry entry = g_SequenceMomentQueue.entries[static_cast<size_t>(n)];
    CSequenceInstance* instance = SequenceManager_GetInstance(static_cast<int32_t>(entry.second));
    if (!entry.keyframe || !instance) continue;
    CTrackKeyBase* key = entry.keyframe->GetFirstChannelKey();
    if (key) sequence_update::CallMethodOf(key, "event", instance);
  }
  // Nothing is kept across the step: the collector may free the keyframes
  // and instances the entries name between two steps.
  g_SequenceMessageQueue.count = 0;
  g_SequenceMomentQueue.count = 0;
}

void SequenceManager_PerformRoomEvent(CRoom* room, int32_t type, int32_t subtype) {
  if (!room) return;
  const char* name = sequence_update::EventPropertyName(type, subtype);
  if (!name || type == 0 || type == 1 || type == 12) return;
  sequence_update::VisitPlayingSequences(room, [name](CSequenceInstance* instance, CSequence* q) {
    sequence_update::CallMethodOf(q, name, instance);
    return false;
  });
}

void SequenceManager_PerformRoomEvent(CRoom* room, int32_t subtype) { SequenceManager_PerformRoomEvent(room, 3, subtype); }

void SequenceManager_PerformInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype) {
  if (!instance) return;
  const bool known = type == 0 || type == 1 || type == 12 || type == 3;
  const char* name = known ? sequence_update::EventPropertyName(type, subtype) : nullptr;
  if (!name) return;
  CSequence* q = SequenceManager_GetSequence(instance->m_sequenceIndex);
  if (q) sequence_update::CallMethodOf(q, name, instance);
}

void CSequenceInstance::BindTrackInstances(bool bind) {
  for (auto& e : m_instanceTable) {
    const SequenceInstanceRecord& record = e.value;
    if (record.instanceId < 0) continue;
    CInstance* driven = Instance_FindById(record.instanceId);
    if (!driven) continue;
    if (bind) {
      driven->m_instFlags |= INSTANCE_IN_SEQUENCE;
      driven->m_pSequenceInstance = this;
      GC_WriteBarrier(driven, this);
    } else {
      driven->m_instFlags &= ~INSTANCE_IN_SEQUENCE;
      driven->m_pSequenceInstance = nullptr;
    }
  }
}

void CSequenceInstance_Pause(CSequenceInstance* instance) {
  if (!instance || instance->m_paused) return;
  instance->m_paused = true;
  for (auto& e : instance->m_audioTable) {
    const int32_t voice = e.value.soundHandle;
    if (voice >= 0 && !Audio_IsPaused(voice)) Audio_PauseSound(voice);
  }
  instance->BindTrackInstances(false);
}

// Instances are bound again by the next evaluation of their track.
void CSequenceInstance_Play(CSequenceInstance* instance) {
  if (!instance || !instance->m_paused) return;
  instance->m_paused = false;
  for (auto& e : instance->m_audioTable) {
    const int32_t voice = e.value.soundHandle;
    if (voice >= 0 && Audio_IsPaused(voice)) Audio_ResumeSound(voice);
  }
}

// ---------------------------------------------------------------------------
// Layer sprite elements of sprites with a sequence of their own.

// A sprite with a frame sequence of its own: the element's head moves by the
// sprite's speed, the loop mode applies, the frame is the keyframe's image
// under the head, and the messages the head passed are queued.
void Sequence_AnimateSpriteElement(CLayerSpriteElement* e, const CSprite* sprite, double fps) {
  CSequence* q = sprite->m_pSequence;
  const double per = sprite->m_playbackSpeedType == 1 ? 1.0 : fps;
  const float from = e->headPosition;
  if (per != 0) {
    e->headPosition = static_cast<float>(e->headPosition + sprite->m_playbackSpeed / per * e->headDirection *
                                                               e->image_speed);
  }
  bool finished = false, wrapped = false;
  CSequence::WrapHeadPosition(q, &e->headPosition, &e->headDirection, &finished, &wrapped);
  CSequenceBaseTrack* track = q->m_pFirstTrack;
  if (track && track->m_type == SEQ_TRACK_SPRITEFRAMES && track->GetKeyframeCount() > 0) {
    e->image_index = static_cast<float>(
        static_cast<CSequenceSpriteFramesTrack*>(track)->GetKeyImageAt(e->headPosition, q->m_length));
  }
  Sprite_QueueBroadcastMessages(q, e->id, fps, e->image_speed, e->headDirection, from, e->headPosition);
}
