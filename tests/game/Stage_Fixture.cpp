// The stage tests' shared set-up (Stage_Fixture.h).
#include "game/Stage_Fixture.h"

#include <algorithm>

#include "library/GameScript.h"

namespace stagefixture {

std::vector<std::string>& GpuCalls() {
  static std::vector<std::string> s_calls;
  return s_calls;
}

bool GameHasCode(const char* name) { return NativeCodeTable_IndexOf(Game_CodeTable(), name) >= 0; }

// ---------------------------------------------------------------------------
// The mask block stand-in.

GS_SCRIPT(StandInBlock_set_hit_point, "csl_Script_anon@1@csl_Object_o_mask_block_Create_0") {
  c.Set(GS_VAR("hp"), a[0]);
  return gs::Value();
}
GS_SCRIPT(StandInBlock_damage, "csl_Script_anon@2@csl_Object_o_mask_block_Create_0") {
  if (c.Get(GS_VAR("isDamaged")).Truth()) return gs::Value();
  c.Set(GS_VAR("isDamaged"), true);
  c.Set(GS_VAR("hp"), c.Get(GS_VAR("hp")) - 1);
  if (c.Get(GS_VAR("hp")) <= gs::Value(0)) c.Set(GS_VAR("isDestroy"), true);
  return gs::Value();
}
GS_SCRIPT(StandInBlock_damage_at_shot, "csl_Script_anon@3@csl_Object_o_mask_block_Create_0") {
  c.Set(GS_VAR("hp"), c.Get(GS_VAR("hp")) - 3);
  if (c.Get(GS_VAR("hp")) <= gs::Value(0)) c.Set(GS_VAR("isDestroy"), true);
  return gs::Value();
}
GS_SCRIPT(StandInBlock_is_destroy, "csl_Script_anon@4@csl_Object_o_mask_block_Create_0") {
  return c.Get(GS_VAR("isDestroy"));
}
GS_SCRIPT(StandInBlock_destroy, "csl_Script_anon@5@csl_Object_o_mask_block_Create_0") {
  c.Destroy(c.Get(GS_VAR("id")));
  return gs::Value();
}
GS_EVENT(StandInBlock_Create, "csl_Object_o_mask_block_Create_0") {
  c.Set(GS_VAR("isDestroy"), false);
  c.Set(GS_VAR("xIndex"), -1);
  c.Set(GS_VAR("yIndex"), -1);
  c.Set(GS_VAR("hp"), 1);
  c.Set(GS_VAR("isDamaged"), false);
  c.Bind(GS_VAR("set_hit_point"), StandInBlock_set_hit_point);
  c.Bind(GS_VAR("damage"), StandInBlock_damage);
  c.Bind(GS_VAR("damage_at_shot"), StandInBlock_damage_at_shot);
  c.Bind(GS_VAR("is_destroy"), StandInBlock_is_destroy);
  c.Bind(GS_VAR("destroy"), StandInBlock_destroy);
}

// The block draws itself only while collision drawing is on: never here.
GS_EVENT(StandInBlock_Draw, "csl_Object_o_mask_block_Draw_0") {}

// ---------------------------------------------------------------------------
// The library script stand-ins (built-in form).

HValue CallBuiltin(const char* name, CInstance* self, std::vector<HValue> args) {
  HValue result;
  int32_t index = -1;
  if (!Function_Find(name, &index)) {
    ADD_FAILURE() << "no built-in " << name;
    return result;
  }
  std::vector<RValue*> argv;
  for (HValue& v : args) argv.push_back(&v.Raw());
  Function_CallByIndex(self, self, &result.Raw(), static_cast<int32_t>(argv.size()), index, argv.data());
  return result;
}

// The recording of the GPU state built-ins: each wrapper writes its call
// down and runs the built-in it replaced.
template <int K>
struct GpuRecorder {
  static TBuiltinFunction original;
  static const char* name;
  static void Call(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    std::string text = std::string(name) + "(";
    for (int32_t i = 0; i < argc; ++i) text += (i ? "," : "") + HValue::Of(args[i]).Text();
    GpuCalls().push_back(text + ")");
    original(result, self, other, argc, args);
  }
  static void Install(const char* builtin) {
    int32_t index = -1;
    if (!Function_Find(builtin, &index)) {
      ADD_FAILURE() << "no built-in " << builtin;
      return;
    }
    name = builtin;
    Function_GetInfo(index, nullptr, &original, nullptr);
    Function_Replace(builtin, Call);
  }
};
template <int K>
TBuiltinFunction GpuRecorder<K>::original = nullptr;
template <int K>
const char* GpuRecorder<K>::name = "";

void RecordGpuCalls() {
  GpuRecorder<0>::Install("gpu_set_blendenable");
  GpuRecorder<1>::Install("gpu_set_colorwriteenable");
  GpuRecorder<2>::Install("gpu_set_blendmode_ext");
  GpuRecorder<3>::Install("gpu_set_alphatestenable");
  GpuRecorder<4>::Install("gpu_set_blendmode");
}

// ---------------------------------------------------------------------------
// The probe.

StateSeen& Seen() {
  static StateSeen s_seen;
  return s_seen;
}

GS_EVENT(ProbeDraw, "csl_Object_t_stage_probe_Draw_0") {
  Seen().alphaTest = c.Call(GS_FN("gpu_get_alphatestenable")).Truth();
  Seen().blend = c.Call(GS_FN("gpu_get_blendenable")).Truth();
  Seen().src = c.Call(GS_FN("gpu_get_blendmode_src")).Real();
  Seen().dest = c.Call(GS_FN("gpu_get_blendmode_dest")).Real();
  Seen().alpha = c.Call(GS_FN("draw_get_alpha")).Real();
}

// ---------------------------------------------------------------------------
// The set-up.

// How many objects the harness writes for the game itself (probed once).
int32_t GameObjectCount() {
  static const int32_t s_count = [] {
    Game probe;
    if (!probe.Start({})) return 0;
    return probe.TestObject(0);
  }();
  return s_count;
}

// The names the stage subsystem uses at their indices.
std::string ObjectName(int32_t index) {
  switch (index) {
    case kObj_base_entity: return "base_entity";
    case kObj_base_ui_image: return "base_ui_image";
    case kObj_o_mask_block: return "o_mask_block";
    case kObj_o_shot: return "o_shot";
    case kObj_o_stage_data: return "o_stage_data";
    case kObj_perfome_cleanhit_left: return "perfome_cleanhit_left";
    case kObj_perfome_cleanhit_right: return "perfome_cleanhit_right";
    case kObj_perfome_game_fireworks: return "perfome_game_fireworks";
    default: return "t_unused_" + std::to_string(index);
  }
}

GameSetup StageSetup() {
  GameSetup setup;
  for (int32_t i = GameObjectCount(); i <= kObj_perfome_game_fireworks; ++i) {
    gameharness::TestObject o{ObjectName(i)};
    if (i == kObj_base_ui_image) o.parent = kObj_base_entity;
    if (i >= kObj_perfome_cleanhit_left) o.parent = kObj_base_ui_image;
    setup.testObjects.push_back(o);
  }
  setup.testObjects.push_back({"t_stage_probe"});
  setup.testCode.push_back(NativeCode_Event("csl_Object_t_stage_probe_Draw_0", ProbeDraw));
  if (!GameHasCode("csl_Object_o_mask_block_Create_0")) {
    setup.testCode.push_back(NativeCode_Event("csl_Object_o_mask_block_Create_0", StandInBlock_Create));
    setup.testCode.push_back(NativeCode_Event("csl_Object_o_mask_block_Draw_0", StandInBlock_Draw));
  }
  return setup;
}

int32_t ProbeObject() { return std::max(GameObjectCount(), kObj_perfome_game_fireworks + 1); }

void FillCircles(Game& game, int32_t stage, int reveal, int damage) {
  gs::Ctx c(game.Instance(stage), game.Instance(stage));
  for (int i = 0; i < damage; ++i) {
    c.SetAt(GS_VAR("_xDamageMask"), i, 386 + (i * 37) % 504);
    c.SetAt(GS_VAR("_yDamageMask"), i, (i * 53) % 720);
    c.SetAt(GS_VAR("_radiusDamageMask"), i, 10);
    c.SetAt(GS_VAR("_alphaDamageMask"), i, 0.33);
  }
  for (int i = 0; i < reveal; ++i) {
    c.SetAt(GS_VAR("_xMask"), i, 386 + (i * 71) % 504);
    c.SetAt(GS_VAR("_yMask"), i, (i * 29) % 720);
    c.SetAt(GS_VAR("_radiusMask"), i, 12 + i % 5);
  }
}

// After Start: the stand-ins, and sprites for the block (12 x 12, origin at
// its top-left corner, the whole image its box) and the shot where their
// objects have none.
void Prepare(Game& game) {
  RecordGpuCalls();
  GpuCalls().clear();
  // The collision drawing switches the blocks' Draw event reads, off as the
  // game starts them, where nothing in the fixture room has set them.
  for (const char* name : {"IsDrawCollision", "IsForceDrawCollision"}) {
    if (!game.Builtin("variable_global_exists", {name}).Truth()) game.Builtin("variable_global_set", {name, false});
  }
  if (game.Builtin("object_get_sprite", {kObj_o_mask_block}).Real() < 0) {
    const HValue block = game.Builtin("sprite_duplicate", {kSpr_ball});
    game.Builtin("sprite_set_offset", {block, 0, 0});
    game.Builtin("sprite_collision_mask", {block, false, 1, 0, 0, 0, 0, 1, 0});
    game.Builtin("object_set_sprite", {kObj_o_mask_block, block});
  }
  // Stand-in pictures for the objects the game's table gives none yet.
  const int32_t kPictures[][2] = {{kObj_o_shot, kSpr_item_shot},
                                  {kObj_perfome_cleanhit_left, kSpr_hint_1},
                                  {kObj_perfome_cleanhit_right, kSpr_hint_2},
                                  {kObj_perfome_game_fireworks, kSpr_stage_cleared_mark}};
  for (const auto& p : kPictures) {
    if (game.Builtin("object_get_sprite", {p[0]}).Real() < 0) game.Builtin("object_set_sprite", {p[0], p[1]});
  }
}

// Starts the game with the stage's set-up; false (with a failure) when it did not start.
bool Start(Game& game, const GameSetup& setup) {
  if (!game.Start(setup)) {
    ADD_FAILURE() << game.Error();
    return false;
  }
  Prepare(game);
  return true;
}



}  // namespace stagefixture
