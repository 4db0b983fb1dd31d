// The gamepad record's queries (index encoding, dead zone, half-axes, edges
// of a press), its identity and connection events, and the built-ins'
// answers for devices outside the table and values outside their range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Gamepad/Gamepad.h"
#include "IO/Gamepad_Class.h"
#include "GamepadFixture.h"
#include "audio/AudioTestSupport.h"
#include "functions/BuiltinFixture.h"

namespace GamepadRecord_test {
namespace {

// A connected raw-layout record with the given axis values (two updates
// apart: `previous` then `current`).
struct PadFixture {
  CGamepad pad{4, 4};
  PadFixture() {
    // Writing the field instead of calling SetConnected makes the pad readable without posting a
    // connection event.
    pad.connected = true;
  }
  // Update reads four values from each array, so shorter lists are filled up with zeros first.
  // Each call is one step: what was current becomes previous, and the edge queries compare the
  // two.
  void Set(std::vector<float> buttons, std::vector<float> axes) {
    buttons.resize(4);
    axes.resize(4);
    pad.Update(buttons.data(), axes.data());
  }
};

// Past the dead zone the rest of the range is stretched back to 0..1 with the sign kept: 0.6 with
// a zone of 0.2 gives (0.6 - 0.2) / (1 - 0.2) = 0.5. A value equal to the zone reads 0. A zone of
// 1 would make that divisor zero, and there full deflection still reads 1 or -1 while 0.99 reads
// 0.
TEST(GamepadRecord, AxisValuesPassTheDeadZone) {
  struct Case {
    float deadzone, value, want;
  } const cases[] = {
      {0.0f, 0.6f, 0.6f},   {0.0f, -0.1f, -0.1f}, {0.2f, 0.6f, 0.5f},  {0.2f, -0.6f, -0.5f}, {0.2f, -0.1f, 0.0f},
      {0.2f, 0.2f, 0.0f},   {1.0f, 1.0f, 1.0f},   {1.0f, -1.0f, -1.0f}, {1.0f, 0.99f, 0.0f},  {1.0f, -0.5f, 0.0f},
  };
  for (const Case& c : cases) {
    PadFixture f;
    f.pad.axis_deadzone = c.deadzone;
    f.Set({}, {0, c.value});
    EXPECT_NEAR(Gamepad_AxisValue(&f.pad, 1), c.want, 1e-6) << c.deadzone << " " << c.value;
  }
}

// Flag bits ride on the index, and their meaning depends on the query. For an axis query 0x8000
// negates and 0x1000 reads a button instead. For a button query 0x1000 reads the positive half of
// an axis, and adding 0x2000 picks the negative half.
TEST(GamepadRecord, IndexBitsNegateReadButtonsAsAxesAndAxesAsHalves) {
  PadFixture f;
  f.Set({0, 0.75f}, {0, 0.25f, -0.5f});
  EXPECT_FLOAT_EQ(Gamepad_AxisValue(&f.pad, 0x8001), -0.25f);
  EXPECT_FLOAT_EQ(Gamepad_AxisValue(&f.pad, 0x1000 + 1), 0.75f);  // button 1 as an axis
  // The pad has four axes; an index past them or below zero reads 0 instead of failing.
  EXPECT_EQ(Gamepad_AxisValue(&f.pad, 7), 0.0f);
  EXPECT_EQ(Gamepad_AxisValue(&f.pad, -1), 0.0f);
  // Axis 2 holds -0.5: its negative half reads 0.5, its positive half 0.
  EXPECT_FLOAT_EQ(Gamepad_ButtonValue(&f.pad, 0x1000 | 0x2000 | 2), 0.5f);
  EXPECT_EQ(Gamepad_ButtonValue(&f.pad, 0x1000 | 2), 0.0f);
  // Half-axes go through the button threshold as well, and 0.5 is enough to count as down here.
  EXPECT_TRUE(Gamepad_ButtonDown(&f.pad, 0x1000 | 0x2000 | 2));
  EXPECT_FALSE(Gamepad_ButtonDown(&f.pad, 0x1000 | 2));
  EXPECT_FLOAT_EQ(Gamepad_ButtonValue(&f.pad, 0x1000 | 1), 0.25f);
  EXPECT_EQ(Gamepad_ButtonValue(&f.pad, 0x1000 | 9), 0.0f);  // past the axes
  EXPECT_FALSE(Gamepad_ButtonDown(&f.pad, 9));
  EXPECT_FALSE(Gamepad_ButtonDown(&f.pad, -3));
}

TEST(GamepadRecord, APressIsSeenOnTheFirstStepOnly) {
  PadFixture f;
  // The record starts with zeros, so the first update already makes an edge from 0 to 1.
  f.Set({1}, {});
  EXPECT_TRUE(Gamepad_ButtonDown(&f.pad, 0));
  EXPECT_TRUE(Gamepad_ButtonPressed(&f.pad, 0));
  f.Set({1}, {});
  EXPECT_TRUE(Gamepad_ButtonDown(&f.pad, 0));
  EXPECT_FALSE(Gamepad_ButtonPressed(&f.pad, 0));
  EXPECT_FALSE(Gamepad_ButtonReleased(&f.pad, 0));
  f.Set({0}, {});
  EXPECT_TRUE(Gamepad_ButtonReleased(&f.pad, 0));
  // Half-axes have their edges too.
  f.Set({}, {0, 0, 0, -0.9f});
  EXPECT_TRUE(Gamepad_ButtonPressed(&f.pad, 0x1000 | 0x2000 | 3));
  f.Set({}, {});
  EXPECT_TRUE(Gamepad_ButtonReleased(&f.pad, 0x1000 | 0x2000 | 3));
}

TEST(GamepadRecord, ADisconnectedPadCountsAndReadsNothing) {
  PadFixture f;
  // The constructor sizes buttons and axes; the third number here adds the one hat that the update
  // below fills.
  f.pad.Resize(4, 4, 1);
  const int32_t hats[1] = {3};
  const float ones[4] = {1, 1, 1, 1};
  f.pad.UpdateWithHats(ones, ones, hats);
  EXPECT_EQ(f.pad.HatValue(0), 3);
  EXPECT_EQ(f.pad.ButtonCount(), 4);
  f.pad.SetConnected(false);
  // The counts fall to zero while the pad is away, which puts each index out of range, so old
  // values cannot leak through the queries.
  EXPECT_EQ(f.pad.ButtonCount(), 0);
  EXPECT_EQ(f.pad.AxisCount(), 0);
  EXPECT_EQ(f.pad.HatCount(), 0);
  EXPECT_EQ(f.pad.HatValue(0), 0);
  EXPECT_EQ(Gamepad_ButtonValue(&f.pad, 0), 0.0f);
  EXPECT_EQ(Gamepad_AxisValue(&f.pad, 0), 0.0f);
  // Empties the queue so that events from this test are not read by a later one.
  audiotest::TakePostedEvents();
}

TEST(GamepadRecord, ConnectionChangesPostOneEventEach) {
  Gamepad_Shutdown();  // a table left by another test goes first
  Gamepad_SetCount(2);
  CGamepad pad(16, 4);
  // The pad has to sit in the table for its events to carry a pad_index, here 1.
  g_Gamepads.pads[1] = &pad;
  // Drops events posted earlier, so the list compared below starts empty.
  audiotest::TakePostedEvents();
  pad.SetConnected(true);
  // Repeating the current state posts nothing: these four calls make three events.
  pad.SetConnected(true);
  pad.SetConnected(false);
  pad.SetConnected(true);
  // Announces the pad that is already connected once more, which is the fourth event expected.
  Gamepad_PostDiscovered();
  std::vector<std::string> got;
  for (const audiotest::PostedEvent& e : audiotest::TakePostedEvents()) {
    EXPECT_EQ(e.kind, kGamepad_SystemEvent);
    got.push_back(e.map.at("event_type") + " " + e.map.at("pad_index"));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"gamepad discovered 1", "gamepad lost 1", "gamepad discovered 1",
                                           "gamepad discovered 1"}));
  // The pad lives on the stack, so it leaves the table before the table is shrunk.
  g_Gamepads.pads[1] = nullptr;
  Gamepad_SetCount(0);
}

