// The skeleton built-ins: an instance's skeletal animation state (tracks,
// frames, skins, attachments, slots, bones, bounds), a skeleton sprite's data
// lists, and skeleton draws, over the sprite layer's kit
// (Sprite/Sprite_SkeletonKit.h).
//
// The instance built-ins first require an instance as self ("%s() must be
// called in an instance context"), then take its skeleton state; without one
// (its sprite is no skeleton sprite) they answer their default and change
// nothing. The sprite-level lists report a sprite that is missing or no
// skeleton; the draws then answer -1 and draw nothing.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Base/Base_Console.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Graphics.h"
#include "Object/Object_Instance.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_SkeletonKit.h"
#include "Support/Support_Data_Structures.h"
#include "Time/Time_Frame.h"
#include "Variable/Variable_Accessors.h"

namespace Function_Skeleton {
namespace {

// All skeleton data and playback is reached through this one interface, fetched again at each use,
// so the built-ins keep no skeleton state of their own between calls.
ISkeletonKit& Kit() { return SkeletonKit_Get(); }

// The null test comes first because a built-in can be called without a self, and the kind is read
// only from an object that exists.
bool IsInstance(CInstance* self) { return self && Instance_KindOf(self) == OBJECT_KIND_INSTANCE; }

// The calling instance's skeleton state; null (reported when self is no
// instance) when there is none.
CSkeletonInstance* SelfState(CInstance* self) {
  // The report is made here, so a caller that gets null just returns and must not raise a second
  // error. The kit is never asked about an object that is no instance.
  if (!IsInstance(self)) {
    Function_RequireInstance(self);
    return nullptr;
  }
  // Null from here is silent: the instance is fine but has no skeleton state, and the calling
  // built-in keeps its preset result.
  return Kit().StateOf(self);
}

// Frames a second, as a whole number.
double GameSpeed() { return double(Run_GetGameSpeed()); }

// A sprite argument: the sprite, or null when missing.
CSprite* SpriteArg(RValue* args, int32_t i) {
  // The argument is resolved to an index first and the sprite is looked up from that, so callers
  // test the returned pointer rather than the index.
  const int32_t index = Arg_GetRefValidated(args, i, varaccess::kRefSprite, nullptr, true, true);
  return Sprite_Get(index);
}

// The sprite when it is a skeleton sprite, else null.
CSprite* SkeletonSpriteArg(RValue* args, int32_t i) {
  // Null covers both a missing sprite and one that is no skeleton. Callers can't tell the two
  // apart, which is why their message is the same for both.
  CSprite* sprite = SpriteArg(args, i);
  return sprite && Kit().IsSkeletonSprite(sprite) ? sprite : nullptr;
}

// An argument that names no list comes back as null; each caller tests for that before adding to
// it.
CDS_List* ListArg(RValue* args, int32_t i) { return DsList_Get(Arg_GetRef(args, i, REFTYPE_DS_LIST, false)); }

// The string value is a temporary made and released here, so adding a long run of names leaves
// nothing behind for the caller to free.
void AddText(CDS_List* list, const std::string& text) {
  RValue v;
  RValue_InitString(&v, text.c_str());
  list->Add(&v);
  RValue_Free(&v);
}

// A new map {"name", "bone", "attachment"} per slot, added to the list as a
// nested map.
void AddSlotMaps(CDS_List* list, const std::vector<SkeletonSlotInfo>& slots) {
  for (const SkeletonSlotInfo& slot : slots) {
    // Each key is followed by a number and a text; these entries are texts, so the number is just
    // 0.0. A slot without an attachment is stored as "(none)" rather than as an empty text, so
    // scripts that read the map see that word.
    const int32_t map =
        DsMap_CreateWithValues(3, "name", 0.0, slot.name.c_str(), "bone", 0.0, slot.bone.c_str(), "attachment", 0.0,
                               slot.attachment.empty() ? "(none)" : slot.attachment.c_str());
    RValue v;
    RValue_InitReal(&v, map);
    // The list element is the new map's index as a number. The mark is added to its kind with an
    // OR, so it stays a number but is also known as a nested map; without it the list would hold a
    // bare index.
    v.kind |= DS_MARK_MAP;
    list->Add(&v);
  }
}

// ---------------------------------------------------------------------------
// Animation state

// A track argument, read after the instance check: past the last track is
// a script error (and false), so a track list never grows beyond
// kSkeletonTrackCount. A negative track, or self not an instance (reported
// already), is false without a message, leaving the built-in's default.
bool TrackArg(CInstance* self, RValue* args, int32_t i, const char* builtin, int32_t* track) {
  *track = Arg_GetInt32(args, i);
  // The built-ins that take a track call SelfState before this, so a self that is no instance has
  // been reported by now. Leaving here keeps it to one error even when the track is out of range
  // as well.
  if (!IsInstance(self)) return false;
  // This looks only at the number, not at the skeleton state, so a track past the limit is an
  // error even on an instance without a skeleton.
  if (*track >= kSkeletonTrackCount) {
    Runtime_Error("%s() track %d is out of range: tracks are 0 to %d", builtin, *track, kSkeletonTrackCount - 1);
    return false;
  }
  return *track >= 0;
}

// Sets the animation on the track with the loop flag; for track 0, when it
// is missing or set without a mix duration, the instance's image_index,
// frame-wrap accumulator and track 0's frame go back to 0.
void SetAnimation(CInstance* self, CSkeletonInstance* state, const char* name, int32_t track, bool loop) {
  // Both flags are filled in by the kit: whether the name matched an animation, and whether the
  // change is mixed from the one before.
  bool found = false, mixed = false;
  Kit().SetAnimation(state, track, name, loop, &found, &mixed);
  // Only a found animation with a mix keeps the current frame, so the blend carries on from it.
  // Found without a mix, or not found at all, rewinds. The three values are reset together so that
  // the instance's index and track 0 agree; other tracks never touch the instance's fields.
  if (track == 0 && (!found || !mixed)) {
    self->image_index = 0;
    self->m_skeletonFrameAdvance = 0;
    Kit().SetAnimationFrame(state, 0, 0);
  }
}

void F_SkeletonAnimationSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // The result stays 0 when there is no skeleton state. Once the request has been passed on it is
  // 1, even if the name matched no animation, because SetAnimation doesn't hand that back.
  RValue_SetReal(result, 0);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  // Leaving out the second argument means the animation loops.
  SetAnimation(self, state, Arg_GetString(args, 0), 0, argc >= 2 ? Arg_GetBool(args, 1) : true);
  RValue_SetReal(result, 1);
}

void F_SkeletonAnimationSetExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, -1);
  CSkeletonInstance* state = SelfState(self);
  int32_t track = 0;
  // The track is checked before the state, so a script with a bad track number hears of it whether
  // or not its instance has a skeleton.
  if (!TrackArg(self, args, 1, "skeleton_animation_set_ext", &track)) return;
  if (!state) return;
  // The arguments are in the order name, track, loop, and an omitted loop flag again means
  // looping.
  SetAnimation(self, state, Arg_GetString(args, 0), track, argc >= 3 ? Arg_GetBool(args, 2) : true);
  RValue_SetReal(result, 1);
}

