// The dialogs' tests: the game with a stand-in for the system singleton
// (counts the sound effects it plays, answers the clear states and volumes
// it holds in its variables, counts the settings it is asked to apply and
// the saves), one game per test case.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "GameResources.h"
#include "game/GameHarness.h"

namespace dialogstest {

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { game.Stop(); }
  virtual bool RecordsDraws() const { return false; }
  // Another graphics device by name ("gl" for pixels read back); a case
  // whose device does not start is skipped.
  virtual const char* Gpu() const { return ""; }
  virtual uint32_t RoomColour() const { return 0x000000; }

  // A dialog of `object` made at (0, 0) and `depth`, with AreaSelectedIndex
  // set to `area` first.
  int32_t MakeDialog(int32_t object, double depth, double area = 0);

  double Real(int32_t id, const char* name) { return game.Get(id, name).Real(); }
  bool Truth(int32_t id, const char* name) { return game.Get(id, name).Truth(); }
  bool Ask(int32_t id, const char* method) { return game.Call(id, method).Truth(); }
  // Element i of the array the instance holds in `name`.
  gameharness::Value Element(int32_t id, const char* name, int i) {
    return game.Builtin("array_get", {game.Get(id, name), i});
  }
  int32_t Part(int32_t id, const char* name, int i = -1) {
    return static_cast<int32_t>(i < 0 ? Real(id, name) : Element(id, name, i).Real());
  }
  double Builtin(int32_t id, const char* name) { return game.BuiltinVariable(name, id).Real(); }
  // The method the dialog's phase_func holds is the one it holds in `phase`.
  bool InPhase(int32_t dialog, const char* phase);
  bool PhaseUndefined(int32_t dialog) { return game.Get(dialog, "phase_func").IsUndefined(); }
  int Sounds() { return static_cast<int>(Real(system, "sounds")); }
  // The null window's one display, `width` wide (16:9).
  void SetDisplayWidth(int width);
  // The pointer moved to (x, y) in one frame and pressed in the next; the
  // release comes with the frame after.
  void PressAt(int x, int y);

  gameharness::Game game;
  int32_t system = -4;
};

}  // namespace dialogstest
