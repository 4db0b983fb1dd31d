// The null joystick back end: it always starts and never has a joystick
// attached, so every query answers JOYERR_UNPLUGGED.
#include "Joystick/Joystick.h"

namespace {

class JoystickNull final : public IJoystickBackend {
 public:
  const char* Name() const override { return "null"; }
  const char* LastError() const override { return ""; }
  bool Start() override { return true; }
  bool Read(uint32_t, JoystickState*) override { return false; }
};

}  // namespace

std::unique_ptr<IJoystickBackend> Joystick_CreateNullBackend() { return std::make_unique<JoystickNull>(); }
