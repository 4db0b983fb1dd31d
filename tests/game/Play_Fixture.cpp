// The play objects' test world (Play_Fixture.h).
#include "game/Play_Fixture.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/Base_Random.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "GameCode.h"
#include "Run/Run_MainLoop.h"
#include "library/GameScript.h"

namespace playfixture {
namespace {

// ---------------------------------------------------------------------------
// Recorded calls.

std::vector<Call> s_calls;
// RecordPlaySe adds a sound id here, RecordStopSound removes it and FakeIsPlaying looks it up. No
// sound ends by itself, so an id stays until it is stopped, a test erases it or the next SetUp
// runs.
std::set<int32_t> s_playing;
// Step raises this before it runs a frame, so calls a test makes itself between steps carry the
// number of the frame last run.
int s_frame = 0;

void Record(const std::string& text) { s_calls.push_back(Call{s_frame, text}); }

std::string CallArgText(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_STRING: return std::string("\"") + RValue_GetCString(v) + "\"";
    case VALUE_BOOL: return v->val > 0.5 ? "true" : "false";
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: {
      char text[40];
      // Ten significant digits without trailing zeros: 690 prints as 690 and 2.5 as 2.5, whether
      // the value is a real, an integer or a reference. Tests compare this text exactly, so a
      // change of format breaks them.
      std::snprintf(text, sizeof text, "%.10g", RValue_ToReal(v));
      return text;
    }
    // Other kinds give only the name of their kind, so two different values of such a kind look
    // alike in the record.
    default: return RValue_KindName(v);
  }
}

// Built-ins: "name arg arg ...".
std::string BuiltinText(const char* name, int32_t argc, const RValue* args) {
  std::string out = name;
  for (int32_t i = 0; i < argc; ++i) out += " " + CallArgText(&args[i]);
  return out;
}
// Script-form calls: the same from argument pointers.
std::string ScriptText(const char* name, int32_t argc, RValue** argv) {
  std::string out = name;
  for (int32_t i = 0; i < argc; ++i) out += " " + CallArgText(argv[i]);
  return out;
}

// Nothing is drawn: the call becomes a line of text and the game gets 0 back.
void RecordDrawSprite(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  Record(BuiltinText("draw_sprite", argc, args));
  RValue_SetReal(result, 0);
}
void RecordDrawSpriteExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  Record(BuiltinText("draw_sprite_ext", argc, args));
  RValue_SetReal(result, 0);
}
// The clock randomize reads: one tick per call, so every run reseeds alike.
int64_t s_clock = 0;
// SetUp puts the clock back to 0, so the first call in a test seeds from tick 1 and the second
// from tick 2, whatever tests ran before.
void RecordRandomize(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  Record("randomize");
  RValue_SetReal(result, double(Random_SetSeed(Random_SeedFromClock(++s_clock))));
}
void FakeIsPlaying(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RValue_SetBool(result, argc > 0 && s_playing.count(Arg_GetInt32(args, 0)) != 0);
}
void RecordStopSound(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  Record(BuiltinText("audio_stop_sound", argc, args));
  if (argc > 0) s_playing.erase(Arg_GetInt32(args, 0));
  RValue_SetReal(result, 0);
}

