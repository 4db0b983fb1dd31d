// fixture-runner: the runner's own entry (Corvid/Corvid_Main.cpp) linked with
// the fixture game's compiled code, which this file publishes before main.
#include "Code/Code_Main.h"
#include "fixture_game/FixtureGame.h"

namespace {

[[maybe_unused]] const bool s_published = [] {
  Code_SetNativeTable(&fixturegame::CodeTable());
  return true;
}();

}  // namespace