// The track's animation name ("" without one).
void AnimationName(RValue* result, CSkeletonInstance* state, int32_t track) {
  // A null state is allowed, so callers can pass on what SelfState gave them; it reads as a track
  // without an animation.
  const char* name = state ? Kit().AnimationName(state, track) : nullptr;
  RValue_SetString(result, name ? name : "");
}

void F_SkeletonAnimationGet(BUILTIN_PARAMS) { AnimationName(result, SelfState(self), 0); }
void F_SkeletonAnimationGetExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // This preset is what a negative or refused track leaves behind; otherwise AnimationName writes
  // the result again.
  RValue_SetString(result, "");
  CSkeletonInstance* state = SelfState(self);
  int32_t track = 0;
  if (TrackArg(self, args, 0, "skeleton_animation_get_ext", &track)) AnimationName(result, state, track);
}

void F_SkeletonAnimationMix(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, -1);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  // The first two arguments are the pair of animation names and the third is the mix between them.
  // Nothing starts to play here; the setting matters when SetAnimation later asks whether a change
  // was mixed.
  Kit().SetMix(state, Arg_GetString(args, 0), Arg_GetString(args, 1), Arg_GetFloat(args, 2));
  RValue_SetReal(result, 1);
}

void F_SkeletonAnimationClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, 0);
  CSkeletonInstance* state = SelfState(self);
  int32_t track = 0;
  if (!TrackArg(self, args, 0, "skeleton_animation_clear", &track)) return;
  // A track can be within the general limit and still not exist on this instance. With 2 tracks in
  // use, clearing track 5 does nothing. The result is 0 in every case, so it doesn't tell whether
  // a track was cleared.
  if (state && track < Kit().TrackCount(state)) Kit().ClearTrack(state, track);
}

// The animation's duration in seconds; the warning and false when missing.
bool Duration(CSkeletonInstance* state, const char* name, float* seconds) {
  // The value in *seconds counts only when this returns true.
  if (Kit().AnimationDuration(state, name, seconds)) return true;
  g_pDebugConsole->Output("WARNING: Could not find animation \"%s\"\n", name);
  return false;
}

void F_SkeletonAnimationGetDuration(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, 0);
  CSkeletonInstance* state = SelfState(self);
  float seconds = 0;
  // Without a skeleton state the name is not looked up, so no warning appears and the answer is 0.
  // A missing animation gives 0 too, but with the warning.
  if (state && Duration(state, Arg_GetString(args, 0), &seconds)) RValue_SetReal(result, seconds);
}

void F_SkeletonAnimationGetFrames(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, 0);
  CSkeletonInstance* state = SelfState(self);
  float seconds = 0;
  if (state && Duration(state, Arg_GetString(args, 0), &seconds)) {
    // Adding 0.5 and truncating rounds to the nearest whole frame: 0.75 seconds at a game speed of
    // 30 is 22.5, then 23.0, so 23 frames.
    RValue_SetReal(result, std::trunc(GameSpeed() * double(seconds) + 0.5));
  }
}

void F_SkeletonAnimationGetFrame(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1);
  CSkeletonInstance* state = SelfState(self);
  int32_t track = 0;
  if (!TrackArg(self, args, 0, "skeleton_animation_get_frame", &track)) return;
  // The frame is passed on as the kit gives it, with its fraction if it has one; -1 is left when
  // there is no skeleton state.
  if (state) RValue_SetReal(result, Kit().GetAnimationFrame(state, track));
}

void F_SkeletonAnimationSetFrame(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RValue_SetReal(result, 0);
  CSkeletonInstance* state = SelfState(self);
  int32_t track = 0;
  if (!TrackArg(self, args, 0, "skeleton_animation_set_frame", &track)) return;
  // The frame is read as a whole number and handed over without being wrapped into the animation's
  // length here. The result stays 0 after a successful call too.
  if (state) Kit().SetAnimationFrame(state, track, float(Arg_GetInt32(args, 1)));
}

void F_SkeletonAnimationGetPosition(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1);
  CSkeletonInstance* state = SelfState(self);
  int32_t track = 0;
  if (!TrackArg(self, args, 0, "skeleton_animation_get_position", &track)) return;
  if (!state) return;
  // Length and frame are both cut to whole numbers before the division, so with 10 frames and a
  // current frame of 4.7 the position is 4 / 10 = 0.4.
  const int64_t length = int64_t(Kit().GetAnimationFrameCount(state, track));
  // An empty track, or one shorter than a whole frame, keeps the -1 and never reaches the division
  // by its length.
  if (length <= 0) return;
  const int64_t frame = int64_t(Kit().GetAnimationFrame(state, track));
  // The clamp holds the answer in 0..1 when the track's frame is negative or lies past the end.
  RValue_SetReal(result, std::clamp(double(frame) / double(length), 0.0, 1.0));
}

