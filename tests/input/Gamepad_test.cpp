// Gamepads end to end on SDL's virtual joysticks (dummy video): the slot
// table the window creation builds, the poll in the step's input update, the
// rescans of a device change, the built-ins and the connection events; and the
// null back end's table that never connects.
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <vector>

#include "Gamepad/Gamepad.h"
#include "IO/Gamepad_Class.h"
#include "IO/Gamepad_Mapping.h"
#include "GamepadFixture.h"
#include "InputFixture.h"
#include "Base/Base_CommandLine.h"
#include "Joystick/Joystick.h"
#include "audio/AudioTestSupport.h"
#include "functions/BuiltinFixture.h"
#include "support/CaptureConsoles.h"

namespace Gamepad_test {
namespace {

using builtintest::Value;

// What the virtual devices' rumble callbacks were last given.
struct RumbleLog {
  int calls = 0;
  Uint16 low = 0, high = 0;
};
RumbleLog s_rumble;
int RecordRumble(void*, Uint16 low, Uint16 high) {
  ++s_rumble.calls;
  s_rumble.low = low;
  s_rumble.high = high;
  return 0;
}

// An Xbox 360 pad as SDL maps it: buttons a b x y lb rb back start guide ls
// rs; axes lx ly lt rx ry rt; one hat for the pad's directions.
constexpr int kXboxA = 0, kXboxBack = 6;
constexpr int kXboxLeftY = 1, kXboxLeftTrigger = 2;

class GamepadDevices : public ::testing::Test {
 protected:
  GamepadDevices() {
    g_Runner.mainThread = std::this_thread::get_id();
    IO_ResetState();
    Gamepad_SetBackend(Gamepad_CreateBackend(GamepadBackendKind::SDL));
    m_sdl = Gamepad_GetBackend() && std::string(Gamepad_GetBackend()->Name()) == "sdl";
    s_rumble = RumbleLog{};
  }
  ~GamepadDevices() override {
    Window_Destroy();
    Gamepad_Shutdown();
    for (SDL_Joystick* j : m_handles) SDL_JoystickClose(j);
    for (SDL_JoystickID id : m_attached) Detach(id);
    Gamepad_SetBackend(nullptr);
    IO_ResetState();
    audiotest::TakePostedEvents();
  }

  void SetUp() override {
    if (!m_sdl) GTEST_SKIP() << "SDL's game controller support does not start here";
    if (SDL_NumJoysticks() != 0) GTEST_SKIP() << "this machine has joysticks of its own";
  }

  // A virtual device; its handle (for setting values) and instance id kept.
  SDL_Joystick* Attach(Uint16 vendor, Uint16 product, SDL_JoystickType type, int axes = 6, int buttons = 11,
                       int hats = 1, const char* name = "Pad") {
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = Uint16(type);
    d.naxes = Uint16(axes);
    d.nbuttons = Uint16(buttons);
    d.nhats = Uint16(hats);
    d.vendor_id = vendor;
    d.product_id = product;
    d.name = name;
    d.Rumble = RecordRumble;
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* j = SDL_JoystickOpen(index);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    m_handles.push_back(j);
    m_attached.push_back(SDL_JoystickInstanceID(j));
    return j;
  }
  SDL_Joystick* AttachXbox() { return Attach(0x045E, 0x028E, SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 11, 1, "Xbox"); }
  SDL_Joystick* AttachGeneric(const char* name = "Generic") {
    return Attach(0x054C, 0x05C4, SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 12, 1, name);
  }

  void Detach(SDL_JoystickID id) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
  }
  // Closes our handle and unplugs the device.
  void Unplug(SDL_Joystick* j) {
    const SDL_JoystickID id = SDL_JoystickInstanceID(j);
    SDL_JoystickClose(j);
    std::erase(m_handles, j);
    Detach(id);
    std::erase(m_attached, id);
  }

  // The window (and with it the slot table), focused.
  void Start() {
    auto backend = std::make_unique<WindowNull>();
    m_window = backend.get();
    ASSERT_TRUE(Window_CreateWithBackend(std::move(backend), 640, 480, kHeaderInfo_ShowCursor, true));
    IO_Init();
    WindowEvent focus;
    focus.kind = WindowEventKind::FocusGained;
    m_window->InjectEvent(focus);
    Step();
  }
  void Step() {
    ProcessMessages();
    IO_Update();
  }
  // A device change as the window reports it.
  void DeviceChanged() {
    WindowEvent e;
    e.kind = WindowEventKind::DeviceChanged;
    m_window->InjectEvent(e);
    ProcessMessages();
  }

