// Every registered built-in function and variable, given hostile values in
// the game (Sweep.h, Sweep.cpp), the whole table in every build: the
// functions in four parts (by registry index, so that the costly ones
// spread) and the variables, two of them side by side; and the built-ins
// that draw once more on OpenGL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MemoryManager/MemoryManager.h"
#include "sweep/Sweep.h"

namespace BuiltinSweep_test {
namespace {

constexpr int32_t kParts = 4;

TEST(BuiltinSweep, EveryFunctionAndVariableTakesHostileValues) {
  std::vector<sweep::Plan> plans(kParts + 1);
  for (int32_t part = 0; part < kParts; ++part) {
    plans[size_t(part)].parts = kParts;
    plans[size_t(part)].part = part;
  }
  plans.back().functions = false;
  plans.back().variables = true;
  const std::vector<sweep::Outcome> outs = sweep::Run(plans, 2);
  for (size_t i = 0; i < outs.size(); ++i) {
    SCOPED_TRACE(i < size_t(kParts) ? "functions, part " + std::to_string(i) : std::string("variables"));
    EXPECT_EQ(outs[i].faults, "");
    EXPECT_GT(outs[i].calls, 0);
  }
}

// The drawing built-ins on a device that draws: what the null device only
// notes (targets, textures, shaders, read-backs) is made and done here. In
// the normal build only: under the sanitizers the pass would cost a minute
// of processor time. draw_sprite_tiled is left to the null device's pass:
// it tiles whatever view the calls before it left, up to four million
// quads a call for any arguments, and rasterising them took three quarters
// of this pass's time.
TEST(BuiltinSweep, DrawingFunctionsTakeHostileValuesOnOpenGL) {
  if (MemoryManager_UnderAddressSanitizer()) GTEST_SKIP() << "the normal build's pass";
  sweep::Plan plan;
  plan.gpu = "gl";
  plan.choose = [](const char* name) { return sweep::IsDrawing(name) && std::strcmp(name, "draw_sprite_tiled") != 0; };
  const sweep::Outcome out = sweep::Run(plan);
  EXPECT_EQ(out.faults, "");
  EXPECT_GT(out.calls, 0);
}

}  // namespace
}  // namespace BuiltinSweep_test
