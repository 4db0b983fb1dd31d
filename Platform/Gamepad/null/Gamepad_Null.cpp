// The null gamepad back end: no device is ever attached.
#include "Gamepad/Gamepad.h"

namespace {

// Satisfies the gamepad interface without any hardware or state: Start cannot fail, and reads and
// rumble answer false, just as for a detached device.
class GamepadNull final : public IGamepadBackend {
 public:
  const char* Name() const override { return "null"; }
  const char* LastError() const override { return ""; }
  bool Start() override { return true; }
  bool HasDevices() const override { return false; }
  void Update() override {}
  // Must still clear, or devices left in a reused vector would look attached.
  void Enumerate(std::vector<GamepadDeviceInfo>* out) override { out->clear(); }
  bool ReadXbox(int32_t, GamepadXboxState*) override { return false; }
  // The record is left untouched, as the interface promises.
  bool ReadRaw(int32_t, GamepadRawState*) override { return false; }
  bool Rumble(int32_t, uint16_t, uint16_t) override { return false; }
  void Close(int32_t) override {}
  std::string BuiltInMappings() override { return {}; }
};

}  // namespace

std::unique_ptr<IGamepadBackend> Gamepad_CreateNullBackend() { return std::make_unique<GamepadNull>(); }