  static Value Call(const char* name, std::vector<Value> args = {}) {
    builtintest::CallResult r = builtintest::Call(name, args);
    EXPECT_EQ(r.errors, "") << name;
    return r.result;
  }
  static double Num(const char* name, std::vector<Value> args = {}) { return Call(name, std::move(args)).Number(); }
  static std::string Text(const char* name, std::vector<Value> args) { return Call(name, std::move(args)).Text(); }

  // The gamepad System events posted since the last call, as "type slot".
  static std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (const audiotest::PostedEvent& e : audiotest::TakePostedEvents()) {
      if (e.kind != kGamepad_SystemEvent) continue;
      out.push_back(e.map.at("event_type") + " " + e.map.at("pad_index"));
    }
    return out;
  }

  static void RegisterOnce() { gamepadtest::RegisterGamepadBuiltinsOnce(); }

  bool m_sdl = false;
  WindowNull* m_window = nullptr;
  std::vector<SDL_Joystick*> m_handles;
  std::vector<SDL_JoystickID> m_attached;
};

TEST_F(GamepadDevices, XboxPadsTakeTheFirstFourSlotsOthersTheRawSlots) {
  RegisterOnce();
  AttachXbox();
  AttachGeneric();
  Start();
  EXPECT_EQ(Num("gamepad_get_device_count"), 12);
  EXPECT_EQ(Num("gamepad_is_supported"), 1);
  EXPECT_EQ(Num("gamepad_is_connected", {0}), 1);
  EXPECT_EQ(Text("gamepad_get_description", {0}), "XInput STANDARD GAMEPAD");
  EXPECT_EQ(Text("gamepad_get_guid", {0}), "none");
  EXPECT_EQ(Num("gamepad_button_count", {0}), 16);
  EXPECT_EQ(Num("gamepad_axis_count", {0}), 4);
  // The Xbox pad is nowhere among the raw slots; the other pad is in slot 4.
  EXPECT_EQ(Num("gamepad_is_connected", {4}), 1);
  EXPECT_EQ(Text("gamepad_get_guid", {4}), "030000004c050000c405000000000000");
  for (int slot : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11}) EXPECT_EQ(Num("gamepad_is_connected", {slot}), 0) << slot;
  EXPECT_EQ(Events(), (std::vector<std::string>{"gamepad discovered 0", "gamepad discovered 4"}));
  // One event per change: further steps post nothing.
  Step();
  Step();
  EXPECT_TRUE(Events().empty());
}

TEST_F(GamepadDevices, XboxPadReadsButtonsSticksTriggersAndRumbles) {
  RegisterOnce();
  SDL_Joystick* pad = AttachXbox();
  Start();
  SDL_JoystickSetVirtualButton(pad, kXboxA, SDL_PRESSED);
  SDL_JoystickSetVirtualButton(pad, kXboxBack, SDL_PRESSED);
  SDL_JoystickSetVirtualAxis(pad, kXboxLeftY, -32768);       // pushed fully up
  SDL_JoystickSetVirtualAxis(pad, kXboxLeftTrigger, 128);    // half way: byte 128
  Step();
  EXPECT_EQ(Num("gamepad_button_check", {0, 0x8001}), 1);
  EXPECT_EQ(Num("gamepad_button_check_pressed", {0, 0x8001}), 1);
  EXPECT_EQ(Num("gamepad_button_check", {0, 0x8002}), 0);
  EXPECT_EQ(Num("gamepad_button_check", {0, 5}), 1);  // raw button 5: back
  EXPECT_EQ(Num("gamepad_axis_value", {0, 0x8012}), -1.0);
  EXPECT_NEAR(Num("gamepad_button_value", {0, 0x8007}), 128.0 / 255.0, 1e-6);
  EXPECT_NEAR(Num("gamepad_button_value", {0, 0x8007}), 0.502, 1e-3);
  Step();
  EXPECT_EQ(Num("gamepad_button_check_pressed", {0, 0x8001}), 0);

  Call("gamepad_set_vibration", {0, 1.0, 0.5});
  Step();
  EXPECT_EQ(s_rumble.low, 65535);
  EXPECT_EQ(s_rumble.high, 32767);

  // Without the focus the pad keeps its last values.
  WindowEvent blur;
  blur.kind = WindowEventKind::FocusLost;
  m_window->InjectEvent(blur);
  SDL_JoystickSetVirtualButton(pad, kXboxA, SDL_RELEASED);
  Step();
  EXPECT_EQ(Num("gamepad_button_check", {0, 0x8001}), 1);
}

