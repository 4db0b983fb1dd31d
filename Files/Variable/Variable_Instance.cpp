// The built-in instance variables: ids 0 to 90 of the built-in table, the
// position, motion, sprite, path, timeline, physics and sequence state of an
// instance. Each accessor reads or writes one field of the instance, its
// path-and-timeline record or its physics body, or calls one instance
// operation; the conversions are those of Variable_Accessors.h.
//
// The variable code reaches these accessors for instances only, but compiled
// code reads them through Variable_BuiltIn_Get with whatever self it runs in
// (a struct running a method): on a self that is not an instance a getter
// gives undefined (`id` gives -1) and a setter changes nothing.
//
// Sections: fields and flags; motion; sprite and image; path and timeline;
// identity, layers and events; physics; the registration list.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Code/Code_Convert.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Graphics/Graphics_Render.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Pending.h"
#include "Physics/Physics_World.h"
#include "Renderer/Renderer_Device.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Sprite/Sprite_Class.h"
#include "Support/Support_Data_Structures.h"
#include "Time/Time_Frame.h"
#include "Timing/FrameTimer.h"
#include "Variable/Variable_Accessors.h"
#include "Variable/Variable_BuiltIn.h"

using namespace varaccess;

namespace {

// The instance behind self, or null when self is not one.
CInstance* AsInstance(CInstance* self) {
  // The null test runs first, so the kind lookup is made on a real pointer. A struct or any other
  // kind of self comes back as null, and callers need one test for both cases.
  return self && Instance_KindOf(self) == OBJECT_KIND_INSTANCE ? self : nullptr;
}

// The getter and setter shapes with the instance check done once.
#define INSTANCE_GETTER(name)                                      \
  bool name##_Body(CInstance* inst, int32_t index, RValue* out);   \
  bool name(CInstance* self, int32_t index, RValue* out) {         \
    CInstance* inst = AsInstance(self);                            \
    if (!inst) {                                                   \
      Undefined(out);                                              \
      return true;                                                 \
    }                                                              \
    return name##_Body(inst, index, out);                          \
  }                                                                \
  bool name##_Body([[maybe_unused]] CInstance* inst, [[maybe_unused]] int32_t index, [[maybe_unused]] RValue* out)

// Expands to a forward declaration of the body, the checked wrapper, and then the signature of the
// body, so the braces written after the macro become the body. Inside them inst is already known
// to be an instance. A self that is not one makes the wrapper return false, where the getter shape
// returns true with undefined.
#define INSTANCE_SETTER(name)                                        \
  bool name##_Body(CInstance* inst, int32_t index, RValue* value);   \
  bool name(CInstance* self, int32_t index, RValue* value) {         \
    CInstance* inst = AsInstance(self);                              \
    return inst ? name##_Body(inst, index, value) : false;           \
  }                                                                  \
  bool name##_Body([[maybe_unused]] CInstance* inst, [[maybe_unused]] int32_t index, [[maybe_unused]] RValue* value)

// ---------------------------------------------------------------------------
// Fields and flags

template <float CInstance::*Field>
bool GetFloatField(CInstance* self, int32_t, RValue* out) {
  // The field is a template argument, so each instantiation is an ordinary function with the
  // getter signature and can stand directly in the registration list.
  CInstance* inst = AsInstance(self);
  if (!inst) {
    Undefined(out);
    return true;
  }
  Real(out, inst->*Field);
  return true;
}

// A bare store with no follow-up work. It suits fields such as xstart or friction. A field whose
// change must reach other state, such as x or depth, has a setter of its own.
template <float CInstance::*Field>
bool SetFloatField(CInstance* self, int32_t, RValue* value) {
  CInstance* inst = AsInstance(self);
  if (!inst) return false;
  inst->*Field = Float(value);
  return true;
}

// The flag is a compile-time mask. A script sees 1 or 0 and not the raw bit, whatever position the
// bit has in m_instFlags.
template <uint32_t Flag>
bool GetFlag(CInstance* self, int32_t, RValue* out) {
  CInstance* inst = AsInstance(self);
  if (!inst) {
    Undefined(out);
    return true;
  }
  Real(out, (inst->m_instFlags & Flag) ? 1.0 : 0.0);
  return true;
}

// Changes the bits of the mask and keeps the rest of m_instFlags, which holds unrelated state such
// as solidity, layer membership and timeline flags.
void SetFlagTo(CInstance* inst, uint32_t flag, bool on) {
  if (on) {
    inst->m_instFlags |= flag;
  } else {
    inst->m_instFlags &= ~flag;
  }
}

// visible and persistent: float-bool, nothing else.
template <uint32_t Flag>
bool SetFlagFloatBool(CInstance* self, int32_t, RValue* value) {
  CInstance* inst = AsInstance(self);
  if (!inst) return false;
  // Two setter templates exist because the conversions differ: this one decides through FloatBool,
  // the timeline flags through RoundedBool. Swapping them could change which fractional values
  // count as true.
  SetFlagTo(inst, Flag, FloatBool(value));
  return true;
}

// timeline_running and timeline_loop: rounded-bool.
template <uint32_t Flag>
bool SetFlagRoundedBool(CInstance* self, int32_t, RValue* value) {
  CInstance* inst = AsInstance(self);
  if (!inst) return false;
  SetFlagTo(inst, Flag, RoundedBool(value));
  return true;
}

// Uses the general RValue_ToBool conversion, unlike the other flag setters, so it cannot share
// either template.
INSTANCE_SETTER(SetDrawnBySequence) {
  SetFlagTo(inst, INSTANCE_DRAWN_BY_SEQUENCE, RValue_ToBool(value));
  return true;
}

// Turning solid on and turning it off are not mirror images. Turning it on marks the bounding box
// and the collision state dirty; turning it off marks nothing and instead decides whether the
// instance still belongs in the collision tree.
INSTANCE_SETTER(SetSolid) {
  if (FloatBool(value)) {
    inst->m_instFlags |= INSTANCE_SOLID | INSTANCE_BBOX_DIRTY;
    inst->MarkCollisionDirty();
    return true;
  }
  inst->m_instFlags &= ~INSTANCE_SOLID;
  // A solid instance is in the collision tree for the solidity tests alone
  // when its object takes part in no collision: it leaves the tree, unless
  // the whole room is kept in it.
  const CObject* object = inst->m_pObject;
  // Either object flag is enough to keep the instance in the tree. An instance without an object
  // counts as taking part in no collision.
  const bool collides = object && (object->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_COLLISION_TARGET));
  if (!collides && !g_CollisionAllInTree) inst->LeaveCollisionTree();
  return true;
}