void F_SkeletonAnimationSetPosition(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RValue_SetReal(result, 0);
  CSkeletonInstance* state = SelfState(self);
  int32_t track = 0;
  if (!TrackArg(self, args, 0, "skeleton_animation_set_position", &track)) return;
  if (!state) return;
  double position = Arg_GetFloat(args, 1);
  // NaN must stop here, because it fails every comparison below and would come out of the clamp as
  // the frame. Infinity would turn into NaN in the subtraction that follows.
  if (!std::isfinite(position)) return;
  // The fractional part, taken into 0..1.
  position -= std::trunc(position);
  // A negative position counts back from the end: -0.25 becomes 0.75, just as 1.25 becomes 0.25. A
  // position of exactly 1 becomes 0, which is the first frame and not the last.
  if (position < 0) position += 1.0;
  const double length = std::trunc(double(Kit().GetAnimationFrameCount(state, track)));
  // This also guarantees a length of at least 1, so the upper bound of the clamp below is never
  // less than its lower bound, as std::clamp requires.
  if (length <= 0) return;
  // With 10 frames, 0.37 gives trunc(3.7) = frame 3. The upper bound matters for a tiny negative
  // position: adding 1.0 can round to exactly 1.0, which would give frame 10, and the clamp brings
  // it back to 9.
  const double frame = std::clamp(std::trunc(length * position), 0.0, length - 1.0);
  Kit().SetAnimationFrame(state, track, float(frame));
}

void F_SkeletonAnimationIsLooping(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // False is also the answer for a negative track and for an instance without a skeleton, so it
  // doesn't prove that a one-shot animation is playing.
  RValue_SetBool(result, false);
  CSkeletonInstance* state = SelfState(self);
  int32_t track = 0;
  if (!TrackArg(self, args, 0, "skeleton_animation_is_looping", &track)) return;
  if (state) RValue_SetBool(result, Kit().TrackIsLooping(state, track));
}

void F_SkeletonAnimationIsFinished(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // As with the looping query, false can mean that there is no skeleton to ask about, not just
  // that the track is still running.
  RValue_SetBool(result, false);
  CSkeletonInstance* state = SelfState(self);
  int32_t track = 0;
  if (!TrackArg(self, args, 0, "skeleton_animation_is_finished", &track)) return;
  if (state) RValue_SetBool(result, Kit().TrackIsFinished(state, track));
}

void F_SkeletonAnimationGetEventFrames(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const double none = -1;
  RValue_Free(result);
  // The array [-1] is built first, so every early return below, with or without a warning, leaves
  // the script an array it can index.
  Array_CreateFromReals(result, 1, &none);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  const char* animation = Arg_GetString(args, 0);
  const char* event = Arg_GetString(args, 1);
  std::vector<float> seconds;
  // The kit tells which step of the search failed, and each outcome has its own warning. Only
  // Found goes on to use the times.
  switch (Kit().EventTimes(state, animation, event, &seconds)) {
    case SkeletonEventSearch::NoAnimation:
      g_pDebugConsole->Output("WARNING: Could not find animation \"%s\"\n", animation);
      return;
    case SkeletonEventSearch::NoTimelines:
      g_pDebugConsole->Output("WARNING: Animation \"%s\" has no timelines\n", animation);
      return;
    case SkeletonEventSearch::NoEvents:
      g_pDebugConsole->Output("WARNING: Could not find any events in animation \"%s\"\n", animation);
      return;
    case SkeletonEventSearch::NoSuchEvent:
      g_pDebugConsole->Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", event, animation);
      return;
    case SkeletonEventSearch::Found: break;
  }
  // A match without any times keeps the [-1] array; the script never gets an empty one.
  if (seconds.empty()) return;
  std::vector<double> frames;
  // Times in seconds become frames at the current game speed: 0.5 seconds at 60 is 30. Unlike the
  // frame count of an animation, these aren't rounded, so an event can fall between two frames.
  for (float s : seconds) frames.push_back(double(s) * GameSpeed());
  // The [-1] array is released before its place is taken, otherwise it would be left without an
  // owner.
  RValue_Free(result);
  Array_CreateFromReals(result, int32_t(frames.size()), frames.data());
}

// ---------------------------------------------------------------------------
// Skins, attachments and slots

constexpr int32_t kObjectKind_SkeletonSkin = 23;

void F_SkeletonSkinSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  // An object is tried as a skin made by skeleton_skin_create; any other kind of value is read as
  // a skin name below. The result 1 belongs to the name path alone.
  if (RValue_GetKind(&args[0]) == VALUE_OBJECT) {
    TGObjectBase* skin = args[0].pObj;
    // The pointer and the object's kind are tested before the kit looks closer, and an object that
    // is no skin is ignored without a message.
    if (skin && skin->m_kind == kObjectKind_SkeletonSkin && Kit().IsSkinObject(skin)) Kit().SetSkinObject(state, skin);
    return;
  }
  Kit().SetSkin(state, Arg_GetString(args, 0));
  RValue_SetReal(result, 1);
}

void F_SkeletonSkinGet(BUILTIN_PARAMS) {
  RValue_SetString(result, "");
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  const char* name = Kit().SkinName(state);
  // The kit can answer null for the name, which the script sees as an empty string.
  RValue_SetString(result, name ? name : "");
}

void F_SkeletonSkinCreate(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // The array is checked before self is, so a wrong argument is an error even outside an instance.
  // The kind alone isn't enough, since an array value can have a null pointer.
  if (RValue_GetKind(&args[1]) != VALUE_ARRAY || !args[1].pRefArray) {
    Runtime_Error("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array", RValue_KindName(&args[1]));
    return;
  }
  // The names are copied and the whole array is checked before the kit is called. One element that
  // is no string therefore creates nothing, even when the ones before it were fine.
  std::vector<std::string> names;
  RefArray* array = args[1].pRefArray;
  for (int32_t i = 0; i < array->Length(); ++i) {
    const RValue* element = array->ElementAt(i);
    if (RValue_GetKind(element) != VALUE_STRING) {
      Runtime_Error("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", i,
                    RValue_KindName(element));
      return;
    }
    const char* text = RValue_GetCString(element);
    names.emplace_back(text ? text : "");
  }
  CSkeletonInstance* state = SelfState(self);
  // The kit writes the result itself. When there is no skeleton state, the result is left as it
  // was handed in.
  if (state) Kit().CreateSkin(state, Arg_GetString(args, 0), names, result);
}

