// fixture-runner: the runner's own entry (Corvid/Corvid_Main.cpp) linked with
// the fixture game's compiled code and step pass, which this file publishes
// before main.
#include "Code/Code_Main.h"
#include "fixture_game/FixtureGame.h"

namespace {

[[maybe_unused]] const bool s_published = [] {
  Code_SetNativeTable(&fixturegame::CodeTable());
  fixturegame::InstallServices();
  return true;
}();

}  // namespace