// The library's services, as methods.
RValue* RecordPlaySe(CInstance*, CInstance*, RValue* result, int32_t argc, RValue** argv) {
  Record(ScriptText("play_se", argc, argv));
  if (argc > 0) s_playing.insert(RValue_ToInt32(argv[0]));
  return result;
}
// The stringized name opens the recorded text, so Calls finds these by the script's name, as it
// does the built-ins. The result is handed back untouched.
#define PLAY_RECORDER(name)                                                            \
  RValue* Record_##name(CInstance*, CInstance*, RValue* result, int32_t argc, RValue** argv) { \
    Record(ScriptText(#name, argc, argv));                                             \
    return result;                                                                     \
  }
PLAY_RECORDER(draw_circle_simple)
PLAY_RECORDER(draw_rectangle_simple)
PLAY_RECORDER(draw_text_with_border)
#undef PLAY_RECORDER
// refrection_horizonal_rad: 540 degrees minus the angle, no wrap.
RValue* Reflect(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv) {
  // The angle comes and goes in radians, with the subtraction done in degrees: 210 degrees gives
  // 330, and 0 gives 540 rather than 180.
  gs::Ctx c(self, other);
  gs::Args a(argc, argv);
  return gs::Return(result, c.Call(GS_FN("degtorad"), gs::Value(540) - c.Call(GS_FN("radtodeg"), a[0])));
}

// ---------------------------------------------------------------------------
// The minimal stage object: a grid of block ids kept here, with the stage's
// damage sweep and recount as methods of the stage instance.

constexpr int32_t kColumns = 42, kRows = 60;
// Block ids row by row, -1 for an empty cell. The stage methods below and the fixture's block
// helpers share it.
std::vector<int32_t> s_grid;

// Column 2 of row 1 is index 44. There is no range check, so callers keep to columns 0 to 41 and
// rows 0 to 59; column 42 of row 0 would land in row 1. The reference lets them write the cell
// too.
int32_t& Cell(int32_t column, int32_t row) { return s_grid[static_cast<size_t>(row * kColumns + column)]; }

// Counts the occupied cells into _numBlock and clears each block's isDamaged. The sweep calls it
// last, so a flag set during the sweep lasts until all nine cells have been visited.
RValue* StageUpdateBlockNum(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**) {
  gs::Ctx c(self, other);
  int32_t count = 0;
  for (int32_t& id : s_grid) {
    if (id < 0) continue;
    ++count;
    gs::Value(id).Set(GS_VAR("isDamaged"), false);
  }
  c.Set(GS_VAR("_numBlock"), count);
  return result;
}

// damage_block(column, row, hitX, hitY): the 3 x 3 cells, rows row + 1 down
// to row - 1, columns column + 1 down to column - 1.
RValue* StageDamageBlock(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv) {
  gs::Ctx c(self, other);
  gs::Args a(argc, argv);
  // Recorded before the sweep, so this line comes ahead of the break lines it causes. The hit
  // position is only recorded; the sweep uses just the column and row.
  Record(ScriptText("damage_block", argc, argv));
  const int32_t column = a[0].Int(), row = a[1].Int();
  for (int32_t r = row + 1; r >= row - 1; --r) {
    for (int32_t col = column + 1; col >= column - 1; --col) {
      // The range tests must come before Cell, which has none. A hit at column 0, row 0 leaves
      // four of the nine cells to look at.
      if (r < 0 || r >= kRows || col < 0 || col >= kColumns || Cell(col, r) < 0) continue;
      const gs::Value block(Cell(col, r));
      block.CallMethod(c, GS_VAR("damage"));
      if (block.CallMethod(c, GS_VAR("is_destroy")).Truth()) {
        block.CallMethod(c, GS_VAR("destroy"));
        // Emptied at once, so the recount below does not touch the id of a destroyed block.
        Cell(col, r) = -1;
        Record("break " + std::to_string(col) + " " + std::to_string(r));
      }
    }
  }
  c.CallMethod(GS_VAR("update_block_num"));
  return result;
}

}  // namespace

// The recorders' state is file-wide and outlives the fixture object, so it is emptied here;
// otherwise sounds, calls and blocks of an earlier test in the same process would show up.
void PlayTest::SetUp() {
  s_calls.clear();
  s_playing.clear();
  s_frame = 0;
  s_clock = 0;
  s_grid.assign(static_cast<size_t>(kColumns * kRows), -1);
  // On failure this returns from SetUp, so nothing below touches a game that did not start.
  // GoogleTest then skips the test body but still runs TearDown, which prints the output.
  ASSERT_TRUE(game.Start({})) << game.Error();

  Function_Replace("draw_sprite", RecordDrawSprite);
  Function_Replace("draw_sprite_ext", RecordDrawSpriteExt);
  Function_Replace("randomize", RecordRandomize);
  // Both spellings are recorded as randomize, so a test searches for one name.
  Function_Replace("randomise", RecordRandomize);
  Function_Replace("audio_is_playing", FakeIsPlaying);
  Function_Replace("audio_stop_sound", RecordStopSound);

  gs::Ctx c(nullptr, nullptr);
  // The system singleton the room holds, its play_se recorded instead.
  const gs::Value system = c.Global(GS_VAR("System"));
  system.Set(GS_VAR("play_se"), gs::Value::Method(RecordPlaySe, system.Object()));
  c.SetGlobal(GS_VAR("draw_circle_simple"), gs::Value::Method(Record_draw_circle_simple, nullptr));
  c.SetGlobal(GS_VAR("draw_rectangle_simple"), gs::Value::Method(Record_draw_rectangle_simple, nullptr));
  c.SetGlobal(GS_VAR("draw_text_with_border"), gs::Value::Method(Record_draw_text_with_border, nullptr));
  c.SetGlobal(GS_VAR("refrection_horizonal_rad"), gs::Value::Method(Reflect, nullptr));
  c.SetGlobal(GS_VAR("IsDrawCollision"), false);
  c.SetGlobal(GS_VAR("IsForceDrawCollision"), false);
  // A test may overwrite this after SetUp; the ball tests go through 0 to 3, where 2 and 3 bring
  // the other actor.
  c.SetGlobal(GS_VAR("AreaSelectedIndex"), 0);
}

