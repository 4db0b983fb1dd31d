// What the play objects' compiled scripts share: the form of their methods
// and event handlers, and the few calls every object makes the same way
// (a sound effect through the system singleton, a library script held in a
// global, a play object found by index).
//
// A method is a script-form function named after the Create event that binds
// it, as the compiler names a function defined inside an event:
//
//   PLAY_METHOD(o_mask_block, is_destroy) { return c.Get(GS_VAR("isDestroy")); }
//
// Each object lists its methods once, in binding order, as an X-list
// (PLAY_<OBJECT>_METHODS(X) with X(object, name)); the list declares them
// (Play_Scripts.h), binds them in the Create event (PLAY_BIND) and enters
// them in the code table (Play_Code.cpp).
#pragma once

#include <cstdint>

#include "GameResources.h"
#include "library/GameScript.h"

#define PLAY_METHOD_FN(obj, name) Play_##obj##_##name
// The compiled name of a method: its stack-trace frame shows it too.
#define PLAY_METHOD_CODE_NAME(obj, name) "csl_Script_anon@" #name "@csl_Object_" #obj "_Create_0"
// A method's definition: the body sees `c` (gs::Ctx) and `a` (gs::Args) and
// returns a gs::Value.
#define PLAY_METHOD(obj, name) GS_SCRIPT(Play_##obj##_##name, PLAY_METHOD_CODE_NAME(obj, name))
// The declaration, the Create event's binding and the code-table entry of
// one method of an X-list.
#define PLAY_DECLARE_METHOD(obj, name) \
  RValue* PLAY_METHOD_FN(obj, name)(CInstance * self, CInstance * other, RValue * result, int32_t argc, RValue * *argv);
#define PLAY_BIND(obj, name) c.Bind(GS_VAR(#name), PLAY_METHOD_FN(obj, name));
#define PLAY_METHOD_ENTRY(obj, name) NativeCode_Script(PLAY_METHOD_CODE_NAME(obj, name), PLAY_METHOD_FN(obj, name)),

// An object event: declaration, definition (the body sees `c`) and entry.
#define PLAY_DECLARE_EVENT(obj, event) void csl_Object_##obj##_##event(CInstance* self, CInstance* other);
#define PLAY_EVENT(obj, event) GS_EVENT(csl_Object_##obj##_##event, "csl_Object_" #obj "_" #event)
#define PLAY_EVENT_ENTRY(obj, event) NativeCode_Event("csl_Object_" #obj "_" #event, csl_Object_##obj##_##event),

namespace play {

// System.play_se(sound): the sound effect through the system singleton,
// looked up when it is played.
void PlaySe(const gs::Ctx& c, int32_t sound);

// A library script the game reaches through its global (draw_circle_simple,
// refrection_horizonal_rad, ...), read at the call.
gs::Value CallGlobalList(const gs::Ctx& c, gs::VarSite& var, std::initializer_list<gs::Value> args);
template <class... A>
gs::Value CallGlobal(const gs::Ctx& c, gs::VarSite& var, const A&... args) {
  return CallGlobalList(c, var, {gs::Value(args)...});
}

// instance_find(object, 0): the first instance, or -4.
gs::Value FindFirst(const gs::Ctx& c, int32_t object);

// The no-instance value instance queries answer.
constexpr double kNoone = -4;

}  // namespace play
