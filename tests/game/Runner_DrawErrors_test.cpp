// What a script's misstep in the middle of the frame leaves, in the game run
// by the runner's own loop: surface_reset_target with nothing of the
// script's own on the surface stack (in Draw, Draw GUI and Step) gets its
// error and leaves the room's drawing whole, and an error that ends the game
// names what raised it, the event that ran or the engine's own work outside
// any event (the room's drawing, a saved game's load).
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "game/GameHarness.h"

namespace runner_draw_errors_test {
namespace {

using gameharness::Game;
using gameharness::GameSetup;
using gameharness::Value;

// A built-in called from a test object's event, as compiled code calls it.
Value CallIn(CInstance* self, const char* name, std::initializer_list<Value> args = {}) {
  return gameharness::CallBuiltin(name, self, args);
}

std::string MessageOf(const TGCSLException& e) {
  RValue* message = e.value.kind == VALUE_OBJECT && e.value.pObj ? e.value.pObj->FindVarByName("message") : nullptr;
  const char* text = message ? RValue_GetCString(message) : nullptr;
  return text ? text : "(no message)";
}

// What the popping events saw, for the case to read.
struct Seen {
  int pops = 0;
  std::string error;   // the error a caught pop raised
  double before = -2;  // surface_get_target before the pop
  double after = -2;   // and after it
  int guiEvents = 0;   // Draw GUI events run by the watcher, one a frame
};
Seen g_seen;
bool g_catch = true;

// surface_reset_target with nothing the script pushed: caught (as a script's
// try block would) or left to end the game.
void PopNothing(CInstance* self, CInstance*) {
  ++g_seen.pops;
  g_seen.before = CallIn(self, "surface_get_target").Real();
  if (!g_catch) {
    CallIn(self, "surface_reset_target");
    return;
  }
  try {
    CallIn(self, "surface_reset_target");
  } catch (const TGCSLException& e) {
    g_seen.error = MessageOf(e);
  }
  g_seen.after = CallIn(self, "surface_get_target").Real();
  // What the event draws after the pop still goes where the room is drawn.
  CallIn(self, "draw_rectangle", {10, 10, 20, 20, 0});
}

// A script that sets and resets its own target in the same event, around
// the failed pop: only its own entry is popped.
void PopOwnThenNothing(CInstance* self, CInstance*) {
  ++g_seen.pops;
  g_seen.before = CallIn(self, "surface_get_target").Real();
  const Value surface = CallIn(self, "surface_create", {16, 16});
  CallIn(self, "surface_set_target", {surface});
  CallIn(self, "draw_clear", {255});
  CallIn(self, "surface_reset_target");
  try {
    CallIn(self, "surface_reset_target");
  } catch (const TGCSLException& e) {
    g_seen.error = MessageOf(e);
  }
  g_seen.after = CallIn(self, "surface_get_target").Real();
  CallIn(self, "surface_free", {surface});
}

void CountGui(CInstance*, CInstance*) { ++g_seen.guiEvents; }

// A Draw event that only draws: the room's own drawing around it is what a
// case looks at.
void DrawNothing(CInstance*, CInstance*) {}

constexpr const char* kPopOfNothing =
    "Unbalanced surface stack. you are trying to pop a surface that has not been set.";

// Objects: 0 pops in Draw, 1 in Draw GUI, 2 in Step, 3 pops its own and
// then nothing in Draw, 4 counts the Draw GUI events, 5 only draws.
GameSetup PopSetup() {
  GameSetup setup;
  setup.testObjects = {{"test_pop_draw"}, {"test_pop_gui"},  {"test_pop_step"},
                       {"test_pop_own"},  {"test_watcher"}, {"test_drawer"}};
  setup.testCode = {NativeCode_Event("csl_Object_test_pop_draw_Draw_0", PopNothing),
                    NativeCode_Event("csl_Object_test_pop_gui_Draw_64", PopNothing),
                    NativeCode_Event("csl_Object_test_pop_step_Step_0", PopNothing),
                    NativeCode_Event("csl_Object_test_pop_own_Draw_0", PopOwnThenNothing),
                    NativeCode_Event("csl_Object_test_watcher_Draw_64", CountGui),
                    NativeCode_Event("csl_Object_test_drawer_Draw_0", DrawNothing)};
  return setup;
}

struct PopCase {
  const char* name;
  size_t object;
  bool roomTarget;  // the event runs while the room is drawn into the application surface
};
constexpr PopCase kPopCases[] = {
    {"Draw", 0, true},
    {"Draw GUI", 1, false},
    {"Step", 2, false},
    {"Draw, after a set and reset of its own", 3, true},
};

// Caught, the pop's error is the empty stack's and the target stays: the
// application surface in Draw (the room's entry under the script is not
// popped), the back buffer in Draw GUI and Step. The room's drawing goes on
// whole, frame after frame: the GUI pass runs, the stack is empty at the
// end of each frame and the game keeps running.
TEST(RunnerDrawErrors, SurfaceResetWithNothingOfTheScriptsOwnLeavesTheRoomsDrawingWhole) {
  Game game;
  ASSERT_TRUE(game.Start(PopSetup())) << game.Error();
  const double applicationSurface = game.BuiltinVariable("application_surface").Real();
  for (const PopCase& c : kPopCases) {
    SCOPED_TRACE(c.name);
    g_seen = Seen{};
    g_catch = true;
    game.Create(game.TestObject(4), 0, 0);
    const int32_t popper = game.Create(game.TestObject(c.object), 0, 0);
    game.Frames(3);
    ASSERT_TRUE(game.Running()) << game.Output();
    EXPECT_EQ(g_seen.pops, 3);
    EXPECT_EQ(g_seen.error, kPopOfNothing);
    const double target = c.roomTarget ? applicationSurface : -1;
    EXPECT_EQ(g_seen.before, target);
    EXPECT_EQ(g_seen.after, target);
    EXPECT_EQ(g_seen.guiEvents, 3);
    EXPECT_EQ(game.Builtin("surface_get_target").Real(), -1);
    EXPECT_EQ(game.Output().find("MUST use surface_reset_target"), std::string::npos) << game.Output();
    game.Builtin("instance_destroy", {game.TestObject(4)});
    game.Destroy(popper);
  }
}

// An error that ends the game: its report, from the output console, without
// the rule the report of an unhandled error starts with.
std::string EndingReport(Game& game) {
  const std::string& out = game.Output();
  size_t at = out.find("ERROR!!! :: ");
  if (at == std::string::npos) return "(no report):\n" + out;
  at += 12;
  if (out.compare(at, 1, "#") == 0) at = out.find('\n', at) + 1;
  return out.substr(at);
}

// Runs frames with the harness's failure (the game's end) taken as expected.
void FramesUntilTheEnd(Game& game, int frames) {
  static std::string s_failure;
  s_failure.clear();
  gameharness::SetFailureHandler([](const std::string& text) { s_failure = text; });
  game.Frames(frames);
  gameharness::SetFailureHandler([](const std::string& text) { ADD_FAILURE() << text; });
  EXPECT_NE(s_failure, "") << "the game did not end";
}

std::string ObjectHeading(const char* event, const std::string& object) {
  return std::string("ERROR in\naction number 1\nof ") + event + "\nfor object " + object + ":\n\n\n";
}

// Left uncaught, the pop's error ends the game, and its report names the
// event whose script popped (in Draw too, where the room's own entry lay
// under it), not one that did not run.
TEST(RunnerDrawErrors, AnUncaughtPopNamesItsOwnEvent) {
  struct Case {
    const char* name;
    size_t object;
    const char* object_name;
    const char* event;
  } const cases[] = {
      {"Draw", 0, "test_pop_draw", "Draw Event"},
      {"Draw GUI", 1, "test_pop_gui", "Draw Event"},
      {"Step", 2, "test_pop_step", " Step Event0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game game;
    ASSERT_TRUE(game.Start(PopSetup())) << game.Error();
    g_seen = Seen{};
    g_catch = false;
    game.Create(game.TestObject(c.object), 0, 0);
    FramesUntilTheEnd(game, 2);
    EXPECT_EQ(g_seen.pops, 1);
    EXPECT_EQ(EndingReport(game).rfind(ObjectHeading(c.event, c.object_name) + kPopOfNothing, 0), 0u)
        << EndingReport(game);
  }
  g_catch = true;
}

std::string WorkHeading(const char* work) {
  return std::string("ERROR in\n") + work + "\nfor room rm_test:\n\n\n";
}

// An error raised by the room's drawing outside any event (a layer's shader
// that does not exist, applied as the layer is drawn) names the drawing, not
// the Create event of the object the room placed last.
TEST(RunnerDrawErrors, AnErrorOfTheRoomsDrawingNamesTheDrawing) {
  GameSetup setup = PopSetup();
  setup.instances = {{0, 0, 0}};  // a placed instance: the room's building names its object
  setup.testObjects[0] = {"test_placed"};
  Game game;
  ASSERT_TRUE(game.Start(setup)) << game.Error();
  // Between events nothing is running: no event, no object left behind.
  EXPECT_EQ(game.BuiltinVariable("event_object").Real(), -1);
  const Value layer = game.Builtin("layer_create", {-10});
  game.Create(game.TestObject(5), 0, 0, -10);
  game.Builtin("layer_shader", {layer, 2147483647});
  FramesUntilTheEnd(game, 2);
  EXPECT_EQ(EndingReport(game).rfind(WorkHeading("the room's drawing"), 0), 0u) << EndingReport(game);
}

// Where a saved game's count of global variables lies: after its run header
// (six numbers, two flags, the score's caption, the lives and their flag and
// caption, the health and its flag and caption, the cursor, the frame count
// and the drawing flag; numbers and flags 4 bytes, the health 8, captions
// with their zero byte).
template <class ByteAt>
int32_t GlobalCountOffset(ByteAt byteAt) {
  int32_t at = 6 * 4 + 2 * 4;
  auto skipText = [&] {
    while (byteAt(at) != 0) ++at;
    ++at;
  };
  skipText();
  at += 4 + 4;
  skipText();
  at += 8 + 4;
  skipText();
  at += 4 + 4 + 4;
  return at;
}

// A saved game made by a game with other global variables (its count does
// not match) is refused as it is loaded, at the next frame's start: the
// report names the load, not an event that did not run.
TEST(RunnerDrawErrors, AnErrorOfASavedGamesLoadNamesTheLoad) {
  Game game;
  ASSERT_TRUE(game.Start(PopSetup())) << game.Error();
  const Value buffer = game.Builtin("buffer_create", {1024, 1, 1});
  game.Builtin("game_save_buffer", {buffer});
  const double size = game.Builtin("buffer_get_size", {buffer}).Real();
  const int32_t at = GlobalCountOffset([&](int32_t i) {
    return i < size ? int(game.Builtin("buffer_peek", {buffer, i, 1}).Real()) : 0;
  });
  constexpr int kS32 = 6;  // buffer_s32
  const double count = game.Builtin("buffer_peek", {buffer, at, kS32}).Real();
  ASSERT_GT(count, 0) << "no count of global variables at " << at;
  game.Builtin("buffer_poke", {buffer, at, kS32, count + 3});
  game.Builtin("game_load_buffer", {buffer});
  FramesUntilTheEnd(game, 2);
  // The heading's first lines name the load; what follows them (the room,
  // the built-in that queued it) is the load's own to say.
  EXPECT_EQ(EndingReport(game).rfind("ERROR in\nthe load of a saved game", 0), 0u) << EndingReport(game);
}

}  // namespace
}  // namespace runner_draw_errors_test