void PlayTest::TearDown() {
  if (HasFailure()) std::printf("The game's output:\n%s\n", game.Output().c_str());
  game.Stop();
}

void PlayTest::Step(int n) {
  for (int i = 0; i < n; ++i) {
    ++s_frame;
    game.Frames(1);
    if (!Run_IsRunning()) {
      // This failure does not end the test: the remaining frames are dropped and the caller
      // carries on after Step.
      ADD_FAILURE() << "the game ended in frame " << s_frame << ":\n" << game.Output();
      return;
    }
  }
}

int PlayTest::Frame() const { return s_frame; }

std::vector<std::string> PlayTest::Calls(const std::string& prefix, int frame) const {
  std::vector<std::string> out;
  for (const Call& call : s_calls) {
    // A plain prefix match: "play_se 2" also finds "play_se 21", and "draw_sprite" also finds
    // "draw_sprite_ext". A negative frame takes every frame.
    if ((frame < 0 || call.frame == frame) && call.text.compare(0, prefix.size(), prefix) == 0) {
      out.push_back(call.text);
    }
  }
  return out;
}

// Only the texts go; the frame count and the playing sounds stay.
void PlayTest::ClearCalls() { s_calls.clear(); }

std::set<int32_t>& PlayTest::Playing() { return s_playing; }

int32_t PlayTest::MakePaddle() {
  const int32_t id = game.Create(kObj_o_paddle, 640, 700, -6000);
  game.Call(id, "enable");
  game.Call(id, "enable_paddle");
  return id;
}

// Without wait the ball keeps the mode 1 its Create gives and flies from its next step; with wait
// it is in mode 0.
int32_t PlayTest::MakeBall(double x, double y, bool wait) {
  const int32_t id = game.Create(kObj_o_ball, x, y, -6000);
  if (wait) game.Call(id, "set_wait_launch");
  return id;
}

int32_t PlayTest::FlyingBall(double x, double y, double degree) {
  const int32_t id = MakeBall(x, y, false);
  Aim(id, degree);
  return id;
}

// Both fields are written so that they name the same direction; setting _degree alone would leave
// _radian at the old one.
void PlayTest::Aim(int32_t ball, double degree) {
  game.Set(ball, "_degree", degree);
  game.Set(ball, "_radian", game.Builtin("degtorad", {degree}));
}

int32_t PlayTest::MakeStage() {
  stage = game.Create(kObj_o_stage_data, 386, 0, -5000);
  // The values and methods are set after Create has run, so they replace any it gave the instance.
  // The grid is not cleared here: SetUp did that, and blocks placed earlier in the test remain.
  gs::Value s(stage);
  s.Set(GS_VAR("_maxColumn"), kColumns);
  s.Set(GS_VAR("_maxRow"), kRows);
  s.Set(GS_VAR("_numBlock"), 0);
  s.Set(GS_VAR("damage_block"), gs::Value::Method(StageDamageBlock, s.Object()));
  s.Set(GS_VAR("update_block_num"), gs::Value::Method(StageUpdateBlockNum, s.Object()));
  return stage;
}

int32_t PlayTest::MakeBlock(int32_t column, int32_t row, double hp) {
  // Cells are 12 pixels square from the stage's corner at x 386: column 41, row 3 is at (878, 36).
  const int32_t id = game.Create(kObj_o_mask_block, 386 + column * 12, row * 12, -5010);
  game.Set(id, "xIndex", column);
  game.Set(id, "yIndex", row);
  game.Call(id, "set_hit_point", {hp});
  // The cell should be empty beforehand: an earlier block would stay alive but drop out of the
  // grid, beyond the reach of the sweep and RemoveBlock.
  Cell(column, row) = id;
  return id;
}

void PlayTest::RemoveBlock(int32_t column, int32_t row) {
  // An empty cell is allowed and destroys nothing. _numBlock keeps its old count until
  // update_block_num runs.
  if (Cell(column, row) >= 0) game.Destroy(Cell(column, row));
  Cell(column, row) = -1;
}

int32_t PlayTest::BlockAt(int32_t column, int32_t row) { return Cell(column, row); }

std::vector<int32_t> PlayTest::Instances(int32_t object) {
  std::vector<int32_t> out;
  const int n = static_cast<int>(game.Builtin("instance_number", {object}).Real());
  // The ids are copied out first, so a caller can destroy instances while looping over the result,
  // as the division test does.
  for (int i = 0; i < n; ++i) out.push_back(static_cast<int32_t>(game.Builtin("instance_find", {object, i}).Real()));
  return out;
}

}  // namespace playfixture