// -1 as a number of any kind: the slot is emptied.
bool IsMinusOne(const RValue* v) {
  // Each kind of number keeps its value in a different member, so the kind decides which one is
  // compared. A string "-1" is not caught here; the caller has already taken it as an attachment
  // name.
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: return v->val == -1.0;
    case VALUE_INT32: return v->v32 == -1;
    case VALUE_INT64: return v->v64 == -1;
    default: return false;
  }
}

void F_SkeletonAttachmentSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RValue_SetReal(result, -1);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  const char* slot = Arg_GetString(args, 0);
  // The order of the tests decides the meaning: any string is an attachment name, then -1 as a
  // number empties the slot, and what is left must name a sprite. If -1 were tested later it would
  // be taken for a sprite index.
  if (RValue_GetKind(&args[1]) == VALUE_STRING) {
    Kit().SetAttachment(state, slot, RValue_GetCString(&args[1]));
  } else if (IsMinusOne(&args[1])) {
    Kit().SetAttachment(state, slot, nullptr);
  } else {
    // A sprite: its frame 0 as an attachment of the sprite's name, made once.
    // Anything that names no sprite is refused as sprite arguments are.
    const int32_t index = Arg_GetRefValidated(args, 1, varaccess::kRefSprite, Sprite_Exists, false, false);
    CSprite* sprite = Sprite_Get(index);
    if (!sprite) return;
    const char* name = sprite->m_pName ? sprite->m_pName : "";
    // The attachment is looked up by the sprite's name, so a second call with the same sprite
    // reuses the first one's attachment. It also means that an attachment which already has that
    // name is used as it is.
    if (!Kit().HasAttachment(state, slot, name)) {
      // The new attachment shows frame 0 at the sprite's own origin, at scale 1, unrotated, in
      // white and fully opaque. The last false asks for no replacement, in the same place where
      // CreateAttachment passes its `replace`.
      Kit().CreateAttachmentFromSprite(state, name, sprite, 0, float(sprite->m_xOrigin), float(sprite->m_yOrigin), 1, 1,
                                       0, 0xFFFFFF, 1, false);
    }
    Kit().SetAttachment(state, slot, name);
  }
  // A 1 says that the request was passed on, not that the slot was found.
  RValue_SetReal(result, 1);
}

void F_SkeletonAttachmentGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetString(result, "");
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  // A null answer from the kit becomes an empty string, the same as for an instance without a
  // skeleton.
  const char* name = Kit().AttachmentName(state, Arg_GetString(args, 0));
  RValue_SetString(result, name ? name : "");
}

// The four create and replace built-ins share this. `coloured` says whether arguments 8 and 9
// exist, and `replace` is handed through to the kit.
void CreateAttachment(RValue* result, CInstance* self, RValue* args, bool coloured, bool replace) {
  RValue_SetReal(result, -1);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  CSprite* sprite = SpriteArg(args, 1);
  const int32_t frame = Arg_GetInt32(args, 2);
  // A missing sprite or a negative frame keeps the -1 and changes nothing.
  if (!sprite || frame < 0) return;
  // Only a bitmap sprite can become an attachment, so another skeleton sprite is refused with a
  // message and the result stays -1.
  if (sprite->m_type != SPRITE_TYPE_BITMAP) {
    g_pOutputConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                             sprite->m_pName ? sprite->m_pName : "");
    return;
  }
  // Arguments 8 and 9 are read only when `coloured`, because the plain built-ins have just 8
  // arguments, 0 to 7. They pass -1 for the colour and 1 for the alpha instead.
  Kit().CreateAttachmentFromSprite(state, Arg_GetString(args, 0), sprite, frame, Arg_GetFloat(args, 3),
                                   Arg_GetFloat(args, 4), Arg_GetFloat(args, 5), Arg_GetFloat(args, 6),
                                   Arg_GetFloat(args, 7), coloured ? Arg_GetInt32(args, 8) : -1,
                                   coloured ? Arg_GetFloat(args, 9) : 1.0f, replace);
  RValue_SetReal(result, 1);
}

void F_SkeletonAttachmentCreate(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  CreateAttachment(result, self, args, false, false);
}
// Two more arguments than the plain form: the colour at 8 and the alpha at 9.
void F_SkeletonAttachmentCreateColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(10);
  CreateAttachment(result, self, args, true, false);
}
// Takes the same arguments as the create built-in and differs only in the `replace` flag.
void F_SkeletonAttachmentReplace(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  CreateAttachment(result, self, args, false, true);
}
void F_SkeletonAttachmentReplaceColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(10);
  CreateAttachment(result, self, args, true, true);
}

void F_SkeletonAttachmentDestroy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  const char* name = Arg_GetString(args, 0);
  // A name that matches no attachment is noted on the debug console and is no script error. The
  // result isn't written on any path.
  if (!Kit().DestroyAttachment(state, name)) {
    g_pDebugConsole->Output("skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n", name);
  }
}

void F_SkeletonAttachmentExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  CSkeletonInstance* state = SelfState(self);
  // The question is about attachments added at run time. Without a skeleton state the result is
  // left as it was handed in.
  if (state) RValue_SetBool(result, Kit().CustomAttachmentExists(state, Arg_GetString(args, 0)));
}

void F_SkeletonSlotColourSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, -1);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  // The low byte is red, then green, then blue, each scaled to 0..1: 0x0080FF gives red 255/255 =
  // 1, green 128/255 (about 0.5) and blue 0. The alpha comes separately and is already a fraction.
  const uint32_t colour = uint32_t(Arg_GetInt32(args, 1));
  Kit().SetSlotColour(state, Arg_GetString(args, 0), float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                      float((colour >> 16) & 0xFF) / 255.0f, Arg_GetFloat(args, 2));
  RValue_SetReal(result, 1);
}