// The value is narrowed to float before the comparison, because the stored depth is a float.
// Writing 0.1 twice therefore compares equal the second time and queues no layer move. A NaN
// compares unequal to everything, so it is stored and queued on each write.
INSTANCE_SETTER(SetDepth) {
  const float depth = Float(value);
  if (depth != inst->depth) {
    inst->depth = depth;
    // The instance moves to the layer of its new depth when the pending
    // lists are applied; the list keeps it once.
    Run_AddPendingLayerMove(inst);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Motion

INSTANCE_SETTER(SetX) {
  // SetPosition takes both coordinates, so the one that is not being written is passed back
  // unchanged. SetY does the same with x.
  inst->SetPosition(Float(value), inst->y);
  return true;
}
INSTANCE_SETTER(SetY) {
  inst->SetPosition(inst->x, Float(value));
  return true;
}
// hspeed, vspeed, direction and speed are four stored fields that scripts read back directly.
// Their setters go through the instance's methods, because SetFloatField would change one of them
// and leave the other three as they were.
INSTANCE_SETTER(SetHSpeedVar) {
  inst->SetHSpeed(Float(value));
  return true;
}
INSTANCE_SETTER(SetVSpeedVar) {
  inst->SetVSpeed(Float(value));
  return true;
}
INSTANCE_SETTER(SetDirectionVar) {
  inst->SetDirection(Float(value));
  return true;
}
INSTANCE_SETTER(SetSpeedVar) {
  inst->SetSpeed(Float(value));
  return true;
}

// Getter and setter pass the script index through the same Element call, so a given index reaches
// the same alarm slot in both.
INSTANCE_GETTER(GetAlarm) {
  Real(out, inst->GetAlarm(Element(index, kInstanceAlarmCount)));
  return true;
}
INSTANCE_SETTER(SetAlarm) {
  inst->SetAlarm(Element(index, kInstanceAlarmCount), Truncated(value));
  return true;
}

// The four box edges are asked of the instance and not read as fields, since code such as SetSolid
// merely marks the box dirty. They have no setters in the registration list, so scripts can read
// them but not assign them.
INSTANCE_GETTER(GetBBoxLeft) {
  Real(out, inst->GetBBoxLeft());
  return true;
}
INSTANCE_GETTER(GetBBoxRight) {
  Real(out, inst->GetBBoxRight());
  return true;
}
INSTANCE_GETTER(GetBBoxTop) {
  Real(out, inst->GetBBoxTop());
  return true;
}
INSTANCE_GETTER(GetBBoxBottom) {
  Real(out, inst->GetBBoxBottom());
  return true;
}

// ---------------------------------------------------------------------------
// Sprite and image

// A sprite reference or a number; indexes outside the table pass.
int32_t SpriteArgument(RValue* value) { return Arg_GetRef(value, 0, kRefSprite, false); }

// Gives a typed sprite reference and not a plain number. mask_index does the same.
INSTANCE_GETTER(GetSpriteIndex) {
  Ref(out, kRefSprite, inst->sprite_index);
  return true;
}
// Because SpriteArgument lets an index outside the table pass, the instance can hold an index with
// no sprite behind it. Code that needs the sprite has to check, as GetSpriteMeasure does.
INSTANCE_SETTER(SetSpriteIndex) {
  inst->SetSpriteIndex(SpriteArgument(value));
  return true;
}
INSTANCE_GETTER(GetMaskIndex) {
  Ref(out, kRefSprite, inst->mask_index);
  return true;
}
INSTANCE_SETTER(SetMaskIndex) {
  inst->SetMaskIndex(SpriteArgument(value));
  return true;
}

// Reads go through CInstance::GetImageIndex, while the setter below writes the raw field. Use the
// method, and not the field, to get the value a script would see.
INSTANCE_GETTER(GetImageIndex) {
  Real(out, CInstance::GetImageIndex(inst));
  return true;
}
// The instance keeps no count of animation wraps (the frame update takes
// only the index), so storing the index is the whole reset.
INSTANCE_SETTER(SetImageIndex) {
  // Stored as given, with no check against the number of images.
  inst->image_index = Float(value);
  return true;
}

// Gives the image index while the animation stands still and -1 while it runs. With image_speed 0
// and an image index of 3 it reads 3; with image_speed 0.5 it reads -1. A NaN speed counts as
// running.
INSTANCE_GETTER(GetImageSingle) {
  const float speed = inst->image_speed;
  Real(out, (speed != 0.0f || std::isnan(speed)) ? -1.0 : CInstance::GetImageIndex(inst));
  return true;
}
// Sets image index and speed together. Writing 3 stores index 3 and speed 0, so the getter then
// gives the held image. Writing any negative number sets the speed to 1 and leaves the index where
// it was, so the getter then gives -1.
INSTANCE_SETTER(SetImageSingle) {
  const double n = Number(value);
  if (n < 0) {
    inst->image_speed = 1.0f;
  } else {
    inst->image_index = static_cast<float>(n);
    inst->image_speed = 0.0f;
  }
  return true;
}

INSTANCE_GETTER(GetImageNumber) {
  Real(out, inst->GetImageNumber());
  return true;
}

// Sprite size and origin times the instance's scales; 0 without a sprite.
enum class SpriteMeasure { Width, Height, XOffset, YOffset };
// One template serves four read-only variables; the measure is a compile-time constant, so each
// instantiation has one live case. The scale keeps its sign: a sprite 32 wide with image_xscale -2
// has a width of -64.
template <SpriteMeasure M>
bool GetSpriteMeasure(CInstance* self, int32_t, RValue* out) {
  CInstance* inst = AsInstance(self);
  if (!inst) {
    Undefined(out);
    return true;
  }
  // The index may name no sprite, so existence is tested before the sprite is fetched. The null
  // test below then covers both a missing index and a failed fetch.
  const CSprite* sprite = Sprite_Exists(inst->sprite_index) ? Sprite_Get(inst->sprite_index) : nullptr;
  if (!sprite) {
    Real(out, 0.0);
    return true;
  }
  float v = 0;
  switch (M) {
    case SpriteMeasure::Width: v = static_cast<float>(sprite->m_width) * inst->image_xscale; break;
    case SpriteMeasure::Height: v = static_cast<float>(sprite->m_height) * inst->image_yscale; break;
    case SpriteMeasure::XOffset: v = static_cast<float>(sprite->m_xOrigin) * inst->image_xscale; break;
    case SpriteMeasure::YOffset: v = static_cast<float>(sprite->m_yOrigin) * inst->image_yscale; break;
  }
  Real(out, v);
  return true;
}

// Scale and angle are read as plain fields but written through the instance's methods, so new code
// that changes them should call those methods too and not assign the fields.
INSTANCE_SETTER(SetImageXScale) {
  inst->SetImageXScale(Float(value));
  return true;
}
INSTANCE_SETTER(SetImageYScale) {
  inst->SetImageYScale(Float(value));
  return true;
}
INSTANCE_SETTER(SetImageAngle) {
  inst->SetImageAngle(Float(value));
  return true;
}
INSTANCE_SETTER(SetImageAlpha) {
  inst->image_alpha = Float(value);
  // The call takes no argument, so the new alpha has to be in the field before it runs.
  // SetImageBlend keeps the same order.
  inst->UpdateSimpleDrawFlag();
  return true;
}
INSTANCE_GETTER(GetImageBlend) {
  Real(out, inst->image_blend);
  return true;
}
INSTANCE_SETTER(SetImageBlend) {
  // Converted as a 32-bit unsigned integer and not through Float. A float holds whole numbers
  // exactly up to 16777216, so a larger packed value could lose its low bits: 16777217 would
  // become 16777216.
  inst->image_blend = Arg_GetUInt32(value, 0);
  inst->UpdateSimpleDrawFlag();
  return true;
}

// ---------------------------------------------------------------------------
// Path and timeline (the getters give the defaults while the instance has
// no record; the setters make it)

INSTANCE_GETTER(GetPathIndex) {
  // A path reference. The variable has no setter in the registration list, so a script cannot
  // change the path by assignment.
  Ref(out, kRefPath, inst->GetPathIndex());
  return true;
}
INSTANCE_GETTER(GetPathPosition) {
  Real(out, inst->GetPathPosition());
  return true;
}
// Like the other path and timeline setters, this goes through a method of the instance, which is
// where a missing record gets made. Reading the variable does not need one.
INSTANCE_SETTER(SetPathPosition) {
  inst->SetPathPosition(Float(value));
  return true;
}
INSTANCE_GETTER(GetPathPositionPrevious) {
  Real(out, inst->GetPathPositionPrevious());
  return true;
}
INSTANCE_SETTER(SetPathPositionPrevious) {
  inst->SetPathPositionPrevious(Float(value));
  return true;
}
INSTANCE_GETTER(GetPathSpeed) {
  Real(out, inst->GetPathSpeed());
  return true;
}
INSTANCE_SETTER(SetPathSpeed) {
  inst->SetPathSpeed(Float(value));
  return true;
}
INSTANCE_GETTER(GetPathScale) {
  Real(out, inst->GetPathScale());
  return true;
}
INSTANCE_SETTER(SetPathScale) {
  inst->SetPathScale(Float(value));
  return true;
}
INSTANCE_GETTER(GetPathOrientation) {
  Real(out, inst->GetPathOrientation());
  return true;
}
INSTANCE_SETTER(SetPathOrientation) {
  inst->SetPathOrientation(Float(value));
  return true;
}
INSTANCE_GETTER(GetPathEndAction) {
  Real(out, inst->GetPathEndAction());
  return true;
}
INSTANCE_SETTER(SetPathEndAction) {
  // The value is narrowed to float and then rounded to a whole number, so 1.7 becomes 2.
  // SetTimelineIndex converts in the same way.
  inst->SetPathEndAction(RoundDouble(Float(value)));
  return true;
}
INSTANCE_GETTER(GetTimelineIndex) {
  // A plain number, unlike path_index, sprite_index and object_index, which give typed references.
  Real(out, inst->GetTimelineIndex());
  return true;
}
INSTANCE_SETTER(SetTimelineIndex) {
  inst->SetTimelineIndex(RoundDouble(Float(value)));
  return true;
}
INSTANCE_GETTER(GetTimelinePosition) {
  Real(out, inst->GetTimelinePosition());
  return true;
}
INSTANCE_SETTER(SetTimelinePosition) {
  inst->SetTimelinePosition(Float(value));
  return true;
}
INSTANCE_GETTER(GetTimelineSpeed) {
  Real(out, inst->GetTimelineSpeed());
  return true;
}
INSTANCE_SETTER(SetTimelineSpeed) {
  inst->SetTimelineSpeed(Float(value));
  return true;
}

// ---------------------------------------------------------------------------
// Identity, layers and events

// The root prototype and any other self that is not an instance read -1.
bool GetId(CInstance* self, int32_t, RValue* out) {
  CInstance* inst = AsInstance(self);
  if (!inst) {
    // Written out by hand because INSTANCE_GETTER would give undefined here.
    Real(out, -1.0);
    return true;
  }
  Ref(out, kRefInstance, inst->id);
  return true;
}
// Read-only for scripts: the registration list gives it no setter.
INSTANCE_GETTER(GetObjectIndex) {
  Ref(out, kRefObject, inst->object_index);
  return true;
}

// -1 unless the instance is on a layer of the current room that was not made
// automatically for a depth.
INSTANCE_GETTER(GetLayer) {
  // The layer field alone proves nothing, since SetLayer stores an id even when the room has no
  // such layer. The flag and the lookup in the current room must both agree before the id is
  // reported.
  const CLayer* layer = (inst->m_instFlags & INSTANCE_ON_LAYER) ? Layer_FindByID(Run_Room, inst->layer) : nullptr;
  Real(out, layer && !layer->autoCreated ? inst->layer : -1);
  return true;
}
// Moves the instance at once, unlike SetDepth, which queues its move.
INSTANCE_SETTER(SetLayer) {
  CRoom* room = Run_Room;
  // The removal is not told which layer to leave, so it runs while inst->layer still holds the old
  // id. Storing the new id first would lose that information.
  if (room) Layer_RemoveInstance(room, inst);
  inst->layer = Truncated(value);
  // Without a room (or such a layer) the id waits for the room that takes the
  // instance.
  if (CLayer* layer = Layer_FindByID(room, inst->layer)) Layer_AddInstance(room, layer, inst);
  // When no layer has the new id, the instance has left its old layer and joined none. It keeps
  // the id, and the write still succeeds.
  return true;
}

// The map index is global, so every instance reads the same one. event_data below is likewise not
// tied to the instance.
INSTANCE_GETTER(GetAsyncLoad) {
  Ref(out, kRefDsMap, g_AsyncLoadMapIndex);
  return true;
}
INSTANCE_GETTER(GetEventData) {
  Ref(out, kRefDsMap, Event_GetDataMapIndex());
  return true;
}
INSTANCE_GETTER(GetIapData) {
  // The reference is a constant -1, so no map is ever reached through this variable.
  Ref(out, kRefDsMap, -1);
  return true;
}

// Gives the sequence object itself, or undefined while the instance has none.
INSTANCE_GETTER(GetSequenceInstance) {
  if (inst->m_pSequenceInstance) {
    RValue_InitObject(out, inst->m_pSequenceInstance);
  } else {
    Undefined(out);
  }
  return true;
}

// This value, delta_time and webgl_enabled do not depend on the instance, but the macro still
// applies its check, so a struct self reads undefined for them.
INSTANCE_GETTER(GetDisplayAA) {
  Real(out, GR_GetSupportedAALevels());
  return true;
}
INSTANCE_GETTER(GetDeltaTime) {
  Real(out, static_cast<double>(Run_GetDeltaTime()));
  return true;
}
INSTANCE_GETTER(GetWebGLEnabled) {
  Real(out, 1.0);
  return true;
}

// ---------------------------------------------------------------------------
// Physics. Bodies work in metres, radians and seconds; the variables in
// pixels, degrees and steps: the room's world scale and the game speed
// convert.

constexpr float kPi = 3.1415927f;
// Used on the read side alone. SetBody passes degrees on unconverted to the physics object calls.
float ToDegrees(float radians) { return radians * 180.0f / kPi; }

// The body state for a getter; false (result undefined) without a physics
// object, or with `scaled` without a room that has a world.
bool ReadBody(CInstance* inst, bool scaled, PhysicsBodyState* body, float* scale, RValue* out) {
  // On each failure the result is set to undefined before false is returned, so the caller has
  // nothing left to write. *scale is written only for scaled reads that succeed; the caller must
  // start it at a usable value.
  CPhysicsObject* object = inst->m_pPhysicsObject;
  if (!object || !PhysicsObject_GetBodyState(object, body)) {
    Undefined(out);
    return false;
  }
  if (scaled) {
    CPhysicsWorld* world = Room_GetPhysicsWorld(Run_Room);
    if (!world) {
      Undefined(out);
      return false;
    }
    *scale = PhysicsWorld_GetPixelToMetres(world);
  }
  return true;
}

// The text goes into a %s of an error message, so a missing object or a null name is replaced by a
// printable string.
const char* ObjectName(const CInstance* inst) {
  return inst->m_pObject && inst->m_pObject->GetName() ? inst->m_pObject->GetName() : "<undefined>";
}

// The physics object for a setter, with the reports of a setter that cannot
// write. *skip is set (and the setter succeeds without writing) when a
// scaled setter runs without a room.
CPhysicsObject* WritableBody(CInstance* inst, bool scaled, float* scale, bool* skip) {
  *skip = false;
  // A null return has two meanings: an error already reported, or a write to be dropped in
  // silence, which *skip tells apart. Unscaled writes leave after the first test, so rotation or
  // damping can be set without a room or a world.
  CPhysicsObject* object = inst->m_pPhysicsObject;
  if (!object) {
    Runtime_Error("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
                  ObjectName(inst));
    return nullptr;
  }
  if (scaled) {
    if (!Run_Room) {
      *skip = true;
      // No error is raised here, unlike the case of a room without a world below.
      return nullptr;
    }
    CPhysicsWorld* world = Room_GetPhysicsWorld(Run_Room);
    if (!world) {
      Runtime_Error("Can not set any physics properties as physics has not been in this room.");
      return nullptr;
    }
    *scale = PhysicsWorld_GetPixelToMetres(world);
  }
  return object;
}

// Turns per-second velocities into per-step speeds and back. It is read on each access, so a
// changed game speed takes effect at once.
float Fps() { return static_cast<float>(FrameTimer::GetFPS()); }

// Names what GetBody reads. The order is free, as the values serve as template arguments and
// switch labels. Compare BodyWrite, whose order matters.
enum class BodyRead {
  Rotation, PositionX, PositionY, AngularVelocity, VelocityX, VelocityY, SpeedX, SpeedY, AngularDamping,
  LinearDamping, Bullet, FixedRotation, Active, Mass, Inertia, ComX, ComY, Speed, Dynamic, Kinematic, Sleeping,
  PreviousX, PreviousY
};

// Lists the reads that are lengths or speeds and so need the room's world scale. A length left out
// here would keep scale 1 and come out in metres. The others can be read without a world.
constexpr bool UsesScale(BodyRead r) {
  switch (r) {
    case BodyRead::PositionX: case BodyRead::PositionY: case BodyRead::VelocityX: case BodyRead::VelocityY:
    case BodyRead::SpeedX: case BodyRead::SpeedY: case BodyRead::ComX: case BodyRead::ComY:
    case BodyRead::Speed: case BodyRead::PreviousX: case BodyRead::PreviousY:
      return true;
    default:
      return false;
  }
}

// One template for all the body variables: it fetches the whole body state, then converts the one
// value chosen by R into script units. Failures give undefined and still return true.
template <BodyRead R>
bool GetBody(CInstance* self, int32_t, RValue* out) {
  CInstance* inst = AsInstance(self);
  PhysicsBodyState b;
  float scale = 1.0f;
  if (!inst || !ReadBody(inst, UsesScale(R), &b, &scale, out)) {
    // ReadBody has already set the result when it fails, but it does not run for a self that is
    // not an instance, so that case is handled here.
    if (!inst) Undefined(out);
    return true;
  }
  double v = 0;
  switch (R) {
    case BodyRead::Rotation: v = ToDegrees(b.angle); break;
    // The scale is metres per pixel, so dividing gives pixels: 3.2 metres at a scale of 0.1 is 32
    // pixels.
    case BodyRead::PositionX: v = b.x / scale; break;
    case BodyRead::PositionY: v = b.y / scale; break;
    case BodyRead::AngularVelocity: v = ToDegrees(b.angularVelocity); break;
    case BodyRead::VelocityX: v = b.vx / scale; break;
    case BodyRead::VelocityY: v = b.vy / scale; break;
    // Metres per second to pixels per step: 6 m/s at a scale of 0.1 is 60 pixels per second, and
    // at 60 frames per second that is 1 pixel per step.
    case BodyRead::SpeedX: v = b.vx / scale / Fps(); break;
    case BodyRead::SpeedY: v = b.vy / scale / Fps(); break;
    case BodyRead::AngularDamping: v = b.angularDamping; break;
    case BodyRead::LinearDamping: v = b.linearDamping; break;
    case BodyRead::Bullet: v = b.bullet ? 1 : 0; break;
    case BodyRead::FixedRotation: v = b.fixedRotation ? 1 : 0; break;
    case BodyRead::Active: v = b.active ? 1 : 0; break;
    case BodyRead::Mass: v = b.mass; break;
    case BodyRead::Inertia:
      // Adds mass times the squared distance from the body origin to its centre of mass, the
      // parallel axis term, moving an inertia about the centre to the origin. With inertia 2, mass
      // 3 and a local centre of (1, 2) the result is 2 + 3 * 5 = 17. It stays in physics units,
      // with no pixel scaling.
      v = b.inertia + b.mass * (b.localCentreX * b.localCentreX + b.localCentreY * b.localCentreY);
      break;
    case BodyRead::ComX: v = b.worldCentreX / scale; break;
    case BodyRead::ComY: v = b.worldCentreY / scale; break;
    // The length of the per-step velocity, so it carries no direction: steps of 3 and 4 pixels
    // give 5.
    case BodyRead::Speed: {
      const float sx = b.vx / scale / Fps();
      const float sy = b.vy / scale / Fps();
      v = std::sqrt(sx * sx + sy * sy);
      break;
    }
    // A body whose type is neither 2 nor 1 reads 0 for both phy_dynamic and phy_kinematic.
    case BodyRead::Dynamic: v = b.type == 2 ? 1 : 0; break;
    case BodyRead::Kinematic: v = b.type == 1 ? 1 : 0; break;
    case BodyRead::Sleeping: v = b.awake ? 0 : 1; break;
    case BodyRead::PreviousX: v = b.previousX / scale; break;
    case BodyRead::PreviousY: v = b.previousY / scale; break;
  }
  Real(out, v);
  return true;
}

// The values also index the name table in BodyValueInRange, so a new entry needs its name added
// there at the same position.
enum class BodyWrite {
  Rotation, PositionX, PositionY, AngularVelocity, VelocityX, VelocityY, SpeedX, SpeedY, AngularDamping,
  LinearDamping, Bullet, FixedRotation, Active
};

// The writable counterpart of the list above. A variable in this list is skipped when there is no
// room and raises an error when the room has no world.
constexpr bool UsesScale(BodyWrite w) {
  switch (w) {
    case BodyWrite::PositionX: case BodyWrite::PositionY: case BodyWrite::VelocityX: case BodyWrite::VelocityY:
    case BodyWrite::SpeedX: case BodyWrite::SpeedY:
      return true;
    default:
      return false;
  }
}

// Whether a value written to a body variable lies in what the world takes
// (in the variable's units: pixels, degrees, per second or per step);
// otherwise the script error naming the variable. NaN and the infinities
// lie in no range.
bool BodyValueInRange(BodyWrite w, double value, float scale) {
  // Must stay in the order of BodyWrite, or a range error would name the wrong variable.
  static const char* const kNames[] = {
      "phy_rotation", "phy_position_x", "phy_position_y", "phy_angular_velocity", "phy_linear_velocity_x",
      "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y", "phy_angular_damping", "phy_linear_damping",
      "phy_bullet", "phy_fixed_rotation", "phy_active"};
  constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;
  // These starting values let every finite number through. Bullet, fixed rotation and active keep
  // them, so for those three only NaN and the infinities are refused.
  double lowest = -DBL_MAX, highest = DBL_MAX;
  switch (w) {
    case BodyWrite::Rotation: highest = kPhysicsMaxAngle; break;
    case BodyWrite::PositionX:
    // The world's limit is in metres and the value in pixels, so the limit is converted and not
    // the value. A limit of 100 metres at a scale of 0.1 would allow 1000 pixels.
    case BodyWrite::PositionY: highest = double(kPhysicsMaxLength) / scale; break;
    case BodyWrite::AngularVelocity: highest = double(kPhysicsMaxSpeed) * kDegreesPerRadian; break;
    case BodyWrite::VelocityX:
    case BodyWrite::VelocityY: highest = double(kPhysicsMaxSpeed) / scale; break;
    case BodyWrite::SpeedX:
    // The frame rate is taken as at least 1, so a rate of 0 cannot cause a division by zero.
    case BodyWrite::SpeedY: highest = double(kPhysicsMaxSpeed) / scale / std::max(1.0, double(Fps())); break;
    case BodyWrite::AngularDamping:
    // Damping is the one range that is not symmetric: it starts at 0, so negative damping is
    // refused.
    case BodyWrite::LinearDamping: lowest = 0; highest = kPhysicsMaxRatio; break;
    default: break;
  }
  // An untouched lower bound becomes the mirror of the upper one. The 0 set for damping is not the
  // starting value and therefore stays.
  if (lowest == -DBL_MAX) lowest = -highest;
  // Both comparisons are false for NaN, so it falls through to the error without a test of its
  // own.
  if (value >= lowest && value <= highest) return true;
  Runtime_Error("%s must be a number from %g to %g", kNames[static_cast<int>(w)], lowest, highest);
  return false;
}

// The inverse of GetBody: it finds the object and scale, checks the range in script units, then
// converts and writes one property.
template <BodyWrite W>
bool SetBody(CInstance* self, int32_t, RValue* value) {
  CInstance* inst = AsInstance(self);
  if (!inst) return false;
  float scale = 1.0f;
  bool skip = false;
  CPhysicsObject* object = WritableBody(inst, UsesScale(W), &scale, &skip);
  // Tested before the null check, because a skipped write also comes back with a null object but
  // must count as a success.
  if (skip) return true;
  if (!object) return false;
  PhysicsBodyState b;
  // Position and velocity are written as x and y pairs, so the current state is read first to pass
  // the other axis back unchanged.
  PhysicsObject_GetBodyState(object, &b);
  const float f = Float(value);
  // The check looks at the full double and not at f, since a large number such as 1e300 does not
  // fit in a float. After a refused value the body is left untouched, yet the setter returns true.
  if (!BodyValueInRange(W, Number(value), scale)) return true;
  switch (W) {
    case BodyWrite::Rotation: PhysicsObject_SetRotation(object, f); break;
    // Pixels to metres, the reverse of GetBody: 32 pixels at a scale of 0.1 is 3.2 metres.
    case BodyWrite::PositionX: PhysicsObject_SetPosition(object, f * scale, b.y); break;
    case BodyWrite::PositionY: PhysicsObject_SetPosition(object, b.x, f * scale); break;
    case BodyWrite::AngularVelocity: PhysicsObject_SetAngularVelocity(object, f); break;
    case BodyWrite::VelocityX: PhysicsObject_SetLinearVelocity(object, f * scale, b.vy); break;
    case BodyWrite::VelocityY: PhysicsObject_SetLinearVelocity(object, b.vx, f * scale); break;
    // Pixels per step to metres per second: 1 pixel per step at a scale of 0.1 and 60 frames per
    // second is 6 m/s.
    case BodyWrite::SpeedX: PhysicsObject_SetLinearVelocity(object, f * scale * Fps(), b.vy); break;
    case BodyWrite::SpeedY: PhysicsObject_SetLinearVelocity(object, b.vx, f * scale * Fps()); break;
    case BodyWrite::AngularDamping: PhysicsObject_SetAngularDamping(object, f); break;
    case BodyWrite::LinearDamping: PhysicsObject_SetLinearDamping(object, f); break;
    // The three switches share this threshold, tested on the double: exactly 0.5 is off and 0.6 is
    // on.
    case BodyWrite::Bullet: PhysicsObject_SetBullet(object, Number(value) > 0.5); break;
    case BodyWrite::FixedRotation: PhysicsObject_SetFixedRotation(object, Number(value) > 0.5); break;
    case BodyWrite::Active: PhysicsObject_SetActive(object, Number(value) > 0.5); break;
  }
  return true;
}

// Contacts: the point count, and point or normal i of the contact being
// reported. A negative i is refused; no contact leaves the result as it was.
bool GetContactCount(CInstance* self, int32_t, RValue* out) {
  CInstance* inst = AsInstance(self);
  // A self that is not an instance and a room without a world both end as a null world, so one
  // test gives undefined for either.
  CPhysicsWorld* world = inst ? Room_GetPhysicsWorld(Run_Room) : nullptr;
  if (!world) {
    Undefined(out);
    return true;
  }
  Real(out, PhysicsWorld_GetContactPointCount(world, inst));
  return true;
}

// The order matches kMessages in GetContact, which is indexed by these values.
enum class Contact { PointX, PointY, NormalX, NormalY };
template <Contact C>
bool GetContact(CInstance* self, int32_t index, RValue* out) {
  static const char* const kMessages[] = {
      "Invalid index passed to phy_collision_x %d", "Invalid index passed to phy_collision_y %d",
      "Invalid index passed to phy_col_normal_x %d", "Invalid index passed to phy_col_normal_y %d"};
  CInstance* inst = AsInstance(self);
  CPhysicsWorld* world = inst ? Room_GetPhysicsWorld(Run_Room) : nullptr;
  if (!world) {
    Undefined(out);
    return true;
  }
  // Tested after the world, so without a world even a negative index gives undefined and no error.
  if (index < 0) {
    Runtime_Error(kMessages[static_cast<int>(C)], index);
    return false;
  }
  float x = 0, y = 0;
  // Two queries serve four variables: each fills both x and y, and the line below picks the one
  // asked for. The numbers are passed on as received, with no scaling here.
  const bool found = (C == Contact::PointX || C == Contact::PointY)
                         ? PhysicsWorld_GetContactPoint(world, inst, index, &x, &y)
                         : PhysicsWorld_GetContactNormal(world, inst, index, &x, &y);
  if (found) Real(out, (C == Contact::PointX || C == Contact::NormalX) ? x : y);
  return true;
}

// ---------------------------------------------------------------------------
// The registration list: the row order fixes the ids 0 to 90.

struct InstanceVariable {
  const char* name;
  TBuiltinGetter getter;
  // Null for a variable that scripts can read but not assign.
  TBuiltinSetter setter;
};

// An id is a row's position: x is 0 and alarm is 16. A row inserted before alarm would make it 17
// and shift everything after it, so existing rows must keep their places. Renaming or reordering
// changes what an id means without any error at build time.
const InstanceVariable kInstanceVariables[] = {
    {"x", GetFloatField<&CInstance::x>, SetX},
    {"y", GetFloatField<&CInstance::y>, SetY},
    {"xprevious", GetFloatField<&CInstance::xprevious>, SetFloatField<&CInstance::xprevious>},
    {"yprevious", GetFloatField<&CInstance::yprevious>, SetFloatField<&CInstance::yprevious>},
    {"xstart", GetFloatField<&CInstance::xstart>, SetFloatField<&CInstance::xstart>},
    {"ystart", GetFloatField<&CInstance::ystart>, SetFloatField<&CInstance::ystart>},
    {"hspeed", GetFloatField<&CInstance::hspeed>, SetHSpeedVar},
    {"vspeed", GetFloatField<&CInstance::vspeed>, SetVSpeedVar},
    {"direction", GetFloatField<&CInstance::direction>, SetDirectionVar},
    {"speed", GetFloatField<&CInstance::speed>, SetSpeedVar},
    {"friction", GetFloatField<&CInstance::friction>, SetFloatField<&CInstance::friction>},
    {"gravity", GetFloatField<&CInstance::gravity>, SetFloatField<&CInstance::gravity>},
    {"gravity_direction", GetFloatField<&CInstance::gravity_direction>,
     SetFloatField<&CInstance::gravity_direction>},
    {"in_collision_tree", GetFlag<INSTANCE_IN_COLLISION_TREE>, nullptr},
    {"object_index", GetObjectIndex, nullptr},
    {"id", GetId, nullptr},
    {"alarm", GetAlarm, SetAlarm},
    {"solid", GetFlag<INSTANCE_SOLID>, SetSolid},
    {"visible", GetFlag<INSTANCE_VISIBLE>, SetFlagFloatBool<INSTANCE_VISIBLE>},
    {"managed", GetFlag<INSTANCE_MANAGED>, nullptr},
    {"persistent", GetFlag<INSTANCE_PERSISTENT>, SetFlagFloatBool<INSTANCE_PERSISTENT>},
    {"depth", GetFloatField<&CInstance::depth>, SetDepth},
    {"bbox_left", GetBBoxLeft, nullptr},
    {"bbox_right", GetBBoxRight, nullptr},
    {"bbox_top", GetBBoxTop, nullptr},
    {"bbox_bottom", GetBBoxBottom, nullptr},
    {"sprite_index", GetSpriteIndex, SetSpriteIndex},
    {"image_index", GetImageIndex, SetImageIndex},
    {"image_single", GetImageSingle, SetImageSingle},
    {"image_number", GetImageNumber, nullptr},
    {"sprite_width", GetSpriteMeasure<SpriteMeasure::Width>, nullptr},
    {"sprite_height", GetSpriteMeasure<SpriteMeasure::Height>, nullptr},
    {"sprite_xoffset", GetSpriteMeasure<SpriteMeasure::XOffset>, nullptr},
    {"sprite_yoffset", GetSpriteMeasure<SpriteMeasure::YOffset>, nullptr},
    {"image_xscale", GetFloatField<&CInstance::image_xscale>, SetImageXScale},
    {"image_yscale", GetFloatField<&CInstance::image_yscale>, SetImageYScale},
    {"image_angle", GetFloatField<&CInstance::image_angle>, SetImageAngle},
    {"image_alpha", GetFloatField<&CInstance::image_alpha>, SetImageAlpha},
    {"image_blend", GetImageBlend, SetImageBlend},
    {"image_speed", GetFloatField<&CInstance::image_speed>, SetFloatField<&CInstance::image_speed>},
    {"mask_index", GetMaskIndex, SetMaskIndex},
    {"path_index", GetPathIndex, nullptr},
    {"path_position", GetPathPosition, SetPathPosition},
    {"path_positionprevious", GetPathPositionPrevious, SetPathPositionPrevious},
    {"path_speed", GetPathSpeed, SetPathSpeed},
    {"path_scale", GetPathScale, SetPathScale},
    {"path_orientation", GetPathOrientation, SetPathOrientation},
    {"path_endaction", GetPathEndAction, SetPathEndAction},
    {"timeline_index", GetTimelineIndex, SetTimelineIndex},
    {"timeline_position", GetTimelinePosition, SetTimelinePosition},
    {"timeline_speed", GetTimelineSpeed, SetTimelineSpeed},
    {"timeline_running", GetFlag<INSTANCE_TIMELINE_RUNNING>, SetFlagRoundedBool<INSTANCE_TIMELINE_RUNNING>},
    {"timeline_loop", GetFlag<INSTANCE_TIMELINE_LOOP>, SetFlagRoundedBool<INSTANCE_TIMELINE_LOOP>},
    {"async_load", GetAsyncLoad, nullptr},
    {"event_data", GetEventData, nullptr},
    {"iap_data", GetIapData, nullptr},
    {"phy_rotation", GetBody<BodyRead::Rotation>, SetBody<BodyWrite::Rotation>},
    {"phy_position_x", GetBody<BodyRead::PositionX>, SetBody<BodyWrite::PositionX>},
    {"phy_position_y", GetBody<BodyRead::PositionY>, SetBody<BodyWrite::PositionY>},
    {"phy_angular_velocity", GetBody<BodyRead::AngularVelocity>, SetBody<BodyWrite::AngularVelocity>},
    {"phy_linear_velocity_x", GetBody<BodyRead::VelocityX>, SetBody<BodyWrite::VelocityX>},
    {"phy_linear_velocity_y", GetBody<BodyRead::VelocityY>, SetBody<BodyWrite::VelocityY>},
    {"phy_speed_x", GetBody<BodyRead::SpeedX>, SetBody<BodyWrite::SpeedX>},
    {"phy_speed_y", GetBody<BodyRead::SpeedY>, SetBody<BodyWrite::SpeedY>},
    {"phy_angular_damping", GetBody<BodyRead::AngularDamping>, SetBody<BodyWrite::AngularDamping>},
    {"phy_linear_damping", GetBody<BodyRead::LinearDamping>, SetBody<BodyWrite::LinearDamping>},
    {"phy_bullet", GetBody<BodyRead::Bullet>, SetBody<BodyWrite::Bullet>},
    {"phy_fixed_rotation", GetBody<BodyRead::FixedRotation>, SetBody<BodyWrite::FixedRotation>},
    {"phy_active", GetBody<BodyRead::Active>, SetBody<BodyWrite::Active>},
    {"phy_mass", GetBody<BodyRead::Mass>, nullptr},
    {"phy_inertia", GetBody<BodyRead::Inertia>, nullptr},
    {"phy_com_x", GetBody<BodyRead::ComX>, nullptr},
    {"phy_com_y", GetBody<BodyRead::ComY>, nullptr},
    {"phy_speed", GetBody<BodyRead::Speed>, nullptr},
    {"phy_dynamic", GetBody<BodyRead::Dynamic>, nullptr},
    {"phy_kinematic", GetBody<BodyRead::Kinematic>, nullptr},
    {"phy_sleeping", GetBody<BodyRead::Sleeping>, nullptr},
    {"phy_position_xprevious", GetBody<BodyRead::PreviousX>, nullptr},
    {"phy_position_yprevious", GetBody<BodyRead::PreviousY>, nullptr},
    {"phy_collision_points", GetContactCount, nullptr},
    {"phy_collision_x", GetContact<Contact::PointX>, nullptr},
    {"phy_collision_y", GetContact<Contact::PointY>, nullptr},
    {"phy_col_normal_x", GetContact<Contact::NormalX>, nullptr},
    {"phy_col_normal_y", GetContact<Contact::NormalY>, nullptr},
    {"display_aa", GetDisplayAA, nullptr},
    {"delta_time", GetDeltaTime, nullptr},
    {"webgl_enabled", GetWebGLEnabled, nullptr},
    {"layer", GetLayer, SetLayer},
    {"in_sequence", GetFlag<INSTANCE_IN_SEQUENCE>, nullptr},
    {"sequence_instance", GetSequenceInstance, nullptr},
    {"drawn_by_sequence", GetFlag<INSTANCE_DRAWN_BY_SEQUENCE>, SetDrawnBySequence},
};
// Catches a row added or dropped, but not two rows that have changed places.
static_assert(sizeof(kInstanceVariables) / sizeof(kInstanceVariables[0]) == 91, "ids 0 to 90");

#undef INSTANCE_GETTER
#undef INSTANCE_SETTER

}  // namespace

// No id is passed, so the ids follow from the order of the calls. The list must be walked from its
// first row, and for x to get id 0 this has to run before any other built-in is added.
void Variable_BuiltIn_AddInstanceVars() {
  for (const InstanceVariable& v : kInstanceVariables) Variable_BuiltIn_Add(v.name, v.getter, v.setter, 0);
}
