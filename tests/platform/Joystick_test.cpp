// The joystick layer: the queries' shared checks on the scripted back end,
// the null back end, the choice of back end, and the SDL back end reading one
// of SDL's virtual joysticks.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <memory>

#include "Joystick/Joystick.h"
#include "Joystick/scripted/Joystick_Scripted.h"
#include "support/CaptureConsoles.h"
#include "support/EnvGuard.h"

namespace {

using testsupport::EnvGuard;

// The caller picks the first two axes and the buttons; axis 3 and the hat are fixed at 1234 and
// 9000, so a full query's r and pov have known values. Axis 2 keeps its default, which the first
// test expects to read back as kJoystickAxisCentre.
JoystickState StickState(uint32_t x, uint32_t y, uint32_t buttons) {
  JoystickState state;
  state.axes[0] = x;
  state.axes[1] = y;
  state.axes[3] = 1234;
  state.buttons = buttons;
  state.pov = 9000;
  return state;
}

// The size has to be filled in before GetPosEx, which answers JOYERR_PARMS for a record of another
// size.
JoystickPosEx FullQuery(uint32_t flags = JOY_RETURNALL) {
  JoystickPosEx pos;
  pos.size = sizeof(JoystickPosEx);
  pos.flags = flags;
  return pos;
}

TEST(JoystickQueries, AnswerTheAttachedJoystickInTheQueriesRanges) {
  JoystickScripted joystick;
  // 0x2F is binary 101111: buttons 1 to 4 and 6 are down. Using id 1 leaves id 0 empty.
  joystick.Attach(1, StickState(0, 65535, 0x2F));
  JoystickPos pos;
  ASSERT_EQ(joystick.GetPos(1, &pos), JOYERR_NOERROR);
  EXPECT_EQ(pos.x, 0u);
  EXPECT_EQ(pos.y, 65535u);
  EXPECT_EQ(pos.z, kJoystickAxisCentre);
  EXPECT_EQ(pos.buttons, 0xFu);  // the simple query has buttons 1 to 4 only
  JoystickPosEx ex = FullQuery();
  ASSERT_EQ(joystick.GetPosEx(1, &ex), JOYERR_NOERROR);
  EXPECT_EQ(ex.x, 0u);
  EXPECT_EQ(ex.y, 65535u);
  EXPECT_EQ(ex.r, 1234u);
  EXPECT_EQ(ex.buttons, 0x2Fu);
  // Five bits are set in 0x2F, so this is how many buttons are down, not the highest one, which is
  // 6.
  EXPECT_EQ(ex.buttonNumber, 5u);
  EXPECT_EQ(ex.pov, 9000u);
  // Two, although only one joystick is attached: the count is not of attached devices.
  EXPECT_EQ(joystick.DeviceCount(), 2u);
}

TEST(JoystickQueries, FillOnlyTheFieldsTheFlagsAskFor) {
  JoystickScripted joystick;
  joystick.Attach(0, StickState(100, 200, 0x1));
  JoystickPosEx ex = FullQuery(JOY_RETURNY | JOY_RETURNBUTTONS);
  // Marker values that differ from the attached 100 and 9000, so a write to a field not asked for
  // would show.
  ex.x = 7;
  ex.pov = 7;
  ASSERT_EQ(joystick.GetPosEx(0, &ex), JOYERR_NOERROR);
  EXPECT_EQ(ex.x, 7u);
  EXPECT_EQ(ex.y, 200u);
  EXPECT_EQ(ex.buttons, 0x1u);
  EXPECT_EQ(ex.pov, 7u);
}

TEST(JoystickQueries, FailuresSaySoAndLeaveTheRecordAlone) {
  JoystickScripted joystick;
  joystick.Attach(0, StickState(1, 2, 3));
  struct Case {
    const char* what;
    uint32_t id;
    uint32_t size;
    uint32_t want;
  };
  // Each row breaks one thing only. Id 0 is attached, so the second row fails on its size alone;
  // id 1 is in range but empty, hence unplugged and not a parameter error.
  const Case cases[] = {
      {"id past the two joysticks", 2, sizeof(JoystickPosEx), JOYERR_PARMS},
      {"record of the wrong size", 0, 48, JOYERR_PARMS},
      {"no joystick under the id", 1, sizeof(JoystickPosEx), JOYERR_UNPLUGGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JoystickPosEx ex = FullQuery();
    ex.size = c.size;
    ex.x = 99;
    EXPECT_EQ(joystick.GetPosEx(c.id, &ex), c.want);
    EXPECT_EQ(ex.x, 99u);
    JoystickPos pos;
    pos.x = 99;
    // The simple query is not given the row's size, so for id 0 it would succeed and overwrite the
    // 99.
    if (c.size == sizeof(JoystickPosEx)) {
      EXPECT_EQ(joystick.GetPos(c.id, &pos), c.want);
    }
    EXPECT_EQ(pos.x, 99u);
  }
  EXPECT_EQ(joystick.GetPos(0, nullptr), JOYERR_PARMS);
  EXPECT_EQ(joystick.GetPosEx(0, nullptr), JOYERR_PARMS);
  joystick.Detach(0);
  JoystickPos pos;
  EXPECT_EQ(joystick.GetPos(0, &pos), JOYERR_UNPLUGGED);
}

TEST(JoystickNull, HasNoJoystickAttached) {
  std::unique_ptr<IJoystickBackend> joystick = Joystick_CreateNullBackend();
  ASSERT_TRUE(joystick->Start());
  EXPECT_STREQ(joystick->Name(), "null");
  JoystickPos pos;
  JoystickPosEx ex = FullQuery();
  for (uint32_t id = 0; id < kJoystickCount; ++id) {
    EXPECT_EQ(joystick->GetPos(id, &pos), JOYERR_UNPLUGGED);
    EXPECT_EQ(joystick->GetPosEx(id, &ex), JOYERR_UNPLUGGED);
  }
}

TEST(JoystickChoice, TheVariableNamesTheBackEndAndScriptedOnlyWhenAsked) {
  CaptureConsoles consoles;
  {
    EnvGuard env("CORVID_JOYSTICK", "null");
    EXPECT_STREQ(Joystick_CreateBackend()->Name(), "null");
  }
  {
    EnvGuard env("CORVID_JOYSTICK", "scripted");
    EXPECT_STREQ(Joystick_CreateBackend()->Name(), "scripted");
  }
  {
    EnvGuard env("CORVID_JOYSTICK", nullptr);
    const std::unique_ptr<IJoystickBackend> chosen = Joystick_CreateBackend();
    ASSERT_NE(chosen, nullptr);
    // Which back end is the default is left open here; it just must not be the scripted one.
    EXPECT_STRNE(chosen->Name(), "scripted");
    EXPECT_STREQ(Joystick_CreateBackend(JoystickBackendKind::Null)->Name(), "null");
    EXPECT_STREQ(Joystick_CreateBackend(JoystickBackendKind::Scripted)->Name(), "scripted");
  }
}

// SDL's virtual joystick stands for a device: two axes, eight buttons, a hat.
TEST(JoystickSDL, ReadsAVirtualJoystick) {
  std::unique_ptr<IJoystickBackend> joystick = Joystick_CreateSDLBackend();
  ASSERT_NE(joystick, nullptr);
  // Start comes before the direct SDL calls below, as the test does not initialise SDL itself.
  if (!joystick->Start()) GTEST_SKIP() << joystick->LastError();
  EXPECT_STREQ(joystick->Name(), "sdl");
  JoystickPos pos;
  // The virtual device has to be the one under id 0, and a real joystick could take that place.
  if (SDL_NumJoysticks() != 0) GTEST_SKIP() << "this machine has joysticks of its own";
  EXPECT_EQ(joystick->GetPos(0, &pos), JOYERR_UNPLUGGED);

  const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 8, 1);
  ASSERT_GE(device, 0) << SDL_GetError();
  // SDL's virtual setters take an open handle, not a device index.
  SDL_Joystick* handle = SDL_JoystickOpen(device);
  ASSERT_NE(handle, nullptr) << SDL_GetError();
  // The ends of SDL's signed range map to the ends of the query's: -32768 + 32768 = 0 and 32767 +
  // 32768 = 65535.
  SDL_JoystickSetVirtualAxis(handle, 0, -32768);
  SDL_JoystickSetVirtualAxis(handle, 1, 32767);
  // SDL counts buttons from 0, so 0 and 2 give bits 1 + 4 = 0x5.
  SDL_JoystickSetVirtualButton(handle, 0, SDL_PRESSED);
  SDL_JoystickSetVirtualButton(handle, 2, SDL_PRESSED);
  // Left is 270 degrees clockwise from up, read back as 27000 hundredths of a degree.
  SDL_JoystickSetVirtualHat(handle, 0, SDL_HAT_LEFT);

  JoystickPosEx ex = FullQuery();
  // No SDL update is run in between, so the query itself has to pick up the values just set.
  ASSERT_EQ(joystick->GetPosEx(0, &ex), JOYERR_NOERROR);
  EXPECT_EQ(ex.x, 0u);
  EXPECT_EQ(ex.y, 65535u);
  EXPECT_EQ(ex.z, kJoystickAxisCentre);  // an axis the device lacks
  EXPECT_EQ(ex.buttons, 0x5u);
  EXPECT_EQ(ex.pov, 27000u);
  EXPECT_EQ(joystick->GetPos(1, &pos), JOYERR_UNPLUGGED);

  // Pulled out: the id answers unplugged again.
  SDL_JoystickClose(handle);
  SDL_JoystickDetachVirtual(device);
  EXPECT_EQ(joystick->GetPosEx(0, &ex), JOYERR_UNPLUGGED);
}

}  // namespace