void F_SkeletonSlotColourGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  float rgba[4] = {1, 1, 1, 1};
  if (!Kit().GetSlotColour(state, Arg_GetString(args, 0), rgba)) {
    // The kit found no colour for that slot name: the answer is opaque white, 0xFFFFFFFF as an
    // unsigned number. That keeps it apart from the -1 for an instance without a skeleton.
    RValue_SetReal(result, 4294967295.0);
    return;
  }
  // A channel the animation's data left undefined (NaN) reads as 0.
  auto byte = [](float c) { return c > 0.0f ? uint32_t(std::min(c, 1.0f) * 255.0f) : 0u; };
  // The channels go back in the order the setter reads them, red lowest, and the top byte is
  // always 0xFF, so the slot's own alpha has to be asked for separately. Red 1, green 0.5 and blue
  // 0 become 255, 127 (127.5 cut) and 0, which makes 0xFF007FFF.
  RValue_SetReal(result, double(0xFF000000u | byte(rgba[0]) | byte(rgba[1]) << 8 | byte(rgba[2]) << 16));
}

void F_SkeletonSlotAlphaGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  float rgba[4] = {1, 1, 1, 1};
  // A slot that isn't found counts as fully opaque, 1.0, while -1 means there was no skeleton
  // state.
  RValue_SetReal(result, Kit().GetSlotColour(state, Arg_GetString(args, 0), rgba) ? rgba[3] : 1.0);
}

void F_SkeletonSlotDataInstance(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  CDS_List* list = ListArg(args, 0);
  // The list is looked at only once there is a skeleton state, so on other instances a bad list
  // goes unreported.
  if (!list) {
    Runtime_Error("Data structure with index does not exist.");
    return;
  }
  std::vector<SkeletonSlotInfo> slots;
  Kit().Slots(state, &slots);
  // The maps are added after whatever the list already holds. Calling this twice on one list
  // leaves each slot in it twice, with separate maps.
  AddSlotMaps(list, slots);
  RValue_SetReal(result, 1);
}

void F_SkeletonCollisionDrawSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  Kit().SetDrawCollision(state, Arg_GetBool(args, 0));
  RValue_SetReal(result, 1);
}

// ---------------------------------------------------------------------------
// Bones

struct BoneKey {
  const char* key;
  // A pointer to the member, so one loop can read or write every field of the table without naming
  // it.
  float SkeletonBoneValues::*field;
  // The field's bit in the mask given to SetBone. Zero marks a value that can be read but not set,
  // and BoneSet skips such a key.
  uint32_t bit;
};
// The keys of a bone's setup data. Each has a bit, so everything read from here can also be
// written back.
const BoneKey kDataKeys[] = {
    {"length", &SkeletonBoneValues::length, kSkeletonBone_Length}, {"x", &SkeletonBoneValues::x, kSkeletonBone_X},
    {"y", &SkeletonBoneValues::y, kSkeletonBone_Y},               {"angle", &SkeletonBoneValues::angle, kSkeletonBone_Angle},
    {"xscale", &SkeletonBoneValues::xscale, kSkeletonBone_XScale}, {"yscale", &SkeletonBoneValues::yscale, kSkeletonBone_YScale},
};
// The keys of a bone's current state. Position, angle, scale and world position can be set; the
// other seven have a zero bit and are only reported. There is no length here, as that belongs to
// the data table.
const BoneKey kStateKeys[] = {
    {"x", &SkeletonBoneValues::x, kSkeletonBone_X},
    {"y", &SkeletonBoneValues::y, kSkeletonBone_Y},
    {"angle", &SkeletonBoneValues::angle, kSkeletonBone_Angle},
    {"xscale", &SkeletonBoneValues::xscale, kSkeletonBone_XScale},
    {"yscale", &SkeletonBoneValues::yscale, kSkeletonBone_YScale},
    {"worldX", &SkeletonBoneValues::worldX, kSkeletonBone_WorldX},
    {"worldY", &SkeletonBoneValues::worldY, kSkeletonBone_WorldY},
    {"worldAngleX", &SkeletonBoneValues::worldAngleX, 0},
    {"worldAngleY", &SkeletonBoneValues::worldAngleY, 0},
    {"worldScaleX", &SkeletonBoneValues::worldScaleX, 0},
    {"worldScaleY", &SkeletonBoneValues::worldScaleY, 0},
    {"appliedAngle", &SkeletonBoneValues::appliedAngle, 0},
    {"xshear", &SkeletonBoneValues::xshear, 0},
    {"yshear", &SkeletonBoneValues::yshear, 0},
};

// Only the temporary key is released here; the value stays the caller's, who must free it when it
// is a string.
void MapSet(CDS_Map* map, const char* key, const RValue* value) {
  RValue k;
  RValue_InitString(&k, key);
  map->Set(&k, value);
  RValue_Free(&k);
}

void BoneGet(RValue* result, CInstance* self, RValue* args, bool stateKeys) {
  RValue_SetReal(result, -1);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  // From here on 0 means that the bone or the map wasn't found, 1 that the map was filled, while
  // -1 above stands for no skeleton state.
  RValue_SetReal(result, 0);
  SkeletonBoneValues values;
  // The bone is read before the map is touched, so an unknown bone leaves the script's map as it
  // was.
  if (!Kit().GetBone(state, Arg_GetString(args, 0), stateKeys, self->image_angle, &values)) return;
  // The lock is taken before the lookup and held to the end of the function, so the map can't be
  // changed or destroyed by another user of the lock while it is being filled.
  DsMutexGuard hold;
  CDS_Map* map = DsMap_Get(Arg_GetRef(args, 1, REFTYPE_DS_MAP, true));
  if (!map) return;
  // Old entries go first, so a key such as "parent" from an earlier bone can't survive into this
  // answer.
  map->Clear();
  // The two tables differ in length, 14 state keys against 6 data keys, so they are wrapped as
  // spans to give both sides of the choice one type.
  for (const BoneKey& k : stateKeys ? std::span<const BoneKey>(kStateKeys) : std::span<const BoneKey>(kDataKeys)) {
    RValue v;
    RValue_InitReal(&v, values.*k.field);
    MapSet(map, k.key, &v);
  }
  // The transform mode is a separate entry because it doesn't fit the table of float members. It
  // is reported for the state only.
  if (stateKeys) {
    RValue mode;
    RValue_InitReal(&mode, values.transformMode);
    MapSet(map, "transformMode", &mode);
  }
  // The data always names a parent (empty for the root); the state only
  // when there is one.
  if (!stateKeys || !values.parent.empty()) {
    RValue parent;
    RValue_InitString(&parent, values.parent.c_str());
    MapSet(map, "parent", &parent);
    RValue_Free(&parent);
  }
  RValue_SetReal(result, 1);
}

