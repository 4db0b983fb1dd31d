// Gamepads and other game controllers, as the input layer's slot table reads
// them (Files/IO/Gamepad_*).
//
// Conventions shared by every back end:
// - A device is named by an instance id that stays the same for as long as
//   the device stays attached, across every enumeration; a device plugged in
//   again gets a new id.
// - Devices come in two classes. Xbox-class controllers are read as one
//   fixed record (GamepadXboxState): sixteen buttons in the fixed order below,
//   two trigger bytes 0..255 and four stick axes -32768..32767 with y positive
//   UP. Every other controller is read raw (GamepadRawState): its own axes
//   scaled to -1000..1000, its buttons 0/1 and its hats as direction bits
//   (1 up, 2 right, 4 down, 8 left; diagonals combine two bits).
// - A read of a device that is no longer attached answers false and leaves
//   the record alone. A device is opened on its first read and closed when
//   the caller says so (Close), or when the back end goes.
// - Rumble strengths are 0..65535 for the low- and high-frequency motors; the
//   strengths stay until the next call.
// - All calls belong to the main thread.
//
// Back ends: sdl/ (SDL2's game controller and joystick API; joystick events
// are read in the background, so a window without the focus still sees its
// controllers) and null/ (no device is ever attached). `Gamepad_CreateBackend`
// picks one by the shared walk of Platform/Backend.h over the table "sdl",
// "null": CORVID_GAMEPAD, when set, names the back ends to try; otherwise SDL,
// else (its game controller subsystem does not start) null, which always
// starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Button bits of GamepadXboxState::buttons.
enum : uint16_t {
  kGamepadXbox_DpadUp = 0x0001,
  kGamepadXbox_DpadDown = 0x0002,
  kGamepadXbox_DpadLeft = 0x0004,
  kGamepadXbox_DpadRight = 0x0008,
  kGamepadXbox_Start = 0x0010,
  kGamepadXbox_Back = 0x0020,
  kGamepadXbox_LeftThumb = 0x0040,
  kGamepadXbox_RightThumb = 0x0080,
  kGamepadXbox_LeftShoulder = 0x0100,
  kGamepadXbox_RightShoulder = 0x0200,
  kGamepadXbox_A = 0x1000,
  kGamepadXbox_B = 0x2000,
  kGamepadXbox_X = 0x4000,
  kGamepadXbox_Y = 0x8000,
};

struct GamepadXboxState {
  uint16_t buttons = 0;
  uint8_t leftTrigger = 0, rightTrigger = 0;
  int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0;
};

constexpr int32_t kGamepadRawAxisMax = 40;
constexpr int32_t kGamepadRawButtonMax = 128;
constexpr int32_t kGamepadRawHatMax = 4;
// Raw axes past this many are never read (they stay 0).
constexpr int32_t kGamepadRawAxesRead = 8;

struct GamepadRawState {
  int32_t axisCount = 0, buttonCount = 0, hatCount = 0;  // capped at the maxima above
  int16_t axes[kGamepadRawAxisMax] = {};                 // -1000..1000
  uint8_t buttons[kGamepadRawButtonMax] = {};            // 0 or 1
  uint8_t hats[kGamepadRawHatMax] = {};                  // direction bits
};

// What kind of controller a device says it is (the description's subtype).
enum class GamepadKind : uint8_t {
  Unknown, Gamepad, Wheel, ArcadeStick, FlightStick, DancePad, Guitar, DrumKit, ArcadePad, Throttle
};

struct GamepadDeviceInfo {
  int32_t instanceId = -1;
  bool xboxClass = false;
  uint16_t vendor = 0, product = 0;
  GamepadKind kind = GamepadKind::Unknown;
  std::string name;
};

class IGamepadBackend {
 public:
  virtual ~IGamepadBackend() = default;

  // "sdl" or "null".
  virtual const char* Name() const = 0;
  // Why the last Start failed; empty when it did not.
  virtual const char* LastError() const = 0;
  // Makes the back end ready; false when it cannot run here.
  virtual bool Start() = 0;
  // True for a back end that can ever see a device.
  virtual bool HasDevices() const = 0;

  // Brings every open device's state up to date (once per step, before reads).
  virtual void Update() = 0;
  // The attached devices, in the system's order.
  virtual void Enumerate(std::vector<GamepadDeviceInfo>* out) = 0;
  virtual bool ReadXbox(int32_t instanceId, GamepadXboxState* state) = 0;
  virtual bool ReadRaw(int32_t instanceId, GamepadRawState* state) = 0;
  virtual bool Rumble(int32_t instanceId, uint16_t low, uint16_t high) = 0;
  virtual void Close(int32_t instanceId) = 0;
  // The system's own controller mapping lines, LF-separated ("" for none).
  virtual std::string BuiltInMappings() = 0;
};

// Back-end choice (see the top of this file).
enum class GamepadBackendKind : uint8_t { Auto, SDL, Null };
// Null only when CORVID_GAMEPAD names back ends and none of them starts.
std::unique_ptr<IGamepadBackend> Gamepad_CreateBackend(GamepadBackendKind wanted = GamepadBackendKind::Auto);
template <class Interface>
struct BackendTable;
const BackendTable<IGamepadBackend>& Gamepad_Backends();

// The concrete back ends, not yet started.
std::unique_ptr<IGamepadBackend> Gamepad_CreateNullBackend();
std::unique_ptr<IGamepadBackend> Gamepad_CreateSDLBackend();