// The description holds at most 511 bytes plus the terminator. Cutting 512 bytes at 511 would
// split the two-byte character, so the cut moves back to 510.
TEST(GamepadRecord, DescriptionsAreCutOnACharacterBoundary) {
  CGamepad pad(1, 1);
  // 510 ASCII bytes then a two-byte character: 512 bytes, cut before it.
  std::string text(510, 'x');
  text += "\xC3\xA9";
  pad.SetDescription(text.c_str());
  EXPECT_EQ(std::string(pad.description), std::string(510, 'x'));
  // 509 then the two-byte character fits in 511.
  text = std::string(509, 'y') + "\xC3\xA9" + "zz";
  pad.SetDescription(text.c_str());
  EXPECT_EQ(std::string(pad.description), std::string(509, 'y') + "\xC3\xA9");
  // Null leaves the earlier description in place, hence the 511 bytes from the step before.
  pad.SetDescription(nullptr);
  EXPECT_EQ(std::string(pad.description).size(), 511u);
}

// Each motor is limited to 0..1 by itself, so 1.5 becomes 1 and -2 becomes 0. NaN fails ordered
// comparisons, so it needs checking apart from the two bounds.
TEST(GamepadRecord, VibrationIsClampedAndNaNIsZero) {
  CGamepad pad(1, 1);
  pad.SetVibration(1.5f, -2.0f);
  EXPECT_EQ(pad.vibration_left, 1.0f);
  EXPECT_EQ(pad.vibration_right, 0.0f);
  pad.SetVibration(std::numeric_limits<float>::quiet_NaN(), 0.25f);
  EXPECT_EQ(pad.vibration_left, 0.0f);
  EXPECT_EQ(pad.vibration_right, 0.25f);
}