TEST_F(GamepadDevices, RawPadReadsAxesButtonsAndHatsInSDLsOrder) {
  RegisterOnce();
  SDL_Joystick* pad = AttachGeneric();
  Start();
  GamepadMapping* saved = Gamepad_Get(4)->mapping;
  Call("gamepad_remove_mapping", {4});  // the raw layout, whatever SDL's table holds
  SDL_JoystickSetVirtualButton(pad, 0, SDL_PRESSED);
  SDL_JoystickSetVirtualAxis(pad, 1, -32768);
  SDL_JoystickSetVirtualAxis(pad, 2, 16384);
  SDL_JoystickSetVirtualHat(pad, 0, SDL_HAT_RIGHTUP);
  Step();
  EXPECT_EQ(Num("gamepad_button_count", {4}), 12);
  EXPECT_EQ(Num("gamepad_axis_count", {4}), 6);
  EXPECT_EQ(Num("gamepad_hat_count", {4}), 1);
  EXPECT_EQ(Num("gamepad_button_check", {4, 0x8001}), 1);
  EXPECT_EQ(Num("gamepad_axis_value", {4, 0x8012}), -1.0);
  EXPECT_NEAR(Num("gamepad_axis_value", {4, 0x8013}), 0.5, 1e-3);
  EXPECT_EQ(Num("gamepad_hat_value", {4, 0}), 3);
  SDL_JoystickSetVirtualHat(pad, 0, SDL_HAT_CENTERED);
  Step();
  EXPECT_EQ(Num("gamepad_hat_value", {4, 0}), 0);
  (void)saved;
}

TEST_F(GamepadDevices, StartUpBindsTheNewestDeviceFirst) {
  RegisterOnce();
  SDL_Joystick* a = AttachGeneric("A");
  SDL_Joystick* b = AttachGeneric("B");
  Start();
  for (int slot : {4, 5}) Call("gamepad_remove_mapping", {slot});
  SDL_JoystickSetVirtualButton(a, 3, SDL_PRESSED);
  SDL_JoystickSetVirtualButton(b, 7, SDL_PRESSED);
  Step();
  EXPECT_EQ(Num("gamepad_button_check", {5, 3}), 1);
  EXPECT_EQ(Num("gamepad_button_check", {4, 7}), 1);
  EXPECT_EQ(Num("gamepad_button_check", {4, 3}), 0);
}

TEST_F(GamepadDevices, AReplugReusesTheSlotAndEachChangePostsOneEvent) {
  RegisterOnce();
  SDL_Joystick* a = AttachGeneric("A");
  AttachGeneric("B");
  Start();
  EXPECT_EQ(Events(), (std::vector<std::string>{"gamepad discovered 4", "gamepad discovered 5"}));
  const std::string guid5 = Text("gamepad_get_guid", {5});

  CaptureConsoles consoles;
  Unplug(a);
  Step();  // the poll finds A gone before the device change arrives
  EXPECT_EQ(Num("gamepad_is_connected", {5}), 0);
  EXPECT_NE(consoles.text.find("Lost device -> A - 8007001e\n"), std::string::npos) << consoles.text;
  Step();
  EXPECT_EQ(consoles.text.find("Lost device", consoles.text.find("Lost device") + 1), std::string::npos)
      << "said once per loss";
  DeviceChanged();
  Step();
  EXPECT_EQ(Events(), (std::vector<std::string>{"gamepad lost 5"}));
  EXPECT_EQ(Text("gamepad_get_description", {5}), "");

  AttachGeneric("C");
  DeviceChanged();
  Step();
  EXPECT_EQ(Num("gamepad_is_connected", {5}), 1);
  EXPECT_EQ(Num("gamepad_is_connected", {4}), 1);
  EXPECT_EQ(Events(), (std::vector<std::string>{"gamepad discovered 5"}));
  for (int slot : {6, 7}) EXPECT_EQ(Num("gamepad_is_connected", {slot}), 0);
}

