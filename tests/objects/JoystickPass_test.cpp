// The legacy joystick pass over the scripted joystick back end: which Mouse
// events the sticks and buttons of joysticks 1 and 2 fire, the presence word,
// and when the pass does nothing at all.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "IO/IO_Joystick.h"
#include "Joystick/scripted/Joystick_Scripted.h"
#include "objects/InstanceFixtures.h"

namespace {

constexpr int32_t kMouseEvent = 6;
// The values are object indexes, so they must follow the order of the add calls in LoadListeners.
enum : int32_t { kListenerObject = 0, kDeafObject = 1 };

// Axis 0 is x and axis 1 is y, with 32768 as the centre. Bit n of `buttons` is button n + 1, so
// 0x5 holds buttons 1 and 3.
JoystickState Stick(uint32_t x, uint32_t y, uint32_t buttons = 0) {
  JoystickState state;
  state.axes[0] = x;
  state.axes[1] = y;
  state.buttons = buttons;
  return state;
}

class JoystickPassTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    Joystick_Shutdown();
    auto scripted = std::make_unique<JoystickScripted>();
    // Taken before the move below, which leaves `scripted` null. The pointer does not own the back
    // end.
    joysticks = scripted.get();
    Joystick_SetBackend(std::move(scripted));
    // The command line is global and outlives the test, so TearDown puts this value back.
    m_savedNoDirectInput = g_CommandLine.noDirectInput;
    g_CommandLine.noDirectInput = false;
    // Every listened event shares code index 0; the current event number is what tells them apart
    // in `fired`.
    On(0, [this](CInstance* self, CInstance* other) {
      EXPECT_EQ(self, other);
      fired.push_back(Event_CurrentNumber);
    });
  }

  void TearDown() override {
    g_CommandLine.noDirectInput = m_savedNoDirectInput;
    Joystick_Shutdown();
    InstanceTest::TearDown();
  }

  // An object listening for every joystick event of both joysticks, and one
  // listening for none.
  void LoadListeners() {
    ObjectChunkFields f;
    std::vector<ObjectEventFields> events;
    for (int32_t s = 16; s <= 43; ++s) {
      // The subtypes left out belong to no direction or button: 16 to 19 and 21 to 28 are joystick
      // 1, and the same numbers plus 15 are joystick 2.
      if (s != 20 && s != 29 && s != 30 && s != 35) events.push_back(objtest::Ev(kMouseEvent, s, 0));
    }
    f.add("o_listener").events = events;
    f.add("o_deaf");
    LoadObjects(f);
  }

  // Clearing first makes the result the events of this one pass, in firing order.
  std::vector<int32_t> Pass() {
    fired.clear();
    HandleJoystick();
    return fired;
  }

  JoystickScripted* joysticks = nullptr;
  std::vector<int32_t> fired;

 private:
  bool m_savedNoDirectInput = false;
};

TEST_F(JoystickPassTest, StickPushedLeftWithButtonsOneAndThree) {
  LoadListeners();
  Make(kListenerObject);
  Make(kDeafObject);
  joysticks->Attach(0, Stick(0, 32768, 0x5));
  EXPECT_EQ(Pass(), (std::vector<int32_t>{16, 21, 23}));
  EXPECT_EQ(Joystick_GetPresence(), kJoystickPresence_First);
}

TEST_F(JoystickPassTest, EachDirectionAndButtonOfBothJoysticks) {
  LoadListeners();
  Make(kListenerObject);
  struct Case {
    const char* what;
    JoystickState first, second;
    std::vector<int32_t> want;
  };
  // The limits are strict: 20000 and 44000 fire nothing, 19999 and 44001 do. In the last row 0x82
  // is bits 1 and 7, giving 22 and 28, while 0x101 is bits 0 and 8, giving only 36 because button
  // 9 has no event.
  const Case cases[] = {
      {"centred", Stick(32768, 32768), Stick(32768, 32768), {}},
      {"thresholds are not pushed", Stick(20000, 44000), Stick(44000, 20000), {}},
      {"right and down; left and up", Stick(44001, 44001), Stick(19999, 19999), {17, 19, 31, 33}},
      {"buttons 2 and 8; 1 and 9", Stick(32768, 32768, 0x82), Stick(32768, 32768, 0x101), {22, 28, 36}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    joysticks->Attach(0, c.first);
    joysticks->Attach(1, c.second);
    EXPECT_EQ(Pass(), c.want);
  }
}

TEST_F(JoystickPassTest, AbsentJoysticksGiveNothingUntilTheyAreFound) {
  LoadListeners();
  Make(kListenerObject);
  EXPECT_EQ(Pass(), std::vector<int32_t>{});
  EXPECT_EQ(Joystick_GetPresence(), 0u);
  // Plugged in: nothing until the devices are tested again.
  joysticks->Attach(1, Stick(0, 32768));
  EXPECT_EQ(Pass(), std::vector<int32_t>{});
  Joystick_Refresh();
  EXPECT_EQ(Joystick_GetPresence(), kJoystickPresence_Second);
  EXPECT_EQ(Pass(), std::vector<int32_t>{31});
  // Pulled out: the full query fails and the joystick gives nothing.
  joysticks->Detach(1);
  EXPECT_EQ(Pass(), std::vector<int32_t>{});
}

TEST_F(JoystickPassTest, NoDirectInputTurnsThePassOff) {
  LoadListeners();
  Make(kListenerObject);
  joysticks->Attach(0, Stick(0, 0, 0x1));
  g_CommandLine.noDirectInput = true;
  EXPECT_EQ(Pass(), std::vector<int32_t>{});
  // An empty event list could also come from a read whose result was dropped; the count shows that
  // no read took place.
  EXPECT_EQ(joysticks->ReadCount(0), 0);
}

TEST_F(JoystickPassTest, WithoutListenersNoJoystickIsEverRead) {
  ObjectChunkFields f;
  f.add("o_deaf");
  LoadObjects(f);
  // Index 0 is o_deaf here, so an instance exists and only the missing events keep the pass idle.
  Make(0);
  joysticks->Attach(0, Stick(0, 0, 0x1));
  EXPECT_EQ(Pass(), std::vector<int32_t>{});
  Joystick_Refresh();
  EXPECT_EQ(Pass(), std::vector<int32_t>{});
  EXPECT_EQ(joysticks->ReadCount(0), 0);
  EXPECT_EQ(Joystick_GetPresence(), kJoystickPresence_Recheck);
}

}  // namespace