// Slot 0 and slot 4 translate differently. For slot 4 button constants become 0x8001-based
// indexes, so 0x8010 gives 15, and constants of the other sort pass unchanged. For slot 0 an
// unknown constant gives 0, and small plain indexes such as 5 pass through. Its axis results
// 0x8001 and 0x8003 are axes 1 and 3 with the negate bit set.
TEST(GamepadRecord, ScriptConstantsMapPerSlotKind) {
  struct Case {
    int32_t slot, constant, button, axis;
  } const cases[] = {
      {0, 0x8001, 12, 0}, {0, 0x8009, 5, 0}, {0, 0x800D, 0, 0}, {0, 0x8011, 0, 0},
      {0, 0x8012, 0, 0x8001},  {0, 0x8014, 0, 0x8003},             {0, 5, 5, 5},       {0, 0x9000, 0, 0},
      {4, 0x8001, 0, 0x8001},  {4, 0x8010, 15, 0x8010},            {4, 0x8012, 0x8012, 1}, {4, 0x9000, 0x9000, 0x9000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Gamepad_MapButton(c.slot, c.constant), c.button) << c.slot << " " << std::hex << c.constant;
    EXPECT_EQ(Gamepad_MapAxis(c.slot, c.constant), c.axis) << c.slot << " " << std::hex << c.constant;
  }
}

// The built-ins over a table of the null back end.
class GamepadBuiltins : public ::testing::Test {
 protected:
  // The back end comes before the pads, and the pads before Init, as each step builds on the one
  // before.
  GamepadBuiltins() {
    gamepadtest::RegisterGamepadBuiltinsOnce();
    Gamepad_SetBackend(Gamepad_CreateBackend(GamepadBackendKind::Null));
    Gamepad_CreateDirectInputPads();
    Gamepad_Init();
  }
  // Undoes the setup in reverse: the pads go while their back end still exists.
  ~GamepadBuiltins() override {
    Gamepad_Shutdown();
    Gamepad_SetBackend(nullptr);
  }
};