// The keys a set reads (the data set all but the world values; the state set
// the angle, scales, world position and position).
void BoneSet(RValue* result, CInstance* self, RValue* args, bool stateKeys) {
  RValue_SetReal(result, -1);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  RValue_SetReal(result, 0);
  SkeletonBoneValues values;
  // Collects a bit for each key found in the map, so the kit can tell a value that was given from
  // one that was not.
  uint32_t keys = 0;
  {
    // The lock covers only the reading of the map. The values are copied out, and it is released
    // at the end of this block, before the kit changes the bone.
    DsMutexGuard hold;
    CDS_Map* map = DsMap_Get(Arg_GetRef(args, 1, REFTYPE_DS_MAP, true));
    if (!map) return;
    for (const BoneKey& k : stateKeys ? std::span<const BoneKey>(kStateKeys) : std::span<const BoneKey>(kDataKeys)) {
      if (k.bit == 0) continue;
      RValue key;
      RValue_InitString(&key, k.key);
      const DsMapEntry* entry = map->Find(&key);
      RValue_Free(&key);
      // A key that isn't in the map leaves its bit clear. A map with only "angle" thus sends just
      // the angle bit, and the other fields carry no request.
      if (!entry) continue;
      values.*k.field = float(RValue_ToReal(&entry->m_value));
      keys |= k.bit;
    }
  }
  // The result rises from 0 to 1 only when the kit accepts the change.
  if (Kit().SetBone(state, Arg_GetString(args, 0), stateKeys, self->image_angle, values, keys))
    RValue_SetReal(result, 1);
}

// The flag picks between data and state in both the key table and the kit call; the four bone
// built-ins differ only in this and in direction.
void F_SkeletonBoneDataGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  BoneGet(result, self, args, false);
}
void F_SkeletonBoneDataSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  BoneSet(result, self, args, false);
}
void F_SkeletonBoneStateGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  BoneGet(result, self, args, true);
}
void F_SkeletonBoneStateSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  BoneSet(result, self, args, true);
}

// ---------------------------------------------------------------------------
// Bounds and hit tests

void F_SkeletonGetMinMax(BUILTIN_PARAMS) {
  // Four zeros are the answer when there is no skeleton or it has no bounds.
  const double zeros[4] = {0, 0, 0, 0};
  RValue_Free(result);
  Array_CreateFromReals(result, 4, zeros);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  std::vector<SkeletonBoundsPolygon> polygons;
  Kit().Bounds(state, &polygons);
  // The box starts inside out, so the first point sets all four sides. The points (2, 3) and (8,
  // 1) give 2, 1, 8, 3: left, top, right, bottom.
  double box[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  bool any = false;
  for (const SkeletonBoundsPolygon& p : polygons) {
    // Points are stored flat as x, y pairs. Testing i + 1 keeps the loop from reading past the end
    // if a last x has no y.
    for (size_t i = 0; i + 1 < p.points.size(); i += 2) {
      box[0] = std::min(box[0], double(p.points[i]));
      box[1] = std::min(box[1], double(p.points[i + 1]));
      box[2] = std::max(box[2], double(p.points[i]));
      box[3] = std::max(box[3], double(p.points[i + 1]));
      any = true;
    }
  }
  // Without a single point the box still holds infinities, so the zeros set above are kept.
  if (!any) return;
  RValue_Free(result);
  Array_CreateFromReals(result, 4, box);
}

void F_SkeletonGetNumBounds(BUILTIN_PARAMS) {
  RValue_SetReal(result, 0);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  std::vector<SkeletonBoundsPolygon> polygons;
  Kit().Bounds(state, &polygons);
  // One less than this count is the highest index that skeleton_get_bounds accepts.
  RValue_SetReal(result, double(polygons.size()));
}

void F_SkeletonGetBounds(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const double zero = 0;
  // For each element a null text means that the number is used, and any other text is stored as a
  // string. This preset is the array [0, ""], a polygon without points or name.
  const char* const texts[2] = {nullptr, ""};
  RValue_Free(result);
  Array_CreateFromRealsOrStrings(result, 2, &zero, texts);
  CSkeletonInstance* state = SelfState(self);
  if (!state) return;
  std::vector<SkeletonBoundsPolygon> polygons;
  Kit().Bounds(state, &polygons);
  const int32_t index = Arg_GetInt32(args, 0);
  if (index < 0 || size_t(index) >= polygons.size()) return;
  const SkeletonBoundsPolygon& p = polygons[size_t(index)];
  const int32_t count = int32_t(p.points.size() / 2);
  // The layout is the point count, the name, then x and y of each point, so a triangle takes 2 + 3
  // * 2 = 8 elements.
  std::vector<double> numbers(size_t(2 + count * 2), 0.0);
  std::vector<const char*> names(numbers.size(), nullptr);
  numbers[0] = count;
  // The pointer refers into `polygons`, which must stay alive and unchanged until the array has
  // been created below.
  names[1] = p.name.c_str();
  for (size_t i = 0; i < size_t(count) * 2; ++i) numbers[2 + i] = p.points[i];
  RValue_Free(result);
  Array_CreateFromRealsOrStrings(result, int32_t(numbers.size()), numbers.data(), names.data());
}

void F_SkeletonFindSlot(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  // The result is an empty array on every path; the slot names themselves go into the list
  // argument.
  RValue_Free(result);
  RValue_InitArray(result);
  // The instance check is written out here because the list is checked before the skeleton state
  // is taken. A bad list is therefore an error even on an instance without a skeleton.
  if (!IsInstance(self)) {
    Function_RequireInstance(self);
    return;
  }
  CDS_List* list = ListArg(args, 2);
  if (!list) {
    Runtime_Error("Data structure with index does not exist.");
    return;
  }
  if (!Sprite_Get(self->sprite_index)) return;
  CSkeletonInstance* state = Kit().StateOf(self);
  if (!state) return;
  // The instance's current frame, wrapped into the animation's length.
  const float length = Kit().GetAnimationFrameCount(state, 0);
  float frame = self->image_index;
  // The inner fmod keeps the sign of the frame, so the length is added and the remainder taken
  // again. With a length of 10, frame -3 goes to 7 and frame 23 to 3. A length of 0 is left out
  // because fmod by 0 gives NaN.
  if (length > 0) frame = std::fmod(std::fmod(frame, length) + length, length);
  // The hit test uses the instance's own place, scale and angle, so the two coordinates from the
  // script are in the same space as its x and y.
  const SkeletonPose pose = {frame, self->x, self->y, self->image_xscale, self->image_yscale, self->image_angle};
  std::vector<std::string> slots;
  Kit().FindSlots(state, pose, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), &slots);
  // The list is emptied only after every check has passed, so a failed call leaves its contents
  // alone. A test that hits nothing leaves it empty.
  list->Clear();
  for (const std::string& slot : slots) AddText(list, slot);
}

