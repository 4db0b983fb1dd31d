// The scripted joystick back end (see Joystick_Scripted.h).
#include "Joystick/scripted/Joystick_Scripted.h"

void JoystickScripted::Attach(uint32_t id, const JoystickState& state) {
  if (id >= kJoystickCount) return;
  m_attached[id] = true;
  m_state[id] = state;
}

void JoystickScripted::Detach(uint32_t id) {
  // The old state stays stored but cannot be read, since Attach overwrites it before Read succeeds
  // again.
  if (id < kJoystickCount) m_attached[id] = false;
}

bool JoystickScripted::Read(uint32_t id, JoystickState* state) {
  if (id >= kJoystickCount) return false;
  // Counted after the range check, which guards the index, and before the attachment test.
  ++m_reads[id];
  if (!m_attached[id]) return false;
  *state = m_state[id];
  return true;
}

std::unique_ptr<IJoystickBackend> Joystick_CreateScriptedBackend() { return std::make_unique<JoystickScripted>(); }