// An index outside the table gives a fixed answer of the usual type, where one exists: text, 0 or
// a bool. A valid slot without a device answers differently, with "none" or "no mapping", so
// scripts can tell the two apart.
TEST_F(GamepadBuiltins, DevicesOutOfRangeGiveTheFirstResult) {
  using builtintest::Call;
  EXPECT_EQ(Call("gamepad_get_guid", {99}).result.Text(), "device index out of range");
  EXPECT_EQ(Call("gamepad_get_mapping", {-1}).result.Text(), "device index out of range");
  EXPECT_EQ(Call("gamepad_get_description", {12}).result.Text(), "");
  EXPECT_EQ(Call("gamepad_get_guid", {0}).result.Text(), "none");
  EXPECT_EQ(Call("gamepad_get_mapping", {4}).result.Text(), "no mapping");
  EXPECT_EQ(Call("gamepad_is_connected", {99}).result.Number(), 0);
  EXPECT_EQ(Call("gamepad_axis_value", {99, 0x8011}).result.Number(), 0);
  EXPECT_EQ(Call("gamepad_set_option", {99, "x", 1}).result.Kind(), uint32_t(VALUE_BOOL));
  EXPECT_EQ(Call("gamepad_get_option", {99, "x"}).result.Kind(), uint32_t(VALUE_UNDEFINED));
  // Slot 1 is inside the table, so the request goes on, fails, and is reported on the console.
  const builtintest::CallOutcome set = builtintest::CallWithConsoles("gamepad_set_option", {1, "light", 1});
  EXPECT_EQ(set.result.Number(), 0);
  EXPECT_EQ(set.errors, "Failed to set option 'light' for gamepad 1.\n");
  EXPECT_EQ(builtintest::CallWithConsoles("gamepad_get_option", {2, "light"}).errors,
            "Could not get option 'light' for gamepad 2.\n");
}

// Both ends of the range are accepted, and a refused value raises an error without changing the
// setting.
TEST_F(GamepadBuiltins, ThresholdAndDeadZoneTakeZeroToOneOnly) {
  using builtintest::Call;
  struct Case {
    const char* set;
    const char* get;
    double value;
    const char* error;
  } const cases[] = {
      {"gamepad_set_axis_deadzone", "gamepad_get_axis_deadzone", 1.5, "Axis dead zone is outside the accepted range"},
      {"gamepad_set_axis_deadzone", "gamepad_get_axis_deadzone", 1.0, nullptr},
      {"gamepad_set_axis_deadzone", "gamepad_get_axis_deadzone", 0.0, nullptr},
      {"gamepad_set_axis_deadzone", "gamepad_get_axis_deadzone", 0.25, nullptr},
      {"gamepad_set_button_threshold", "gamepad_get_button_threshold", -0.1,
       "Button threshold is outside the accepted range"},
      {"gamepad_set_button_threshold", "gamepad_get_button_threshold", 0.75, nullptr},
  };
  for (const Case& c : cases) {
    // Read before the set call, so that a refused value can be shown to leave the old one
    // standing.
    const double before = Call(c.get, {0}).result.Number();
    const builtintest::CallResult r = Call(c.set, {0, c.value});
    if (c.error) {
      EXPECT_NE(r.errors.find(c.error), std::string::npos) << c.set << " " << c.value << ": " << r.errors;
      EXPECT_EQ(Call(c.get, {0}).result.Number(), before);
    } else {
      EXPECT_EQ(r.errors, "");
      // The accepted values 0, 0.25, 0.75 and 1 are exact in binary, so plain equality holds even
      // if they pass through a float.
      EXPECT_EQ(Call(c.get, {0}).result.Number(), c.value);
    }
  }
  // Out of range devices are no error, whatever the value.
  EXPECT_EQ(Call("gamepad_set_axis_deadzone", {40, 7}).errors, "");
}

}  // namespace
}  // namespace GamepadRecord_test