// ---------------------------------------------------------------------------
// Sprite-level lists

void SpriteList(RValue* result, RValue* args, const char* name, SkeletonDataList which) {
  // The result is -1 whether or not the names were added; what the script gets is the filled list.
  RValue_SetReal(result, -1);
  CSprite* sprite = SkeletonSpriteArg(args, 0);
  if (!sprite) {
    Runtime_Error("%s: Sprite is not a Skeleton", name);
    return;
  }
  CDS_List* list = ListArg(args, 1);
  if (!list) {
    Runtime_Error("Data structure with index does not exist.");
    return;
  }
  std::vector<std::string> names;
  Kit().SpriteNames(sprite, which, &names);
  // Names go after what the list already holds, so a script that reuses a list has to clear it
  // first.
  for (const std::string& n : names) AddText(list, n);
}

void F_SkeletonAnimationList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  SpriteList(result, args, "skeleton_animation_list", SkeletonDataList::Animations);
}
void F_SkeletonSkinList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  SpriteList(result, args, "skeleton_skin_list", SkeletonDataList::Skins);
}
void F_SkeletonBoneList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  SpriteList(result, args, "skeleton_bone_list", SkeletonDataList::Bones);
}
void F_SkeletonSlotList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  SpriteList(result, args, "skeleton_slot_list", SkeletonDataList::Slots);
}

void F_SkeletonSlotData(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RValue_SetReal(result, -1);
  // This reads the slots from the sprite and needs no instance as self, unlike
  // skeleton_slot_data_instance, but builds the same maps.
  CSprite* sprite = SkeletonSpriteArg(args, 0);
  if (!sprite) {
    Runtime_Error("skeleton_slot_data: Sprite is not a Skeleton");
    return;
  }
  CDS_List* list = ListArg(args, 1);
  if (!list) {
    Runtime_Error("Data structure with index does not exist.");
    return;
  }
  std::vector<SkeletonSlotInfo> slots;
  Kit().SpriteSlots(sprite, &slots);
  AddSlotMaps(list, slots);
  RValue_SetReal(result, 1);
}

// ---------------------------------------------------------------------------
// Drawing

// Arguments 1.. of the draws: animation, skin (when `skin`), frame or time,
// x, y, xscale, yscale, angle, colour, alpha (when `alpha`).
SkeletonDrawArgs DrawArgs(RValue* args, bool skin, bool alpha) {
  SkeletonDrawArgs d;
  // A running index reads the arguments in order, so leaving out the skin moves all later ones
  // down by one. With skin and alpha the last one read is argument 10, for 11 in all; with neither
  // it is the colour at 8, for 9 in all. Each read is its own statement because the order matters.
  int32_t i = 1;
  d.animation = Arg_GetString(args, i++);
  if (skin) d.skin = Arg_GetString(args, i++);
  d.frameOrTime = Arg_GetFloat(args, i++);
  d.x = Arg_GetFloat(args, i++);
  d.y = Arg_GetFloat(args, i++);
  d.xscale = Arg_GetFloat(args, i++);
  d.yscale = Arg_GetFloat(args, i++);
  d.angle = Arg_GetFloat(args, i++);
  d.colour = uint32_t(Arg_GetInt32(args, i++));
  d.alpha = alpha ? Arg_GetFloat(args, i) : 1.0f;
  return d;
}

void F_DrawSkeleton(BUILTIN_PARAMS) {
  BUILTIN_ARGS(11);
  RValue_SetReal(result, -1);
  // The index itself is needed below for the comparison with the instance's sprite, so the sprite
  // is resolved here and not through SkeletonSpriteArg.
  const int32_t index = Arg_GetRefValidated(args, 0, varaccess::kRefSprite, nullptr, true, true);
  CSprite* sprite = Sprite_Get(index);
  if (!sprite || !Kit().IsSkeletonSprite(sprite)) return;
  // The calling instance is passed along only when it shows this very sprite. For any other sprite
  // its skeleton state wouldn't fit, so the kit gets null.
  CInstance* owner = IsInstance(self) && self->sprite_index == index ? self : nullptr;
  Kit().Draw(sprite, owner, DrawArgs(args, true, true));
}

void F_DrawSkeletonTime(BUILTIN_PARAMS) {
  BUILTIN_ARGS(11);
  RValue_SetReal(result, -1);
  CSprite* sprite = SkeletonSpriteArg(args, 0);
  // The shared number in the arguments is a time here, not a frame, and no owning instance is
  // involved.
  if (sprite) Kit().DrawTime(sprite, DrawArgs(args, true, true));
}

