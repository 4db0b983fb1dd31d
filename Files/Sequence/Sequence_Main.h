// Sequences and animation curves as the rooms and the frame update reach them.
// The step update and event delivery are in Sequence_Update.cpp; drawing is
// Graphics/Graphics_SequenceDraw.cpp; the tables are in Sequence_Tables.cpp.
#pragma once

#include <cstdint>
#include <vector>

class CKeyframeBase;
class CLayer;
class CRoom;
class CSequence;
class CSequenceInstance;
class CSprite;
struct CLayerSequenceElement;
struct CLayerSpriteElement;
struct CullRect;

// The event methods of the sequences of the room's playing (neither paused
// nor finished) sequence instances: step (type 3: subtype 1 begin, 0 step, 2
// end) and Other (type 7: 75 async system, 76 broadcast message). The
// two-argument form is the step events'.
void SequenceManager_PerformRoomEvent(CRoom* room, int32_t type, int32_t subtype);
void SequenceManager_PerformRoomEvent(CRoom* room, int32_t subtype);
// The step's sequence update: every sequence element of the room, in list
// order, then the met messages broadcast and the met moments called.
void SequenceManager_UpdateAll(CRoom* room);
// One element: its head moved (unless paused, finished or draw only) and
// wrapped by the loop mode, met message and moment keyframes queued, and a
// finished play-once sequence's sounds stopped and instances released. An
// element a script changed updates even when paused, finished or draw only.
void SequenceManager_UpdateElement(CLayerSequenceElement* element, bool drawOnly);

// A queue of met keyframes, each with its second field (an element id, an
// instance's table index or a sprite message's id). Grows by doubling and
// never shrinks; `count` is set to 0 to empty it.
struct SequenceEventQueue {
  struct Entry {
    CKeyframeBase* keyframe;
    int64_t second;
  };
  int32_t count = 0;
  int32_t capacity = 0;
  std::vector<Entry> entries;
  void Append(CKeyframeBase* keyframe, int64_t second);
};
extern SequenceEventQueue g_SequenceMessageQueue;
extern SequenceEventQueue g_SequenceMomentQueue;
extern SequenceEventQueue g_SpriteMessageQueue;

// The message (or moment) keyframes the instance's head met in its last
// update, queued in the order met with the element id (or the instance).
// gameSpeed converts frames per second into frames per step.
void Sequence_QueueMessageEvents(CSequenceInstance* instance, CSequence* sequence, int32_t elementId,
                                 double gameSpeed);
void Sequence_QueueMomentEvents(CSequenceInstance* instance, CSequence* sequence, int32_t elementId,
                                double gameSpeed);
// The message keyframes of a sprite's own sequence met from `from` to `to`
// (speedFactor scales the rate unless 0), queued on the sprite queue.
void Sprite_QueueBroadcastMessages(CSequence* sequence, int32_t id, double gameSpeed, float speedFactor,
                                   float direction, float from, float to);
// Each message text of each queued keyframe as a Broadcast Message (Other
// 76), event_data holding a ds_map {"event_type", "element_id", "message"}
// during the delivery and -1 after it.
void Sequence_DispatchMessageEvents();

// Lets go of the object that keeps queued keyframes alive during delivery
// (the collector frees it); with the tables at game end.
void Sequence_ReleaseQueueRoots();

// The room's sequence list (read by the room reader) handed to the sequence
// manager, which puts a "Sequence" layer of sequence elements in the room.
void SequenceManager_AddRoomSequenceLayer(CRoom* room, const std::vector<int32_t>& sequences);
// A layer's sprite element whose sprite has a frame sequence of its own: the
// element's head moves by the sprite's speed, the loop mode applies, the
// frame is the keyframe's image under the head, and the messages the head
// passed are queued (fps: the game speed in frames per second).
void Sequence_AnimateSpriteElement(CLayerSpriteElement* element, const CSprite* sprite, double fps);
void Sequences_StaticInit();       // track registry

void Sequences_StaticRelease();

// Draws a sequence element of a layer: its sequence instance's tracks at the
// element's place, culled to the view rectangle (left, top, right, bottom).
void DrawSequenceElement(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element);

// The sequence and animation-curve tables as the asset lookups see them (as
// Path_Exists and the rest in Path/Path_Main.h).
bool Sequence_Exists(int32_t index);
const char* Sequence_GetName(int32_t index);
int32_t Sequence_FindByName(const char* name);
void Sequence_GetIds(std::vector<int32_t>* ids);
bool AnimCurve_Exists(int32_t index);
const char* AnimCurve_GetName(int32_t index);
int32_t AnimCurve_FindByName(const char* name);
void AnimCurve_ListIds(std::vector<int32_t>* ids);
