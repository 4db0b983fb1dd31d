// Making, copying, re-objecting and destroying instances at run time: the
// cores behind instance_create_depth, instance_create_layer, instance_copy,
// instance_change, instance_destroy, position_destroy and position_change.
//
// Creation is split with the room: the room makes the record, gives it the
// next id and registers it (Room_CreateInstanceAtDepth and friends); the
// cores here run Pre Create, apply the caller's variables and run Create.
// Destruction is split in time: the events run at once and the instance is
// only flagged; the room removes flagged instances after the current event
// pass (CRoom::RemoveDestroyedInstances). Every event runs on the instance as
// both self and other, with its current object.
//
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class TGObjectBase;

// A new instance of the object at (x, y) and the given depth, or null: with
// no current room (silently), or for an object that does not exist
// ("Creating instance for non-existing object: <index>"). With a sequence
// owner the instance is marked as made by that sequence. The variables
// struct (may be null) is applied between Pre Create and Create.
CInstance* Command_InstanceCreateDepth(int32_t objectIndex, float x, float y, int32_t depth,
                                       TGObjectBase* sequenceOwner, TGObjectBase* variables);
// The same on the layer with that id (its depth). A missing layer is only a
// line on the debug console ("Specified layer does not exist\n").
CInstance* Command_InstanceCreateLayer(int32_t objectIndex, float x, float y, int32_t layerId,
                                       TGObjectBase* sequenceOwner, TGObjectBase* variables);
// The same on the layer with that name; a missing layer is a run-time error.
CInstance* Command_InstanceCreateLayerByName(int32_t objectIndex, float x, float y, const char* layerName,
                                             TGObjectBase* sequenceOwner, TGObjectBase* variables);

// Writes each variable of the struct, in its slot order, to the instance's
// variable of the same id. A method that was bound to the struct is bound to
// the instance instead (in the instance's copy and in the struct), so that
// methods written in the struct literal run with the new instance as self.
void Instance_ApplyCreateVariables(CInstance* instance, TGObjectBase* variables);

// A copy of `self` (every field but the id, which is the next one), made at
// self's position and registered with the room; with `performEvent`, Pre
// Create and Create run on it. Null without a current room, or when self is
// not an instance ("instance_copy : source is not an instance"): nothing is
// made from a struct.
CInstance* Command_InstanceCopy(CInstance* self, bool performEvent);

// Changes the instance into another object: with events, Destroy and Clean
// Up of the old object (unless its destruction is already running) and Pre
// Create and Create of the new one. The object lists follow when the pending
// changes are applied (UpdateActiveLists). Nothing for an object that does
// not exist ("Asking to change into non-existing object: <index>"), for a
// self that is not an instance ("not an instance"), or when the instance is
// already of that object.
void Command_InstanceChange(CInstance* instance, int32_t objectIndex, bool performEvents);

// Every active instance of the current room whose mask holds the point
// (precise) is destroyed with events / changed into the object.
void Command_PositionDestroy(float x, float y);
void Command_PositionChange(float x, float y, int32_t objectIndex, bool performEvents);

// Destroys every instance the target addresses (-1 self, -2 other, -3 all,
// an object with its descendants, an instance id), skipping destroyed and
// deactivated ones. With `executeEvent` each runs Destroy and Clean Up,
// otherwise Clean Up only. While a rollback session runs its frames a
// managed instance is not destroyed now but marked pending destroy with the
// current rollback frame, for the removal pass to finish once that frame is
// confirmed; `immediate` skips that deferral.
void DestroyInstances(CInstance* self, CInstance* other, int32_t target, bool executeEvent, bool immediate);