// A mapping line in SDL's own GUID form (name CRC and version set) serves the
// pad: its description, the standard layout, then the raw inputs it leaves.
TEST_F(GamepadDevices, AMappedRawPadReadsTheStandardLayout) {
  RegisterOnce();
  Call("gamepad_add_hardware_mapping_from_string",
       {"0300123a4c050000c405000011810000,Mapped Pad,a:b3,dpup:h0.1,leftx:a2,lefty:a3,platform:Linux,"});
  SDL_Joystick* pad = AttachGeneric();
  Start();
  EXPECT_EQ(Text("gamepad_get_description", {4}), "Mapped Pad");
  EXPECT_EQ(Text("gamepad_get_mapping", {4}), "0300123a4c050000c405000011810000,Mapped Pad,platform:linux,a:b3,"
                                              "dpup:h0.1,leftx:a2,lefty:a3,");
  SDL_JoystickSetVirtualButton(pad, 3, SDL_PRESSED);
  SDL_JoystickSetVirtualButton(pad, 11, SDL_PRESSED);
  SDL_JoystickSetVirtualHat(pad, 0, SDL_HAT_LEFTUP);
  SDL_JoystickSetVirtualAxis(pad, 2, 32767);
  SDL_JoystickSetVirtualAxis(pad, 5, -32768);
  Step();
  EXPECT_EQ(Num("gamepad_button_count", {4}), 17 + 11);
  EXPECT_EQ(Num("gamepad_axis_count", {4}), 4 + 4);
  EXPECT_EQ(Num("gamepad_button_check", {4, 0x8001}), 1);
  EXPECT_EQ(Num("gamepad_button_check", {4, 0x800D}), 1);
  EXPECT_EQ(Num("gamepad_axis_value", {4, 0x8011}), 1.0);
  EXPECT_EQ(Num("gamepad_button_check", {4, 17 + 10}), 1);  // raw 11, the last unnamed button
  EXPECT_EQ(Num("gamepad_axis_value", {4, 4 + 3}), -1.0);    // raw 5, the last unnamed axis
}

TEST_F(GamepadDevices, WithoutDirectInputTheTableHasTheXboxSlotsOnly) {
  RegisterOnce();
  AttachGeneric();
  g_CommandLine.noDirectInput = true;
  Start();
  g_CommandLine.noDirectInput = false;
  EXPECT_EQ(Num("gamepad_get_device_count"), 4);
  EXPECT_EQ(Text("gamepad_get_guid", {4}), "device index out of range");
}

TEST_F(GamepadDevices, LegacyJoystickQueriesAnswerBesideTheGamepads) {
  RegisterOnce();
  SDL_Joystick* pad = AttachGeneric();
  Start();
  SDL_JoystickSetVirtualButton(pad, 1, SDL_PRESSED);
  Step();
  std::unique_ptr<IJoystickBackend> legacy = Joystick_CreateBackend(JoystickBackendKind::SDL);
  ASSERT_NE(legacy, nullptr);
  JoystickPosEx pos;
  pos.size = sizeof pos;
  pos.flags = JOY_RETURNALL;
  ASSERT_EQ(legacy->GetPosEx(0, &pos), JOYERR_NOERROR);
  EXPECT_EQ(pos.buttons, 0x2u);
  EXPECT_EQ(Num("gamepad_is_connected", {4}), 1);
}

// The null back end: the table exists, nothing ever connects, and the reads
// warn once.
TEST(GamepadNull, TableExistsButNothingConnects) {
  g_Runner.mainThread = std::this_thread::get_id();
  IO_ResetState();
  Gamepad_SetBackend(Gamepad_CreateBackend(GamepadBackendKind::Null));
  gamepadtest::RegisterGamepadBuiltinsOnce();
  ASSERT_TRUE(Window_CreateWithBackend(std::make_unique<WindowNull>(), 64, 64, 0, true));
  IO_Init();
  IO_Update();
  EXPECT_EQ(builtintest::Call("gamepad_get_device_count", {}).result.Number(), 12);
  EXPECT_EQ(builtintest::Call("gamepad_is_supported", {}).result.Number(), 0);
  for (int slot = 0; slot < 12; ++slot) {
    EXPECT_EQ(builtintest::Call("gamepad_is_connected", {slot}).result.Number(), 0) << slot;
  }
  EXPECT_EQ(builtintest::CallWithConsoles("gamepad_button_check", {0, 0x8001}).console,
            "!!!!! SDL game controller support not found. Gamepad support disabled");
  EXPECT_EQ(builtintest::CallWithConsoles("gamepad_axis_value", {4, 0x8011}).console, "") << "warned once";
  Window_Destroy();
  Gamepad_Shutdown();
  EXPECT_EQ(g_Gamepads.count, 0);
  Gamepad_SetBackend(nullptr);
  IO_ResetState();
}

}  // namespace
}  // namespace Gamepad_test