void F_DrawSkeletonInstance(BUILTIN_PARAMS) {
  BUILTIN_ARGS(11);
  RValue_SetReal(result, -1);
  const int32_t id = Arg_GetRef(args, 0, varaccess::kRefInstance, true);
  // A negative id is never looked up; it is reported as an instance that couldn't be found.
  CInstance* instance = id >= 0 ? Instance_FindById(id) : nullptr;
  if (!instance) {
    g_pDebugConsole->Output("skeleton_draw_instance: could not find specified instance %d\n", int(id));
    return;
  }
  CSprite* sprite = Sprite_Get(instance->sprite_index);
  // An instance without a sprite, or with one of another type, is passed over in silence.
  if (!sprite || sprite->m_type != SPRITE_TYPE_SKELETON) return;
  // The message is for a sprite of the skeleton type whose data, or whose instance's state, is not
  // there.
  if (!Kit().IsSkeletonSprite(sprite) || !Kit().StateOf(instance)) {
    g_pDebugConsole->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", int(id));
    return;
  }
  Kit().DrawInstance(instance, DrawArgs(args, true, true));
}

void F_DrawSkeletonCollision(BUILTIN_PARAMS) {
  BUILTIN_ARGS(9);
  RValue_SetReal(result, -1);
  CSprite* sprite = SkeletonSpriteArg(args, 0);
  // The collision draw takes neither skin nor alpha, so its arguments are two fewer than those of
  // the other draws.
  if (sprite) Kit().DrawCollision(sprite, DrawArgs(args, false, false));
}

// The colour and color spellings lead to the same functions, so a change to one name's entry has
// to be made to both.
const BuiltinFunctionEntry kSkeletonBuiltins[] = {
    {"skeleton_animation_set", F_SkeletonAnimationSet, 1},
    {"skeleton_animation_set_ext", F_SkeletonAnimationSetExt, 2},
    {"skeleton_animation_get", F_SkeletonAnimationGet, 0},
    {"skeleton_animation_get_ext", F_SkeletonAnimationGetExt, 1},
    {"skeleton_animation_mix", F_SkeletonAnimationMix, 3},
    {"skeleton_animation_clear", F_SkeletonAnimationClear, 1},
    {"skeleton_animation_get_duration", F_SkeletonAnimationGetDuration, 1},
    {"skeleton_animation_get_frames", F_SkeletonAnimationGetFrames, 1},
    {"skeleton_animation_get_frame", F_SkeletonAnimationGetFrame, 1},
    {"skeleton_animation_set_frame", F_SkeletonAnimationSetFrame, 2},
    {"skeleton_animation_get_position", F_SkeletonAnimationGetPosition, 1},
    {"skeleton_animation_set_position", F_SkeletonAnimationSetPosition, 2},
    {"skeleton_animation_is_looping", F_SkeletonAnimationIsLooping, 1},
    {"skeleton_animation_is_finished", F_SkeletonAnimationIsFinished, 1},
    {"skeleton_animation_get_event_frames", F_SkeletonAnimationGetEventFrames, 2},
    {"skeleton_skin_set", F_SkeletonSkinSet, 2},
    {"skeleton_skin_get", F_SkeletonSkinGet, 2},
    {"skeleton_skin_create", F_SkeletonSkinCreate, 2},
    {"skeleton_attachment_set", F_SkeletonAttachmentSet, 2},
    {"skeleton_attachment_get", F_SkeletonAttachmentGet, 2},
    {"skeleton_attachment_create", F_SkeletonAttachmentCreate, 8},
    {"skeleton_attachment_create_colour", F_SkeletonAttachmentCreateColour, 10},
    {"skeleton_attachment_create_color", F_SkeletonAttachmentCreateColour, 10},
    {"skeleton_attachment_replace", F_SkeletonAttachmentReplace, 8},
    {"skeleton_attachment_replace_colour", F_SkeletonAttachmentReplaceColour, 10},
    {"skeleton_attachment_replace_color", F_SkeletonAttachmentReplaceColour, 10},
    {"skeleton_attachment_destroy", F_SkeletonAttachmentDestroy, 1},
    {"skeleton_attachment_exists", F_SkeletonAttachmentExists, 1},
    {"skeleton_slot_colour_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_color_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_colour_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_color_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_alpha_get", F_SkeletonSlotAlphaGet, 1},
    {"skeleton_slot_data_instance", F_SkeletonSlotDataInstance, 1},
    {"skeleton_collision_draw_set", F_SkeletonCollisionDrawSet, 1},
    {"skeleton_bone_data_get", F_SkeletonBoneDataGet, 2},
    {"skeleton_bone_data_set", F_SkeletonBoneDataSet, 2},
    {"skeleton_bone_state_get", F_SkeletonBoneStateGet, 2},
    {"skeleton_bone_state_set", F_SkeletonBoneStateSet, 2},
    {"skeleton_get_minmax", F_SkeletonGetMinMax, 0},
    {"skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0},
    {"skeleton_get_bounds", F_SkeletonGetBounds, 1},
    {"skeleton_find_slot", F_SkeletonFindSlot, 3},
    {"skeleton_animation_list", F_SkeletonAnimationList, 2},
    {"skeleton_skin_list", F_SkeletonSkinList, 2},
    {"skeleton_bone_list", F_SkeletonBoneList, 2},
    {"skeleton_slot_list", F_SkeletonSlotList, 2},
    {"skeleton_slot_data", F_SkeletonSlotData, 2},
    {"draw_skeleton", F_DrawSkeleton, 11},
    {"draw_skeleton_time", F_DrawSkeletonTime, 11},
    {"draw_skeleton_instance", F_DrawSkeletonInstance, 11},
    {"draw_skeleton_collision", F_DrawSkeletonCollision, 9},
};

}  // namespace
}  // namespace Function_Skeleton

// The table and all built-ins are local to this file, so this function is the only way in for the
// rest of the engine.
void GraphicsSkeleton_RegisterFunctions() { Function_AddTable(Function_Skeleton::kSkeletonBuiltins); }
